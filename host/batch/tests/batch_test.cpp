// Batches: sweeps planned as job lines, run through GNU parallel itself, merged into a table.
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "batch/batch.h"
#include "spawn_program.h"
#include "test_support.h"

extern char** environ;

namespace vh::test {
namespace {

namespace fs = std::filesystem;
using batch::BatchError;
using json = nlohmann::ordered_json;  // summaries keep their keys in the order written

void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

/// The demo's probe with its z rate and the time of its arrays key left to the sweep.
void writeSweepInputs(const std::string& sweep) {
    std::string scenario = fileBytes(sourceDir() / "addon/Scenarios/tessaron_demo.scn");
    scenario.replace(scenario.find("ANGVEL 0 0 0"), 12, "ANGVEL 0 0 ${wz}");
    write("probe.scn", scenario);
    write("deploy.script", "${k} key K\n");
    write("sweep.json", sweep);
}

const std::string kSweep = R"({"scenario": "probe.scn", "script": "deploy.script", "until": 3,
  "vary": {"dt": [0.02, 0.01], "k": [1, 2], "wz": [0, 0.1]}})";
const std::string kAddon = (sourceDir() / "addon").string();

TEST(BatchPlan, EveryCombinationIsOneJobInItsOwnFolder) {
    Sandbox sandbox;
    writeSweepInputs(kSweep);
    const batch::Plan plan = batch::planSweep("sweep.json", kAddon);
    ASSERT_EQ(plan.runs.size(), 2u * 2u * 2u);
    // The first name varies slowest: run 6 is dt's second value, k's first, wz's second.
    const auto& sixth = plan.runs[5];
    EXPECT_EQ(sixth.id, "006");
    EXPECT_EQ(sixth.inputs.dump(),
              R"({"scenario":"probe.scn","script":"deploy.script","dt":0.01,"warp":null,"until":3.0,"k":1,"wz":0.1})");
    EXPECT_NE(sixth.scenarioText->find("ANGVEL 0 0 0.1\n"), std::string::npos);
    EXPECT_EQ(*sixth.scriptText, "1 key K\n");

    batch::writePlan(plan, "out", "/opt/vh/vesselhost");
    const auto jobs = readLines("out/jobs");
    ASSERT_EQ(jobs.size(), plan.runs.size());
    // A job line is its number; the run's arguments are in the plan, never in a shell's hands.
    EXPECT_EQ(jobs[5], "exec /opt/vh/vesselhost batch -o " + (sandbox.path() / "out").string() + " --run-one 6");
    EXPECT_THAT(sixth.runArgs, ::testing::ElementsAre("scenario.scn", "--addon", kAddon, "--script", "run.script",
                                                      "--dt", "0.01", "--until", "3", "--quiet", "--json",
                                                      "summary.json", "--save", "saved.scn", "--trace", "trace.csv"));
    EXPECT_EQ(json::parse(fileBytes("out/batch.json"))["runs"][5]["args"], json(sixth.runArgs));
    EXPECT_EQ(fileBytes("out/runs/006/run.script"), "1 key K\n");

    // Planning the same batch again keeps it; another batch in the folder is refused.
    EXPECT_NO_THROW(batch::writePlan(plan, "out", "/opt/vh/vesselhost"));
    batch::Plan other = plan;
    other.runs.pop_back();
    EXPECT_THAT([&] { batch::writePlan(other, "out", "/opt/vh/vesselhost"); },
                ::testing::ThrowsMessage<BatchError>(::testing::HasSubstr("this folder holds another batch")));
    // As many runs make the same job lines: the plan still tells the batches apart.
    other = plan;
    other.runs[0].runArgs[0] = "elsewhere.scn";
    EXPECT_THAT([&] { batch::writePlan(other, "out", "/opt/vh/vesselhost"); },
                ::testing::ThrowsMessage<BatchError>(::testing::HasSubstr("this folder holds another batch")));
    EXPECT_EQ(readLines("out/jobs"), jobs);
    EXPECT_THAT([&] { batch::writePlan(plan, "new\nline", "/opt/vh/vesselhost"); },
                ::testing::ThrowsMessage<BatchError>(::testing::HasSubstr("cannot be in a job line")));
    EXPECT_FALSE(fs::exists("new\nline"));
}

TEST(BatchPlan, JobsHoldOneRunEachUpTo250RunsThenAsManyAsKeep250Jobs) {
    const std::pair<std::size_t, std::size_t> cases[] = {{1, 1}, {60, 1}, {250, 1}, {251, 2}, {1000, 4}, {100000, 400}};
    for (const auto& [runs, perJob] : cases) {
        EXPECT_EQ(batch::defaultRunsPerJob(runs), perJob) << runs;
        EXPECT_LE((runs + perJob - 1) / perJob, batch::kRunsForOneJobEach) << runs;
    }
    EXPECT_EQ(batch::kRunsForOneJobEach, 250u);
}

TEST(BatchPlan, AListOfScenariosIsOneRunEachWithTheSameOptions) {
    Sandbox sandbox;
    const fs::path demo = sourceDir() / "addon/Scenarios/tessaron_demo.scn";
    batch::ListOptions o;
    o.until = 2;
    const batch::Plan plan = batch::planList({demo, demo}, o);
    ASSERT_EQ(plan.runs.size(), 2u);
    EXPECT_EQ(plan.runs[1].id, "002");
    EXPECT_EQ(plan.runs[1].inputs.dump(),
              R"({"scenario":")" + demo.string() + R"(","script":null,"dt":null,"warp":null,"until":2.0})");
    // No tree of the user's: the runs take the one vesselhost trusts, never the scenario's folder.
    EXPECT_THAT(plan.runs[1].runArgs,
                ::testing::ElementsAre(demo.string(), "--until", "2", "--quiet", "--json", "summary.json", "--save",
                                       "saved.scn", "--trace", "trace.csv"));
    EXPECT_THAT([&] { batch::planList({"missing.scn"}, o); },
                ::testing::ThrowsMessage<BatchError>(::testing::StrEq("missing.scn: no such scenario file")));
}

/// A JSON list of `n` ones.
std::string ones(int n) {
    std::string list = "[1";
    for (int i = 1; i < n; ++i) list += ",1";
    return list + "]";
}

