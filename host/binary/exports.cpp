#include "exports.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "pe_image.h"
#include "vessel_host.h"

namespace vh {
namespace {

constexpr std::uint32_t kDynSym = 11;  //!< SHT_DYNSYM
constexpr std::uint32_t kNoBits = 8;   //!< SHT_NOBITS: a section that takes no room in the file
constexpr std::uint32_t kLoad = 1;     //!< PT_LOAD: a segment the loader maps
constexpr std::size_t kElfHeaderSize = 64;
constexpr char kElfMagic[] = {'\x7f', 'E', 'L', 'F'};
constexpr std::size_t kPeHeaderPointer = 0x3C;  //!< where a DOS stub keeps the offset of the PE header
constexpr std::size_t kPeHeaderSize = 24;       //!< signature and COFF header
constexpr std::uint64_t kPeSectionSize = 40;    //!< one section header
constexpr std::uint64_t kPeSymbolSize = 18;     //!< one COFF symbol
constexpr std::size_t kMaxFile = 512u << 20;

/// Reads a little-endian field at `off`, failing cleanly beyond the end of the data.
template <class T>
T field(const std::vector<char>& data, std::uint64_t off, const std::string& file) {
    if (off > data.size() || data.size() - off < sizeof(T)) throw HostError(file + ": ELF file cut short");
    T v;
    std::memcpy(&v, data.data() + off, sizeof v);
    return v;
}

/// Whether `count` entries of `entrySize` bytes at `offset` end within `size` bytes.
bool within(std::uint64_t offset, std::uint64_t count, std::uint64_t entrySize, std::uint64_t size) {
    if (offset > size) return false;
    return entrySize == 0 || count <= (size - offset) / entrySize;
}

}  // namespace

void requireModuleFile(const std::filesystem::path& file) {
    std::error_code ec;
    const auto st = std::filesystem::status(file, ec);
    if (!std::filesystem::exists(st)) throw HostError(file.string() + ": no such file");
    if (!std::filesystem::is_regular_file(st)) throw HostError(file.string() + ": not a plain file, so not a module");
}

std::vector<std::string> moduleExports(const std::filesystem::path& file) {
    requireModuleFile(file);
    char magic[2] = {};
    std::ifstream(file, std::ios::binary).read(magic, sizeof magic);
    if (magic[0] != 'M' || magic[1] != 'Z') return elfExports(file);
    try {
        std::vector<std::string> names = readPeImage(file).exports;
        std::sort(names.begin(), names.end());
        return names;
    } catch (const PeError& e) {
        throw HostError(e.what());
    }
}

std::string moduleCutShort(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return {};
    std::ifstream in(path, std::ios::binary);
    const std::string file = path.string();
    // The bytes at `offset`, as many as the file has of `count`.
    auto bytesAt = [&](std::uint64_t offset, std::uint64_t count) {
        std::vector<char> out(static_cast<std::size_t>(count));
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(out.data(), static_cast<std::streamsize>(out.size()));
        out.resize(static_cast<std::size_t>(in.gcount()));
        return out;
    };
    const std::vector<char> header = bytesAt(0, kElfHeaderSize);
    const std::string cut = "the file is cut short (" + std::to_string(size) + " bytes";
    const bool elf = header.size() >= 6 && std::memcmp(header.data(), kElfMagic, sizeof kElfMagic) == 0 &&
                     header[4] == 2 && header[5] == 1;
    const bool pe = header.size() >= 2 && header[0] == 'M' && header[1] == 'Z';
    if (!elf && !pe) return {};
    if (header.size() < kElfHeaderSize) return cut + ", less than its header)";
    if (pe) {
        const auto at = field<std::uint32_t>(header, kPeHeaderPointer, file);
        const std::vector<char> coff = bytesAt(at, kPeHeaderSize);
        if (coff.size() < kPeHeaderSize) return cut + ", without its PE header)";
        if (std::memcmp(coff.data(), "PE\0\0", 4) != 0) return {};
        const auto sections = field<std::uint16_t>(coff, 6, file);
        const auto symbols = field<std::uint32_t>(coff, 12, file);
        const auto symbolCount = field<std::uint32_t>(coff, 16, file);
        const std::uint64_t table = std::uint64_t{at} + kPeHeaderSize + field<std::uint16_t>(coff, 20, file);
        if (!within(table, sections, kPeSectionSize, size)) return cut + ", without all its section headers)";
        const std::vector<char> t = bytesAt(table, std::uint64_t{sections} * kPeSectionSize);
        for (std::uint64_t i = 0; i < sections; ++i) {
            const auto raw = field<std::uint32_t>(t, i * kPeSectionSize + 16, file);
            if (raw != 0 && !within(field<std::uint32_t>(t, i * kPeSectionSize + 20, file), 1, raw, size))
                return cut + ", without all of section " + std::to_string(i) + ")";
        }
        if (symbols == 0) return {};
        const std::uint64_t strings = std::uint64_t{symbols} + std::uint64_t{symbolCount} * kPeSymbolSize;
        const std::vector<char> length = bytesAt(strings, 4);
        if (!within(symbols, symbolCount, kPeSymbolSize, size) || length.size() < 4 ||
            !within(strings, 1, field<std::uint32_t>(length, 0, file), size))
            return cut + ", without all its symbol table)";
        return {};
    }
    const auto phoff = field<std::uint64_t>(header, 0x20, file);
    const auto shoff = field<std::uint64_t>(header, 0x28, file);
    const auto phentsize = field<std::uint16_t>(header, 0x36, file);
    const auto phnum = field<std::uint16_t>(header, 0x38, file);
    const auto shentsize = field<std::uint16_t>(header, 0x3A, file);
    const auto shnum = field<std::uint16_t>(header, 0x3C, file);
    if (!within(phoff, phnum, phentsize, size)) return cut + ", without all its program headers)";
    if (shoff != 0 && !within(shoff, shnum, shentsize, size))
        return cut + ", without all its section headers)";
    const auto segments = bytesAt(phoff, std::uint64_t{phnum} * phentsize);
    for (std::uint64_t i = 0; phentsize >= 0x28 && i < phnum; ++i) {
        const std::uint64_t at = i * phentsize;
        if (field<std::uint32_t>(segments, at, file) != kLoad) continue;
        if (!within(field<std::uint64_t>(segments, at + 0x08, file), 1,
                    field<std::uint64_t>(segments, at + 0x20, file), size))
            return cut + ", without all of the segment the loader would map from program header " +
                   std::to_string(i) + ")";
    }
    const auto sections = shoff != 0 ? bytesAt(shoff, std::uint64_t{shnum} * shentsize) : std::vector<char>{};
    for (std::uint64_t i = 0; shoff != 0 && shentsize >= 0x28 && i < shnum; ++i) {
        const std::uint64_t at = i * shentsize;
        if (field<std::uint32_t>(sections, at + 4, file) == kNoBits) continue;
        if (!within(field<std::uint64_t>(sections, at + 0x18, file), 1,
                    field<std::uint64_t>(sections, at + 0x20, file), size))
            return cut + ", without all of section " + std::to_string(i) + ")";
    }
    return {};
}

std::vector<std::string> elfExports(const std::filesystem::path& path) {
    requireModuleFile(path);
    const std::string file = path.string();
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) throw HostError(file + ": cannot read: " + ec.message());
    if (size > kMaxFile) throw HostError(file + ": too large for a module");
    std::ifstream in(path, std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
        if (entSize < 24 || link >= shnum) throw HostError(file + ": bad dynamic symbol table");
        const std::uint64_t str = shoff + std::uint64_t{link} * shentsize;
        const auto strOff = field<std::uint64_t>(data, str + 0x18, file);
        const auto strSize = field<std::uint64_t>(data, str + 0x20, file);
        for (std::uint64_t s = symOff; s + entSize <= symOff + symSize; s += entSize) {
            const auto nameOff = field<std::uint32_t>(data, s, file);
            const auto info = field<std::uint8_t>(data, s + 4, file);
            const auto shndx = field<std::uint16_t>(data, s + 6, file);
            const int bind = info >> 4, type = info & 0xF;
            // Defined global or weak functions and objects: what a loader can find by name.
            if (shndx == 0 || (bind != 1 && bind != 2) || (type != 1 && type != 2)) continue;
            if (nameOff >= strSize || strOff + nameOff >= data.size()) throw HostError(file + ": bad symbol name");
            const char* name = data.data() + strOff + nameOff;
            const std::size_t max = static_cast<std::size_t>(std::min<std::uint64_t>(strSize - nameOff, data.size() - strOff - nameOff));
            names.emplace_back(name, strnlen(name, max));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vh
