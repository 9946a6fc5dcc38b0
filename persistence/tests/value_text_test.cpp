// The value text on its own: what is written for a status and state, and what is read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "locale_guard.h"
#include "value_text.h"

namespace {

// Checks the returned length against strlen, so each text made here also proves where the
// terminator sits. The std::string result makes later comparisons look at characters, not
// pointers.
std::string format(std::int32_t status, double state) {
    char buf[kValueTextSize];
    const std::size_t n = FormatValueText(status, state, buf);
    EXPECT_EQ(n, std::strlen(buf));
    return buf;
}

struct Written {
    std::int32_t status;
    double state;
    const char* text;
};

// Rounding may carry across the point, as 0.99996 becoming 1.0000 shows. The last row has the
// longest status there is, eleven characters with its sign.
TEST(ValueText, WritesStatusBlankAndFourDecimals) {
    const Written rows[] = {
        {1, 1.0, "1 1.0000"},  // at rest open: eight characters
        {3, 0.45, "3 0.4500"},     {0, 0.0, "0 0.0000"},
        {2, 0.123456, "2 0.1235"},  // rounded to the nearest ten-thousandth
        {2, 0.99996, "2 1.0000"},  {-1, -0.5, "-1 -0.5000"},
        {7, 1.5, "7 1.5000"},      {std::numeric_limits<std::int32_t>::min(), 12345.678, "-2147483648 12345.6780"},
    };
    for (const auto& r : rows) EXPECT_EQ(format(r.status, r.state), r.text);
    // The same as the C library writes in the "C" locale, where the two can be compared.
    for (const auto& r : rows) {
        // A program starts in the "C" locale, so snprintf writes a point here unless something has
        // changed the locale.
        char c[kValueTextSize];
        std::snprintf(c, sizeof c, "%d %0.4f", r.status, r.state);
        EXPECT_EQ(format(r.status, r.state), c);
    }
}

// The status and its blank take 12 of the 255 usable characters. 1e200 needs 201 digits and
// ".0000", 218 characters in all, and stays in fixed-point form; 1e250 would need 268 and gets an
// exponent. Either form must give back the identical double.
TEST(ValueText, HugeStatesStayWithinTheBufferAndReadBackExactly) {
    for (double state : {1e300, -std::numeric_limits<double>::max(), 1e200, 1e250}) {
        const std::string text = format(std::numeric_limits<std::int32_t>::min(), state);
        EXPECT_LE(text.size(), kValueTextSize - 1);
        const ValueScan scan = ScanValueText(text.c_str());
        // Ends the test when no state was read, since comparing the default 0.0 would only add a
        // misleading failure.
        ASSERT_EQ(scan.items, 2) << text;
        EXPECT_EQ(scan.state, state) << text;
    }
    // Below that, fixed-point text still fits and is kept.
    EXPECT_EQ(format(0, 1e100).size(), 2 + 101 + 5);
}

TEST(ValueText, NonFiniteStatesReadBackAsWritten) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double state : {inf, -inf}) EXPECT_EQ(ScanValueText(format(3, state).c_str()).state, state);
    // NaN compares unequal even to itself, so it cannot join the loop above.
    EXPECT_TRUE(std::isnan(ScanValueText(format(3, std::nan("")).c_str()).state));
}

// `items` decides how much of a row counts: the status from 1 up, the state only at 2. Zeros
// beyond that are fillers.
struct Read {
    const char* why;  //!< row
    const char* text;
    int items;
    std::int32_t status;
    double state;
};

TEST(ValueText, ReadsLikeTheScanFormatWithDefinedLimits) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::int32_t max = std::numeric_limits<std::int32_t>::max();
    const std::int32_t min = std::numeric_limits<std::int32_t>::min();
    const Read rows[] = {
        {"both", " 1 1.0000", 2, 1, 1.0},
        {"any white space", "\t3\n\n0.45", 2, 3, 0.45},
        {"signs", "+2 -0.25", 2, 2, -0.25},
        {"exponent", "3 4.5e-1", 2, 3, 0.45},
        {"nothing", "", 0, 0, 0},
        {"only blanks", "   ", 0, 0, 0},
        {"letters first", " abc 1 1", 0, 0, 0},
        {"status only", " 3", 1, 3, 0},
        {"status then letters", " 3 x", 1, 3, 0},
        {"a key followed by letters stops at once", "NETIC 3 1", 0, 0, 0},
        {"digits beyond 32 bits saturate", "99999999999 0.5", 2, max, 0.5},
        {"negative too", "-99999999999999999999 0.5", 2, min, 0.5},
        {"the extremes themselves", "-2147483648 0", 2, min, 0},
        {"a state beyond the double range", "1 1e999", 2, 1, inf},
        {"and below it", "1 1e-999", 2, 1, 0.0},
        {"hex as the C library reads it", "1 0x1p-2", 2, 1, 0.25},
        {"0x without digits reads 0", "1 0xg", 2, 1, 0.0},
        {"infinity spelled out", "1 -Infinity", 2, 1, -inf},
    };
    for (const auto& r : rows) {
        const ValueScan s = ScanValueText(r.text);
        EXPECT_EQ(s.items, r.items) << r.why;
        if (s.items >= 1) {
            EXPECT_EQ(s.status, r.status) << r.why;
        }
        if (s.items == 2) {
            EXPECT_EQ(s.state, r.state) << r.why;
        }
    }
    EXPECT_EQ(ScanValueText(nullptr).items, 0);
    // Too small for a double without an exponent to say so.
    const std::string tiny = "1 0." + std::string(400, '0') + "1";
    // This is 1e-401, while the smallest positive double is about 4.9e-324.
    EXPECT_EQ(ScanValueText(tiny.c_str()).state, 0.0);
    const std::string huge = "1 1" + std::string(400, '0');
    // This is 1e400, above the largest double of about 1.8e308, again with no exponent to show it.
    EXPECT_EQ(ScanValueText(huge.c_str()).state, inf);
}

// A key matches as a prefix, not as a whole word. Where one key begins another, order matters to a
// caller: an ARRAYSROT line also matches the key ARRAYS, so the longer key has to be tried first.
TEST(ValueText, KeysMatchTheirFirstLettersWithoutRegardToCase) {
    EXPECT_TRUE(StartsWithKey("MAG 1 1", "MAG"));
    EXPECT_TRUE(StartsWithKey("mag 1 1", "MAG"));
    EXPECT_TRUE(StartsWithKey("ArraysRot 1 1", "ARRAYSROT"));
    EXPECT_TRUE(StartsWithKey("MAGNET", "MAG"));
    EXPECT_FALSE(StartsWithKey("MA", "MAG"));
    EXPECT_FALSE(StartsWithKey(" MAG", "MAG"));
    EXPECT_FALSE(StartsWithKey("ARRAYS 1 1", "ARRAYSROT"));
}

TEST(ValueText, NumbersIgnoreTheProcessLocale) {
    const auto german = vh::test::decimalCommaLocale();
    if (!german.installed()) GTEST_SKIP() << "no German locale is installed";
    char probe[32];
    // Without this probe the test could pass while a point was still in force, and prove nothing.
    std::snprintf(probe, sizeof probe, "%0.1f", 0.5);
    ASSERT_STREQ(probe, "0,5") << "the locale really uses a decimal comma";
    EXPECT_EQ(format(3, 0.5), "3 0.5000");
    EXPECT_EQ(ScanValueText("3 0.5").state, 0.5);
}

}  // namespace