TEST(BatchPlan, BadSweepsAreRefusedNamingFileAndLine) {
    const std::pair<std::string, std::string> rows[] = {
        {"{\"scenario\": \"probe.scn\",\n \"until\": }", "sweep.json:2: not JSON"},
        {R"({"scenario": "probe.scn", "steps": 3})", "sweep.json: unknown key 'steps'"},
        // Whatever a sweep's names hold, each message is one line.
        {R"({"sc\nBrio": "probe.scn"})", R"(sweep.json: unknown key 'sc\x0aBrio')"},
        {R"({"scenario": "probe.scn", "vary": {"a\rb": 1}})", R"('vary' of 'a\x0db' must be a non-empty list)"},
        {R"({"scenario": "a\ntouch PWNED\n.scn"})",
         R"(sweep.json: 'scenario' names a file with a control character: 'a\x0atouch PWNED\x0a.scn')"},
        {R"({"scenario": "probe.scn", "script": "\t.script"})", "'script' names a file with a control character"},
        {R"({"scenario": "probe.scn", "until": "\u00ff\n"})", R"('until' must be a number, not "ÿ\n")"},
        // Module code is the user's to name, never a sweep's.
        {R"({"scenario": "probe.scn", "addon": "."})",
         "sweep.json: a sweep cannot choose module code ('addon'); name the add-on tree with --addon DIR or "
         "VESSELHOST_ADDON"},
        {R"({"scenario": "probe.scn", "vary": {"wz": 0.1}})", "'vary' of 'wz' must be a non-empty list"},
        {R"({"scenario": "probe.scn", "vary": {"dt": [0.02, -1], "wz": [0]}})",
         "'dt' must be a positive number, not -1"},
        {R"({"scenario": "probe.scn", "dt": 0.02, "vary": {"dt": [0.01], "wz": [0]}})",
         "'dt' is both fixed and varied"},
        {R"({"scenario": "probe.scn", "vary": {"wz": ["0\nBEGIN_VESSEL"]}})", "a value of 'wz' holds a line break"},
        // The scenario's ${wz} has no value.
        {R"({"scenario": "probe.scn"})", "probe.scn:9: ${wz} is not a swept value of the sweep"},
        {R"({"scenario": "probe.scn", "vary": {"wz": [0], "spin": [1]}})", "'spin' is varied but neither"},
        {R"({"scenario": "nowhere.scn"})", "nowhere.scn: cannot read it"},
        {R"({"scenario": "probe.scn", "vary": {"wz": [0], "status": [1]}})", "'status' cannot name a swept value"},
        {R"({"scenario": "probe.scn", "vary": {"wz": [0], "a b": [1]}})", "'a b' cannot name a swept value"},
        // A key given twice is an error on its second line, at any depth, not the last one winning.
        {"{\"scenario\": \"probe.scn\",\n \"until\": 1,\n \"until\": 2}",
         "sweep.json:3: the key 'until' is given twice in one object"},
        {"{\"scenario\": \"probe.scn\",\n \"vary\": {\"wz\": [0],\n\n  \"wz\": [1]}}",
         "sweep.json:4: the key 'wz' is given twice in one object"},
        {"{\"scenario\": \"probe.scn\",\n \"until\": 1e400}", "sweep.json:2: a number out of range"},
        // Nested deeper than any writing out of it would go; quoted by its kind alone.
        {R"({"scenario": "probe.scn", "vary": {"wz": [0, )" + std::string(200000, '[') + std::string(200000, ']') +
             "]}}",
         "the values of 'wz' must be numbers or strings, not a list"},
        {R"({"scenario": "probe.scn", "vary": {"wz": )" + ones(400) + R"(, "dt": )" + ones(1000) + "}}",
         "the sweep makes more than 100000 runs"},
    };
    for (const auto& [sweep, message] : rows) {
        Sandbox sandbox;
        writeSweepInputs(sweep);
        try {
            batch::planSweep("sweep.json");
            ADD_FAILURE() << sweep << ": planned";
        } catch (const BatchError& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr(message)) << sweep;
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
        }
    }
}

TEST(BatchPlan, ASweepIsAPlainFileNoLargerThanAScenario) {
    Sandbox sandbox;
    writeSweepInputs(R"({"scenario": "probe.scn", "vary": {"wz": [0]}})");
    fs::resize_file("sweep.json", 64u * 1024 * 1024 + 1);  // sparse: the size alone refuses it
    EXPECT_THAT([] { batch::planSweep("sweep.json"); },
                ::testing::ThrowsMessage<BatchError>(
                    ::testing::StrEq("sweep.json: file too large (67108865 bytes, at most 67108864)")));
    EXPECT_THAT([] { batch::planSweep("/dev/zero"); },
                ::testing::ThrowsMessage<BatchError>(::testing::StrEq("/dev/zero: not a plain file")));
}

/// A summary as `vesselhost run --json` writes it, for a run that ended with `exitCode`.
json summary(int exitCode, double wz, const json& error = nullptr) {
    return {{"format", "vesselhost-run"},
            {"version", 1},
            // As the runs of a sweep that fills in its scenario have it: in their own folders.
            {"inputs", {{"scenario", "scenario.scn"}, {"script", nullptr}, {"dt", 0.02}, {"warp", 1}, {"until", 3.0}}},
            {"start_time", 0.0},
            {"end_time", 3.0},
            {"steps", 150},
            {"exit_code", exitCode},
            {"error", error},
            {"vessels",
             {{{"name", "Tessaron-1"},
               {"class", "QELT_Tessaron"},
               {"position", {0, 0, 0}},
               {"velocity", {0, 0, 0}},
               {"attitude", {1, 0, 0, 0}},
               {"angular_velocity", {0, 0, wz}},
               {"propellant", {570, 0.001}},
               {"animations", {{"MAG", 0}, {"ARRAYS", 0.1}, {"ARRAYSROT", 0}}},
               {"lines", json::array()}}}},
            {"keys", json::array()},
            {"warnings", json::array()},
            {"misuse", json::array()},
            {"outputs", json::array()}};
}

/// Three planned runs whose jobs, instead of flying, write a summary as a run would, count
/// themselves in ran.txt and, for the second, are killed.
void planFakeRuns() {
    writeSweepInputs(R"({"scenario": "probe.scn", "vary": {"wz": [0, 0.1, 0.2]}})");
    batch::writePlan(batch::planSweep("sweep.json"), "out", "vesselhost");
    const fs::path root = fs::absolute("out");
    std::string jobs;
    for (int run = 1; run <= 3; ++run) {
        const fs::path folder = root / "runs" / ("00" + std::to_string(run));
        write(folder / "fake.json",
              summary(run == 3 ? 1 : 0, 0.1 * (run - 1), run == 3 ? json("bad, very bad") : json()).dump());
        jobs += "cd " + batch::shellWord(folder.string()) + " && echo " + std::to_string(run) +
                " >> ../../ran.txt && " +
                (run == 2   ? "kill -9 $$"
                 : run == 3 ? "cp fake.json summary.json && exit 1"
                            : "cp fake.json summary.json") +
                "\n";
    }
    write(root / "jobs", jobs);
}

