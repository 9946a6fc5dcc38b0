// What the libFuzzer drivers share: the probe module kept loaded for the whole run, and a
// finding turned into the crash that libFuzzer keeps as a reproducer.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace vh::fuzz {

/// The built probe module. Every input gets a fresh host that loads and unloads it; the
/// reference taken here keeps it mapped, so that its coverage counters stay where libFuzzer
/// registered them when it first loaded.
inline const std::filesystem::path& probeModule() {
    static const std::filesystem::path path = TESSARON_MODULE_PATH;
    static void* const kept = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!kept) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
        std::abort();
    }
    return path;
}

/// The input as text.
inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

/// Aborts with the finding, if there is one.
inline int report(const std::string& finding) {
    if (finding.empty()) return 0;
    std::fprintf(stderr, "FINDING: %s\n", finding.c_str());
    std::abort();
}

}  // namespace vh::fuzz
