/*
 * Opens module files under a size limit, lists the names they export and tells which part of a cut
 * file is missing. moduleExports looks at the first two bytes: MZ sends the file to parsePeImage,
 * anything else to elfExports, which refuses what is not 64-bit ELF. moduleCutShort makes the same
 * choice but reads just headers and tables through bytesAt. Both export readers turn a BinaryError
 * into a HostError, whereas a cut is returned as text.
 */
#include "binary/exports.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/host_error.h"
#include "binary/byte_reader.h"
#include "binary/pe_image.h"

namespace vh {
namespace {

constexpr std::uint32_t kDynSym = 11;  //!< SHT_DYNSYM
constexpr std::uint32_t kNoBits = 8;   //!< SHT_NOBITS: a section that takes no room in the file
constexpr std::uint32_t kLoad = 1;     //!< PT_LOAD: a segment the loader maps
constexpr std::uint64_t kElfHeaderSize = 64;
constexpr std::uint32_t kElfMagic = 0x464c457f;   //!< "\x7f" "ELF", little-endian
constexpr std::uint64_t kPeHeaderPointer = 0x3C;  //!< where a DOS stub keeps the offset of the PE header
constexpr std::uint64_t kPeHeaderSize = 24;       //!< signature and COFF header
constexpr std::uint32_t kPeSignature = 0x4550;    //!< "PE\0\0", little-endian
constexpr std::uint64_t kPeSectionSize = 40;      //!< one section header
constexpr std::uint64_t kPeSymbolSize = 18;       //!< one COFF symbol
using Bytes = std::vector<std::uint8_t>;

/// The `count` bytes at `offset` of an open file, or as many of them as it has.
Bytes bytesAt(const InputFile& in, std::uint64_t offset, std::uint64_t count) {
    // Counts come from the file's headers: never more room than the file has bytes.
    Bytes out(static_cast<std::size_t>(offset < in.size() ? std::min(count, in.size() - offset) : 0));
    // The vector shrinks to the count readAt reports. With 70 bytes in the file, asking for 24 at
    // offset 60 gives 10, and an offset at or past the end gives none, so peCutShort tests the
    // length before it reads a field.
    out.resize(in.readAt(offset, out.data(), out.size()));
    return out;
}

/// The whole of an open module file.
Bytes allBytes(const InputFile& in, const std::string& file) {
    InputRefusal refusal;
    const auto text = in.readAll(refusal);
    if (!text) throw HostError(file + ": " + refusal.what);
    return Bytes(text->begin(), text->end());
}

/// Whether the header is that of a 64-bit little-endian ELF file.
bool isElf64(const ByteReader& header) {
    // The length test comes first so that a file under six bytes gives false instead of a read
    // error. Byte 4 is the class, 2 for 64-bit; byte 5 is the byte order, 1 for little-endian.
    return header.holds(0, 6) && header.u32(0, "ELF header") == kElfMagic && header.u8(4, "ELF header") == 2 &&
           header.u8(5, "ELF header") == 1;
}

/// What is missing from a PE file of `size` bytes, from its first kElfHeaderSize bytes.
std::string peCutShort(const InputFile& in, const ByteReader& header, const std::string& file, std::uint64_t size,
                       const std::string& cut) {
    const std::uint32_t at = header.u32(kPeHeaderPointer, "DOS header");
    const Bytes coffBytes = bytesAt(in, at, kPeHeaderSize);
    const ByteReader coff(coffBytes, "PE", file);
    if (!coff.holds(0, kPeHeaderSize)) return cut + ", without its PE header)";
    if (coff.u32(0, "PE signature") != kPeSignature) return {};
    // Offsets here count from the signature, so a COFF field lies 4 bytes further on than in the
    // COFF header: the section count at 2 is read at 6.
    const std::uint16_t sections = coff.u16(6, "COFF header");
    const std::uint32_t symbols = coff.u32(12, "COFF header");
    const std::uint32_t symbolCount = coff.u32(16, "COFF header");
    // The section table follows the optional header, whose size the file states. A PE header at
    // 128 with an optional header of 240 bytes puts it at 128 + 24 + 240 = 392.
    const std::uint64_t table = std::uint64_t{at} + kPeHeaderSize + coff.u16(20, "COFF header");
    if (!ByteReader::fits(table, sections, kPeSectionSize, size)) return cut + ", without all its section headers)";
    const Bytes tableBytes = bytesAt(in, table, std::uint64_t{sections} * kPeSectionSize);
    const ByteReader t(tableBytes, "PE", file);
    for (std::uint64_t i = 0; i < sections; ++i) {
        const std::uint32_t raw = t.u32(i * kPeSectionSize + 16, "section table");
        // A section without stored bytes has nothing to lose, and its file offset need not mean
        // anything. Any other must end within the file: 0x200 bytes at 0x400 need a size of at
        // least 0x600.
        if (raw != 0 && !ByteReader::fits(t.u32(i * kPeSectionSize + 20, "section table"), 1, raw, size))
            return cut + ", without all of section " + std::to_string(i) + ")";
    }
    if (symbols == 0) return {};
    // The string table follows the last symbol: 10 symbols at 1000 put it at 1000 + 10 * 18 =
    // 1180. Its first four bytes give its length, themselves included, so the check below measures
    // from `strings`.
    const std::uint64_t strings = std::uint64_t{symbols} + std::uint64_t{symbolCount} * kPeSymbolSize;
    const Bytes lengthBytes = bytesAt(in, strings, 4);
    const ByteReader length(lengthBytes, "PE", file);
    if (!ByteReader::fits(symbols, symbolCount, kPeSymbolSize, size) || !length.holds(0, 4) ||
        !ByteReader::fits(strings, 1, length.u32(0, "string table"), size))
        return cut + ", without all its symbol table)";
    return {};
}

/// What is missing from an ELF file of `size` bytes, from its header.
std::string elfCutShort(const InputFile& in, const ByteReader& header, const std::string& file, std::uint64_t size,
                        const std::string& cut) {
    const std::uint64_t phoff = header.u64(0x20, "ELF header");
    const std::uint64_t shoff = header.u64(0x28, "ELF header");
    const std::uint16_t phentsize = header.u16(0x36, "ELF header");
    const std::uint16_t phnum = header.u16(0x38, "ELF header");
    const std::uint16_t shentsize = header.u16(0x3A, "ELF header");
    const std::uint16_t shnum = header.u16(0x3C, "ELF header");
    // Whole tables are checked before their entries, because the loops below read entries without
    // asking first whether they are there.
    if (!ByteReader::fits(phoff, phnum, phentsize, size)) return cut + ", without all its program headers)";
    if (shoff != 0 && !ByteReader::fits(shoff, shnum, shentsize, size))
        return cut + ", without all its section headers)";
    const Bytes segmentBytes = bytesAt(in, phoff, std::uint64_t{phnum} * phentsize);
    const ByteReader segments(segmentBytes, "ELF", file);
    // The fields read from a program header end at byte 0x28, so smaller entries are not looked
    // into; a read could run past the last one.
    for (std::uint64_t i = 0; phentsize >= 0x28 && i < phnum; ++i) {
        const std::uint64_t at = i * phentsize;
        if (segments.u32(at, "program header") != kLoad) continue;
        if (!ByteReader::fits(segments.u64(at + 0x08, "program header"), 1, segments.u64(at + 0x20, "program header"),
                              size))
            return cut + ", without all of the segment the loader would map from program header " + std::to_string(i) +
                   ")";
    }
    const Bytes sectionBytes = shoff != 0 ? bytesAt(in, shoff, std::uint64_t{shnum} * shentsize) : Bytes{};
    const ByteReader sections(sectionBytes, "ELF", file);
    for (std::uint64_t i = 0; shoff != 0 && shentsize >= 0x28 && i < shnum; ++i) {
        const std::uint64_t at = i * shentsize;
        // The size of such a section is room in memory. Measured against the file, a large .bss
        // would make a whole file look cut.
        if (sections.u32(at + 4, "section header") == kNoBits) continue;
        if (!ByteReader::fits(sections.u64(at + 0x18, "section header"), 1, sections.u64(at + 0x20, "section header"),
                              size))
            return cut + ", without all of section " + std::to_string(i) + ")";
    }
    return {};
}

}  // namespace

InputFile openModuleFile(const std::filesystem::path& file) {
    InputRefusal refusal;
    auto in = InputFile::open(file, kMaxModuleBytes, refusal);
    if (in) return std::move(*in);
    // Two kinds get a message of their own; the others leave the switch for the throw below, which
    // passes on the reason InputFile gave.
    switch (refusal.kind) {
        case InputRefusal::Kind::Missing: throw HostError(file.string() + ": no such file");
        case InputRefusal::Kind::NotRegular: throw HostError(file.string() + ": not a plain file, so not a module");
        case InputRefusal::Kind::TooLarge:
        case InputRefusal::Kind::Unreadable: break;
    }
    throw HostError(file.string() + ": " + refusal.what);
}

void requireModuleFile(const std::filesystem::path& file) { openModuleFile(file); }

std::vector<std::string> moduleExports(const std::filesystem::path& file) {
    const InputFile in = openModuleFile(file);
    const Bytes magic = bytesAt(in, 0, 2);
    // A file too short for the two bytes also goes to elfExports, which refuses it by name.
    if (magic.size() < 2 || magic[0] != 'M' || magic[1] != 'Z') return elfExports(in, file.string());
    try {
        // parsePeImage keeps the order of the name table, so the names are sorted here to match
        // elfExports.
        std::vector<std::string> names = parsePeImage(allBytes(in, file.string()), file.string()).exports;
        std::sort(names.begin(), names.end());
        return names;
    } catch (const BinaryError& e) {
        throw HostError(e.what());
    }
}

std::string moduleCutShort(const InputFile& in, const std::string& file) {
    const std::uint64_t size = in.size();
    // One read serves both formats: 64 bytes is a whole 64-bit ELF header, and the DOS header's
    // pointer to the PE header fills bytes 0x3C to 0x3F.
    const Bytes headerBytes = bytesAt(in, 0, kElfHeaderSize);
    // The bracket stays open for the missing part, as in "the file is cut short (40 bytes, less
    // than its header)".
    const std::string cut = "the file is cut short (" + std::to_string(size) + " bytes";
    const bool pe = headerBytes.size() >= 2 && headerBytes[0] == 'M' && headerBytes[1] == 'Z';
    const ByteReader header(headerBytes, pe ? "PE" : "ELF", file);
    // isElf64 needs six bytes, so an ELF file of 6 to 63 bytes passes here and is reported by the
    // next line.
    if (!pe && !isElf64(header)) return {};
    if (!header.holds(0, kElfHeaderSize)) return cut + ", less than its header)";
    return pe ? peCutShort(in, header, file, size, cut) : elfCutShort(in, header, file, size, cut);
}

std::vector<std::string> elfExports(const std::filesystem::path& path) {
    return elfExports(openModuleFile(path), path.string());
}

std::vector<std::string> elfExports(const InputFile& in, const std::string& file) {
    const Bytes data = allBytes(in, file);
    const ByteReader r(data, "ELF", file);
    try {
        if (!r.holds(0, kElfHeaderSize) || r.u32(0, "ELF header") != kElfMagic) r.fail("not an ELF file");
        if (!isElf64(r)) r.fail("not a 64-bit little-endian ELF file");
        const std::uint64_t shoff = r.u64(0x28, "ELF header");
        const std::uint16_t shentsize = r.u16(0x3A, "ELF header");
        const std::uint16_t shnum = r.u16(0x3C, "ELF header");
        if (shentsize < 64) r.fail("bad section header size");
        std::vector<std::string> names;
        for (std::uint16_t i = 0; i < shnum; ++i) {
            const std::uint64_t sh = shoff + std::uint64_t{i} * shentsize;
            if (r.u32(sh + 4, "section header") != kDynSym) continue;
            const std::uint64_t symOff = r.u64(sh + 0x18, "section header");
            const std::uint64_t symSize = r.u64(sh + 0x20, "section header");
            const std::uint32_t link = r.u32(sh + 0x28, "section header");
            const std::uint64_t entSize = r.u64(sh + 0x38, "section header");
            // An entry size of zero would keep the symbol loop from advancing; 24 bytes is one
            // 64-bit symbol. The link is the index of the section that holds the names, so it must
            // lie within the section table.
            if (entSize < 24 || link >= shnum) r.fail("bad dynamic symbol table");
            if (!r.holds(symOff, symSize)) r.fail("truncated dynamic symbol table");
            const std::uint64_t str = shoff + std::uint64_t{link} * shentsize;
            const std::uint64_t strOff = r.u64(str + 0x18, "section header");
            const std::uint64_t strSize = r.u64(str + 0x20, "section header");
            // Comparing the bytes left skips a partial entry at the end: 50 bytes with entries of
            // 24 give two symbols, and the last 2 bytes are not read.
            for (std::uint64_t s = symOff; symOff + symSize - s >= entSize; s += entSize) {
                const std::uint32_t nameOff = r.u32(s, "dynamic symbol");
                const std::uint8_t info = r.u8(s + 4, "dynamic symbol");
                const std::uint16_t shndx = r.u16(s + 6, "dynamic symbol");
                // The high four bits are the binding, the low four the type: 0x12 is a global (1)
                // function (2). A section index of zero marks a symbol the file needs from
                // elsewhere.
                const int bind = info >> 4, type = info & 0xF;
                // Defined global or weak functions and objects: what a loader can find by name.
                if (shndx == 0 || (bind != 1 && bind != 2) || (type != 1 && type != 2)) continue;
                // A name must start inside the string table, and the file must reach at least its
                // first byte. The limit passed to text keeps a name from running on into whatever
                // follows the table.
                if (nameOff >= strSize || !r.holds(strOff, std::uint64_t{nameOff} + 1)) r.fail("bad symbol name");
                names.push_back(r.text(strOff + nameOff, strSize - nameOff, "symbol name"));
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    } catch (const BinaryError& e) {
        throw HostError(e.what());
    }
}

}  // namespace vh