TEST(BatchRun, ParallelRunsTheJobsAndAKilledRunIsReportedWithItsExitCode) {
    Sandbox sandbox;
    planFakeRuns();
    batch::ParallelOptions o;
    o.jobs = 2;
    EXPECT_EQ(batch::runJobs("out", o), 2) << "parallel counts the failed jobs";
    const batch::Table t = batch::writeResults("out");
    ASSERT_EQ(t.rows.size(), 3u);
    EXPECT_EQ(t.ok, 1u);
    EXPECT_EQ(t.killed, 1u);
    EXPECT_EQ(t.failed, 1u);
    EXPECT_EQ(t.rows[1]["status"], "killed");
    EXPECT_EQ(t.rows[1]["exit_code"], 128 + 9);
    EXPECT_EQ(t.rows[1]["signal"], 9);
    EXPECT_EQ(t.rows[1]["error"], "killed by signal 9");
    EXPECT_TRUE(t.rows[1]["wz[rad/s]"].is_null());
    EXPECT_EQ(t.rows[2]["exit_code"], 1);
    // The run's own default fills an input the batch left open.
    EXPECT_EQ(t.rows[0]["dt"], 0.02);
    EXPECT_EQ(t.rows[2]["wz[rad/s]"], 0.2);

    const auto csv = readLines("out/results.csv");
    ASSERT_EQ(csv.size(), 4u);
    EXPECT_EQ(csv[0],
              "run,scenario,script,dt,warp,until,wz,status,exit_code,signal,error,steps,end_time,warnings,misuse,"
              "x[m],y[m],z[m],vx[m/s],vy[m/s],vz[m/s],qw,qx,qy,qz,wx[rad/s],wy[rad/s],wz[rad/s],P1[kg],P2[kg],"
              "MAG,ARRAYS,ARRAYSROT");
    EXPECT_EQ(csv[2], "002,probe.scn,,,,,0.1,killed,137,9,killed by signal 9,,,,,,,,,,,,,,,,,,,,,,");
    EXPECT_EQ(csv[3],
              "003,probe.scn,,0.02,1,3,0.2,failed,1,0,\"bad, very bad\",150,3,0,0,0,0,0,0,0,0,1,0,0,0,0,0,0.2,"
              "570,0.001,0,0.1,0");
    EXPECT_EQ(json::parse(fileBytes("out/results.json"))["runs"][2]["error"], "bad, very bad");
}

TEST(BatchRun, TheJobsRunAsTheyAreInParallelsModeForManyMachines) {
    Sandbox sandbox;
    planFakeRuns();
    // ':' is this machine in a login file, reached without ssh.
    write("machines", "2/:\n");
    batch::ParallelOptions o;
    o.sshloginfile = "machines";
    batch::runJobs("out", o);
    EXPECT_EQ(readLines("out/ran.txt").size(), 3u);
    const batch::Table t = batch::mergeBatch("out");
    EXPECT_EQ(t.ok + t.failed + t.killed, 3u);
    EXPECT_EQ(t.rows[1]["status"], "killed");
}

TEST(BatchRun, AResumedBatchRunsOnlyWhatIsMissing) {
    Sandbox sandbox;
    planFakeRuns();
    batch::runJobs("out", {});
    ASSERT_EQ(readLines("out/ran.txt").size(), 3u);
    // As if the batch had been stopped while the third run flew: parallel had not logged it.
    auto log = readLines("out/joblog");
    ASSERT_EQ(log.size(), 4u);
    std::string kept;
    for (const auto& line : log)
        if (line.rfind("3\t", 0) != 0) kept += line + "\n";
    write("out/joblog", kept);
    fs::remove("out/runs/003/summary.json");
    EXPECT_EQ(batch::mergeBatch("out").notRun, 1u);

    auto times = [](const std::string& run) {
        const auto ran = readLines("out/ran.txt");
        return std::count(ran.begin(), ran.end(), run);
    };
    batch::runJobs("out", {});
    EXPECT_EQ(times("1"), 1);
    EXPECT_EQ(times("2"), 1) << "killed, but logged: not missing";
    EXPECT_EQ(times("3"), 2);
    EXPECT_EQ(batch::mergeBatch("out").notRun, 0u);

    // Asked to, it runs the failed and the killed runs again too.
    batch::ParallelOptions again;
    again.retryFailed = true;
    batch::runJobs("out", again);
    EXPECT_EQ(times("1"), 1);
    EXPECT_EQ(times("2"), 2);
    EXPECT_EQ(times("3"), 3);
}

TEST(BatchMerge, ASummaryOfTheWrongShapeIsRefusedByName) {
    const std::pair<std::string, std::string> rows[] = {
        {R"({"format": "something-else", "version": 1})", "runs/002/summary.json: not a vesselhost-run summary"},
        {R"({"format": "vesselhost-run", "version": 1, "vessels": [3]})",
         "runs/002/summary.json: 'vessels' must be a list"},
        {R"({"format": "vesselhost-run", "version": 1, "vessels": [{"name": "P", "position": "here"}]})",
         "runs/002/summary.json: "},
        {R"({"format": "vesselhost-run", "version": 1, "vessels": [{"name": "P", "animations": {"wz": 1}}]})",
         "column 'wz' is both an input of the batch and a vessel's state"},
    };
    for (const auto& [text, message] : rows) {
        Sandbox sandbox;
        planFakeRuns();
        write("out/runs/002/summary.json", text);
        try {
            batch::writeResults("out");
            ADD_FAILURE() << text << ": merged";
        } catch (const BatchError& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr(message)) << text;
        }
        EXPECT_FALSE(fs::exists("out/results.csv"));
    }
}

TEST(BatchPlan, ShellWordsSurviveTheShell) {
    Sandbox sandbox;
    for (const std::string word : {"plain/path-1.scn", "with space", "it's", "$HOME `id`", "a\"b\\c", ""}) {
        ASSERT_EQ(std::system(("printf %s " + batch::shellWord(word) + " > word.txt").c_str()), 0) << word;
        EXPECT_EQ(fileBytes("word.txt"), word);
    }
}

