// Atomic writes under file-system faults: whatever fails, the old file stays whole, no
// temporary file is left behind, and the error names the file. Then what the writer promises
// besides: modes, symbolic links, the outputs of a run all together, and signals.
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

#include "core/crash.h"
#include "formats/scenario.h"
#include "io/output_set.h"
#include "test_support.h"

namespace vh::test {
namespace {

/// Where a faulty file system fails.
enum class Fault { None, Create, WriteAtOnce, WriteMidway, ShortWrites, Close, Replace };

/// The test-name form of a fault.
const char* faultName(Fault f) {
    constexpr const char* kNames[] = {"None",        "Create", "WriteAtOnce", "WriteMidway",
                                      "ShortWrites", "Close",  "Replace"};
    return kNames[static_cast<int>(f)];
}

/// The real file system with one fault in it.
class FaultyFileSystem final : public FileSystem {
public:
    /// Fails where `f` says.
    explicit FaultyFileSystem(Fault f) : fault_(f) {}

    std::unique_ptr<OutputFile> create(const std::filesystem::path& file, std::string& why) override {
        if (fault_ == Fault::Create) {
            why = std::strerror(ENOSPC);
            return nullptr;
        }
        auto real = realFileSystem().create(file, why);
        return real ? std::make_unique<File>(std::move(real), fault_) : nullptr;
    }
    bool replace(const std::filesystem::path& from, const std::filesystem::path& to, const std::filesystem::path& old,
                 bool& kept, std::string& why) override {
        if (fault_ == Fault::Replace) {
            why = "injected: permission denied";
            return false;
        }
        return realFileSystem().replace(from, to, old, kept, why);
    }
    void remove(const std::filesystem::path& file) override { realFileSystem().remove(file); }

private:
    /// Bytes a short write takes at a time, and how far a write failing midway gets.
    static constexpr std::size_t kShortWrite = 7, kMidway = 100;

    class File final : public OutputFile {
    public:
        File(std::unique_ptr<OutputFile> real, Fault f) : real_(std::move(real)), fault_(f) {}
        std::size_t write(const char* data, std::size_t size, std::string& why) override {
            switch (fault_) {
                case Fault::WriteAtOnce: why = std::strerror(EIO); return 0;
                case Fault::ShortWrites: return real_->write(data, std::min(size, kShortWrite), why);
                case Fault::WriteMidway:
                    if (written_ >= kMidway) {
                        why = std::strerror(ENOSPC);
                        return 0;
                    }
                    size = std::min(size, kMidway - written_);
                    break;
                default: break;
            }
            const std::size_t n = real_->write(data, size, why);
            written_ += n;
            return n;
        }
        bool close(std::string& why) override {
            if (!real_->close(why)) return false;
            if (fault_ != Fault::Close) return true;
            why = std::strerror(EIO);
            return false;
        }

    private:
        std::unique_ptr<OutputFile> real_;
        Fault fault_;
        std::size_t written_ = 0;
    };

