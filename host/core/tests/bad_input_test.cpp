// The scenario and script readers on bad files: cut short at every byte, overlong lines, binary
// garbage, control bytes and a 100 MB file. Each is read whole or refused with one clear line
// that names the file and, where there is one, the line.
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "formats/numbers.h"
#include "formats/scenario.h"
#include "formats/script.h"
#include "test_support.h"

namespace vh::test {
namespace {

constexpr std::uint64_t kSeed = 0x7e55a2;
constexpr std::size_t kGarbageBytes = 64 * 1024;
constexpr std::size_t kHugeBytes = std::size_t{100} << 20;
constexpr std::size_t kLongLineBytes = std::size_t{10} << 20;
constexpr std::size_t kLongWord = 10000;
constexpr std::size_t kLongestMessage = 400;

/// Writes `text` as the whole content of a file.
void spit(const std::filesystem::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

/// Seeded random bytes; with `nul` false, none of them is 0.
std::string garbage(bool nul) {
    std::mt19937_64 rng(kSeed);
    std::string out(kGarbageBytes, '\0');
    for (char& c : out) {
        c = static_cast<char>(rng() & 0xFF);
        if (!nul && c == '\0') c = '\x01';
    }
    return out;
}

/// A good first line, then comment lines up to 100 MB.
std::string huge(const std::string& firstLine) {
    const std::string comment = "# " + std::string(1000, '-') + "\n";
    std::string out = firstLine + "\n";
    out.reserve(kHugeBytes + comment.size());
    while (out.size() < kHugeBytes) out += comment;
    return out;
}

/// One of the two readers, with a file it reads whole.
struct Reader {
    const char* name;                                        //!< row
    std::function<void(const std::filesystem::path&)> read;  //!< throws its own error on bad input
    std::filesystem::path good;                              //!< a file it accepts
    std::string firstLine;                                   //!< a good first line
    const char* blockOpen;   //!< a cut after the start of this word and before the end of the next
    const char* blockClose;  //!< is always refused; null when the format has no blocks
};

void PrintTo(const Reader& r, std::ostream* os) { *os << r.name; }

/// What the reader said about `file`: empty when it accepted it.
std::string refusal(const Reader& r, const std::filesystem::path& file) {
    try {
        r.read(file);
    } catch (const ScenarioError& e) {
        return e.what();
    } catch (const ScriptError& e) {
        return e.what();
    }
    return {};
}

/// Whether `message` is one short line of printable text that begins with the file's name.
::testing::AssertionResult oneClearLine(const std::string& message, const std::string& file) {
    if (message.rfind(file + ": ", 0) != 0 && message.rfind(file + ":", 0) != 0)
        return ::testing::AssertionFailure() << "does not name " << file << ": " << message;
    if (message.size() > kLongestMessage) return ::testing::AssertionFailure() << message.size() << " characters";
    for (const char c : message)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return ::testing::AssertionFailure() << "a control byte in: " << message;
    return ::testing::AssertionSuccess();
}

/// The line a refusal of `file` names, or 0 when it names the whole file.
std::size_t namedLine(const std::string& message, const std::string& file) {
    const std::string rest = message.substr(file.size() + 1);
    std::size_t line = 0;
    return parseInteger(std::string_view(rest).substr(0, rest.find(':')), line) ? line : 0;
}

class BadFile : public ::testing::TestWithParam<Reader> {
protected:
    Sandbox sandbox;
};

TEST_P(BadFile, CutShortAtEveryByteIsReadWholeOrRefusedWithItsLine) {
    const Reader& r = GetParam();
    const std::string whole = fileBytes(r.good);
    ASSERT_FALSE(whole.empty());
    const std::size_t open = r.blockOpen ? whole.find(r.blockOpen) : std::string::npos;
    const std::size_t close = r.blockClose ? whole.find(r.blockClose, open) + std::strlen(r.blockClose) : 0;
    std::size_t refused = 0;
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        const std::string prefix = whole.substr(0, cut);
        spit("cut", prefix);
        const std::string m = refusal(r, "cut");
        if (open != std::string::npos && cut > open && cut < close) {
            EXPECT_FALSE(m.empty()) << "a block cut at byte " << cut << " was read";
        }
        if (m.empty()) continue;
        ++refused;
        ASSERT_TRUE(oneClearLine(m, "cut")) << "cut at byte " << cut;
        EXPECT_LE(namedLine(m, "cut"), static_cast<std::size_t>(std::count(prefix.begin(), prefix.end(), '\n')) + 1)
            << m;
    }
    EXPECT_GT(refused, 0u);
    EXPECT_EQ(refusal(r, r.good), "") << "the whole file is read";
}

struct Content {
    const char* why;      //!< row
    std::string text;     //!< the file
    const char* message;  //!< part of the refusal, or null for any
    std::size_t line;     //!< line it names; 0 for the whole file
};

TEST_P(BadFile, BadContentIsRefusedWithOneClearLine) {
    const Reader& r = GetParam();
    const std::string first = r.firstLine + "\n";
    const std::vector<Content> rows = {
        {"an overlong line", first + std::string(kMaxScenarioLine + 1, 'x') + "\n", "line too long", 2},
        {"one 10 MB line", std::string(kLongLineBytes, 'y'), "line too long", 1},
        {"a NUL byte", first + std::string("ab\0cd\n", 6), "binary data (a NUL byte)", 2},
        {"control bytes in a word", first + "\x1b[2J\x07 x\n", "'\\x1b[2J\\x07'", 2},
        {"a word of ten thousand letters", first + std::string(kLongWord, 'w') + " x\n", "www...'", 2},
        {"binary garbage", garbage(true), nullptr, 0},
        {"binary garbage without NUL bytes", garbage(false), nullptr, 0},
        {"a 100 MB file", huge(r.firstLine), "file too large (104857", 0},
    };
    for (const auto& row : rows) {
        spit("bad", row.text);
        const std::string m = refusal(r, "bad");
        ASSERT_FALSE(m.empty()) << row.why << ": read";
        EXPECT_TRUE(oneClearLine(m, "bad")) << row.why;
        if (row.message) {
            EXPECT_NE(m.find(row.message), std::string::npos) << row.why << ": " << m;
            EXPECT_EQ(namedLine(m, "bad"), row.line) << row.why << ": " << m;
        } else {
            EXPECT_GE(namedLine(m, "bad"), 1u) << row.why << ": " << m;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, BadFile,
                         ::testing::Values(Reader{"scenario", [](const std::filesystem::path& f) { readScenario(f); },
                                                  sourceDir() / "addon/Scenarios/tessaron_demo.scn",
                                                  "VESSELHOST-SCENARIO 1", "BEGIN_VESSEL", "END_VESSEL"},
                                           Reader{"script", [](const std::filesystem::path& f) { readScript(f); },
                                                  sourceDir() / "demo/tessaron_demo.script", "0 key K", nullptr,
                                                  nullptr}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vh::test