/// Runs a shell command line; its exit code.
int sh(const std::string& line) {
    const int raw = std::system(line.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

const std::string kVesselhost = batch::shellWord(TESSARON_VESSELHOST);

/// Whether `vesselhost run` writes the JSON summaries that a batch merges.
bool runWritesSummaries() {
    sh(kVesselhost + " run --help > help.txt");
    return fileBytes("help.txt").find("--json") != std::string::npos;
}

TEST(BatchCli, ASweepGivesTheTableOfItsRunsFlownByHand) {
    Sandbox sandbox;
    if (!runWritesSummaries())
        GTEST_SKIP() << "vesselhost run has no --json option yet: a batch has no summary to merge";
    writeSweepInputs(kSweep);
    const std::string addon = " --addon " + batch::shellWord(kAddon);
    ASSERT_EQ(sh(kVesselhost + " batch sweep.json" + addon + " -o out --run -j 4 > batch.txt"), 0)
        << fileBytes("batch.txt");
    EXPECT_THAT(fileBytes("batch.txt"), ::testing::HasSubstr(": 8 ok, 0 failed, 0 killed, 0 not run\n"));
    const std::string table = fileBytes("out/results.csv");

    // Each job's own line, run by hand through a shell with no parallel and no job log, merges
    // to the same table.
    ASSERT_EQ(sh(kVesselhost + " batch sweep.json" + addon + " -o hand > plan.txt"), 0) << fileBytes("plan.txt");
    for (const auto& line : readLines("hand/jobs")) ASSERT_EQ(sh(line), 0) << line;
    ASSERT_EQ(sh(kVesselhost + " batch -o hand --merge > merge.txt"), 0) << fileBytes("merge.txt");
    EXPECT_EQ(fileBytes("hand/results.csv"), table);
    // The runs differ where the sweep says: the z rate each started with stays (nothing damps it).
    const json rows = json::parse(fileBytes("out/results.json"))["runs"];
    for (const auto& row : rows) EXPECT_EQ(row["wz[rad/s]"], row["wz"]) << row.dump();

    // Run again, the batch finds every job in its log and runs none.
    const auto log = readLines("out/joblog");
    ASSERT_EQ(sh(kVesselhost + " batch -o out --run > again.txt"), 0) << fileBytes("again.txt");
    EXPECT_EQ(readLines("out/joblog"), log);
}

TEST(BatchCli, TheExampleSweepSpinsUpByStepsNotSeconds) {
    Sandbox sandbox;
    if (!runWritesSummaries())
        GTEST_SKIP() << "vesselhost run has no --json option yet: a batch has no summary to merge";
    const fs::path sweep = sourceDir() / "examples/batch/spin_sweep.json";
    ASSERT_EQ(sh(kVesselhost + " batch " + batch::shellWord(sweep.string()) + " --addon " + batch::shellWord(kAddon) +
                 " -o spin --run > batch.txt"),
              0)
        << fileBytes("batch.txt");
    const json rows = json::parse(fileBytes("spin/results.json"))["runs"];
    ASSERT_EQ(rows.size(), 4u);
    constexpr double kSpinStep = 0.0001;  // [rad/s] added per step while spinning up
    for (const auto& row : rows) {
        // B is taken before the step at its time; every step after it adds one increment.
        const double until = row["until"], dt = row["dt"], pressed = row["b_time"];
        EXPECT_NEAR(row["wz[rad/s]"].get<double>(), kSpinStep * std::round((until - pressed) / dt), 1e-12)
            << row.dump();
    }
}

/// Whether a file named PWNED is anywhere below `folder`.
bool pwned(const fs::path& folder) {
    for (const auto& f : fs::recursive_directory_iterator(folder))
        if (f.path().filename() == "PWNED") return true;
    return false;
}

TEST(BatchCli, NoNameOfAScenarioReachesAShell) {
    if (!runWritesSummaries())
        GTEST_SKIP() << "vesselhost run has no --json option yet: a batch has no summary to merge";
    const std::string names[] = {
        "a\ntouch PWNED\n.scn", "it's \"quoted\".scn", "$(touch PWNED).scn", "`touch PWNED`.scn",
        "a;touch PWNED;.scn",   "with space.scn",      "-leading.scn",       "a\r\ntouch PWNED\r\n.scn",
    };
    std::string demo = fileBytes(sourceDir() / "addon/Scenarios/tessaron_demo.scn");
    for (const auto& name : names) {
        Sandbox sandbox;
        write(name, demo);
        // "./" keeps a name with a leading '-' a name on the command line; the batch has it whole.
        const std::string given = "./" + name;
        ASSERT_EQ(sh(kVesselhost + " batch " + batch::shellWord(given) + " --until 0.1 --addon " +
                     batch::shellWord(kAddon) + " -o out --run > batch.txt 2>&1"),
                  0)
            << name << ": " << fileBytes("batch.txt");
        EXPECT_EQ(readLines("out/jobs").size(), 1u) << name;
        const json row = json::parse(fileBytes("out/results.json"))["runs"][0];
        EXPECT_EQ(row["scenario"], given);
        EXPECT_EQ(row["status"], "ok") << row.dump();
        EXPECT_FALSE(pwned(sandbox.path())) << name;
        EXPECT_EQ(json::parse(fileBytes("out/runs/001/summary.json"))["inputs"]["scenario"],
                  (sandbox.path() / name).string());
    }
}

/// Four planned runs whose jobs count themselves in ran.txt; while out/block exists, the second
/// and later say on started.fifo that they started and then wait on gate.fifo, which nothing
/// writes: only stopping them ends them.
void planBlockingRuns() {
    writeSweepInputs(R"({"scenario": "probe.scn", "vary": {"wz": [0, 0.1, 0.2, 0.3]}})");
    batch::writePlan(batch::planSweep("sweep.json"), "out", "vesselhost");
    const fs::path root = fs::absolute("out");
    std::string jobs;
    for (int run = 1; run <= 4; ++run) {
        const fs::path folder = root / "runs" / ("00" + std::to_string(run));
        write(folder / "fake.json", summary(0, 0.1 * (run - 1)).dump());
        const std::string n = std::to_string(run);
        jobs += "cd " + batch::shellWord(folder.string()) + " && echo " + n + " >> ../../ran.txt && " +
                (run > 1 ? "{ [ ! -e ../../block ] || { echo " + n +
                               " > ../../started.fifo && cat ../../gate.fifo; }; } && "
                         : "") +
                "cp fake.json summary.json\n";
    }
    write(root / "jobs", jobs);
}

/// Starts vesselhost with `args`, its output in batch.txt; its process id.
pid_t startVesselhost(std::vector<std::string> args) {
    args.insert(args.begin(), TESSARON_VESSELHOST);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "batch.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, TESSARON_VESSELHOST, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

TEST(BatchCli, AnInterruptStopsEveryJobAndAResumeRunsExactlyTheRest) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        Sandbox sandbox;
        planBlockingRuns();
        write("out/block", "");
        ASSERT_EQ(mkfifo("out/started.fifo", 0600), 0);
        ASSERT_EQ(mkfifo("out/gate.fifo", 0600), 0);
        // Open for writing too, so that a job's end of writing is never an end of file here.
        const int started = ::open("out/started.fifo", O_RDWR);
        ASSERT_GE(started, 0);
        const pid_t batch = startVesselhost({"batch", "-o", "out", "--run", "-j", "2"});
        // The first run ends at once; the second and third start and wait, the fourth has no slot.
        std::string said;
        while (std::count(said.begin(), said.end(), '\n') < 2) {
            char c = 0;
            ASSERT_EQ(::read(started, &c, 1), 1);
            said += c;
        }
        // The batch is running: a second one is refused while its jobs hold the lock.
        EXPECT_EQ(sh(kVesselhost + " batch -o out --run > second.txt 2>&1"), 2);
        EXPECT_THAT(fileBytes("second.txt"), ::testing::HasSubstr("this batch is running already"));

        ASSERT_EQ(::kill(batch, signal), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(batch, &status, 0), batch);
        ::close(started);
        ASSERT_TRUE(WIFEXITED(status)) << fileBytes("batch.txt");
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal) << fileBytes("batch.txt");
        const std::string err = fileBytes("batch.txt");
        EXPECT_THAT(err, ::testing::HasSubstr("vesselhost: interrupted by SIG"));
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        // No job waits any more: the gate has no reader left.
        EXPECT_EQ(::open("out/gate.fifo", O_WRONLY | O_NONBLOCK), -1);
        EXPECT_EQ(errno, ENXIO);
        const auto logged = batch::readJobLog("out/joblog");
        EXPECT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged.count(1), 1u) << "only the run that ended is in the log";

        fs::remove("out/block");
        ASSERT_EQ(sh(kVesselhost + " batch -o out --run > again.txt 2>&1"), 0) << fileBytes("again.txt");
        EXPECT_THAT(readLines("out/ran.txt"), ::testing::UnorderedElementsAre("1", "2", "3", "2", "3", "4"));
        EXPECT_THAT(fileBytes("again.txt"), ::testing::HasSubstr(": 4 ok, 0 failed, 0 killed, 0 not run\n"));
    }
}

