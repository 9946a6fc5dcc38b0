// Number text: the host's quick paths for whole numbers give exactly what the library's own
// shortest conversions give, bit for bit and character for character.
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "formats/numbers.h"
#include "test_support.h"

namespace vh::test {
namespace {

// The shortest text that reads back as the same double, at most 24 characters, so 64 bytes leave
// ample room. std::to_chars writes no terminating NUL; the string therefore ends at the pointer it
// returns.
std::string libraryText(double v) {
    char buf[64];
    return {buf, std::to_chars(buf, buf + sizeof buf, v).ptr};
}

/// What the library reads from `text`, or nullopt when it reads no whole number.
std::optional<double> libraryValue(std::string_view text) {
    // std::from_chars refuses a leading plus, so one is taken off first: "+42" reads as 42 and
    // "+-1" as -1, while "-+1" is still refused.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double v = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    // A number followed by anything else does not count: "1x" stops at the x, and "0x1" stops
    // after its 0.
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<double> ourValue(std::string_view text) {
    double v = 0;
    if (!parseNumber(text, v)) return std::nullopt;
    return v;
}

TEST(NumberText, WholeNumbersAreWrittenAsTheShortestText) {
    // Every whole number the quick path takes, and the edges where it hands over.
    for (int i = -100'001; i <= 100'001; ++i) {
        const auto v = static_cast<double>(i);
        ASSERT_EQ(formatNumber(v), libraryText(v)) << i;
    }
    // -0.0 is listed because the loop above makes only a positive zero from its integer. 0x1p53 is
    // where doubles stop holding every whole number.
    const double edges[] = {-0.0,
                            0.5,
                            -0.5,
                            99999.5,
                            1e5,
                            -1e5,
                            1e15,
                            1e16,
                            0x1p53,
                            1e300,
                            5e-324,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::nan("")};
    // Texts are compared, not values, so NaN needs no special case.
    for (double v : edges) EXPECT_EQ(formatNumber(v), libraryText(v)) << libraryText(v);
    EXPECT_EQ(formatNumber(-0.0), "-0");
}

TEST(NumberText, WholeNumbersReadAsTheLibraryReadsThem) {
    // 9007199254740993 is 2^53 + 1, which no double holds, so it must round to 9007199254740992 as
    // the library does. The 30-digit text exceeds any 64-bit integer.
    const char* texts[] = {"0",
                           "-0",
                           "+0",
                           "1",
                           "-1",
                           "007",
                           "570",
                           "+42",
                           "-+1",
                           "+-1",
                           "--1",
                           "-",
                           "+",
                           "",
                           " 1",
                           "1 ",
                           "1x",
                           "0x1",
                           "1e5",
                           "1.5",
                           "999999999999999",
                           "-999999999999999",
                           "9007199254740993",
                           "123456789012345678901234567890",
                           "nan",
                           "inf"};
    for (const char* t : texts) {
        const auto ours = ourValue(t), theirs = libraryValue(t);
        // Both sides must agree on refusal first; only then is it sound to read `theirs` wherever
        // `ours` has a value.
        ASSERT_EQ(ours.has_value(), theirs.has_value()) << '"' << t << '"';
        if (ours) {
            // Comparing bits tells -0 from 0, which == would not, and lets a NaN match itself.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(*ours), std::bit_cast<std::uint64_t>(*theirs)) << t;
        }
    }
    // Steps of 7 run from -100001 to 99996 and still vary the last digit, as 7 and 10 share no
    // factor.
    for (int i = -100'001; i <= 100'001; i += 7) {
        const std::string t = std::to_string(i);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(*ourValue(t)), std::bit_cast<std::uint64_t>(*libraryValue(t))) << t;
    }
}

}  // namespace
}  // namespace vh::test