    Fault fault_;
};

/// The names of the files in a folder, sorted.
std::vector<std::string> filesIn(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct FaultRow {
    const char* why;      //!< row
    Fault fault;          //!< injected
    const char* message;  //!< part of the error; null when the write succeeds
    const char* cause;    //!< the operating system's words for it in the error, or null
};

void PrintTo(const FaultRow& r, std::ostream* os) { *os << r.why; }

class AtomicWrite : public ::testing::TestWithParam<FaultRow> {
protected:
    Sandbox sandbox;
    /// A scenario longer than the midway fault lets through.
    const std::string text = formatScenario(Scenario{1.5, 60000.5, {{"Probe", "QELT_Tessaron", {"MAG 1 1.0000"}, 0}}});
};

TEST_P(AtomicWrite, KeepsTheOldFileWholeOrPutsTheNewOneInPlace) {
    const FaultRow& row = GetParam();
    for (const bool old : {true, false}) {
        SCOPED_TRACE(old ? "over an old file" : "where there was no file");
        std::filesystem::remove("saved.scn");
        if (old) std::ofstream("saved.scn", std::ios::binary) << "the old file\n";
        FaultyFileSystem fs(row.fault);
        if (row.message) {
            try {
                writeFileAtomically("saved.scn", text, fs);
                ADD_FAILURE() << "the write succeeded";
            } catch (const std::runtime_error& e) {
                EXPECT_THAT(e.what(), ::testing::StartsWith("saved.scn: "));
                EXPECT_THAT(e.what(), ::testing::HasSubstr(row.message));
                if (row.cause) {
                    EXPECT_THAT(e.what(), ::testing::HasSubstr(row.cause));
                }
            }
        } else {
            writeFileAtomically("saved.scn", text, fs);
        }
        const bool written = row.message == nullptr;
        const std::vector<std::string> files =
            written || old ? std::vector<std::string>{"saved.scn"} : std::vector<std::string>{};
        EXPECT_EQ(filesIn(sandbox.path()), files) << "no temporary file is left";
        if (!files.empty()) {
            EXPECT_EQ(fileBytes("saved.scn"), written ? text : "the old file\n");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AtomicWrite,
    ::testing::Values(
        FaultRow{"no fault", Fault::None, nullptr, nullptr},
        FaultRow{"writes that take a few bytes at a time", Fault::ShortWrites, nullptr, nullptr},
        FaultRow{"the temporary file cannot be made", Fault::Create, "cannot create", "No space left on device"},
        FaultRow{"the first write fails", Fault::WriteAtOnce, "write failed after 0 of", "(Input/output error)"},
        // A full disk is named as such, not only as a write that failed.
        FaultRow{"the disk fills up midway", Fault::WriteMidway, "write failed after 100 of",
                 "(No space left on device); the old file is kept"},
        FaultRow{"the flush or close fails", Fault::Close, "the old file is kept", "Input/output error"},
        FaultRow{"the rename fails", Fault::Replace, "cannot replace: injected", nullptr}),
    [](const auto& row) { return std::string(faultName(row.param.fault)); });

/// The real file system, but the replace of one position among a set's files fails, just after
/// a run sharing the folder has cleaned it.
class FailingReplace final : public FileSystem {
public:
    /// Fails the `failAt`th replace, counting from 0.
    explicit FailingReplace(std::size_t failAt) : failAt_(failAt) {}
    std::unique_ptr<OutputFile> create(const std::filesystem::path& file, std::string& why) override {
        return realFileSystem().create(file, why);
    }
    bool replace(const std::filesystem::path& from, const std::filesystem::path& to, const std::filesystem::path& old,
                 bool& kept, std::string& why) override {
        if (replaces_++ == failAt_) {
            // Everything is older than that run's start: only the locks keep the kept old files.
            removeStaleTemporaries(".", std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
            why = "injected: permission denied";
            kept = false;
            return false;
        }
        return realFileSystem().replace(from, to, old, kept, why);
    }
    void remove(const std::filesystem::path& file) override { realFileSystem().remove(file); }

private:
    std::size_t failAt_;        //!< which replace fails
    std::size_t replaces_ = 0;  //!< replaces asked for so far
};

/// The files of a run's set: two that replace old ones around one that is new.
struct SetFile {
    const char* name;  //!< target
    const char* old;   //!< what was there before, or null for nothing
};
constexpr SetFile kSetFiles[] = {{"saved.scn", "the old save\n"}, {"trace.csv", nullptr}, {"run.json", "{}\n"}};

/// Whether any temporary name of ours is left in the current folder.
bool anyTemporary() {
    for (const auto& e : std::filesystem::directory_iterator("."))
        if (e.path().filename().string().find(".tmp-") != std::string::npos) return true;
    return false;
}

class OutputSetRollBack : public ::testing::TestWithParam<std::size_t> {
protected:
    Sandbox sandbox;
};

// Whichever file fails to take its place, those before it are already in theirs: each must go
// back, a new one must go, and the kept copies of the old ones must not stay behind.
TEST_P(OutputSetRollBack, AFileThatCannotTakeItsPlaceLeavesEveryTargetAsItWas) {
    const std::size_t failAt = GetParam();
    for (const auto& f : kSetFiles)
        if (f.old) std::ofstream(f.name, std::ios::binary) << f.old;
    FailingReplace fs(failAt);
    try {
        OutputSet outputs({kSetFiles[0].name, kSetFiles[1].name, kSetFiles[2].name});
        for (const auto& f : kSetFiles) writeFileAtomically(f.name, std::string("new ") + f.name, fs);
        outputs.commit();
        ADD_FAILURE() << "the set was put in place";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(),
                    ::testing::StartsWith(std::string(kSetFiles[failAt].name) + ": cannot replace: injected"));
    }
    for (const auto& f : kSetFiles) {
        if (f.old)
            EXPECT_EQ(fileBytes(f.name), f.old) << f.name;
        else
            EXPECT_FALSE(std::filesystem::exists(f.name)) << f.name;
    }
    EXPECT_FALSE(anyTemporary());
}

INSTANTIATE_TEST_SUITE_P(EachPosition, OutputSetRollBack, ::testing::Range<std::size_t>(0, std::size(kSetFiles)));

TEST(OutputSetTest, ASetPutInPlaceKeepsNoCopyOfTheFilesItReplaced) {
    Sandbox sandbox;
    for (const auto& f : kSetFiles)
        if (f.old) std::ofstream(f.name, std::ios::binary) << f.old;
    {
        OutputSet outputs({kSetFiles[0].name, kSetFiles[1].name, kSetFiles[2].name});
        for (const auto& f : kSetFiles) writeFileAtomically(f.name, std::string("new ") + f.name);
        outputs.commit();
    }
    for (const auto& f : kSetFiles) EXPECT_EQ(fileBytes(f.name), std::string("new ") + f.name);
    EXPECT_FALSE(anyTemporary());
}

// Before, the folder for pictures was made before the run began, so a refused run left it.
TEST(OutputSetTest, AFolderTheSetMadeGoesAgainUnlessTheSetIsPutInPlace) {
    Sandbox sandbox;
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "put in place" : "the run fails");
        {
            OutputSet outputs({}, {"frames"});
            EXPECT_FALSE(std::filesystem::exists("frames")) << "made only when a file goes in";
            std::filesystem::create_directory("frames");
            writeFileAtomically("frames/probe_0000.png", "png");
            if (commit) outputs.commit();
        }
        EXPECT_EQ(std::filesystem::exists("frames/probe_0000.png"), commit);
        EXPECT_EQ(std::filesystem::exists("frames"), commit);
    }
    EXPECT_THAT([] { OutputSet({}, {"no/such/frames"}); },
                ::testing::ThrowsMessage<std::runtime_error>(
                    ::testing::StrEq("no/such/frames: cannot write: no folder no/such")));
}

}  // namespace
}  // namespace vh::test

// Modes, links, process ids and signals as POSIX has them.
#if !defined(_WIN32)
namespace vh::test {
namespace {

namespace fs = std::filesystem;

/// The permission bits of a file.
fs::perms permsOf(const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; }

/// A process id that is certainly no running process: a child's that has ended and been reaped.
int endedProcess() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return static_cast<int>(child);
}

TEST(AtomicFileTest, TheTemporaryIsTheOwnersOnlyAndTheResultTakesTheReplacedFilesMode) {
    Sandbox sandbox;
    for (const auto mode : {fs::perms::owner_read | fs::perms::owner_write,
                            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read}) {
        { std::ofstream("kept.scn") << "old\n"; }
        fs::permissions("kept.scn", mode);
        AtomicFile f("kept.scn");
        EXPECT_EQ(permsOf(f.temporary()), fs::perms::owner_read | fs::perms::owner_write);
        f.write("new\n");
        f.commit();
        EXPECT_EQ(permsOf("kept.scn"), mode);
        EXPECT_EQ(fileBytes("kept.scn"), "new\n");
    }
    const mode_t mask = umask(022);
    writeFileAtomically("fresh.scn", "x");
    umask(mask);
    EXPECT_EQ(permsOf("fresh.scn"), static_cast<fs::perms>(0644)) << "a new file gets what the umask leaves";
}

TEST(AtomicFileTest, ASymbolicLinkInTheTargetsPlaceIsRefusedAndWhatItPointsToIsUntouched) {
    Sandbox sandbox;
    { std::ofstream("elsewhere.scn") << "another program's file\n"; }
    fs::permissions("elsewhere.scn", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("elsewhere.scn", "saved.scn");
    try {
        writeFileAtomically("saved.scn", "new\n");
        ADD_FAILURE() << "wrote through or over a symbolic link";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith("saved.scn: cannot replace: a symbolic link"));
    }
    EXPECT_TRUE(fs::is_symlink("saved.scn"));
    EXPECT_EQ(fileBytes("elsewhere.scn"), "another program's file\n");
    EXPECT_EQ(permsOf("elsewhere.scn"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 2) << "no temporary file left";
}

TEST(AtomicFileTest, ATemporaryIsAlwaysANewFileNeverOneThereOrBehindALink) {
    Sandbox sandbox;
    { std::ofstream("there") << "x"; }
    fs::create_symlink("target", "link");
    std::string why;
    EXPECT_EQ(realFileSystem().create("there", why), nullptr);
    EXPECT_EQ(realFileSystem().create("link", why), nullptr);
    EXPECT_FALSE(fs::exists("target"));
    EXPECT_EQ(fileBytes("there"), "x");
}

// A process id tells nothing of a run that shares the folder from another PID namespace (a
// container on the same volume): there the absent id is alive, and here a live one may be
// anyone's. Only the lock a live run holds on its temporary file tells.
TEST(AtomicFileTest, ALaterRunRemovesOnlyTheUnlockedStaleTemporariesOfKilledRuns) {
    Sandbox sandbox;
    const auto start = fs::file_time_type::clock::now();
    const auto old = start - std::chrono::hours(1);
    const std::string dead = std::to_string(endedProcess()), alive = std::to_string(getppid());
    struct Row {
        std::string name;  //!< file left in the folder
        bool stale;        //!< whether a later run removes it
        bool old;          //!< whether it is older than that run's start
        bool locked;       //!< whether a live run holds its lock
    };
    const Row rows[] = {
        {".saved.scn.tmp-" + dead + "-0123abcd", true, true, false},    // a killed run's
        {".saved.scn.tmp-" + alive + "-0123abcd", true, true, false},   // a killed run's in another namespace
        {".saved.scn.tmp-" + dead + "-0123abce", false, true, true},    // a live run's in another namespace
        {".saved.scn.tmp-" + dead + "-0123abcd2", false, true, false},  // not our naming
        {".trace.csv.tmp-" + dead + "-ffffffff", false, false, false},  // written after the start
        {"saved.scn.tmp-" + dead + "-0123abcd", false, true, false},    // not hidden: a user's file
        {"saved.scn", false, true, false},
    };
    std::vector<int> locks;
    for (const auto& r : rows) {
        { std::ofstream(r.name) << "x"; }
        // Set either way: the file system's clock may lag the one `start` was read from.
        fs::last_write_time(r.name, r.old ? old : start + std::chrono::hours(1));
        if (!r.locked) continue;
        locks.push_back(open(r.name.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(flock(locks.back(), LOCK_EX | LOCK_NB), 0) << r.name;
    }
    EXPECT_EQ(removeStaleTemporaries(".", start), 2u);
    for (const auto& r : rows) EXPECT_EQ(fs::exists(r.name), !r.stale) << r.name;
    for (const int fd : locks) close(fd);
}

// A complete file waits closed in the set; its lock must outlast the descriptor it was written by.
TEST(AtomicFileTest, AFileHeldByAnOpenSetIsNoOtherRunsStaleTemporary) {
    Sandbox sandbox;
    OutputSet outputs({"saved.scn"});
    writeFileAtomically("saved.scn", "held\n");
    for (const auto& e : fs::directory_iterator("."))
        fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    EXPECT_EQ(removeStaleTemporaries(".", fs::file_time_type::clock::now() + std::chrono::hours(1)), 0u);
    outputs.commit();
    EXPECT_EQ(fileBytes("saved.scn"), "held\n");
}

/// A node of a kind that is no regular file, made at a target's name.
struct NodeRow {
    const char* kind;                       //!< as the error names it
    std::function<bool(const char*)> make;  //!< makes the node; false when this process cannot
};

// A rename takes the place of any node: root's `run --trace /dev/null` turned /dev/null into a
// plain file. Every output is refused before and at its rename, the node left as it was.
TEST(AtomicFileTest, ANodeThatIsNoRegularFileIsRefusedAndLeftAsItWas) {
    Sandbox sandbox;
    const NodeRow rows[] = {
        {"a FIFO", [](const char* at) { return mkfifo(at, 0600) == 0; }},
        {"a folder", [](const char* at) { return mkdir(at, 0700) == 0; }},
        // The numbers of /dev/null: what a root run would have replaced.
        {"a device", [](const char* at) { return mknod(at, S_IFCHR | 0600, makedev(1, 3)) == 0; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        const std::string target = std::string("node-") + (row.kind + 2);
        if (!row.make(target.c_str())) {
            // Making a device takes root (CAP_MKNOD); the FIFO and the folder show the rest.
            std::cout << "[  SKIPPED ] " << row.kind << ": cannot make one here: " << std::strerror(errno) << "\n";
            continue;
        }
        struct stat before {};
        ASSERT_EQ(lstat(target.c_str(), &before), 0);
        const std::string refusal = target + ": cannot replace: " + row.kind + " is in its place";
        EXPECT_THAT([&] { OutputSet({target}); },
                    ::testing::ThrowsMessage<std::runtime_error>(::testing::StartsWith(refusal)));
        EXPECT_THAT([&] { writeFileAtomically(target, "new\n"); },
                    ::testing::ThrowsMessage<std::runtime_error>(::testing::StartsWith(refusal)));
        struct stat after {};
        ASSERT_EQ(lstat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_rdev, before.st_rdev);
    }
    EXPECT_FALSE(anyTemporary());
}

// A target turned into a symbolic link while the run went on is refused when its turn comes;
// the targets put in place before it go back.
TEST(AtomicFileTest, ATargetTurnedIntoALinkDuringTheRunLeavesEveryTargetAsItWas) {
    for (std::size_t at = 0; at < std::size(kSetFiles); ++at) {
        SCOPED_TRACE(kSetFiles[at].name);
        Sandbox sandbox;
        for (const auto& f : kSetFiles)
            if (f.old) std::ofstream(f.name, std::ios::binary) << f.old;
        { std::ofstream("elsewhere") << "another program's file\n"; }
        try {
            OutputSet outputs({kSetFiles[0].name, kSetFiles[1].name, kSetFiles[2].name});
            for (const auto& f : kSetFiles) writeFileAtomically(f.name, std::string("new ") + f.name);
            fs::remove(kSetFiles[at].name);
            fs::create_symlink("elsewhere", kSetFiles[at].name);
            outputs.commit();
            ADD_FAILURE() << "the set was put in place";
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(),
                        ::testing::StartsWith(std::string(kSetFiles[at].name) + ": cannot replace: a symbolic link"));
        }
        for (std::size_t i = 0; i < std::size(kSetFiles); ++i) {
            const auto& f = kSetFiles[i];
            if (i == at)
                EXPECT_TRUE(fs::is_symlink(f.name));
            else if (f.old)
                EXPECT_EQ(fileBytes(f.name), f.old) << f.name;
            else
                EXPECT_FALSE(fs::exists(f.name)) << f.name;
        }
        EXPECT_EQ(fileBytes("elsewhere"), "another program's file\n");
        EXPECT_FALSE(anyTemporary());
    }
}

TEST(AtomicFileTest, AnOpenOutputSetPutsFilesInPlaceOnlyAllTogether) {
    Sandbox sandbox;
    { std::ofstream("saved.scn") << "old\n"; }
    {
        OutputSet outputs({"saved.scn", "trace.csv"});
        writeFileAtomically("saved.scn", "new\n");
        writeFileAtomically("trace.csv", "t[s]\n0\n");
        EXPECT_EQ(outputs.held(), 2u);
        EXPECT_EQ(fileBytes("saved.scn"), "old\n");
        EXPECT_FALSE(fs::exists("trace.csv"));
        outputs.commit();
    }
    EXPECT_EQ(fileBytes("saved.scn"), "new\n");
    EXPECT_EQ(fileBytes("trace.csv"), "t[s]\n0\n");
    {
        OutputSet outputs({"saved.scn"});
        writeFileAtomically("saved.scn", "lost\n");
        // The run fails here: the set closes without a commit.
    }
    EXPECT_EQ(fileBytes("saved.scn"), "new\n");
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 2) << "no temporary file left";
    EXPECT_THAT(
        [] { OutputSet({"no/such/folder/saved.scn"}); },
        ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr("no/such/folder/saved.scn: cannot write")));
}

/// Runs a child that holds two temporary files, one streaming and one held by an open output
/// set, when `sig` comes outside module code; returns its exit code, or -1 when it did not exit.
int exitOfAChildThatGets(int sig) {
    const pid_t child = fork();
    if (child == 0) {
        if (!std::freopen("err.txt", "w", stderr)) _exit(99);
        handleDeadlySignals("probe");
        AtomicFile streaming("trace.csv");
        streaming.write("t[s]\n");
        OutputSet outputs({"saved.scn"});
        writeFileAtomically("saved.scn", "held\n");
        std::raise(sig);
        _exit(98);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(AtomicFileTest, ASignalRemovesTheTemporariesSaysSoOnceAndExitsWith128PlusItsNumber) {
    Sandbox sandbox;
    struct Row {
        int sig;
        const char* name;
    };
    // SIGHUP: the terminal closed; SIGPIPE: the reader of an output went away.
    for (const Row& row :
         {Row{SIGINT, "SIGINT"}, Row{SIGTERM, "SIGTERM"}, Row{SIGHUP, "SIGHUP"}, Row{SIGPIPE, "SIGPIPE"}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(exitOfAChildThatGets(row.sig), 128 + row.sig);
        const auto lines = readLines("err.txt");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], std::string("probe: interrupted by ") + row.name + "; temporary files removed");
        EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1) << "only err.txt";
    }
}

TEST(AtomicFileTest, AFaultOutsideModuleCodeIsTheHostsOwnAndStillRemovesTheTemporaries) {
    Sandbox sandbox;
    EXPECT_EQ(exitOfAChildThatGets(SIGSEGV), 1);
    EXPECT_EQ(readLines("err.txt"), std::vector<std::string>{"probe: crashed (SIGSEGV)"});
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1) << "only err.txt";
}

}  // namespace
}  // namespace vh::test
#endif
