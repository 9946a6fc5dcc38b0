/*
 * Decodes integers, zero runs and strings from a byte span; each read first calls need(), which
 * throws through fail() if the range passes the end, so the iterator arithmetic after it stays
 * inside the span.
 */
#include "binary/byte_reader.h"

#include <algorithm>

namespace vh {

void ByteReader::fail(const std::string& what) const { throw BinaryError(format_ + " file '" + name_ + "': " + what); }

std::uint64_t ByteReader::le(std::uint64_t offset, unsigned width, const std::string& what) const {
    need(offset, width, what);
    std::uint64_t v = 0;
    // Goes from the last byte down: bytes 34 12 give 0x12, then 0x1234.
    for (unsigned i = width; i-- > 0;) v = v << 8 | bytes_[static_cast<std::size_t>(offset + i)];
    return v;
}

bool ByteReader::zero(std::uint64_t offset, std::uint64_t size, const std::string& what) const {
    need(offset, size, what);
    const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(offset);
    // An empty range counts as zero.
    return std::all_of(begin, begin + static_cast<std::ptrdiff_t>(size), [](std::uint8_t b) { return b == 0; });
}

std::string ByteReader::text(std::uint64_t offset, const std::string& what) const {
    need(offset, 1, what);
    const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(offset);
    const auto end = std::find(begin, bytes_.end(), std::uint8_t{0});
    if (end == bytes_.end()) fail("unterminated " + what);
    return std::string(begin, end);
}

std::string ByteReader::text(std::uint64_t offset, std::uint64_t limit, const std::string& what) const {
    need(offset, 1, what);
    const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(offset);
    // With 10 bytes, offset 8 and limit 16, this stops after 2; a missing NUL is no error here.
    const auto stop = begin + static_cast<std::ptrdiff_t>(std::min(limit, size() - offset));
    return std::string(begin, std::find(begin, stop, std::uint8_t{0}));
}

}  // namespace vh
