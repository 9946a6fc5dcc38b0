// A reader of the headers of Windows executables and DLLs (the PE format), as far as the host
// and its tests need them: the machine, the kind of optional header, and the names a file
// exports and the DLLs it imports from. It reads the file itself, needing no toolchain programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "binary/byte_reader.h"

namespace vh {

inline constexpr std::uint16_t kPeMachineI386 = 0x14c;    //!< COFF machine of 32-bit x86
inline constexpr std::uint16_t kPeMagicPe32 = 0x10b;      //!< optional header of a 32-bit image
inline constexpr std::uint16_t kPeMagicPe32Plus = 0x20b;  //!< optional header of a 64-bit image
inline constexpr std::uint16_t kPeFlagDll = 0x2000;       //!< COFF characteristic of a DLL

/// A file that is not a well-formed PE image; what() names the file and what is wrong.
using PeError = BinaryError;

/// What is read from a PE image.
struct PeImage {
    std::uint16_t machine = 0;          //!< COFF machine
    std::uint16_t characteristics = 0;  //!< COFF characteristics
    std::uint16_t magic = 0;            //!< optional header magic
    std::vector<std::string> exports;   //!< exported names, in the order of the name table
    std::vector<std::string> imports;   //!< DLLs imported from, in the order of the import table
};

/// Reads a PE image from bytes; `name` names the source in errors. Throws PeError.
PeImage parsePeImage(const std::vector<std::uint8_t>& bytes, const std::string& name);
/// Reads a PE file. Throws PeError, also for a file that cannot be read.
PeImage readPeImage(const std::filesystem::path& file);

}  // namespace vh
