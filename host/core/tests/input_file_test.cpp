// The one opener of input files: what it refuses, and that no reader can be made to block by
// swapping a pipe into a file's place between a check and a read.
#include <fstream>
#include <thread>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/loader.h"
#include "formats/scenario.h"
#include "io/input_file.h"
#include "test_support.h"

namespace vh::test {
namespace {

using Kind = InputRefusal::Kind;

/// Writes `text` as the whole content of a file.
void spit(const std::filesystem::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

TEST(InputFile, RefusesWhatIsNoRegularFileWithinItsLimitBeforeReadingIt) {
    Sandbox sandbox;
    constexpr std::uint64_t kLimit = 16;
    spit("small", "twelve bytes");
    spit("large", std::string(kLimit + 1, 'x'));
    std::filesystem::create_directory("folder");
    struct Row {
        const char* why;   //!< row
        const char* file;  //!< opened with kLimit
        Kind kind;         //!< the refusal
        const char* what;  //!< its reason
    };
    std::vector<Row> rows = {
        {"a missing file", "missing", Kind::Missing, "no such file"},
        {"a folder", "folder", Kind::NotRegular, "not a plain file"},
        {"one byte past the limit", "large", Kind::TooLarge, "file too large (17 bytes, at most 16)"},
    };
#if !defined(_WIN32)
    ASSERT_EQ(::mkfifo("pipe", 0600), 0);
    // A pipe without a writer: an open that waited for one would never return.
    rows.push_back({"a pipe", "pipe", Kind::NotRegular, "not a plain file"});
    rows.push_back({"a device", "/dev/zero", Kind::NotRegular, "not a plain file"});
#endif
    for (const Row& row : rows) {
        InputRefusal refusal;
        EXPECT_FALSE(readInputFile(row.file, kLimit, refusal)) << row.why;
        EXPECT_EQ(refusal.kind, row.kind) << row.why;
        EXPECT_EQ(refusal.what, row.what) << row.why;
    }
    InputRefusal refusal;
    EXPECT_EQ(readInputFile("small", kLimit, refusal), std::optional<std::string>("twelve bytes"));
}

TEST(InputFile, AFileThatGrowsPastTheLimitAfterItsCheckIsRefusedNotCutShort) {
    Sandbox sandbox;
    constexpr std::uint64_t kLimit = 16;
    spit("growing", "0123456789");
    InputRefusal refusal;
    const auto in = InputFile::open("growing", kLimit, refusal);
    ASSERT_TRUE(in) << refusal.what;
    std::ofstream("growing", std::ios::app) << "0123456789";
    EXPECT_FALSE(in->readAll(refusal));
    EXPECT_EQ(refusal.kind, Kind::TooLarge);
    EXPECT_EQ(refusal.what, "file too large (it grew past 16 bytes as it was read)");
}

#if !defined(_WIN32)
/// Puts a regular file and a pipe in turn at `target`, each by one rename, `count` times in all,
/// on a thread of its own.
class PipeSwapper {
public:
    PipeSwapper(std::filesystem::path target, std::filesystem::path regular, int count)
        : thread_([target = std::move(target), regular = std::move(regular), count] {
              const std::filesystem::path next = target.string() + ".next";
              for (int i = 0; i < count; ++i) {
                  const bool made =
                      i % 2 ? ::mkfifo(next.c_str(), 0600) == 0 : ::link(regular.c_str(), next.c_str()) == 0;
                  if (made) ::rename(next.c_str(), target.c_str());
              }
          }) {}
    ~PipeSwapper() { thread_.join(); }
    PipeSwapper(const PipeSwapper&) = delete;
    PipeSwapper& operator=(const PipeSwapper&) = delete;

private:
    std::thread thread_;
};

constexpr int kSwaps = 200;     //!< file, pipe, file, ... at the path being read
constexpr int kAttempts = 200;  //!< reads while the swapping goes on

/// Whether `message` is the one line that refuses the pipe at `file`.
::testing::AssertionResult refusesThePipe(const std::string& message, const std::string& file) {
    if (message.find(file) == std::string::npos || message.find("not a plain file") == std::string::npos ||
        message.find('\n') != std::string::npos)
        return ::testing::AssertionFailure() << message;
    return ::testing::AssertionSuccess();
}

TEST(InputFile, AScenarioReadWhileAPipeIsSwappedIntoItsPlaceNeverBlocks) {
    Sandbox sandbox;
    std::filesystem::copy_file(sourceDir() / "addon/Scenarios/tessaron_demo.scn", "demo.scn");
    std::filesystem::copy_file("demo.scn", "swapped.scn");
    int read = 0, refused = 0;
    {
        const PipeSwapper swapper("swapped.scn", "demo.scn", kSwaps);
        for (int i = 0; i < kAttempts; ++i) {
            try {
                readScenario("swapped.scn");
                ++read;
            } catch (const ScenarioError& e) {
                ASSERT_TRUE(refusesThePipe(e.what(), "swapped.scn"));
                ++refused;
            }
        }
    }
    EXPECT_EQ(read + refused, kAttempts);
}

TEST(InputFile, AModuleLoadedWhileAPipeIsSwappedIntoItsPlaceNeverBlocks) {
    Sandbox sandbox;
    std::filesystem::copy_file(TESSARON_MODULE_WITHOUT_ovcInit, "module.so");
    std::filesystem::copy_file("module.so", "swapped.so");
    int loaded = 0, refused = 0;
    {
        const PipeSwapper swapper("swapped.so", "module.so", kSwaps);
        for (int i = 0; i < kAttempts; ++i) {
            std::string error;
            if (void* h = openLibrary("swapped.so", error)) {
                // The library loaded is the file that was checked, never the pipe.
                EXPECT_NE(findSymbol(h, "ovcExit"), nullptr);
                closeLibrary(h);
                ++loaded;
            } else {
                ASSERT_TRUE(refusesThePipe(error, "swapped.so"));
                ++refused;
            }
        }
    }
    EXPECT_EQ(loaded + refused, kAttempts);
}

TEST(Loader, TwoModulesLoadedOneAfterTheOtherAreEachTheirOwnFile) {
    // Each is loaded through its descriptor's name; were the first descriptor closed and its
    // number taken by the second file, the loader would hand back the first library.
    std::string error;
    void* first = openLibrary(TESSARON_MODULE_WITHOUT_ovcInit, error);
    ASSERT_NE(first, nullptr) << error;
    void* second = openLibrary(TESSARON_MODULE_WITHOUT_ovcExit, error);
    ASSERT_NE(second, nullptr) << error;
    EXPECT_NE(first, second);
    EXPECT_EQ(findSymbol(first, "ovcInit"), nullptr);
    EXPECT_NE(findSymbol(first, "ovcExit"), nullptr);
    EXPECT_NE(findSymbol(second, "ovcInit"), nullptr);
    EXPECT_EQ(findSymbol(second, "ovcExit"), nullptr);
    closeLibrary(second);
    closeLibrary(first);
}
#endif

}  // namespace
}  // namespace vh::test
