/*
 * Checks that traces survive the trip through CSV text and that files appear whole or not at all.
 * The round-trip tests write awkward doubles by both writing paths and compare bits and bytes. The
 * failure tests provoke errors by a file size limit, an exception, a wrong row width or an
 * unusable path, then look at the directory for leftovers and at the older file for changes. Most
 * of them work in a fresh Sandbox, and the helpers up front build traces, compare them and list
 * directories.
 */
#include "trace/csv.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

namespace vh::plot {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

namespace fs = std::filesystem;
using vh::test::fileBytes;
using vh::test::LocaleGuard;
using vh::test::Sandbox;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// This locale writes a decimal comma, which would both break number parsing and collide with the
// field separator if any conversion followed the locale.
constexpr char kDecimalComma[] = "de_DE.UTF-8";

/// Values whose text is easy to get wrong: signed zero, thirds, extremes, subnormals, non-finite.
const std::vector<double> kAwkward{0.0,
                                   -0.0,
                                   0.1,
                                   1.0 / 3.0,
                                   -2.0 / 3.0,
                                   1e-5,
                                   123456789.125,
                                   570.0,
                                   1e300,
                                   -1e-300,
                                   5e-324,
                                   std::numeric_limits<double>::max(),
                                   std::numeric_limits<double>::min(),
                                   kInf,
                                   -kInf,
                                   kNaN};

/// A trace holding every awkward value in every column at some row.
Trace awkwardTrace() {
    Trace trace({"t[s]", "wz[rad/s]", "main_tank[kg]"});
    for (std::size_t i = 0; i < kAwkward.size(); ++i) {
        // The second column runs through the values forwards and the third backwards, so special
        // values also meet ordinary ones in the same row and a swap of columns would show.
        trace.append({static_cast<double>(i) / 60.0, kAwkward[i], kAwkward[kAwkward.size() - 1 - i]});
    }
    return trace;
}

/// Equal bit for bit, but any NaN equals any NaN: NaN payloads are not kept by the text "nan".
bool sameBits(double a, double b) {
    // Comparing bits tells -0.0 from 0.0, which == would call equal.
    return std::isnan(a) ? std::isnan(b) : std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Shape is asserted first because the loops index both traces with the bounds of the wanted one. A
// failed assertion leaves only this helper; the calling test carries on.
void expectSame(const Trace& got, const Trace& want) {
    ASSERT_EQ(got.columns(), want.columns());
    ASSERT_EQ(got.rows(), want.rows());
    for (std::size_t r = 0; r < want.rows(); ++r) {
        for (std::size_t c = 0; c < want.columnCount(); ++c) {
            EXPECT_TRUE(sameBits(got.at(r, c), want.at(r, c)))
                << "row " << r << " column " << c << ": " << got.at(r, c) << " != " << want.at(r, c);
        }
    }
}

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to be comparable with a
    // list.
    std::sort(out.begin(), out.end());
    return out;
}

/// Caps the size of files this process writes, so that writes fail as on a full disk.
class FileSizeLimit {
public:
    // By default SIGXFSZ ends the process when a write passes the limit; ignored, it lets the
    // write fail with an error the code can report. It is ignored before the limit drops, so there
    // is no moment in which the signal could kill the test.
    explicit FileSizeLimit(rlim_t bytes) : previousSignal_(std::signal(SIGXFSZ, SIG_IGN)) {
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit capped = previous_;
        // Only the soft limit is lowered; with the hard limit untouched, the process may raise it
        // again in the destructor without privileges.
        capped.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~FileSizeLimit() {
        // Undone in reverse order: the limit goes back up before the signal regains its old
        // handling.
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousSignal_);
    }
    // A copy would restore the limit and the signal a second time, perhaps in the middle of
    // another cap.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};                      //!< restored at the end
    void (*previousSignal_)(int) = SIG_DFL;  //!< restored at the end
};

TEST(CsvTest, NumbersReadBackBitForBitInAnyLocale) {
    for (const char* locale : {"C", kDecimalComma}) {
        SCOPED_TRACE(locale);
        Sandbox sandbox;
        const LocaleGuard global{locale};
        // Skipping leaves the whole test, not just this round; "C" comes first in the list, so it
        // has been checked by then.
        if (!global.installed()) GTEST_SKIP() << locale << " is not installed";
        const char decimalPoint = *std::localeconv()->decimal_point;
        // Makes sure the locale is really in force, since the round trip would prove little under
        // a decimal point.
        EXPECT_EQ(decimalPoint, locale == std::string(kDecimalComma) ? ',' : '.');
        const Trace trace = awkwardTrace();
        writeCsv(trace, "whole.csv");
        CsvWriter stream("streamed.csv", trace.columns());
        for (std::size_t r = 0; r < trace.rows(); ++r) stream.write(trace.row(r));
        stream.finish();

        expectSame(readCsv("whole.csv"), trace);
        expectSame(readCsv("streamed.csv"), trace);
        // Both writing paths must give identical bytes, not just values that read back alike.
        EXPECT_EQ(fileBytes("whole.csv"), fileBytes("streamed.csv"));
    }
}

TEST(CsvTest, TheTextIsAHeaderAndShortestNumbers) {
    Sandbox sandbox;
    Trace trace({"t[s]", "wz[rad/s]", "arrays_state"});
    // The rows cover forms that are easily lost: the sign of -0.0, a non-finite value in either
    // sign or kind, and exponents, which appear as "1e-05" and "1e+21".
    trace.append({0.0, 0.1, -0.0});
    trace.append({0.5, 1e-05, kNaN});
    trace.append({1.0 / 3.0, -kInf, 1e21});
    writeCsv(trace, "run.csv");
    EXPECT_EQ(fileBytes("run.csv"),
              "t[s],wz[rad/s],arrays_state\n"
              "0,0.1,-0\n"
              "0.5,1e-05,nan\n"
              "0.3333333333333333,-inf,1e+21\n");
}

TEST(CsvTest, ATraceWithoutRowsIsAHeaderOnly) {
    Sandbox sandbox;
    writeCsv(Trace({"t[s]", "wz[rad/s]"}), "empty.csv");
    EXPECT_EQ(fileBytes("empty.csv"), "t[s],wz[rad/s]\n");
    EXPECT_EQ(readCsv("empty.csv").rows(), 0u);
}

TEST(CsvTest, WritingLeavesOnlyTheFileAndReplacesAnOlderOne) {
    Sandbox sandbox;
    { std::ofstream("run.csv") << "old\n"; }
    writeCsv(awkwardTrace(), "run.csv");
    // A list with this single name also rules out a temporary file left beside the target.
    EXPECT_EQ(entries(sandbox.path()), std::vector<std::string>{"run.csv"});
    expectSame(readCsv("run.csv"), awkwardTrace());
}

TEST(CsvTest, AFailedWriteKeepsTheOlderFileWholeAndLeavesNoTemporaryFile) {
    constexpr char kOld[] = "t[s]\n0\n";
    constexpr rlim_t kCap = 4096;  // [B] well above the old file, well below the new one
    Trace big({"t[s]", "wz[rad/s]"});
    // A thousand rows of at most about 50 bytes stay below the 65536 bytes at which the writer
    // flushes, so in the streaming case the cap is hit in finish() and not in write().
    for (int n = 0; n < 1000; ++n) big.append({n / 60.0, 1.0 / (n + 1)});

    struct Case {
        std::string name;                                //!< what goes wrong
        std::function<void(const fs::path& dir)> write;  //!< writes "run.csv" in `dir`, failing
    };
    const Case cases[] = {
        {"the disk fills up",
         [&](const fs::path& dir) {
             // The cap lasts only for this lambda, and it is restored before the checks that
             // follow, also when the write throws.
             const FileSizeLimit cap(kCap);
             writeCsv(big, dir / "run.csv");
         }},
        {"the disk fills up while streaming",
         [&](const fs::path& dir) {
             const FileSizeLimit cap(kCap);
             CsvWriter w(dir / "run.csv", big.columns());
             for (std::size_t r = 0; r < big.rows(); ++r) w.write(big.row(r));
             w.finish();
         }},
        {"the run fails before finishing",
         [&](const fs::path& dir) {
             CsvWriter w(dir / "run.csv", big.columns());
             w.write(big.row(0));
             // The exception unwinds past the writer, whose destructor must discard the file
             // because finish() was never reached.
             throw std::runtime_error("the run failed");
         }},
        {"a row has the wrong width",
         [&](const fs::path& dir) {
             CsvWriter w(dir / "run.csv", big.columns());
             w.write({1.0, 2.0, 3.0});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sandbox for each case keeps the leftovers of one failure from hiding or causing
        // another.
        Sandbox sandbox;
        const fs::path dir = sandbox.path() / "out";
        fs::create_directory(dir);
        { std::ofstream(dir / "run.csv") << kOld; }
        // The kind of exception differs between cases, std::invalid_argument for the row width and
        // std::runtime_error for the failed run, so only the throw itself is required here.
        EXPECT_ANY_THROW(c.write(dir));
        EXPECT_EQ(fileBytes(dir / "run.csv"), kOld);
        EXPECT_EQ(entries(dir), std::vector<std::string>{"run.csv"});
    }
}

TEST(CsvTest, AWriteThatCannotStartNamesTheFileAndCreatesNothing) {
    Sandbox sandbox;
    // A directory under the target's name cannot be replaced by a file; the other target fails
    // because its parent directory does not exist.
    fs::create_directory("taken.csv");
    for (const fs::path& target : {fs::path("missing/run.csv"), fs::path("taken.csv")}) {
        SCOPED_TRACE(target);
        EXPECT_THAT([&] { writeCsv(awkwardTrace(), target); },
                    ThrowsMessage<std::runtime_error>(HasSubstr(target.string())));
        // The single entry shows that the missing parent was not created on the way.
        EXPECT_EQ(entries(sandbox.path()), std::vector<std::string>{"taken.csv"});
        EXPECT_TRUE(fs::is_empty("taken.csv"));
    }
}

TEST(CsvTest, AVanishedDirectoryFailsTheFinishByNameAndLeavesNothing) {
    Sandbox sandbox;
    const fs::path dir = sandbox.path() / "out";
    fs::create_directory(dir);
    CsvWriter w(dir / "run.csv", {"t[s]"});
    w.write({0.0});
    // The directory goes away while the writer is open and its row is still buffered, so finish()
    // is the first call that can notice.
    fs::remove_all(dir);
    EXPECT_THAT([&] { w.finish(); }, ThrowsMessage<std::runtime_error>(HasSubstr((dir / "run.csv").string())));
    EXPECT_TRUE(fs::is_empty(sandbox.path()));
}

TEST(CsvTest, AStreamedFileAppearsUnderItsNameOnlyOnFinish) {
    Sandbox sandbox;
    { std::ofstream("run.csv") << "old\n"; }
    CsvWriter w("run.csv", {"t[s]", "wz[rad/s]"});
    // Ten thousand rows exceed the 65536-byte buffer, so text has gone to disk before finish() and
    // the older file must still read "old".
    for (int n = 0; n < 10000; ++n) w.write({n / 60.0, n * 0.0001});
    EXPECT_EQ(w.rows(), 10000u);
    EXPECT_EQ(fileBytes("run.csv"), "old\n");
    ASSERT_EQ(entries(sandbox.path()).size(), 2u);  // the old file and the growing one beside it
    w.finish();
    EXPECT_EQ(entries(sandbox.path()), std::vector<std::string>{"run.csv"});
    EXPECT_EQ(readCsv("run.csv").rows(), 10000u);
    // After finish() the writer holds no file, so both calls fail as misuse, a std::logic_error,
    // and not as a file error.
    EXPECT_THAT([&] { w.write({0.0, 0.0}); }, ThrowsMessage<std::logic_error>(HasSubstr("finished or has failed")));
    EXPECT_THAT([&] { w.finish(); }, ThrowsMessage<std::logic_error>(HasSubstr("finished or has failed")));
}

TEST(CsvTest, AMovedWriterCarriesOnWithTheSameFile) {
    Sandbox sandbox;
    CsvWriter first("run.csv", {"t[s]"});
    first.write({0.0});
    // The header and the first row are still in the buffer at this point and must move along with
    // the file; the expected text holds each of them once.
    CsvWriter second(std::move(first));
    second.write({1.0});
    second.finish();
    EXPECT_EQ(fileBytes("run.csv"), "t[s]\n0\n1\n");
    EXPECT_EQ(entries(sandbox.path()), std::vector<std::string>{"run.csv"});
}

TEST(CsvTest, ReadingABadFileNamesTheFileAndLine) {
    struct Case {
        std::string text, message;
    };
    const Case cases[] = {
        {"", "'bad.csv' is empty"},
        {"t[s],t[s]\n", "'bad.csv' line 1: column 't[s]' appears twice"},
        {"t[s],wz[rad/s]\n0,1\n1\n", "'bad.csv' line 3: 1 values where the header has 2"},
        {"t[s],wz[rad/s]\n0,1\n1,0,5\n", "'bad.csv' line 3: 3 values"},
        {"t[s],wz[rad/s]\n0,0,5\n", "line 2: 3 values"},
        {"t[s],wz[rad/s]\n0,abc\n", "'bad.csv' line 2, column 'wz[rad/s]': 'abc' is not a number"},
        {"t[s],wz[rad/s]\n0,\n", "line 2, column 'wz[rad/s]': '' is not a number"},
        {"t[s],wz[rad/s]\n0, 1\n", "' 1' is not a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Sandbox sandbox;
        { std::ofstream("bad.csv") << c.text; }
        EXPECT_THAT([&] { readCsv("bad.csv"); }, ThrowsMessage<std::runtime_error>(HasSubstr(c.message)));
    }
    EXPECT_THAT([] { readCsv("no-such-file.csv"); }, ThrowsMessage<std::runtime_error>(HasSubstr("no-such-file.csv")));
}

TEST(CsvTest, ReadingAcceptsWindowsLineEndings) {
    // The file is written in binary mode so that the carriage returns arrive exactly as given.
    Sandbox sandbox;
    { std::ofstream("crlf.csv", std::ios::binary) << "t[s],wz[rad/s]\r\n0,0.5\r\n"; }
    const Trace trace = readCsv("crlf.csv");
    // Without stripping the carriage return, the last name would be "wz[rad/s]" with an extra
    // character, and the last number in each row would fail to parse.
    EXPECT_EQ(trace.columns(), (std::vector<std::string>{"t[s]", "wz[rad/s]"}));
    EXPECT_EQ(trace.at(0, 1), 0.5);
}

}  // namespace
}  // namespace vh::plot
