// The operating system's dynamic loader, behind three calls.
#pragma once

#include <filesystem>
#include <string>

namespace vh {

/// Loads a shared library; null and a message naming the file on failure. `global` makes
/// its symbols visible to libraries loaded later.
void* openLibrary(const std::filesystem::path& file, std::string& error, bool global = false);
/// An exported symbol of a loaded library, or null.
void* findSymbol(void* library, const char* name);
/// Unloads a library loaded by openLibrary.
void closeLibrary(void* library);

}  // namespace vh
