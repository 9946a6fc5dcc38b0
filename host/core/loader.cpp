#include "core/loader.h"

#include <system_error>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#endif

#include "binary/exports.h"
#include "io/input_file.h"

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

#if !defined(_WIN32)
namespace {

/// The descriptors through which libraries were loaded, one per file, each kept open while its
/// library may be loaded. The loader knows a library by the name it was opened under,
/// "/proc/self/fd/N", so N must not be reused for another file while that name is in its list: a
/// later load under the same name would be handed the old library.
class LoadedFiles {
public:
    /// Loads the checked file `in`, found at `file`, as dlopen does with `flags`; null and
    /// dlerror() on failure. A library loaded for the modules (RTLD_GLOBAL) keeps its file name.
    void* load(const std::filesystem::path& file, InputFile in, int flags) {
        const std::lock_guard<std::mutex> lock(mutex_);
        struct stat st {};
        if (::access("/proc/self/fd", X_OK) != 0 || ::fstat(in.descriptor(), &st) != 0) {
            // Without /proc (a chroot) a descriptor has no name to give the loader, which then
            // opens the file again by its name, as it always must there. A path without a slash
            // would be searched for in the system's library folders; the host means this one.
            const std::filesystem::path p = file.has_parent_path() ? file : std::filesystem::path(".") / file;
            return dlopen(p.c_str(), flags);
        }
        if (flags & RTLD_GLOBAL)
            if (const auto h = loadUnderOwnName(file, in.descriptor(), flags)) return *h;
        const Id id{st.st_dev, st.st_ino};
        // A file loaded before goes through the descriptor that loaded it: a library loaded
        // twice keeps one name, and that descriptor is the very file the new one is.
        const auto kept = kept_.find(id);
        void* h = dlopen(procName(kept != kept_.end() ? kept->second.descriptor() : in.descriptor()).c_str(), flags);
        if (h && kept == kept_.end()) kept_.emplace(id, std::move(in));
        return h;
    }

    /// Unloads `library`, and gives back the descriptors of the libraries the loader let go.
    void unload(void* library) {
        const std::lock_guard<std::mutex> lock(mutex_);
        dlclose(library);
        for (auto it = kept_.begin(); it != kept_.end();) {
            if (void* still = dlopen(procName(it->second.descriptor()).c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
                dlclose(still);
                ++it;
            } else {
                it = kept_.erase(it);
            }
        }
    }

private:
    using Id = std::pair<dev_t, ino_t>;
    static std::string procName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

    /// Loads descriptor `fd` under a name that ends in `file`'s own: modules find a library the
    /// host preloads for them (the sound library) by its file name, which "/proc/self/fd/N" is
    /// not. The name is a link to the descriptor in a folder of this process's own, made afresh
    /// for each load (so never the name of a library loaded before) and removed once it is done.
    /// Empty when no such link can be made.
    static std::optional<void*> loadUnderOwnName(const std::filesystem::path& file, int fd, int flags) {
        char folder[] = "/tmp/vesselhost-load-XXXXXX";
        if (!::mkdtemp(folder)) return std::nullopt;
        const std::string link = std::string(folder) + "/" + file.filename().string();
        std::optional<void*> h;
        if (::symlink(procName(fd).c_str(), link.c_str()) == 0) {
            h = dlopen(link.c_str(), flags);
            ::unlink(link.c_str());
        }
        ::rmdir(folder);
        return h;
    }

    std::mutex mutex_;
    std::map<Id, InputFile> kept_;  //!< by the file's device and inode
};

LoadedFiles& loadedFiles() {
    // Never destroyed: a host that outlives static destruction (a global, a binding's) still
    // closes its libraries here.
    static LoadedFiles* const files = new LoadedFiles;
    return *files;
}

}  // namespace
#endif

void* openLibrary(const std::filesystem::path& file, std::string& error, bool global) {
    InputRefusal refusal;
    auto in = InputFile::open(file, kMaxModuleBytes, refusal);
    if (!in) {
        error = refusal.kind == InputRefusal::Kind::Missing ? "module file '" + file.string() + "' not found"
                                                            : "cannot load '" + file.string() + "': " + refusal.what;
        return nullptr;
    }
    if (const std::string cut = moduleCutShort(*in, file.string()); !cut.empty()) {
        error = "cannot load '" + file.string() + "': " + cut;
        return nullptr;
    }
#if defined(_WIN32)
    (void)global;
    // A relative name would be looked for in the program's folder and the system's folders
    // first, and a path needs backslashes; the host means the file it was given. The checked
    // file stays open while it loads.
    std::error_code ec;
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
    // Through the descriptor, the loader maps the very file that was checked, whatever has
    // taken its name's place since.
    void* h = loadedFiles().load(file, std::move(*in), RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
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
    loadedFiles().unload(library);
#endif
}

}  // namespace vh
