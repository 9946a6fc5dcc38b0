// The functions a loadable module file exports, read from the file itself.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vh {

/// Names of the functions and objects that a 64-bit ELF shared object defines in its dynamic
/// symbol table, sorted. Throws HostError naming the file when it is not such a file or is cut short.
std::vector<std::string> elfExports(const std::filesystem::path& file);

}  // namespace vh
