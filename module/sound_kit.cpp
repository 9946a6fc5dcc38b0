#include "sound_kit.h"

#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr const char* kLogFile = "VesselSound_Log.txt";
constexpr int kFirstOption = 1;
constexpr int kLastOption = 17;
constexpr int kFirstId = 0;
constexpr int kLastId = 59;

using GetIdFn = int (*)(OBJHANDLE);
using OptionFn = int (*)(int, int, int);

/// The kit's state for one load of the module. The library handle is closed when the module
/// unloads, so that the stored entry points never outlive it.
struct Kit {
    void* library = nullptr;    //!< handle of the loaded library, once found
    GetIdFn getId = nullptr;    //!< GetVesselSoundID3
    OptionFn option = nullptr;  //!< SoundOption3, set only by a connection that found it
    int logged = 0;             //!< messages appended to the log so far

    ~Kit() {
#if defined(_WIN32)
        // GetModuleHandle took no reference, so there is nothing to give back.
#else
        if (library) dlclose(library);
#endif
    }
};

Kit& kit() {
    static Kit k;
    return k;
}

/// Opens the log for appending, creating it if need be; null when it cannot be opened.
std::FILE* openLog() {
#if defined(_WIN32)
    return std::fopen(kLogFile, "a");
#else
    // The log lives in whatever folder the host runs in, which someone else may be able to
    // write to: a link planted at its name must not turn the kit's append into a write
    // to the link's target. Nor may a pipe there take the lines or, with no reader, stop
    // the vessel in the open (O_NONBLOCK changes nothing for a regular file).
    const int fd = ::open(kLogFile, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "a");
    if (!f) ::close(fd);
    return f;
#endif
}

void log(const char* message) {
    Kit& k = kit();
    if (k.logged >= kMaxLogMessages) return;
    ++k.logged;
    if (std::FILE* f = openLog()) {
        std::fprintf(f, "%s\n", message);
        std::fclose(f);
    }
}

#if defined(_WIN32)
void* findLoadedLibrary() { return reinterpret_cast<void*>(GetModuleHandleA("VesselSound.dll")); }

void* entry(void* lib, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(lib), name));
}
#else
constexpr const char* kLibraryFile = "VesselSound.so";

int matchLoaded(struct dl_phdr_info* info, std::size_t, void* out) {
    const char* path = info->dlpi_name;
    if (!path || !*path) return 0;
    const char* slash = std::strrchr(path, '/');
    const char* base = slash ? slash + 1 : path;
    if (std::strcmp(base, kLibraryFile) != 0) return 0;
    *static_cast<const char**>(out) = path;
    return 1;
}

void* findLoadedLibrary() {
    const char* path = nullptr;
    dl_iterate_phdr(matchLoaded, &path);
    // RTLD_NOLOAD: only a reference to the copy already loaded, never a new load.
    return path ? dlopen(path, RTLD_NOW | RTLD_NOLOAD) : nullptr;
}

void* entry(void* lib, const char* name) { return dlsym(lib, name); }
#endif

}  // namespace

int ConnectToVesselSoundDLL3(OBJHANDLE hVessel) {
    if (!hVessel) {
        log("ConnectToVesselSoundDLL3: no vessel handle");
        return -1;
    }
    Kit& k = kit();
    if (!k.library) k.library = findLoadedLibrary();
    if (!k.library) {
        log("ConnectToVesselSoundDLL3: VesselSound is not loaded in this process");
        return -1;
    }
    auto* option = reinterpret_cast<OptionFn>(entry(k.library, "SoundOption3"));
    if (!option) {
        log("ConnectToVesselSoundDLL3: VesselSound lacks the entry point SoundOption3");
        return -1;
    }
    k.option = option;
    k.getId = reinterpret_cast<GetIdFn>(entry(k.library, "GetVesselSoundID3"));
    if (!k.getId) {
        log("ConnectToVesselSoundDLL3: VesselSound lacks the entry point GetVesselSoundID3");
        return -1;
    }
    return k.getId(hVessel);
}

int RequestSoundOption3(int id, int option, int value) {
    const Kit& k = kit();
    if (!k.option || option < kFirstOption || option > kLastOption || id < kFirstId || id > kLastId) return 0;
    return k.option(id, option, value);
}
