// The value text of a mechanism's scenario line: its status and state, written as
// "%d %0.4f" writes them and read back as "%d%lf" reads them, but independent of the
// process locale and with defined results for any input.
#pragma once

#include <cstddef>
#include <cstdint>

/// Size of the buffer a value text is composed in, its terminator included.
inline constexpr std::size_t kValueTextSize = 256;

/// Composes "status state" with the state to four decimals and a point as separator, into
/// `out`. A state too large for fixed-point text within the buffer is written in its shortest
/// exact form with an exponent instead. Returns the text's length (never above 255).
std::size_t FormatValueText(std::int32_t status, double state, char (&out)[kValueTextSize]);

/// What ScanValueText could read.
struct ValueScan {
    int items = 0;            //!< 0: nothing; 1: only the status; 2: both
    std::int32_t status = 0;  //!< valid when items >= 1
    double state = 0.0;       //!< valid when items == 2
};

/// Reads an optionally signed decimal integer, then a decimal floating-point number (with
/// optional sign and exponent, or inf/nan), each after optional white space, stopping at the
/// first item it cannot read. A status beyond the 32-bit range saturates at its bound; a state
/// beyond the double range becomes an infinity, below it a zero.
ValueScan ScanValueText(const char* text);

/// Whether `line` begins with `key`, letters compared without regard to case (ASCII only).
bool StartsWithKey(const char* line, const char* key);
