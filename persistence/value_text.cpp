/*
 * Turns a status and state into text and back with std::to_chars and std::from_chars, which ignore
 * the process locale. Reading runs left to right: each scanner takes a position and returns the
 * one just after its item, or null when there is none, and ScanValueText counts the items that
 * succeeded. The scanners rely on the terminating null to stop, so they need no length.
 */
#include "value_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace {

constexpr int kStateDecimals = 4;

// A fixed set in place of std::isspace, which depends on the locale. The terminator is not in it,
// so skipSpace cannot run past the end.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

const char* skipSpace(const char* p) {
    while (isSpace(*p)) ++p;
    return p;
}

/// Reads "[+-]digits"; saturates instead of overflowing. Null when there is no integer.
const char* scanInteger(const char* p, std::int32_t& out) {
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!isDigit(*p)) return nullptr;
    std::int64_t magnitude = 0;
    // The cap is 2147483648, the magnitude of the lowest status. Below it, one more digit gives at
    // most 21474836479, which fits 64 bits; from it on, digits are consumed but no longer added.
    // So 99999999999 stops growing at 9999999999, is cut to the cap and ends as 2147483647.
    constexpr std::int64_t kCap = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
    for (; isDigit(*p); ++p)
        if (magnitude < kCap) magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > kCap) magnitude = kCap;
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<std::int32_t>::max())
        out = std::numeric_limits<std::int32_t>::max();
    else
        out = static_cast<std::int32_t>(value);
    return p;
}

// `word` must be in lower case, since only the text is folded. A text that ends early mismatches
// on its terminator.
bool matchWord(const char* p, const char* word) {
    for (; *word; ++p, ++word)
        if (lower(*p) != *word) return false;
    return true;
}

/// Reads a floating-point number as strtod does in the "C" locale. Null when there is none.
const char* scanReal(const char* p, double& out) {
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    const double sign = negative ? -1.0 : 1.0;
    // The longer word goes first; "inf" would also match here and leave "inity" unread.
    if (matchWord(p, "infinity")) {
        out = sign * std::numeric_limits<double>::infinity();
        return p + 8;
    }
    if (matchWord(p, "inf")) {
        out = sign * std::numeric_limits<double>::infinity();
        return p + 3;
    }
    if (matchWord(p, "nan")) {
        p += 3;
        // "nan(chars)" is one token; an unclosed parenthesis is not part of it.
        if (*p == '(') {
            const char* q = p + 1;
            while (isDigit(*q) || (lower(*q) >= 'a' && lower(*q) <= 'z') || *q == '_') ++q;
            if (*q == ')') p = q + 1;
        }
        out = std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
        return p;
    }
    const char* end = p + std::strlen(p);
    double value = 0.0;
    // Starting out as invalid_argument sends text without a hex prefix straight to the decimal
    // attempt. The hex format of from_chars takes no "0x", hence the two characters skipped.
    std::from_chars_result res{p, std::errc::invalid_argument};
    if (p[0] == '0' && lower(p[1]) == 'x') res = std::from_chars(p + 2, end, value, std::chars_format::hex);
    // Without hex digits after it, "0x" reads as the number 0 followed by other text.
    if (res.ec == std::errc::invalid_argument) res = std::from_chars(p, end, value, std::chars_format::general);
    if (res.ec == std::errc::invalid_argument) return nullptr;
    if (res.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double; tell which from the text itself.
        bool tiny = false;
        for (const char* q = p; q < res.ptr; ++q) {
            if (lower(*q) == 'e' || lower(*q) == 'p') {
                tiny = q[1] == '-';
                break;
            }
        }
        if (!tiny) {
            const char* q = p;
            while (*q == '0') ++q;
            tiny = *q == '.';
        }
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    }
    out = sign * value;
    return res.ptr;
}

}  // namespace

std::size_t FormatValueText(std::int32_t status, double state, char (&out)[kValueTextSize]) {
    char* const last = out + kValueTextSize - 1;  // room for the terminator
    char* p = std::to_chars(out, last, status).ptr;
    *p++ = ' ';
    // Fixed-point output that does not fit reports an error, and the second call then writes over
    // it from the same `p`, keeping the status and blank.
    auto res = std::to_chars(p, last, state, std::chars_format::fixed, kStateDecimals);
    if (res.ec != std::errc()) res = std::to_chars(p, last, state);  // shortest exact form always fits
    *res.ptr = '\0';
    return static_cast<std::size_t>(res.ptr - out);
}

ValueScan ScanValueText(const char* text) {
    ValueScan scan;
    if (!text) return scan;
    const char* p = scanInteger(skipSpace(text), scan.status);
    if (!p) return scan;
    scan.items = 1;
    // The blank between the items is optional, as in scanf: "3.5" reads as status 3 and state 0.5.
    if (scanReal(skipSpace(p), scan.state)) scan.items = 2;
    return scan;
}

// An empty key matches any line.
bool StartsWithKey(const char* line, const char* key) {
    for (; *key; ++line, ++key)
        if (!*line || lower(*line) != lower(*key)) return false;
    return true;
}
