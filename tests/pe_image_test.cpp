// The PE reader that the Windows tests use, on a small image made here byte by byte.
#include <functional>

#include "binary/pe_image.h"
#include "test_support.h"

namespace vh::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Layout of the image: headers, one section of 0x200 bytes at RVA 0x1000 stored at 0x200.
constexpr std::size_t kPe = 0x40;
// The signature "PE\0\0" takes four bytes, so the COFF header starts at 0x44, and its 20 bytes put
// the optional header at 0x58.
constexpr std::size_t kCoff = kPe + 4;
constexpr std::size_t kOptional = kCoff + 20;
// 96 bytes of fixed PE32 fields plus 16 directories of 8 bytes each: 96 + 128 = 224.
constexpr std::uint16_t kOptionalSize = 224;
constexpr std::size_t kDirectories = kOptional + 96;
constexpr std::size_t kSections = kOptional + kOptionalSize;
constexpr std::uint32_t kSectionRva = 0x1000;
constexpr std::size_t kSectionFile = 0x200;
constexpr std::size_t kSectionSize = 0x200;
constexpr std::uint32_t kExportRva = kSectionRva;
constexpr std::uint32_t kNamesRva = kSectionRva + 0x40;
constexpr std::uint32_t kImportRva = kSectionRva + 0x100;

// Holds only for RVAs inside the one section: 0x1040 gives 0x200 + 0x40 = 0x240. An RVA below
// 0x1000 would wrap, being unsigned.
std::size_t fileOffset(std::uint32_t rva) { return kSectionFile + (rva - kSectionRva); }

// Low byte first, as PE stores numbers; bits of `v` above the sixteenth are dropped.
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    put16(b, at, v & 0xffff);
    put16(b, at + 2, v >> 16);
}

// Writes no terminator: the text ends at the zero bytes already in the buffer, so the byte after
// it must still be untouched.
void putText(std::vector<std::uint8_t>& b, std::uint32_t rva, const std::string& s) {
    std::copy(s.begin(), s.end(), b.begin() + static_cast<std::ptrdiff_t>(fileOffset(rva)));
}

/// A 32-bit i386 DLL exporting Alpha and Beta and importing from KERNEL32.dll.
std::vector<std::uint8_t> smallDll() {
    // The 0x400 bytes start as zeros, and the image relies on it: the end of the PE signature, the
    // string terminators and the closing import entry are never written.
    std::vector<std::uint8_t> b(kSectionFile + kSectionSize);
    b[0] = 'M';
    b[1] = 'Z';
    put32(b, 0x3c, kPe);
    b[kPe] = 'P';
    b[kPe + 1] = 'E';
    put16(b, kCoff, kPeMachineI386);
    put16(b, kCoff + 2, 1);
    put16(b, kCoff + 16, kOptionalSize);
    put16(b, kCoff + 18, kPeFlagDll | 0x0102);
    put16(b, kOptional, kPeMagicPe32);
    // The count of directories, the last fixed field before them; it has to agree with the 16 that
    // kOptionalSize makes room for.
    put32(b, kDirectories - 4, 16);
    put32(b, kDirectories, kExportRva);
    put32(b, kDirectories + 4, 40);
    put32(b, kDirectories + 8, kImportRva);
    // Two import descriptors of 20 bytes: the one filled in below and an all-zero one that ends
    // the table.
    put32(b, kDirectories + 12, 40);
    std::copy_n(".rdata", 6, b.begin() + static_cast<std::ptrdiff_t>(kSections));
    // Virtual and stored sizes are equal, so every RVA in the section has a byte in the file
    // behind it.
    put32(b, kSections + 8, kSectionSize);
    put32(b, kSections + 12, kSectionRva);
    put32(b, kSections + 16, kSectionSize);
    put32(b, kSections + 20, kSectionFile);
    // Number of names, then at +32 the RVA of the table that holds one 4-byte name RVA for each.
    put32(b, fileOffset(kExportRva) + 24, 2);
    put32(b, fileOffset(kExportRva) + 32, kNamesRva);
    put32(b, fileOffset(kNamesRva), kSectionRva + 0x60);
    put32(b, fileOffset(kNamesRva) + 4, kSectionRva + 0x70);
    putText(b, kSectionRva + 0x60, "Alpha");
    putText(b, kSectionRva + 0x70, "Beta");
    // The descriptor's name field, an RVA like the others.
    put32(b, fileOffset(kImportRva) + 12, kSectionRva + 0x180);
    putText(b, kSectionRva + 0x180, "KERNEL32.dll");
    return b;
}

