// Bad input to each command as a user gives it: no argument, a file that is missing, a folder,
// empty or binary, an unknown option, and each kind of mistyped value. Every one exits with 2
// and one line on standard error, and writes nothing.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "run_tool.h"
#include "test_support.h"

namespace vh::test {
namespace {

// A scenario that is itself good, so that in the rows built on it only the argument added after it
// can be at fault.
const std::string kDemo = q(sourceDir() / "addon/Scenarios/tessaron_demo.scn");

/// One command line and a part of the one line it must be refused with.
struct Refused {
    // Two single quotes in a row stand for an argument that is present but empty, which is refused
    // differently from one left out.
    std::string args;  //!< after the program's name
    // Looked for anywhere in the error output, so a row may leave out wording that it does not
    // want to pin.
    std::string says;  //!< a part of the line after "vesselhost: "
};

/// Every file below the current folder with its bytes (a folder as one with none), but the
/// runner's own two.
std::map<std::string, std::string> folderContents() {
    // Keyed by path relative to the current folder, so "./folder.scn" is held as "folder.scn". The
    // two names skipped below are compared with the whole relative path: an "out.txt" inside a
    // subfolder is still recorded.
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(".")) {
        const std::string name = e.path().lexically_relative(".").string();
        if (name == "out.txt" || name == "err.txt") continue;
        // The marker gives a folder an entry of its own, so a command that only creates an empty
        // output folder is caught too.
        files[name] = e.is_regular_file() ? fileBytes(e.path()) : std::string("(folder)");
    }
    return files;
}

/// The names of the files `after` adds to `before`, changes or lacks; empty when it is the same.
std::string changes(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
    // Each name gets a leading space, and a lost one a minus as well. With s.scn rewritten, p.png
    // new and k.script gone, the result is " p.png s.scn -k.script".
    std::string names;
    for (const auto& [name, bytes] : after)
        if (const auto it = before.find(name); it == before.end() || it->second != bytes) names += " " + name;
    // The first loop walks only `after`, so a deleted file needs this second pass over `before`.
    for (const auto& [name, bytes] : before)
        if (!after.count(name)) names += " -" + name;
    return names;
}

/// The inputs the rows name: each kind of bad file under the suffixes the commands take, a
/// script, and an old save that no row may replace.
void writeInputs() {
    // The length is given because the bytes include zeros, at which a plain C string would end: 1
    // + 3 + 5 + 4 = 13. The literal is split after \x7f because a hex escape takes in every hex
    // digit that follows, and E is one.
    const std::string binary(
        "\x7f"
        "ELF\x01\x00\xff\xfe\x00junk",
        13);
    // Four suffixes by three kinds gives eight files and four folders. No input is named
    // "missing", since the rows rely on those names not existing.
    for (const char* suffix : {".scn", ".so", ".json", ".script"}) {
        writeFile(std::string("empty") + suffix, "");
        writeFile(std::string("binary") + suffix, binary);
        std::filesystem::create_directory(std::string("folder") + suffix);
    }
    // Also serves as an existing file of the wrong kind: runRows() passes it where a folder of
    // modules is wanted, and batchRows() as an --sshloginfile that can be found.
    writeFile("k.script", "0 key K\n");
    // Its text matters only in that a save over it would differ, which changes() then reports
    // under the same name.
    writeFile("s.scn", "the old save\n");
}

/// The rows of `run`: the scenario, its script, and each option's value.
std::vector<Refused> runRows() {
    // The prefix names an output that already exists, so a command that saved before finding its
    // bad argument would show up as a change to s.scn. The row for an empty --save is written out
    // in full, as the prefix already holds that option. Values fail at different depths: "--until
    // inf" is no finite number, while "--until -1" is one and is refused only against the
    // scenario's start time.
    const std::string run = "run " + kDemo + " --save s.scn ";
    return {
        {"run", "SCENARIO is required"},
        {"run missing.scn --save s.scn", "missing.scn: no such file"},
        {"run folder.scn --save s.scn", "folder.scn: a folder, not a file"},
        {"run empty.scn --save s.scn", "empty.scn: empty file"},
        {"run binary.scn --save s.scn", "binary.scn:1: binary data"},
        {run + "--frobnicate", "unknown option '--frobnicate'"},
        {run + "--sav x.scn", "unknown option '--sav', did you mean --save?"},
        {run + "other.scn", "unexpected argument 'other.scn' to run"},
        {run + "one.scn two.scn", "unexpected argument 'one.scn' to run"},
        {run + "-q -v", "--quiet excludes --verbose"},
        {run + "--script missing.script", "missing.script: no such file"},
        {run + "--script folder.script", "folder.script: a folder, not a file"},
        {run + "--script binary.script", "binary.script:1: binary data"},
        // Numbers.
        {run + "--dt abc", "--dt abc: not a number"},
        {run + "--dt 0", "--dt 0: not a positive number"},
        {run + "--dt -1", "--dt -1: not a positive number"},
        {run + "--warp 0", "--warp 0: not a positive number"},
        {run + "--until x", "--until x: not a number"},
        {run + "--until inf", "--until inf: not a finite number"},
        {run + "--until -1", "--until -1 is before the scenario's time 0 s"},
        // Counts.
        {run + "--max-steps 0", "--max-steps 0: not in 1..1000000000"},
        {run + "--max-steps 1.5", "--max-steps 1.5: not a whole number"},
        {run + "--max-vessels x", "--max-vessels x: not a number"},
        {run + "--frame-every -1", "--frame-every -1: not in 1..1000000000"},
        // Names.
        {run + "--view sideways", "--view sideways: not one of front, side, top, oblique"},
        {run + "--record-calls c.jsonl --record-calls-only SetAnimaton",
         "--record-calls-only SetAnimaton: no such name; did you mean SetAnimation?"},
        {run + "--record-calls-only SetAnimation", "--record-calls-only requires --record-calls"},
        // The columns are the vessels', known once their modules are loaded; with the sound
        // library the probe writes no log of its own.
        {run + "--sound --plot-columns NOSUCH", "unknown column 'NOSUCH'"},
        {run + "--addon nodir", "nodir: no such folder"},
        {run + "--modules k.script", "k.script: not a folder"},
        {run + "--sound-library VesselSound.so", "--sound-library requires --sound"},
        {run + "--sound --sound-library missing.so", "the sound library missing.so: no such file"},
        // Suffixes, and names that name nothing.
        {run + "--plot p.txt", "--plot p.txt: the file name must end in .png"},
        {run + "--gltf g.obj", "--gltf g.obj: the file name must end in .glb or .gltf"},
        {"run " + kDemo + " --save ''", "--save '': an empty file name"},
        {run + "--trace ''", "--trace '': an empty file name"},
        {run + "--record-calls ''", "--record-calls '': an empty file name"},
        {run + "--frames ''", "--frames '': an empty name"},
        {run + "--json ''", "--json '': an empty file name"},
    };
}

std::vector<Refused> checkRows() {
    // The prefix is a real module, so the rows after it reach the option under test. For the empty
    // and the binary module the expected text ends at the file name, which leaves the reason that
    // follows unpinned. The two --skip rows differ in closeness: "hep" is near enough to "heap" to
    // get a suggestion, "everything" gets the list of names.
    const std::string check = "check " + q(modulePath()) + " ";
    return {
        {"check", "MODULE is required"},
        {"check missing.so", "missing.so: no such file"},
        {"check folder.so", "folder.so: not a plain file, so not a module"},
        {"check empty.so", "cannot load 'empty.so'"},
        {"check binary.so", "cannot load 'binary.so'"},
        {check + "--frobnicate", "unknown option '--frobnicate'"},
        {check + "other.so", "unexpected argument 'other.so' to check"},
        {check + "-q -v", "--quiet excludes --verbose"},
        {check + "--skip hep", "--skip hep: no such name; did you mean heap?"},
        {check + "--skip everything", "--skip everything: not one of isolation, behaviour"},
        {check + "--scenario missing.scn", "missing.scn: no such file"},
        {check + "--scenario folder.scn", "folder.scn: a folder, not a file"},
        {check + "--scenario empty.scn", "empty.scn: empty file"},
        {check + "--scenario binary.scn", "binary.scn:1: binary data"},
        {check + "--json ''", "--json '': an empty file name"},
    };
}

std::vector<Refused> diffRows() {
    // The same scenario stands on both sides, so a difference between the two cannot be what makes
    // the command fail. Bad files are tried in either position, since each side is read on its
    // own. A tolerance of 0 is allowed by the wording expected for -1.
    const std::string diff = "diff " + kDemo + " " + kDemo + " ";
    return {
        {"diff", "A.scn is required"},
        {"diff " + kDemo, "B.scn is required"},
        {"diff missing.scn " + kDemo, "missing.scn: no such file"},
        {"diff " + kDemo + " missing.scn", "missing.scn: no such file"},
        {"diff folder.scn " + kDemo, "folder.scn: a folder, not a file"},
        {"diff " + kDemo + " empty.scn", "empty.scn: empty file"},
        {"diff binary.scn " + kDemo, "binary.scn:1: binary data"},
        {diff + "--frobnicate", "unknown option '--frobnicate'"},
        {diff + "third.scn", "unexpected argument 'third.scn' to diff"},
        {diff + "-q -v", "--quiet excludes --verbose"},
        {diff + "--tol x", "--tol x: not a number"},
        {diff + "--tol -1", "--tol -1: not 0 or more"},
        {diff + "--tol nan", "--tol nan: not a finite number"},
        {diff + "--json ''", "--json '': an empty file name"},
    };
}

std::vector<Refused> renderRows() {
    // The output name is acceptable, so p.png must still not appear after any of these rows. The
    // --state rows go one step further each time: no equals sign, a state that is not a number, a
    // number outside 0..1, and last a well-formed pair whose name is not an animation of the
    // vessel. Messages about the output say --output even where -o was typed.
    const std::string render = "render " + kDemo + " -o p.png ";
    return {
        {"render", "SCENARIO is required"},
        {"render missing.scn -o p.png", "missing.scn: no such file"},
        {"render folder.scn -o p.png", "folder.scn: a folder, not a file"},
        {"render empty.scn -o p.png", "empty.scn: empty file"},
        {"render binary.scn -o p.png", "binary.scn:1: binary data"},
        {render + "--frobnicate", "unknown option '--frobnicate'"},
        {render + "-q -v", "--quiet excludes --verbose"},
        {render + "--view sideways", "--view sideways: not one of front, side, top, oblique, all"},
        {render + "--width abc", "--width abc: not a number"},
        {render + "--width 10", "--width 10: not in 64..8192"},
        {render + "--height 100.5", "--height 100.5: not a whole number"},
        {render + "--state ARRAYS", "--state ARRAYS: not NAME=STATE"},
        {render + "--state ARRAYS=x", "--state ARRAYS=x: not a number"},
        {render + "--state ARRAYS=2", "--state ARRAYS=2: not in 0..1"},
        {render + "--state WINGS=1",
         "--state wants NAME=NUMBER with NAME one of the vessel's animations, not 'WINGS=1'"},
        {render + "--sheet WINGS", "--sheet wants one of the vessel's animations, not 'WINGS'"},
        {render + "--vessel Nobody", "no vessel named 'Nobody'"},
        {render + "--addon nodir", "nodir: no such folder"},
        {render + "--modules nodir", "nodir: no such folder"},
        {"render " + kDemo + " -o p.jpg", "--output p.jpg: the file name must end in .png"},
        {"render " + kDemo + " -o ''", "--output '': the file name must end in .png"},
        {render + "--json ''", "--json '': an empty file name"},
    };
}

std::vector<Refused> exportRows() {
    // With nothing given the scenario is asked for first; the missing output is reported only once
    // a scenario is there. An empty output name is refused by its suffix, not as an empty name,
    // unlike the empty --json.
    const std::string exp = "export " + kDemo + " -o e.glb ";
    return {
        {"export", "SCENARIO is required"},
        {"export " + kDemo, "--output is required"},
        {"export missing.scn -o e.glb", "missing.scn: no such file"},
        {"export folder.scn -o e.glb", "folder.scn: a folder, not a file"},
        {"export empty.scn -o e.glb", "empty.scn: empty file"},
        {"export binary.scn -o e.glb", "binary.scn:1: binary data"},
        {exp + "--frobnicate", "unknown option '--frobnicate'"},
        {exp + "-q -v", "--quiet excludes --verbose"},
        {"export " + kDemo + " -o e.obj", "--output e.obj: the file name must end in .glb or .gltf"},
        {"export " + kDemo + " -o ''", "--output '': the file name must end in .glb or .gltf"},
        {exp + "--vessel Nobody", "no vessel named 'Nobody'"},
        {exp + "--addon nodir", "nodir: no such folder"},
        {exp + "--modules nodir", "nodir: no such folder"},
        {exp + "--json ''", "--json '': an empty file name"},
    };
}

std::vector<Refused> batchRows() {
    // The folder b is never made beforehand, so its appearance would count as a write, and the
    // rows that run or merge a batch find none planned. Run number 0 is refused as a number, while
    // 1 is accepted as one and fails on the absent batch.json. The --remote-vesselhost row
    // supplies a login file and --transfer so that only the empty name is left to refuse.
    const std::string batch = "batch " + kDemo + " -o b ";
    return {
        {"batch", "--out is required"},
        {"batch -o b", "nothing to do"},
        {"batch missing.scn -o b", "missing.scn: no such file"},
        {"batch folder.scn -o b", "folder.scn: a folder, not a file"},
        {"batch empty.scn -o b", "empty.scn: empty file"},
        {"batch binary.scn -o b", "binary.scn:1: binary data"},
        {"batch empty.json -o b", "empty.json:1: not JSON"},
        {"batch binary.json -o b", "binary.json:1: not JSON"},
        {"batch empty.json " + kDemo + " -o b", "empty.json: a sweep file is given alone"},
        {batch + "--frobnicate", "unknown option '--frobnicate'"},
        {batch + "-q -v", "--quiet excludes --verbose"},
        {"batch " + kDemo + " -o ''", "--out '': an empty name"},
        {batch + "--dt 0", "--dt 0: not a positive number"},
        {batch + "--warp x", "--warp x: not a number"},
        {batch + "--until inf", "--until inf: not a finite number"},
        {batch + "--script missing.script", "missing.script: no such file"},
        {batch + "--script binary.script", "binary.script:1: binary data"},
        {batch + "--addon nodir", "nodir: no such folder"},
        {batch + "--run -j 0", "--jobs 0: not in 1..1000"},
        {batch + "--run -j x", "--jobs x: not a number"},
        {"batch -o b --run-one 0", "--run-one 0: not a run number N, nor a range N-M of them"},
        {"batch -o b --run-one 1", "batch.json: cannot read it"},
        {batch + "--run --sshloginfile missing.txt", "missing.txt: no such file"},
        {batch + "--run --transfer", "--transfer requires --sshloginfile"},
        {batch + "--run --sshloginfile k.script --transfer --remote-vesselhost ''",
         "--remote-vesselhost '': an empty name"},
        {batch + "--json ''", "--json '': an empty file name"},
        {"batch -o b --run", "no batch planned here"},
        {"batch -o b --merge", "batch.json: cannot read it"},
    };
}

// Collects the rows this build supports, prepares one sandbox for them all, then runs each row and
// checks its exit code, its error line and the folder. The sandbox must exist before
// writeInputs(), because inputs, rows and folderContents() all use relative paths.
TEST(BadInput, EachCommandRefusesEachWithExit2AndOneLineAndWritesNothing) {
    std::vector<Refused> rows;
    bool pictures = false, batches = false;
    {
        // In a scope of its own, so this sandbox is gone before the one for the rows is made.
        Sandbox probe;
        // Pictures and batches are not in every build.
        pictures = vesselhost("export --help").status == 0;
        batches = vesselhost("batch --help").status == 0;
    }
    for (auto* table : {runRows, checkRows, diffRows, renderRows, exportRows, batchRows}) {
        // Both tables hang on the one probe of "export --help"; render is not asked separately.
        if ((table == renderRows || table == exportRows) && !pictures) continue;
        if (table == batchRows && !batches) continue;
        // Held in a variable because begin and end must come from the same vector, and each call
        // of table() returns a new one.
        const auto more = table();
        rows.insert(rows.end(), more.begin(), more.end());
    }
    Sandbox sandbox;
    writeInputs();
    // Taken once, after the inputs are written, and compared with after every row. That works only
    // while each row leaves the folder as it was, hence the break below.
    const auto before = folderContents();
    for (const auto& row : rows) {
        const Result r = vesselhost(row.args);
        // EXPECT, not ASSERT, so one failing row does not hide the others; the arguments are
        // printed to tell which row it was.
        EXPECT_EQ(r.status, 2) << row.args << ": " << r.err;
        // rfind() with position 0 can match only at the very start, so this tests for a prefix.
        EXPECT_EQ(r.err.rfind("vesselhost: ", 0), 0u) << row.args << ": " << r.err;
        EXPECT_NE(r.err.find(row.says), std::string::npos) << row.args << ": " << r.err;
        // Counts line ends, so a second message fails the row, and so does a line left without its
        // newline.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << row.args << ": " << r.err;
        // Checked even when the row was refused correctly, since a command could report the error
        // after it had already written something.
        const std::string changed = changes(before, folderContents());
        EXPECT_EQ(changed, "") << row.args << ": these were written";
        if (!changed.empty()) break;  // every row after would show the same
    }
}

}  // namespace
}  // namespace vh::test
