/*
 * Lists the names a 64-bit little-endian ELF file exports, by parsing its bytes without loading it
 * as a library. The whole file is read into memory, then the path runs from the file header to the
 * section headers, to each dynamic symbol table and to the string table it links to. Numeric
 * fields past the identification bytes go through field(), and malformed input ends in a
 * HostError.
 */
#include "exports.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "vessel_host.h"

namespace vh {
namespace {

constexpr std::uint32_t kDynSym = 11;  //!< SHT_DYNSYM
constexpr std::size_t kMaxFile = 512u << 20;

/// Reads a little-endian field at `off`, failing cleanly beyond the end of the data.
template <class T>
T field(const std::vector<char>& data, std::uint64_t off, const std::string& file) {
    // Testing off first keeps the subtraction from wrapping: in 64 bytes an 8-byte field at 56
    // passes and one at 57 throws.
    if (off > data.size() || data.size() - off < sizeof(T)) throw HostError(file + ": ELF file cut short");
    T v;
    // The offset may be unaligned for T, hence a copy instead of a cast pointer.
    std::memcpy(&v, data.data() + off, sizeof v);
    return v;
}

}  // namespace

std::vector<std::string> elfExports(const std::filesystem::path& path) {
    const std::string file = path.string();
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) throw HostError(file + ": cannot read: " + ec.message());
    if (size > kMaxFile) throw HostError(file + ": too large for a module");
    std::ifstream in(path, std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 64 bytes is the full ELF64 header, so data[4] and data[5] exist below. A file that fails to
    // open reads as empty and is rejected here too. The literal is split because E would otherwise
    // extend the hex escape.
    if (data.size() < 64 || std::memcmp(data.data(), "\x7f" "ELF", 4) != 0) throw HostError(file + ": not an ELF file");
    if (data[4] != 2 || data[5] != 1) throw HostError(file + ": not a 64-bit little-endian ELF file");

    const auto shoff = field<std::uint64_t>(data, 0x28, file);
    const auto shentsize = field<std::uint16_t>(data, 0x3A, file);
    const auto shnum = field<std::uint16_t>(data, 0x3C, file);
    if (shentsize < 64) throw HostError(file + ": bad section header size");
    std::vector<std::string> names;
    for (std::uint16_t i = 0; i < shnum; ++i) {
        const std::uint64_t sh = shoff + std::uint64_t{i} * shentsize;
        if (field<std::uint32_t>(data, sh + 4, file) != kDynSym) continue;
        const auto symOff = field<std::uint64_t>(data, sh + 0x18, file);
        const auto symSize = field<std::uint64_t>(data, sh + 0x20, file);
        const auto link = field<std::uint32_t>(data, sh + 0x28, file);
        const auto entSize = field<std::uint64_t>(data, sh + 0x38, file);
        // An entry size of 0 would keep the symbol loop from advancing; 24 bytes is one ELF64
        // symbol.
        if (entSize < 24 || link >= shnum) throw HostError(file + ": bad dynamic symbol table");
        const std::uint64_t str = shoff + std::uint64_t{link} * shentsize;
        const auto strOff = field<std::uint64_t>(data, str + 0x18, file);
        const auto strSize = field<std::uint64_t>(data, str + 0x20, file);
        // An incomplete last entry is ignored: 50 bytes in steps of 24 give two symbols.
        for (std::uint64_t s = symOff; s + entSize <= symOff + symSize; s += entSize) {
            const auto nameOff = field<std::uint32_t>(data, s, file);
            const auto info = field<std::uint8_t>(data, s + 4, file);
            const auto shndx = field<std::uint16_t>(data, s + 6, file);
            // Binding sits in the high four bits and type in the low: 0x12 is a global function
            // and is kept, 0x02 a local one and is skipped.
            const int bind = info >> 4, type = info & 0xF;
            // Defined global or weak functions and objects: what a loader can find by name.
            if (shndx == 0 || (bind != 1 && bind != 2) || (type != 1 && type != 2)) continue;
            if (nameOff >= strSize || strOff + nameOff >= data.size()) throw HostError(file + ": bad symbol name");
            const char* name = data.data() + strOff + nameOff;
            // A name may lack its terminating zero, so the scan is limited by the nearer of the
            // table's end and the file's.
            const std::size_t max = static_cast<std::size_t>(std::min<std::uint64_t>(strSize - nameOff, data.size() - strOff - nameOff));
            names.emplace_back(name, strnlen(name, max));
        }
    }
    // Sorted by name; duplicates stay.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vh