TEST(BatchCli, AJobOfSeveralRunsGivesEachItsSummaryAndRowAndAFailureIsItsOwn) {
    Sandbox sandbox;
    if (!runWritesSummaries())
        GTEST_SKIP() << "vesselhost run has no --json option yet: a batch has no summary to merge";
    // The second run's scenario cannot be read; the runs after it in its job fly all the same.
    writeSweepInputs(R"({"scenario": "probe.scn", "until": 1, "vary": {"wz": [0, "x", 0.2, 0.3, 0.4]}})");
    EXPECT_EQ(sh(kVesselhost + " batch sweep.json --addon " + batch::shellWord(kAddon) +
                 " -o out --runs-per-job 3 --run > batch.txt 2>&1"),
              1)
        << fileBytes("batch.txt");
    EXPECT_THAT(fileBytes("batch.txt"), ::testing::HasSubstr("planned 5 runs in out: 2 jobs of up to 3 runs"));
    EXPECT_THAT(fileBytes("batch.txt"), ::testing::HasSubstr(": 4 ok, 1 failed, 0 killed, 0 not run\n"));
    const auto jobs = readLines("out/jobs");
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_THAT(jobs[0], ::testing::EndsWith(" --run-one 1-3"));
    EXPECT_THAT(jobs[1], ::testing::EndsWith(" --run-one 4-5"));
    const auto logged = batch::readJobLog("out/joblog");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged.at(1).exitValue, 1) << "a job with a failed run fails";
    EXPECT_EQ(logged.at(2).exitValue, 0);

    const json rows = json::parse(fileBytes("out/results.json"))["runs"];
    ASSERT_EQ(rows.size(), 5u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const fs::path folder = fs::path("out/runs") / row["run"].get<std::string>();
        EXPECT_TRUE(fs::exists(folder / "summary.json")) << folder;
        if (i == 1) {
            EXPECT_EQ(row["status"], "failed");
            EXPECT_EQ(row["exit_code"], 2);
            EXPECT_THAT(row["error"].get<std::string>(), ::testing::HasSubstr("bad ANGVEL line"));
        } else {
            EXPECT_EQ(row["status"], "ok") << row.dump();
            EXPECT_EQ(row["wz[rad/s]"], row["wz"]) << "each run's own state";
        }
    }
    // Each run of the jobs of several says how it ended; the job log has a line per job only.
    for (const char* run : {"001", "002", "003", "004", "005"})
        EXPECT_TRUE(fs::exists(fs::path("out/runs") / run / "end.json")) << run;
    EXPECT_EQ(json::parse(fileBytes("out/runs/002/end.json"))["exit_code"], 2);
}

/// Four planned runs, two a job, whose jobs are batch_job_driver flying run.sh in place of
/// `vesselhost run`: a run counts itself in ran.txt; while out/fail-ID exists it exits with 3;
/// while out/block-ID exists it says its ID on started.fifo and waits on gate.fifo, which nothing
/// writes; else it writes its summary as a run would.
void planDrivenRuns() {
    writeSweepInputs(R"({"scenario": "probe.scn", "vary": {"wz": [0, 0.1, 0.2, 0.3]}})");
    batch::Plan plan = batch::planSweep("sweep.json");
    plan.runsPerJob = 2;
    batch::writePlan(plan, "out", "vesselhost");
    const fs::path root = fs::absolute("out");
    write("run.sh",
          "#!/bin/sh\nn=$(basename \"$PWD\")\necho $n >> ../../ran.txt\n"
          "[ -e ../../fail-$n ] && exit 3\n"
          "[ -e ../../block-$n ] && { echo $n > ../../started.fifo; exec cat ../../gate.fifo; }\n"
          "exec cp fake.json summary.json\n");
    fs::permissions("run.sh", fs::perms::owner_all);
    for (int run = 1; run <= 4; ++run)
        write(root / "runs" / ("00" + std::to_string(run)) / "fake.json", summary(0, 0.1 * (run - 1)).dump());
    const std::string job = "exec " + batch::shellWord(TESSARON_JOB_DRIVER) + " " + batch::shellWord(root.string()) +
                            " " + batch::shellWord(fs::absolute("run.sh").string()) + " ";
    write(root / "jobs", job + "1-2\n" + job + "3-4\n");
}

TEST(BatchCli, AnInterruptedJobOfSeveralRunsResumesWithExactlyTheRunsThatHadNotEnded) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        Sandbox sandbox;
        planDrivenRuns();
        write("out/block-002", "");
        ASSERT_EQ(mkfifo("out/started.fifo", 0600), 0);
        ASSERT_EQ(mkfifo("out/gate.fifo", 0600), 0);
        const int started = ::open("out/started.fifo", O_RDWR);
        ASSERT_GE(started, 0);
        // One job at a time: the first run of the first job ends, its second waits.
        const pid_t batch = startVesselhost({"batch", "-o", "out", "--run", "-j", "1"});
        std::string said;
        while (said.find('\n') == std::string::npos) {
            char c = 0;
            ASSERT_EQ(::read(started, &c, 1), 1);
            said += c;
        }
        EXPECT_EQ(said, "002\n");
        ASSERT_EQ(::kill(batch, signal), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(batch, &status, 0), batch);
        ::close(started);
        ASSERT_TRUE(WIFEXITED(status)) << fileBytes("batch.txt");
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal) << fileBytes("batch.txt");
        EXPECT_EQ(::open("out/gate.fifo", O_WRONLY | O_NONBLOCK), -1) << "the run in flight is stopped too";
        EXPECT_EQ(errno, ENXIO);
        EXPECT_TRUE(batch::readJobLog("out/joblog").empty()) << "the job stopped is not in the log";
        EXPECT_TRUE(fs::exists("out/runs/001/end.json")) << "the run that had ended keeps its end";
        EXPECT_FALSE(fs::exists("out/runs/002/end.json")) << "the run stopped has not ended";
        const auto ends = batch::runEnds("out");
        EXPECT_TRUE(ends[0].has_value());
        EXPECT_FALSE(ends[1].has_value());

        fs::remove("out/block-002");
        ASSERT_EQ(sh(kVesselhost + " batch -o out --run > again.txt 2>&1"), 0) << fileBytes("again.txt");
        EXPECT_THAT(readLines("out/ran.txt"), ::testing::UnorderedElementsAre("001", "002", "002", "003", "004"));
        EXPECT_THAT(fileBytes("again.txt"), ::testing::HasSubstr(": 4 ok, 0 failed, 0 killed, 0 not run\n"));
    }
}

