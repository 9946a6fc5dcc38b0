// Words from input files, quoted in error messages so that a message stays one readable line
// whatever bytes the word holds.
#pragma once

#include <string>
#include <string_view>

namespace vh {

/// Longest part of a word that a message quotes.
inline constexpr std::size_t kQuotedChars = 60;

/// `word` in single quotes, control bytes written as \xNN, cut to kQuotedChars with "...".
inline std::string quotedWord(std::string_view word) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "'";
    for (const char c : word.substr(0, kQuotedChars)) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        } else {
            out += c;
        }
    }
    if (word.size() > kQuotedChars) out += "...";
    return out + "'";
}

}  // namespace vh
