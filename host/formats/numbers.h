// Locale-independent number text: what the host writes it reads back bit for bit.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace vh {

/// Whole numbers below this in size are written as their digits: from 100000 on, an exponent
/// can be the shorter text ("1e+05"), and the shortest is what a save writes.
inline constexpr double kDigitsOnlyBelow = 1e5;

/// Appends the shortest text that reads back to exactly `v` ("0.5", "1e-05", "nan", "inf").
inline void appendNumber(std::string& out, double v) {
    char buf[64];
    // Most numbers of a scenario are small whole ones (zeros above all); their shortest text is
    // their digits, which an integer conversion writes at a fraction of the cost.
    if (v > -kDigitsOnlyBelow && v < kDigitsOnlyBelow) {
        const auto whole = static_cast<std::int32_t>(v);
        if (static_cast<double>(whole) == v && (whole != 0 || !std::signbit(v))) {
            out.append(buf, std::to_chars(buf, buf + sizeof buf, whole).ptr);
            return;
        }
    }
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

/// Shortest text that reads back to exactly `v`, as appendNumber writes it.
inline std::string formatNumber(double v) {
    std::string s;
    appendNumber(s, v);
    return s;
}

/// Digits a whole number may have to be read as an integer: up to 15, every such number is a
/// double exactly.
inline constexpr std::size_t kExactDigits = 15;

/// Reads one whole number from `text`; false when `text` is not exactly one number.
inline bool parseNumber(std::string_view text, double& out) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // Digits alone, as many of a scenario's numbers are, read as an integer: the same value at
    // a fraction of the cost, and a number with a point or an exponent loses only the scan of
    // its leading digits. The sign is applied after, so that "-0" reads as -0.
    const std::size_t first = !text.empty() && text.front() == '-' ? 1 : 0;
    std::size_t end = first;
    std::uint64_t whole = 0;
    while (end < text.size() && end - first < kExactDigits && text[end] >= '0' && text[end] <= '9')
        whole = whole * 10 + static_cast<std::uint64_t>(text[end++] - '0');
    if (end == text.size() && end > first) {
        out = first ? -static_cast<double>(whole) : static_cast<double>(whole);
        return true;
    }
    const auto res = std::from_chars(text.data(), text.data() + text.size(), out);
    return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

/// Reads one whole integer from `text`; false when it is not exactly one integer in range.
template <class Int>
bool parseInteger(std::string_view text, Int& out) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const auto res = std::from_chars(text.data(), text.data() + text.size(), out);
    return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

}  // namespace vh