TEST(BatchCli, AStopEndsWhatAJobLeftRunningOutOfParallelsReach) {
    Sandbox sandbox;
    planDrivenRuns();
    const fs::path started = fs::absolute("out/started.fifo"), gate = fs::absolute("out/gate.fifo");
    ASSERT_EQ(mkfifo(started.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    // The job's process in a session of its own, which parallel's stop of the job's process group
    // does not reach, as a job killed before it could stop its run leaves the run.
    write("out/jobs", "setsid sh -c 'echo up > " + started.string() + "; exec cat " + gate.string() + "' & wait\n");
    const int said = ::open(started.c_str(), O_RDWR);
    ASSERT_GE(said, 0);
    const pid_t batch = startVesselhost({"batch", "-o", "out", "--run"});
    char up[3] = {};
    ASSERT_EQ(::read(said, up, 3), 3);
    ::close(said);
    ASSERT_EQ(::kill(batch, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(batch, &status, 0), batch);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << fileBytes("batch.txt");
    const int reader = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_EQ(reader, -1) << "the job's process outlived the batch";
    if (reader >= 0) ::close(reader);  // lets it end
}

TEST(BatchCli, AFailedRunOfAJobIsItsOwnAndARetryFliesItAlone) {
    Sandbox sandbox;
    planDrivenRuns();
    write("out/fail-003", "");
    EXPECT_EQ(sh(kVesselhost + " batch -o out --run > run.txt 2>&1"), 1) << fileBytes("run.txt");
    EXPECT_THAT(fileBytes("run.txt"), ::testing::HasSubstr(": 3 ok, 1 failed, 0 killed, 0 not run\n"));
    const json rows = json::parse(fileBytes("out/results.json"))["runs"];
    EXPECT_EQ(rows[2]["status"], "failed");
    EXPECT_EQ(rows[2]["exit_code"], 3) << "the run's own exit code, not its job's";
    EXPECT_EQ(rows[3]["status"], "ok") << "the run after it in its job";
    EXPECT_DOUBLE_EQ(rows[3]["wz[rad/s]"].get<double>(), 0.3) << "its own summary";

    // Run again, nothing is missing; asked to retry, the job flies its failed run and no other.
    fs::remove("out/fail-003");
    EXPECT_EQ(sh(kVesselhost + " batch -o out --run > again.txt 2>&1"), 1);
    EXPECT_EQ(readLines("out/ran.txt").size(), 4u);
    EXPECT_EQ(sh(kVesselhost + " batch -o out --run --retry-failed > retry.txt 2>&1"), 0) << fileBytes("retry.txt");
    EXPECT_THAT(readLines("out/ran.txt"), ::testing::UnorderedElementsAre("001", "002", "003", "004", "003"));
    EXPECT_THAT(fileBytes("retry.txt"), ::testing::HasSubstr(": 4 ok, 0 failed, 0 killed, 0 not run\n"));
}

TEST(BatchCli, ASecondRunOfABatchThatIsRunningIsRefused) {
    Sandbox sandbox;
    planFakeRuns();
    {
        const batch::BatchLock running("out");
        EXPECT_EQ(sh(kVesselhost + " batch -o out --run > out.txt 2> err.txt"), 2);
        const std::string err = fileBytes("err.txt");
        EXPECT_THAT(err, ::testing::HasSubstr(fs::absolute("out").string() +
                                              ": this batch is running already (its folder is locked)"));
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_THAT([] { batch::runJobs("out", {}); },
                    ::testing::ThrowsMessage<BatchError>(::testing::HasSubstr("this batch is running already")));
        EXPECT_FALSE(fs::exists("out/ran.txt")) << "nothing ran";
    }
    // Its holder gone, the lock is free again.
    batch::runJobs("out", {});
    EXPECT_EQ(readLines("out/ran.txt").size(), 3u);
}

TEST(BatchCli, ARunWithoutASummaryOfItsOwnFailsAndSoDoesTheBatch) {
    json other = summary(0, 0.5);
    other["inputs"]["scenario"] = "elsewhere.scn";
    const std::pair<std::function<void()>, std::string> rows[] = {
        {[] { fs::remove("out/runs/002/summary.json"); }, "no summary written (see run.err)"},
        {[&] { write("out/runs/002/summary.json", other.dump()); },
         R"(its summary is of another run: 'scenario' is "elsewhere.scn", not "scenario.scn")"},
    };
    for (const auto& [fault, reason] : rows) {
        Sandbox sandbox;
        planBlockingRuns();
        ASSERT_EQ(sh(kVesselhost + " batch -o out --run > run.txt 2>&1"), 0) << fileBytes("run.txt");
        fault();
        EXPECT_EQ(sh(kVesselhost + " batch -o out --merge > merge.txt 2>&1"), 1) << reason;
        EXPECT_THAT(fileBytes("merge.txt"), ::testing::HasSubstr(": 3 ok, 1 failed, 0 killed, 0 not run\n"));
        const json row = json::parse(fileBytes("out/results.json"))["runs"][1];
        EXPECT_EQ(row["status"], "failed") << reason;
        EXPECT_EQ(row["exit_code"], 0) << "the job's own exit code stays";
        EXPECT_EQ(row["error"], reason);
        EXPECT_TRUE(row["wz[rad/s]"].is_null()) << "no state that is not the run's own";
    }
}

/// Debian's sshd as a process of this test on the loopback, with a host key, a client key it
/// takes and a client config that uses them, all in `folder`; two ports, two machines to
/// parallel. `reason` says why there is none where it cannot start.
class LoopbackSshd {
public:
    explicit LoopbackSshd(const fs::path& folder) {
        if (!fs::exists("/usr/sbin/sshd")) {
            reason = "no /usr/sbin/sshd (Debian: apt-get install openssh-server)";
            return;
        }
        if (::geteuid() != 0) {
            reason = "sshd runs its sessions only as root";
            return;
        }
        std::error_code ec;
        fs::create_directories("/run/sshd", ec);  // its privilege separation folder, as its service makes it
        fs::create_directories(folder);
        for (const char* key : {"host_key", "client_key"})
            if (sh("ssh-keygen -q -t ed25519 -N '' -f " + batch::shellWord((folder / key).string()) + " > /dev/null") !=
                0) {
                reason = "ssh-keygen cannot make a key";
                return;
            }
        fs::copy_file(folder / "client_key.pub", folder / "authorized_keys");
        freePorts(2);
        std::string config;
        for (const int port : ports) config += "Port " + std::to_string(port) + "\n";
        config += "ListenAddress 127.0.0.1\nHostKey " + (folder / "host_key").string() + "\nAuthorizedKeysFile " +
                  (folder / "authorized_keys").string() +
                  "\nStrictModes no\nUsePAM no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                  "PermitRootLogin prohibit-password\nPidFile none\nLogLevel ERROR\n";
        write(folder / "sshd_config", config);
        write(folder / "ssh_config", "Host *\n  IdentityFile " + (folder / "client_key").string() +
                                         "\n  IdentitiesOnly yes\n  StrictHostKeyChecking no\n"
                                         "  UserKnownHostsFile /dev/null\n  BatchMode yes\n  LogLevel ERROR\n");
        const std::string log = (folder / "sshd.log").string();
        const std::string config_ = (folder / "sshd_config").string();
        pid_ = spawnWritingTo({"/usr/sbin/sshd", "-D", "-e", "-f", config_}, 2, log);
        if (pid_ < 0) {
            reason = "cannot start sshd";
            return;
        }
        // Ready once both ports take a connection; a bounded count of tries, no clock.
        constexpr int kTries = 200000;
        for (const int port : ports) {
            int tries = 0;
            while (tries < kTries && !accepts(port)) {
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                    pid_ = -1;
                    reason = "sshd did not start: " + fileBytes(log);
                    return;
                }
                ++tries;
            }
            if (tries == kTries) reason = "sshd takes no connection on port " + std::to_string(port);
        }
        clientConfig = folder / "ssh_config";
    }
    ~LoopbackSshd() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    LoopbackSshd(const LoopbackSshd&) = delete;
    LoopbackSshd& operator=(const LoopbackSshd&) = delete;

    std::string reason;      //!< why no sshd runs, or empty
    std::vector<int> ports;  //!< its ports on 127.0.0.1
    fs::path clientConfig;   //!< ssh's -F for it

private:
    /// Ports free now: the system's choice for sockets bound to port 0, all held until all are chosen.
    void freePorts(int count) {
        std::vector<int> held;
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t size = sizeof at;
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
                ADD_FAILURE() << "no free port on the loopback: " << std::strerror(errno);
                if (fd >= 0) ::close(fd);
                break;
            }
            ports.push_back(ntohs(at.sin_port));
            held.push_back(fd);
        }
        for (const int fd : held) ::close(fd);
    }
    static bool accepts(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        ::close(fd);
        return ok;
    }

    pid_t pid_ = -1;
};

