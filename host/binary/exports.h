// The functions a loadable module file exports, read from the file itself.
//
// Room: binary. Uses: base, io.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "io/input_file.h"

namespace vh {

/// [bytes] Largest module file the host opens.
inline constexpr std::uint64_t kMaxModuleBytes = std::uint64_t{512} << 20;

/// Opens a module file without blocking and refuses it before anything reads it: throws HostError
/// naming `file` when it is missing, is not a regular file (a pipe or a device would block a
/// reader for ever) or is larger than kMaxModuleBytes.
InputFile openModuleFile(const std::filesystem::path& file);
/// openModuleFile, for a caller that only asks whether it could be a module.
void requireModuleFile(const std::filesystem::path& file);

/// Names of the functions and objects that a 64-bit ELF shared object defines in its dynamic
/// symbol table, sorted. Throws HostError naming the file when it is not such a file or is cut short.
std::vector<std::string> elfExports(const std::filesystem::path& file);
/// elfExports of a module file already open; `file` names it in errors.
std::vector<std::string> elfExports(const InputFile& in, const std::string& file);

/// Names a module file exports, sorted: a 64-bit ELF shared object's defined dynamic symbols,
/// or the export table of a PE (Windows) DLL. Throws HostError naming the file when it is
/// not a regular file, is neither, or is damaged or cut short.
std::vector<std::string> moduleExports(const std::filesystem::path& file);

/// What is missing from a module file (64-bit ELF or PE) that was cut short: empty when every
/// part its headers place in the file lies within it, and for a file of neither kind, which the
/// loader refuses on its own. A loader maps a cut ELF file without complaint and faults when it
/// touches the missing pages, and takes a PE file without its tail, so the host checks first.
/// `in` is the open file, `file` its name in messages.
std::string moduleCutShort(const InputFile& in, const std::string& file);

}  // namespace vh
