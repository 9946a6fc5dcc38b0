// A run's trace: named columns of doubles, time first, filled one row per step.
//
// Column names carry their unit in brackets, "wz[rad/s]", "P1[kg]"; a name without
// brackets ("ARRAYS") is a pure number. The first column is the time axis, "t[s]".
//
// Room: trace. Uses: base, formats, io.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vh::plot {

/// A column name split into what is measured and its unit: "wz[rad/s]" gives "wz" and "rad/s".
struct ColumnName {
    std::string_view base;  //!< the name without its unit
    std::string_view unit;  //!< the text between the brackets; empty for a pure number
};

/// Splits `name` into base and unit; a name not ending in "[...]" is all base.
ColumnName splitColumnName(std::string_view name);

/// The name as an axis label: "wz[rad/s]" gives "wz [rad/s]".
std::string axisLabel(std::string_view name);

/// Throws std::invalid_argument unless `names` is non-empty, unique, and each name is non-empty
/// and free of commas, quotes and line breaks (so that it survives a CSV header).
void checkColumnNames(std::span<const std::string> names);

/// A table of doubles with named columns, the first being time; rows are appended in order.
class Trace {
public:
    /// A trace with no rows; throws std::invalid_argument when checkColumnNames() rejects `columns`.
    explicit Trace(std::vector<std::string> columns);

    const std::vector<std::string>& columns() const { return columns_; }  //!< names, time first
    std::size_t columnCount() const { return columns_.size(); }           //!< number of columns
    std::size_t rows() const { return values_.size() / width(); }         //!< number of rows
    bool empty() const { return values_.empty(); }                        //!< whether there are no rows

    /// Makes room for `rows` rows in all, so that appending up to that many does not allocate.
    void reserve(std::size_t rows);
    /// Rows that fit before appending has to allocate.
    std::size_t capacity() const { return values_.capacity() / width(); }

    /// Appends one row, a value per column in column order; throws std::invalid_argument on a wrong width.
    void append(std::span<const double> row);
    /// Appends one row written out in place: trace.append({t, wz, mass}).
    void append(std::initializer_list<double> row) { append(std::span<const double>(row.begin(), row.size())); }

    /// The value in row `row` of column `column`; both must be in range.
    double at(std::size_t row, std::size_t column) const { return values_[row * columns_.size() + column]; }
    /// The values of row `row`, in column order.
    std::span<const double> row(std::size_t row) const;

    /// Index of the column called `name`, or of the one whose name without unit is `name`.
    std::optional<std::size_t> find(std::string_view name) const;
    /// As find(), but throws std::invalid_argument naming `name` and listing the columns there are.
    std::size_t index(std::string_view name) const;

private:
    /// Values per row; never zero, not even once moved from.
    std::size_t width() const { return columns_.empty() ? 1 : columns_.size(); }

    std::vector<std::string> columns_;  //!< names, time first
    std::vector<double> values_;        //!< row after row, columnCount() values each
};

/// Splits a comma-separated list of column names or patterns ("w*, P1"), dropping blanks.
std::vector<std::string> splitColumnList(std::string_view list);

/// Whether `name` matches `pattern`, in which '*' stands for any run of characters and '?' for
/// one; a pattern matches a name with or without its unit ("wz" and "w*" both match "wz[rad/s]").
bool columnMatches(std::string_view pattern, std::string_view name);

/// Indices into `names` of the columns each pattern matches, in pattern order and then column order,
/// each once; throws std::invalid_argument naming a pattern that matches nothing and listing `names`.
std::vector<std::size_t> selectColumns(std::span<const std::string> names, std::span<const std::string> patterns);

}  // namespace vh::plot