TEST(BatchRemote, ASweepOnTwoMachinesWithoutThisDiskMergesToTheLocalTableByteForByte) {
    Sandbox sandbox;
    if (!runWritesSummaries())
        GTEST_SKIP() << "vesselhost run has no --json option yet: a batch has no summary to merge";
    const LoopbackSshd sshd(sandbox.path() / "sshd");
    if (!sshd.reason.empty()) GTEST_SKIP() << sshd.reason;
    writeSweepInputs(kSweep);
    const std::string addon = " --addon " + batch::shellWord(kAddon);
    ASSERT_EQ(sh(kVesselhost + " batch sweep.json" + addon + " -o here --run -j 4 > here.txt"), 0)
        << fileBytes("here.txt");

    const std::string user = ::getpwuid(::geteuid())->pw_name;
    // Every ssh of this batch (parallel's own and rsync's) goes through a wrapper that notes its
    // words, among them the job folders it makes on the machine: the names of this batch's own,
    // whatever other batches on this machine make beside it.
    write("ssh-noted", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " +
                           batch::shellWord((sandbox.path() / "ssh.log").string()) + "\nexec ssh \"$@\"\n");
    fs::permissions("ssh-noted", fs::perms::owner_all);
    std::string logins;
    // A login may be the whole ssh command, which takes this sshd's client config along.
    for (const int port : sshd.ports)
        logins += "2/" + (sandbox.path() / "ssh-noted").string() + " -F " + sshd.clientConfig.string() + " -p " +
                  std::to_string(port) + " " + user + "@127.0.0.1\n";
    write("machines", logins);
    // The machines' job folders are under this user's home, a place apart from the batch.
    const fs::path jobFolders = fs::path(::getpwuid(::geteuid())->pw_dir) / ".parallel" / "tmp";
    // Jobs of three runs, the last of two: a job's runs go to its machine together and come back
    // beside the others, each with its own end.
    ASSERT_EQ(sh(kVesselhost + " batch sweep.json" + addon +
                 " -o far --runs-per-job 3 --run --sshloginfile machines --transfer --remote-vesselhost " +
                 kVesselhost + " > far.txt 2>&1"),
              0)
        << fileBytes("far.txt");
    EXPECT_EQ(fileBytes("far/results.csv"), fileBytes("here/results.csv"));
    EXPECT_EQ(readLines("far/remote/jobs"), (std::vector<std::string>{"1\t1-3", "2\t4-6", "3\t7-8"}));
    for (const char* run : {"001", "005", "008"})
        EXPECT_TRUE(fs::exists(fs::path("far/runs") / run / "end.json")) << run;
    std::set<std::string> ours;
    const std::string noted = fileBytes("ssh.log");
    const std::regex folder(R"(\.parallel/tmp/([A-Za-z0-9_.-]+-[0-9]+-[0-9]+))");
    for (std::sregex_iterator i(noted.begin(), noted.end(), folder), end; i != end; ++i) ours.insert((*i)[1].str());
    EXPECT_EQ(ours.size(), 3u) << "a folder for each job: " << noted.substr(0, 2000);
    for (const auto& name : ours)
        EXPECT_FALSE(fs::exists(jobFolders / name))
            << name << ": a job's folder on its machine is removed once its runs are back";
    // What went to the machines names no path of this one: the add-on tree is a copy of ours.
    const std::string staged = fileBytes("far/remote/batch.json");
    EXPECT_EQ(staged.find(sandbox.path().string()), std::string::npos) << staged;
    EXPECT_EQ(staged.find(kAddon), std::string::npos) << staged;
    // Both machines ran jobs, and each job ran on one of them.
    std::set<std::string> hosts;
    for (const auto& line : readLines("far/joblog")) {
        std::istringstream fields(line);
        std::string seq, host;
        std::getline(std::getline(fields, seq, '\t'), host, '\t');
        if (seq != "Seq") hosts.insert(host);
    }
    EXPECT_EQ(hosts.size(), 2u) << fileBytes("far/joblog");
}

TEST(BatchRemote, StagingNamesEveryInputByANumberOfOurs) {
    Sandbox sandbox;
    writeSweepInputs(kSweep);
    fs::copy_file("probe.scn", "a b;$(x).scn");
    batch::ListOptions o;
    o.until = 1;
    o.addon = kAddon;
    o.script = "deploy.script";
    batch::writePlan(batch::planList({"a b;$(x).scn", "probe.scn"}, o), "out", "vesselhost");
    batch::stageRemote("out");
    const json runs = json::parse(fileBytes("out/remote/batch.json"))["runs"];
    ASSERT_EQ(runs.size(), 2u);
    // The add-on tree and the script, shared by both runs, are copied once.
    EXPECT_EQ(runs[0]["args"][0], "../../inputs/1.scn");
    EXPECT_EQ(runs[0]["args"][2], "../../inputs/2");
    EXPECT_EQ(runs[0]["args"][4], "../../inputs/3.script");
    EXPECT_EQ(runs[1]["args"][0], "../../inputs/4.scn");
    EXPECT_EQ(runs[1]["args"][2], runs[0]["args"][2]);
    EXPECT_EQ(fileBytes("out/remote/inputs/1.scn"), fileBytes("probe.scn"));
    EXPECT_TRUE(fs::is_regular_file("out/remote/inputs/2/Scenarios/tessaron_demo.scn"));
    // A job's number and its runs' numbers, and the folders of its runs that travel with it.
    EXPECT_EQ(readLines("out/remote/jobs"), (std::vector<std::string>{"1\t1", "2\t2"}));
    EXPECT_TRUE(fs::is_directory("out/remote/job/2/runs/002"));
    EXPECT_EQ(fileBytes("out/remote/batch.json").find(sandbox.path().string()), std::string::npos)
        << "no path of this machine goes to another";

    // Back from its machine, a run's summary names the copies; it is that run's all the same.
    json back = summary(0, 0);
    back["inputs"] = {{"scenario", "../../inputs/1.scn"}, {"script", "../../inputs/3.script"}, {"until", 1.0}};
    write("out/runs/001/summary.json", back.dump());
    back["inputs"]["scenario"] = "../../inputs/1.scn";
    back["inputs"]["script"] = "../../inputs/9.script";
    write("out/runs/002/summary.json", back.dump());
    const batch::Table t = batch::mergeBatch("out");
    EXPECT_EQ(t.rows[0]["status"], "ok") << t.rows[0].dump();
    EXPECT_EQ(t.rows[1]["status"], "failed") << "a copy of another run's inputs is not this run's";
}

