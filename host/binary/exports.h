// The functions a loadable module file exports, read from the file itself.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vh {

/// Refuses what cannot be a module before anything opens it: throws HostError naming `file` when
/// it is missing or is not a regular file (a pipe or a device would block a reader for ever).
void requireModuleFile(const std::filesystem::path& file);

/// Names of the functions and objects that a 64-bit ELF shared object defines in its dynamic
/// symbol table, sorted. Throws HostError naming the file when it is not such a file or is cut short.
std::vector<std::string> elfExports(const std::filesystem::path& file);

/// Names a module file exports, sorted: a 64-bit ELF shared object's defined dynamic symbols,
/// or the export table of a PE (Windows) DLL. Throws HostError naming the file when it is
/// not a regular file, is neither, or is damaged or cut short.
std::vector<std::string> moduleExports(const std::filesystem::path& file);

/// What is missing from a module file (64-bit ELF or PE) that was cut short: empty when every
/// part its headers place in the file lies within it, and for a file of neither kind, which the
/// loader refuses on its own. A loader maps a cut ELF file without complaint and faults when it
/// touches the missing pages, and takes a PE file without its tail, so the host checks first.
std::string moduleCutShort(const std::filesystem::path& file);

}  // namespace vh
