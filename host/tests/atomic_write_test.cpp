// Atomic writes under file-system faults: whatever fails, the old file stays whole, no
// temporary file is left behind, and the error names the file. Then what the writer promises
// besides: modes, symbolic links, the outputs of a run all together, and signals.
#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>

#include "crash.h"
#include "output_set.h"
#include "scenario.h"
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
            why = "injected: no space left on device";
            return nullptr;
        }
        auto real = realFileSystem().create(file, why);
        return real ? std::make_unique<File>(std::move(real), fault_) : nullptr;
    }
    bool replace(const std::filesystem::path& from, const std::filesystem::path& to, std::string& why) override {
        if (fault_ == Fault::Replace) {
            why = "injected: permission denied";
            return false;
        }
        return realFileSystem().replace(from, to, why);
    }
    void remove(const std::filesystem::path& file) override { realFileSystem().remove(file); }

private:
    /// Bytes a short write takes at a time, and how far a write failing midway gets.
    static constexpr std::size_t kShortWrite = 7, kMidway = 100;

    class File final : public OutputFile {
    public:
        File(std::unique_ptr<OutputFile> real, Fault f) : real_(std::move(real)), fault_(f) {}
        std::size_t write(const char* data, std::size_t size) override {
            switch (fault_) {
                case Fault::WriteAtOnce: return 0;
                case Fault::ShortWrites: return real_->write(data, std::min(size, kShortWrite));
                case Fault::WriteMidway:
                    if (written_ >= kMidway) return 0;
                    size = std::min(size, kMidway - written_);
                    break;
                default: break;
            }
            const std::size_t n = real_->write(data, size);
            written_ += n;
            return n;
        }
        bool close() override { return real_->close() && fault_ != Fault::Close; }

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
    ::testing::Values(FaultRow{"no fault", Fault::None, nullptr},
                      FaultRow{"writes that take a few bytes at a time", Fault::ShortWrites, nullptr},
                      FaultRow{"the temporary file cannot be made", Fault::Create, "cannot create"},
                      FaultRow{"the first write fails", Fault::WriteAtOnce, "write failed after 0 of"},
                      FaultRow{"the disk fills up midway", Fault::WriteMidway, "write failed after 100 of"},
                      FaultRow{"the flush or close fails", Fault::Close, "the old file is kept"},
                      FaultRow{"the rename fails", Fault::Replace, "cannot replace: injected"}),
    [](const auto& row) { return std::string(faultName(row.param.fault)); });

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

TEST(AtomicFileTest, ALaterRunRemovesOnlyTheStaleTemporariesOfEndedRuns) {
    Sandbox sandbox;
    const auto start = fs::file_time_type::clock::now();
    const auto old = start - std::chrono::hours(1);
    const std::string dead = std::to_string(endedProcess()), alive = std::to_string(getppid());
    struct Row {
        std::string name;  //!< file left in the folder
        bool stale;        //!< whether a later run removes it
        bool old;          //!< whether it is older than that run's start
    };
    const Row rows[] = {
        {".saved.scn.tmp-" + dead + "-0123abcd", true, true},    // a killed run's
        {".saved.scn.tmp-" + dead + "-0123abcd2", false, true},  // not our naming
        {".saved.scn.tmp-" + alive + "-0123abcd", false, true},  // a run still going
        {".trace.csv.tmp-" + dead + "-ffffffff", false, false},  // written after the start
        {"saved.scn.tmp-" + dead + "-0123abcd", false, true},    // not hidden: a user's file
        {"saved.scn", false, true},
    };
    for (const auto& r : rows) {
        { std::ofstream(r.name) << "x"; }
        // Set either way: the file system's clock may lag the one `start` was read from.
        fs::last_write_time(r.name, r.old ? old : start + std::chrono::hours(1));
    }
    EXPECT_EQ(removeStaleTemporaries(".", start), 1u);
    for (const auto& r : rows) EXPECT_EQ(fs::exists(r.name), !r.stale) << r.name;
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