TEST(BatchRemote, AMachineOfAnotherVersionOrAPathARemoteShellWouldReadIsRefusedInOneLine) {
    Sandbox sandbox;
    writeSweepInputs(R"({"scenario": "probe.scn", "vary": {"wz": [0]}})");
    // ':' is this machine in a login file: what the check asks it runs without ssh.
    write("machines", ":\n");
    write("other", "#!/bin/sh\necho 'vesselhost 0.0.1 (Other)'\n");
    fs::permissions("other", fs::perms::owner_all);
    ASSERT_EQ(sh(kVesselhost + " batch sweep.json -o out > plan.txt"), 0) << fileBytes("plan.txt");
    fs::create_directories("a b");
    ASSERT_EQ(sh(kVesselhost + " batch sweep.json -o 'a b' > plan.txt"), 0) << fileBytes("plan.txt");
    const std::string other = (sandbox.path() / "other").string();
    const std::pair<std::string, std::string> rows[] = {
        {"-o out --remote-vesselhost " + batch::shellWord(other),
         "there is 'vesselhost 0.0.1 (Other)', not 'vesselhost "},
        {"-o out --remote-vesselhost /nowhere/vesselhost",
         "machines: cannot run /nowhere/vesselhost --version on every machine: :"},
        {"-o out --remote-vesselhost 'vesselhost;true'", "vesselhost;true: for remote machines a path holds only"},
        {"-o out --remote-vesselhost -x", "-x: for remote machines a path holds only"},
        {"-o 'a b'", "a b: for remote machines a path holds only"},
    };
    for (const auto& [args, message] : rows) {
        EXPECT_EQ(sh(kVesselhost + " batch --run --sshloginfile machines --transfer " + args + " > out.txt 2> err.txt"),
                  2)
            << args;
        const std::string err = fileBytes("err.txt");
        EXPECT_THAT(err, ::testing::HasSubstr(message)) << args;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    EXPECT_FALSE(fs::exists("out/joblog")) << "no job starts on a machine refused";
}

TEST(BatchProgress, TheLineSaysRunsDoneFailedAndTimeLeft) {
    struct Case {
        std::size_t done, failed, total;
        std::optional<double> left;
        const char* line;
    } const cases[] = {
        {0, 0, 60, std::nullopt, "batch: 0/60 runs done, 0 failed, ETA -"},  // no pace yet
        {12, 1, 60, 33.2, "batch: 12/60 runs done, 1 failed, ETA 34 s"},     // a second begun is left
        {30, 0, 60, 125.0, "batch: 30/60 runs done, 0 failed, ETA 2 min 5 s"},
        {60, 2, 60, 0.0, "batch: 60/60 runs done, 2 failed, ETA 0 s"},
    };
    for (const auto& c : cases) EXPECT_EQ(batch::progressLine(c.done, c.failed, c.total, c.left), c.line);
}

TEST(BatchCli, ATerminalSeesProgressAndJsonGivesTheBatchsOwnSummary) {
    Sandbox sandbox;
    planFakeRuns();
    // script(1) gives the batch a terminal for its standard error; two of the runs fail.
    ASSERT_EQ(sh("script -qec " + batch::shellWord(kVesselhost + " batch -o out --run --json summary.json") +
                 " /dev/null > tty.txt"),
              1)
        << fileBytes("tty.txt");
    EXPECT_THAT(fileBytes("tty.txt"), ::testing::HasSubstr("batch: 3/3 runs done, 2 failed, ETA 0 s"));
    const json summary = json::parse(fileBytes("summary.json"));
    EXPECT_EQ(summary["format"], "vesselhost-batch-summary");
    EXPECT_EQ(summary["runs"], 3);
    EXPECT_EQ(summary["ok"], 1);
    EXPECT_EQ(summary["failed"], 1);
    EXPECT_EQ(summary["killed"], 1);
    EXPECT_EQ(summary["not_run"], 0);
    EXPECT_EQ(summary["results_csv"], (sandbox.path() / "out" / "results.csv").string());

    // Elsewhere no line is drawn, and '-' puts the summary in place of the text.
    EXPECT_EQ(sh(kVesselhost + " batch -o out --merge --json - > out.txt 2> err.txt"), 1);
    EXPECT_EQ(json::parse(fileBytes("out.txt")), summary);
    EXPECT_EQ(sh(kVesselhost + " batch -o out --run --retry-failed > out.txt 2> err.txt"), 1);
    EXPECT_EQ(fileBytes("err.txt"), "");
}

TEST(BatchCli, BadInputExitsWith2AndOneLine) {
    Sandbox sandbox;
    writeSweepInputs(R"({"scenario": "probe.scn", "vary": {"wz": [0]}, "until": "soon"})");
    write("huge.json", R"({"scenario": "probe.scn", "vary": {"wz": [1e400]}})");
    const std::pair<std::string, std::string> rows[] = {
        {"batch huge.json -o out", "huge.json:1: a number out of range"},
        {"batch -o out", "nothing to do"},
        {"batch sweep.json -o out", "sweep.json: 'until' must be a number"},
        {"batch sweep.json probe.scn -o out", "a sweep file is given alone"},
        {"batch sweep.json -o out --dt 0.1", "are for a list of scenarios"},
        {"batch -o nowhere --run", "no batch planned here"},
        {"batch -o nowhere --merge", "batch.json: cannot read it"},
        // How many runs a job holds is a whole number of 1 or more, given with what it plans.
        {"batch sweep.json -o out --runs-per-job 0", "--runs-per-job 0: not in 1.."},
        {"batch sweep.json -o out --runs-per-job -2", "--runs-per-job -2: not in 1.."},
        {"batch sweep.json -o out --runs-per-job many", "--runs-per-job many: not a number"},
        {"batch sweep.json -o out --runs-per-job 1.5", "--runs-per-job 1.5: not a whole number"},
        {"batch -o out --run --runs-per-job 2", "--runs-per-job is for planning"},
        {"batch -o out --run-one 0", "--run-one 0: not a run number N, nor a range N-M of them"},
        {"batch -o out --run-one 3-2", "--run-one 3-2: not a run number N, nor a range N-M of them"},
        {"batch -o out --run-one +1", "--run-one +1: not a run number N"},
    };
    for (const auto& [args, message] : rows) {
        EXPECT_EQ(sh(kVesselhost + " " + args + " > out.txt 2> err.txt"), 2) << args;
        const std::string err = fileBytes("err.txt");
        EXPECT_THAT(err, ::testing::HasSubstr(message)) << args;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    EXPECT_EQ(sh(kVesselhost + " batch --help > out.txt"), 0);
    EXPECT_THAT(fileBytes("out.txt"), ::testing::HasSubstr("--sshloginfile"));
    // Module code comes from where the user says, as for a run, never from where the inputs lie.
    EXPECT_THAT(fileBytes("out.txt"), ::testing::HasSubstr("default: $VESSELHOST_ADDON where the run runs, else the "
                                                           "installed one; never a scenario's or a sweep's folder"));
}

}  // namespace
}  // namespace vh::test
