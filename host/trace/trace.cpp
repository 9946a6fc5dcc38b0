/*
 * Holds a table of doubles row after row in one flat vector, and finds its columns by name, with
 * or without the bracketed unit, or by glob pattern. Names are checked once, on construction, and
 * append() refuses a row of the wrong width, so the values stay a whole number of rows, which
 * row() relies on to compute offsets. User text such as "w*, P1" goes through splitColumnList()
 * and then selectColumns(), which returns indices. Bad names and failed lookups throw with the
 * offending text.
 */
#include "trace/trace.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

namespace vh::plot {
namespace {

/// Characters a name cannot hold, because a CSV header would split or quote on them.
constexpr std::string_view kForbiddenInName = ",\"\r\n";

std::string joined(std::span<const std::string> names) {
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) out += ", ";
        out += n;
    }
    return out;
}

bool isGlob(std::string_view pattern) { return pattern.find_first_of("*?") != std::string_view::npos; }

/// Glob matching with backtracking to the last '*': linear in practice, no recursion.
bool globMatches(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0;
    std::size_t starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // Remembers the star and lets it match nothing at first; a later mismatch returns here
            // with the star taking one more character. For "w*z" on "wxyz" the star grows to "x",
            // then "xy", and then 'z' fits.
            starP = p++;
            starT = t;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Pattern left over here means the text ran out too early.
    return p == pattern.size();
}

std::string_view trimmed(std::string_view s) {
    constexpr std::string_view kSpace = " \t";
    const auto first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

ColumnName splitColumnName(std::string_view name) {
    const auto open = name.rfind('[');
    // The last '[' counts, and one at position 0 is refused so that a base is never empty: "[kg]"
    // is all base. For "wz[rad/s]", open is 2 and the unit's length is 9 - 2 - 2 = 5. Both parts
    // are views into the caller's text, which must outlive them.
    if (name.empty() || name.back() != ']' || open == std::string_view::npos || open == 0) return {name, {}};
    return {name.substr(0, open), name.substr(open + 1, name.size() - open - 2)};
}

std::string axisLabel(std::string_view name) {
    const auto [base, unit] = splitColumnName(name);
    std::string out(base);
    if (!unit.empty()) out.append(" [").append(unit).append("]");
    return out;
}

void checkColumnNames(std::span<const std::string> names) {
    if (names.empty()) throw std::invalid_argument("a trace needs at least one column, the time");
    std::unordered_set<std::string_view> seen;
    for (const auto& n : names) {
        if (n.empty()) throw std::invalid_argument("column names cannot be empty (columns: " + joined(names) + ")");
        if (n.find_first_of(kForbiddenInName) != std::string::npos) {
            throw std::invalid_argument("column name '" + n + "' holds a comma, quote or line break");
        }
        if (!seen.insert(n).second) throw std::invalid_argument("column '" + n + "' appears twice");
    }
}

// Checks the member, since the parameter has been moved from by then.
Trace::Trace(std::vector<std::string> columns) : columns_(std::move(columns)) { checkColumnNames(columns_); }

void Trace::reserve(std::size_t rows) { values_.reserve(rows * columns_.size()); }

void Trace::append(std::span<const double> row) {
    if (row.size() != columns_.size()) {
        throw std::invalid_argument("a row of the trace needs " + std::to_string(columns_.size()) + " values (" +
                                    joined(columns_) + "), not " + std::to_string(row.size()));
    }
    values_.insert(values_.end(), row.begin(), row.end());
}

// The row must exist. The span points into values_, so an append that reallocates invalidates it.
std::span<const double> Trace::row(std::size_t row) const {
    return std::span<const double>(values_).subspan(row * columns_.size(), columns_.size());
}

// An exact name wins over a base name wherever it stands: with columns "wz[rad/s]" and "wz", "wz"
// gives 1. Among equal bases the first wins.
std::optional<std::size_t> Trace::find(std::string_view name) const {
    const auto exact = std::find(columns_.begin(), columns_.end(), name);
    if (exact != columns_.end()) return static_cast<std::size_t>(exact - columns_.begin());
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (splitColumnName(columns_[i]).base == name) return i;
    }
    return std::nullopt;
}

std::size_t Trace::index(std::string_view name) const {
    if (const auto i = find(name)) return *i;
    throw std::invalid_argument("unknown column '" + std::string(name) + "' (columns: " + joined(columns_) + ")");
}

std::vector<std::string> splitColumnList(std::string_view list) {
    std::vector<std::string> out;
    while (!list.empty()) {
        const auto comma = list.find(',');
        const auto item = trimmed(list.substr(0, comma));
        if (!item.empty()) out.emplace_back(item);
        // Without this stop, npos + 1 would wrap to 0 and the loop would never end.
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return out;
}

bool columnMatches(std::string_view pattern, std::string_view name) {
    return globMatches(pattern, name) || globMatches(pattern, splitColumnName(name).base);
}

std::vector<std::size_t> selectColumns(std::span<const std::string> names, std::span<const std::string> patterns) {
    std::vector<std::size_t> out;
    for (const auto& pattern : patterns) {
        bool any = false;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (!columnMatches(pattern, names[i])) continue;
            // Set before the duplicate test, so a pattern whose columns were all selected earlier
            // is no error.
            any = true;
            if (std::find(out.begin(), out.end(), i) == out.end()) out.push_back(i);
        }
        if (!any) {
            throw std::invalid_argument((isGlob(pattern) ? "no column matches '" : "unknown column '") + pattern +
                                        "' (columns: " + joined(names) + ")");
        }
    }
    return out;
}

}  // namespace vh::plot
