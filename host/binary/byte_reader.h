// The one bounds-checked reader of binary module files, under the ELF and PE readers: every
// field is read little-endian from bytes whose end it checks, and a failure names the file,
// its format and the part that was being read.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

namespace vh {

/// A binary file that is not what its reader expects; what() names the file and what is wrong.
class BinaryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Bounds-checked little-endian reads of a file's bytes (or of a part read from it).
class ByteReader {
public:
    /// `format` ("ELF", "PE") and `name` (the file) name the source in errors. The bytes must
    /// outlive the reader.
    ByteReader(std::span<const std::uint8_t> bytes, std::string format, std::string name)
        : bytes_(bytes), format_(std::move(format)), name_(std::move(name)) {}

    /// Throws BinaryError: "<format> file '<name>': <what>".
    [[noreturn]] void fail(const std::string& what) const;

    std::uint64_t size() const { return bytes_.size(); }  //!< [bytes] what the reader holds

    /// Whether `count` entries of `entrySize` bytes at `offset` end within the bytes.
    bool holds(std::uint64_t offset, std::uint64_t count, std::uint64_t entrySize = 1) const {
        return fits(offset, count, entrySize, size());
    }
    /// Fails with "truncated <what>" unless `size` bytes at `offset` are there.
    void need(std::uint64_t offset, std::uint64_t size, const std::string& what) const {
        if (!holds(offset, size)) fail("truncated " + what);
    }

    /// @name Little-endian fields, each checked first
    ///@{
    std::uint8_t u8(std::uint64_t offset, const std::string& what) const {
        return static_cast<std::uint8_t>(le(offset, 1, what));
    }
    std::uint16_t u16(std::uint64_t offset, const std::string& what) const {
        return static_cast<std::uint16_t>(le(offset, 2, what));
    }
    std::uint32_t u32(std::uint64_t offset, const std::string& what) const {
        return static_cast<std::uint32_t>(le(offset, 4, what));
    }
    std::uint64_t u64(std::uint64_t offset, const std::string& what) const { return le(offset, 8, what); }
    ///@}

    /// Whether the `size` bytes at `offset` (which must be there) are all zero.
    bool zero(std::uint64_t offset, std::uint64_t size, const std::string& what) const;
    /// The NUL-terminated text at `offset`, which must end within the bytes.
    std::string text(std::uint64_t offset, const std::string& what) const;
    /// The text at `offset` up to a NUL or `limit` bytes, whichever comes first.
    std::string text(std::uint64_t offset, std::uint64_t limit, const std::string& what) const;

    /// Whether `count` entries of `entrySize` bytes at `offset` end within `size` bytes, without
    /// the products overflowing.
    static bool fits(std::uint64_t offset, std::uint64_t count, std::uint64_t entrySize, std::uint64_t size) {
        if (offset > size) return false;
        return entrySize == 0 || count <= (size - offset) / entrySize;
    }

private:
    std::uint64_t le(std::uint64_t offset, unsigned width, const std::string& what) const;

    std::span<const std::uint8_t> bytes_;  //!< what is read
    std::string format_;                   //!< "ELF" or "PE", for errors
    std::string name_;                     //!< the file, for errors
};

}  // namespace vh
