/*
 * Parses a PE image from bytes in memory into a PeImage. parsePeImage walks the file in the order
 * the format chains it: DOS header, PE signature, COFF header, optional header, section table,
 * then the export and import tables. Those two are given as memory addresses (RVAs), which
 * Reader::offsetOf turns into file offsets, so the section table has to be read before them.
 * readPeImage loads a file and hands it to the same parser.
 */
#include "binary/pe_image.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace vh {
namespace {

constexpr std::uint64_t kDosHeaderSize = 64;
constexpr std::uint64_t kPeOffsetField = 0x3c;
constexpr std::uint64_t kCoffHeaderSize = 20;
constexpr std::uint64_t kSectionHeaderSize = 40;
constexpr std::uint64_t kExportDirectorySize = 40;
constexpr std::uint64_t kImportDescriptorSize = 20;
constexpr std::uint64_t kDataDirectorySize = 8;
constexpr std::uint64_t kDirectoriesPe32 = 96;       //!< offset of the data directories, PE32
constexpr std::uint64_t kDirectoriesPe32Plus = 112;  //!< offset of the data directories, PE32+
constexpr std::size_t kExportDirectory = 0;
constexpr std::size_t kImportDirectory = 1;
constexpr std::uintmax_t kMaxFileBytes = 256u * 1024u * 1024u;

std::string hex(std::uint64_t v) {
    char buf[24];
    // The longest result, "0x" with 16 digits and the closing zero, takes 19 of the 24 bytes.
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

struct Section {
    std::uint32_t address = 0;    //!< RVA where the section starts
    std::uint32_t rawSize = 0;    //!< bytes of it stored in the file
    std::uint32_t rawOffset = 0;  //!< file offset of those bytes
};

/// The file's bytes, and where its sections' stored bytes lie.
class Reader : public ByteReader {
public:
    Reader(const std::vector<std::uint8_t>& bytes, const std::string& name) : ByteReader(bytes, "PE", name) {}

    /// File offset of the byte at `rva`, which must lie in a section's stored bytes.
    std::uint64_t offsetOf(std::uint32_t rva, const std::string& what) const {
        // A section at address 0x1000 with 0x200 bytes stored at 0x400 maps RVA 0x1010 to 0x410.
        // RVA 0x1200 is refused even if the section is larger in memory, as the file holds no byte
        // for it. Comparing with the start first keeps the subtraction from wrapping.
        for (const Section& s : sections)
            if (rva >= s.address && rva - s.address < s.rawSize) return std::uint64_t{s.rawOffset} + (rva - s.address);
        fail(what + " at RVA " + hex(rva) + " lies in no section of the file");
    }

    std::vector<Section> sections;  //!< the section table, once read
};

}  // namespace

PeImage parsePeImage(const std::vector<std::uint8_t>& bytes, const std::string& name) {
    Reader r(bytes, name);
    PeImage image;

    r.need(0, kDosHeaderSize, "DOS header");
    // Indexing `bytes` directly is allowed because the need call above has shown that 64 bytes are
    // there.
    if (bytes[0] != 'M' || bytes[1] != 'Z') r.fail("no MZ signature: not a Windows executable");
    const std::uint64_t pe = r.u32(kPeOffsetField, "DOS header");
    r.need(pe, 4, "PE signature");
    if (r.u32(pe, "PE signature") != 0x4550)  // "PE\0\0"
        r.fail("no PE signature at offset " + hex(pe));

    const std::uint64_t coff = pe + 4;
    r.need(coff, kCoffHeaderSize, "COFF header");
    image.machine = r.u16(coff, "COFF header");
    const std::uint16_t sectionCount = r.u16(coff + 2, "COFF header");
    const std::uint16_t optionalSize = r.u16(coff + 16, "COFF header");
    image.characteristics = r.u16(coff + 18, "COFF header");

    const std::uint64_t optional = coff + kCoffHeaderSize;
    r.need(optional, optionalSize, "optional header");
    if (optionalSize < 2) r.fail("no optional header");
    image.magic = r.u16(optional, "optional header");
    std::uint64_t directories = 0;
    if (image.magic == kPeMagicPe32)
        directories = kDirectoriesPe32;
    else if (image.magic == kPeMagicPe32Plus)
        directories = kDirectoriesPe32Plus;
    else
        r.fail("unknown optional header magic " + hex(image.magic));
    if (optionalSize < directories) r.fail("truncated optional header");
    // The count of directories is the last field before them, at 92 in PE32 and 108 in PE32+. It
    // is capped by the room in the optional header: a PE32+ header of 240 bytes has space for (240
    // - 112) / 8 = 16, whatever the field claims.
    const std::uint64_t directoryCount = std::min<std::uint64_t>(r.u32(optional + directories - 4, "optional header"),
                                                                 (optionalSize - directories) / kDataDirectorySize);

    const std::uint64_t table = optional + optionalSize;
    r.need(table, sectionCount * kSectionHeaderSize, "section table");
    for (std::uint64_t i = 0; i < sectionCount; ++i) {
        const std::uint64_t s = table + i * kSectionHeaderSize;
        // The values stand in the order of Section's fields: address, stored size, file offset.
        r.sections.push_back(
            {r.u32(s + 12, "section table"), r.u32(s + 16, "section table"), r.u32(s + 20, "section table")});
    }
    auto directoryAddress = [&](std::size_t index) -> std::uint32_t {
        // A directory past the count is treated like one with address zero: the file has no such
        // table, and its block below is skipped.
        if (index >= directoryCount) return 0;
        return r.u32(optional + directories + index * kDataDirectorySize, "optional header");
    };

    if (const std::uint32_t rva = directoryAddress(kExportDirectory)) {
        const std::uint64_t dir = r.offsetOf(rva, "export directory");
        r.need(dir, kExportDirectorySize, "export directory");
        const std::uint32_t nameCount = r.u32(dir + 24, "export directory");
        // A DLL may export by number alone. Its name table address may then be zero, which
        // offsetOf would refuse, so that address is not looked up when there are no names.
        if (nameCount > 0) {
            const std::uint64_t names = r.offsetOf(r.u32(dir + 32, "export directory"), "export name table");
            // Checking the whole table first refuses an absurd name count before the loop starts
            // to collect names.
            r.need(names, std::uint64_t{nameCount} * 4, "export name table");
            for (std::uint64_t i = 0; i < nameCount; ++i)
                image.exports.push_back(
                    r.text(r.offsetOf(r.u32(names + i * 4, "export name table"), "export name"), "export name"));
        }
    }

    if (const std::uint32_t rva = directoryAddress(kImportDirectory)) {
        const std::uint64_t dir = r.offsetOf(rva, "import table");
        // The import table has no count; a descriptor of 20 zero bytes ends it. If that is
        // missing, the need call stops the loop at the end of the file.
        for (std::uint64_t d = dir;; d += kImportDescriptorSize) {
            r.need(d, kImportDescriptorSize, "import table");
            if (r.zero(d, kImportDescriptorSize, "import table")) break;
            image.imports.push_back(r.text(r.offsetOf(r.u32(d + 12, "import table"), "import name"), "import name"));
        }
    }
    return image;
}

PeImage readPeImage(const std::filesystem::path& file) {
    std::error_code ec;
    // The overload with an error code does not throw a filesystem error, so the failure can be
    // reported as a PeError.
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) throw PeError("PE file '" + file.string() + "': cannot read: " + ec.message());
    if (size > kMaxFileBytes) throw PeError("PE file '" + file.string() + "': larger than any module");
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    // This one test covers a file that did not open as well as one that gave fewer bytes than its
    // size promised.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
        throw PeError("PE file '" + file.string() + "': cannot read");
    return parsePeImage(bytes, file.string());
}

}  // namespace vh
