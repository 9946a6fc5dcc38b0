// Locale-independent number text: what the host writes it reads back bit for bit.
#pragma once

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

namespace vh {

/// Appends the shortest text that reads back to exactly `v` ("0.5", "1e-05", "nan", "inf").
inline void appendNumber(std::string& out, double v) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

/// Shortest text that reads back to exactly `v`, as appendNumber writes it.
inline std::string formatNumber(double v) {
    std::string s;
    appendNumber(s, v);
    return s;
}

/// Reads one whole number from `text`; false when `text` is not exactly one number.
inline bool parseNumber(std::string_view text, double& out) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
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
