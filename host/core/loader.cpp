#include "loader.h"

#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "exports.h"

namespace vh {

#if defined(_WIN32)
namespace {

/// The system's text for an error code, its "%1" replaced by `file`.
std::string systemMessage(DWORD code, const std::string& file) {
    char* text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string msg = text ? text : "unknown error";
    if (text) LocalFree(text);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' ')) msg.pop_back();
    if (const auto at = msg.find("%1"); at != std::string::npos) msg.replace(at, 2, file);
    return msg;
}

}  // namespace
#endif

void* openLibrary(const std::filesystem::path& file, std::string& error, bool global) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        error = "module file '" + file.string() + "' not found";
        return nullptr;
    }
    if (const std::string cut = moduleCutShort(file); !cut.empty()) {
        error = "cannot load '" + file.string() + "': " + cut;
        return nullptr;
    }
#if defined(_WIN32)
    (void)global;
    // A relative name would be looked for in the program's folder and the system's folders
    // first, and a path needs backslashes; the host means the file it was given.
    const std::filesystem::path p = std::filesystem::absolute(file, ec).make_preferred();
    HMODULE h = LoadLibraryW(p.wstring().c_str());
    if (!h) {
        const DWORD code = GetLastError();
        error = "cannot load '" + file.string() + "': " + systemMessage(code, file.string()) + " (error " +
                std::to_string(code) + ")";
        return nullptr;
    }
    return reinterpret_cast<void*>(h);
#else
    // A path without a slash would be searched for in the system's library folders; the host
    // means the file it was given.
    const std::filesystem::path p = file.has_parent_path() ? file : std::filesystem::path(".") / file;
    void* h = dlopen(p.c_str(), RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
    if (!h) {
        const char* why = dlerror();
        error = "cannot load '" + file.string() + "': " + (why ? why : "unknown error");
    }
    return h;
#endif
}

void* findSymbol(void* library, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

void closeLibrary(void* library) {
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(library));
#else
    dlclose(library);
#endif
}

}  // namespace vh
