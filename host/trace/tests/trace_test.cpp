/*
 * Checks the in-memory trace: its column names, its rows, and how columns are looked up and
 * selected. Names are refused at construction and rows on append, so a trace that exists has
 * usable names and rows of one width. Lookups take a name with or without its unit, while
 * selection also takes wildcards and returns column indexes. The lookup and selection tests share
 * one list of six columns, and failures are checked by the text they report.
 */
#include "trace/trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vh::plot {
namespace {

using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// The expected indexes below refer to this order: the three rates are 1 to 3, the tank is 4 and
// the state is 5.
const std::vector<std::string> kColumns{"t[s]", "wx[rad/s]", "wy[rad/s]", "wz[rad/s]", "main_tank[kg]", "arrays_state"};

TEST(TraceTest, ColumnNamesSplitIntoBaseAndUnit) {
    struct Case {
        std::string name, base, unit, label;
    };
    // Only a closed bracket pair at the very end counts as a unit, and only with something before
    // it: "a[b][m]" gives "a[b]" and "m", while "odd[m" and "[kg]" stay whole.
    const Case cases[] = {
        {"wz[rad/s]", "wz", "rad/s", "wz [rad/s]"},
        {"arrays_state", "arrays_state", "", "arrays_state"},
        {"t[s]", "t", "s", "t [s]"},
        {"odd[m", "odd[m", "", "odd[m"},
        {"[kg]", "[kg]", "", "[kg]"},
        {"a[b][m]", "a[b]", "m", "a[b] [m]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto split = splitColumnName(c.name);
        EXPECT_EQ(split.base, c.base);
        EXPECT_EQ(split.unit, c.unit);
        EXPECT_EQ(axisLabel(c.name), c.label);
    }
}

TEST(TraceTest, BadColumnNamesAreRejectedByName) {
    struct Case {
        std::vector<std::string> columns;
        std::string message;
    };
    // Most of these characters would break the CSV header, which writes names unquoted; a repeated
    // name would make lookup ambiguous.
    const Case cases[] = {
        {{}, "at least one column"},
        {{"t[s]", ""}, "cannot be empty"},
        {{"t[s]", "a,b"}, "'a,b'"},
        {{"t[s]", "say \"hi\""}, "quote"},
        {{"t[s]", "two\nlines"}, "line break"},
        {{"t[s]", "wz[rad/s]", "wz[rad/s]"}, "'wz[rad/s]' appears twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_THAT([&] { Trace trace(c.columns); }, ThrowsMessage<std::invalid_argument>(HasSubstr(c.message)));
    }
}

TEST(TraceTest, RowsKeepTheirValuesInColumnOrder) {
    Trace trace({"t[s]", "wz[rad/s]"});
    EXPECT_TRUE(trace.empty());
    trace.append({0.0, 0.5});
    trace.append({1.0 / 60.0, -0.25});
    ASSERT_EQ(trace.rows(), 2u);
    EXPECT_EQ(trace.at(1, 0), 1.0 / 60.0);
    EXPECT_EQ(trace.at(1, 1), -0.25);
    EXPECT_EQ(std::vector<double>(trace.row(0).begin(), trace.row(0).end()), (std::vector<double>{0.0, 0.5}));
}

TEST(TraceTest, ARowOfTheWrongWidthIsRejected) {
    Trace trace({"t[s]", "wz[rad/s]"});
    EXPECT_THAT([&] { trace.append({1.0}); },
                ThrowsMessage<std::invalid_argument>(HasSubstr("a row of the trace needs 2")));
    EXPECT_THAT(
        [&] {
            trace.append({1.0, 2.0, 3.0});
        },
        ThrowsMessage<std::invalid_argument>(HasSubstr("a row of the trace needs 2")));
    // A refused row must leave nothing behind, neither a partial row nor a higher count.
    EXPECT_EQ(trace.rows(), 0u);
}

TEST(TraceTest, ColumnsAreFoundByNameWithOrWithoutUnit) {
    const Trace trace(kColumns);
    EXPECT_EQ(trace.index("wz[rad/s]"), 3u);
    EXPECT_EQ(trace.index("wz"), 3u);
    EXPECT_EQ(trace.index("arrays_state"), 5u);
    // A name must match in full, so "w" does not find the three columns that start with it; find()
    // reports this by an empty result, where index() throws.
    EXPECT_FALSE(trace.find("w"));
    EXPECT_THAT([&] { trace.index("wq"); },
                ThrowsMessage<std::invalid_argument>(
                    StrEq("unknown column 'wq' (columns: t[s], wx[rad/s], wy[rad/s], wz[rad/s], main_tank[kg], "
                          "arrays_state)")));
}

TEST(TraceTest, PatternsSelectColumnsInPatternOrder) {
    struct Case {
        std::vector<std::string> patterns;
        std::vector<std::size_t> expected;
    };
    // Patterns are taken in turn, and each adds its matches in column order without repeating a
    // column: "wz" then "w*" gives 3, then 1 and 2. Square brackets are plain characters here, so
    // "*[rad/s]" picks the columns with that unit.
    const Case cases[] = {
        {{"w*"}, {1, 2, 3}},
        {{"wz"}, {3}},
        {{"wz[rad/s]"}, {3}},
        {{"main_tank", "w?"}, {4, 1, 2, 3}},
        {{"*[rad/s]"}, {1, 2, 3}},
        {{"*state"}, {5}},
        {{"wz", "w*"}, {3, 1, 2}},
        {{"*"}, {0, 1, 2, 3, 4, 5}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.patterns));
        EXPECT_EQ(selectColumns(kColumns, c.patterns), c.expected);
    }
}

TEST(TraceTest, APatternMatchingNothingNamesItselfAndTheColumns) {
    struct Case {
        std::string pattern, message;
    };
    const Case cases[] = {
        {"q*", "no column matches 'q*' (columns: t[s], wx[rad/s]"},
        {"wq", "unknown column 'wq' (columns: t[s], wx[rad/s]"},
        {"w", "unknown column 'w'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_THAT(
            [&] {
                // The valid "wz" goes first, so the message must name the pattern that failed and
                // not merely the first one. A pattern with a wildcard and a plain name get
                // different wording.
                selectColumns(kColumns, std::vector<std::string>{"wz", c.pattern});
            },
            ThrowsMessage<std::invalid_argument>(HasSubstr(c.message)));
    }
}

TEST(TraceTest, ColumnListsSplitAtCommas) {
    // Blanks around a name are trimmed and empty entries dropped, so the doubled comma adds no
    // column.
    EXPECT_EQ(splitColumnList("w*, main_tank ,,arrays_state "),
              (std::vector<std::string>{"w*", "main_tank", "arrays_state"}));
    EXPECT_EQ(splitColumnList(""), std::vector<std::string>{});
    EXPECT_EQ(splitColumnList(" , "), std::vector<std::string>{});
}

}  // namespace
}  // namespace vh::plot
