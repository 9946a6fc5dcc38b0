// The one bounds-checked reader of module files: fields little-endian, every read past the end
// refused with the file, its format and the part named, offsets near the top of the range too.
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <vector>

#include "binary/byte_reader.h"
#include "binary/exports.h"
#include "test_support.h"

namespace vh::test {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

const std::vector<std::uint8_t> kBytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 'a', 'b', 0, 'c'};

TEST(ByteReader, ReadsLittleEndianFields) {
    const ByteReader r(kBytes, "ELF", "m.so");
    EXPECT_EQ(r.u8(1, "x"), 0x02u);
    EXPECT_EQ(r.u16(0, "x"), 0x0201u);
    EXPECT_EQ(r.u32(0, "x"), 0x04030201u);
    EXPECT_EQ(r.u64(0, "x"), 0x0807060504030201u);
    EXPECT_EQ(r.text(8, "name"), "ab");
    EXPECT_EQ(r.text(8, 1, "name"), "a") << "at most the limit";
    EXPECT_FALSE(r.zero(0, 2, "x"));
    EXPECT_TRUE(r.zero(10, 1, "x"));
}

struct OutOfBounds {
    const char* why;                              //!< row
    std::function<void(const ByteReader&)> read;  //!< a read that cannot be served
    const char* message;                          //!< what the error says after the file's name
};

TEST(ByteReader, ReadsPastTheEndNameTheFileItsFormatAndThePart) {
    constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
    const std::vector<OutOfBounds> rows = {
        {"a field across the end", [](const ByteReader& r) { r.u32(10, "section header"); },
         "truncated section header"},
        {"a field after the end", [](const ByteReader& r) { r.u8(12, "ELF header"); }, "truncated ELF header"},
        {"an offset that would wrap", [](const ByteReader& r) { r.u64(kTop - 3, "program header"); },
         "truncated program header"},
        {"a text without its end", [](const ByteReader& r) { r.text(11, "export name"); }, "unterminated export name"},
        {"a zero test across the end", [](const ByteReader& r) { r.zero(8, 5, "import table"); },
         "truncated import table"},
    };
    for (const auto& row : rows) {
        const ByteReader r(kBytes, "PE", "m.dll");
        EXPECT_THAT([&] { row.read(r); },
                    ThrowsMessage<BinaryError>(HasSubstr(std::string("PE file 'm.dll': ") + row.message)))
            << row.why;
    }
}

TEST(ByteReader, TablesFitWithoutOverflow) {
    constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
    EXPECT_TRUE(ByteReader::fits(4, 2, 4, 12));
    EXPECT_FALSE(ByteReader::fits(4, 3, 4, 12));
    EXPECT_FALSE(ByteReader::fits(13, 0, 4, 12)) << "starts past the end";
    EXPECT_FALSE(ByteReader::fits(0, kTop, 2, 12)) << "count times size wraps";
}

#if !defined(_WIN32)  // the built module is an ELF file
TEST(ElfExports, ADamagedFileIsNamedAsAnElfFile) {
    Sandbox sandbox;
    std::filesystem::copy_file(modulePath(), "damaged.so");
    {
        // The section header table's offset, moved past the end of the file.
        std::fstream f("damaged.so", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(0x28);
        const std::uint64_t far = std::uint64_t{1} << 40;
        f.write(reinterpret_cast<const char*>(&far), sizeof far);
    }
    EXPECT_THAT([] { elfExports("damaged.so"); },
                ThrowsMessage<HostError>(HasSubstr("ELF file 'damaged.so': truncated section header")));
}
#endif

}  // namespace
}  // namespace vh::test
