// Atomic writes under file-system faults: whatever fails, the old file stays whole, no
// temporary file is left behind, and the error names the file.
#include <fstream>
#include <sstream>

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
    bool replace(const std::filesystem::path& from, const std::filesystem::path& to,
                 std::string& why) override {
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
                case Fault::WriteAtOnce:
                    return 0;
                case Fault::ShortWrites:
                    return real_->write(data, std::min(size, kShortWrite));
                case Fault::WriteMidway:
                    if (written_ >= kMidway) return 0;
                    size = std::min(size, kMidway - written_);
                    break;
                default:
                    break;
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
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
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
    const std::string text =
        formatScenario(Scenario{1.5, 60000.5, {{"Probe", "QELT_Tessaron", {"MAG 1 1.0000"}, 0}}});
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