TEST(PeImage, ReadsHeadersExportsAndImports) {
    const PeImage image = parsePeImage(smallDll(), "small.dll");
    EXPECT_EQ(image.machine, kPeMachineI386);
    EXPECT_EQ(image.magic, kPeMagicPe32);
    EXPECT_NE(image.characteristics & kPeFlagDll, 0);
    EXPECT_THAT(image.exports, ElementsAre("Alpha", "Beta"));
    EXPECT_THAT(image.imports, ElementsAre("KERNEL32.dll"));
}

struct BadImage {
    const char* why;                                         //!< row
    std::function<void(std::vector<std::uint8_t>&)> damage;  //!< what is done to the good image
    const char* message;                                     //!< part of the error expected
};

TEST(PeImage, BadOrTruncatedImagesGiveErrorsNamingTheFile) {
    using Bytes = std::vector<std::uint8_t>;
    // Each row breaks one thing and leaves what is read before it intact, so the intended check is
    // the one that fails. The sizes are chosen to fall short: 64 bytes of optional header end
    // before the directories at 96, and an import table at 0x11f8 has 8 bytes left of a 20-byte
    // descriptor.
    const BadImage rows[] = {
        {"empty", [](Bytes& b) { b.clear(); }, "truncated DOS header"},
        {"cut in the DOS header", [](Bytes& b) { b.resize(40); }, "truncated DOS header"},
        {"no MZ", [](Bytes& b) { b[0] = 'Z'; }, "no MZ signature"},
        {"PE offset past the end", [](Bytes& b) { put32(b, 0x3c, 0xfffffff0); }, "truncated PE signature"},
        {"no PE signature", [](Bytes& b) { b[kPe] = 'N'; }, "no PE signature at offset 0x40"},
        {"cut in the COFF header", [](Bytes& b) { b.resize(kCoff + 10); }, "truncated COFF header"},
        {"cut in the optional header", [](Bytes& b) { b.resize(kOptional + 100); }, "truncated optional header"},
        {"unknown magic", [](Bytes& b) { put16(b, kOptional, 0x107); }, "unknown optional header magic 0x107"},
        {"optional header without room for directories", [](Bytes& b) { put16(b, kCoff + 16, 64); },
         "truncated optional header"},
        {"cut in the section table", [](Bytes& b) { b.resize(kSections + 20); }, "truncated section table"},
        {"export directory outside the sections", [](Bytes& b) { put32(b, kDirectories, 0x9000); },
         "export directory at RVA 0x9000 lies in no section"},
        {"export name table past the end", [](Bytes& b) { put32(b, fileOffset(kExportRva) + 24, 0x10000000); },
         "truncated export name table"},
        {"export name running to the end",
         [](Bytes& b) {
             // The section's last byte, RVA 0x11ff, becomes a letter, and the second name is
             // pointed at it, so no zero follows before the data ends.
             b.back() = 'x';
             put32(b, fileOffset(kNamesRva) + 4, kSectionRva + kSectionSize - 1);
         },
         "unterminated export name"},
        {"import table without its closing entry", [](Bytes& b) { put32(b, kDirectories + 8, kSectionRva + 0x1f8); },
         "truncated import table"},
    };
    for (const auto& row : rows) {
        // A fresh image for each row, so that damage does not add up.
        Bytes bytes = smallDll();
        row.damage(bytes);
        // The message must hold both the quoted file name and the row's text.
        EXPECT_THAT(
            [&] { parsePeImage(bytes, "damaged.dll"); },
            ::testing::ThrowsMessage<PeError>(::testing::AllOf(HasSubstr("'damaged.dll'"), HasSubstr(row.message))))
            << row.why;
    }
}

TEST(PeImage, AFileThatCannotBeReadIsNamed) {
    Sandbox sandbox;
    // A file that cannot be read gives the same exception type as a malformed one, so a caller
    // needs one handler for both.
    EXPECT_THAT([] { readPeImage("nowhere/missing.dll"); },
                ::testing::ThrowsMessage<PeError>(HasSubstr("'nowhere/missing.dll': cannot read")));
}

}  // namespace
}  // namespace vh::test
