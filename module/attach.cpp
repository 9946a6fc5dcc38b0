// What the module does when the host process attaches and detaches it, and its version.
#include <vesselhost/host_interface.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using ExitFn = void (*)(HINSTANCE);

HINSTANCE gInstance = nullptr;  //!< the module's own instance, as given to InitLib
ExitFn gExit = nullptr;         //!< "ExitModule" or else "opcDLLExit", when the module exports one

#if defined(_WIN32)
ExitFn ownExport(const char* name) {
    return reinterpret_cast<ExitFn>(reinterpret_cast<void*>(GetProcAddress(gInstance, name)));
}
#else
void* gBase = nullptr;  //!< load address of this module, to tell its own symbols from others'

ExitFn ownExport(const char* name) {
    // dlsym on a handle also searches the libraries the module depends on (the host among
    // them); only a symbol defined in this very file counts as the module's own export.
    void* sym = gInstance ? dlsym(gInstance, name) : nullptr;
    Dl_info info{};
    if (!sym || !dladdr(sym, &info) || info.dli_fbase != gBase) return nullptr;
    return reinterpret_cast<ExitFn>(sym);
}
#endif

void attach() {
    InitLib(gInstance);
    gExit = ownExport("ExitModule");
    if (!gExit) gExit = ownExport("opcDLLExit");
}

void detach() {
    if (gExit) gExit(gInstance);
}

}  // namespace

#if defined(_WIN32)
BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID) {
    switch (fdwReason) {
        case DLL_PROCESS_ATTACH:
            gInstance = hinstDLL;
            attach();
            break;
        case DLL_PROCESS_DETACH: detach(); break;
        default: break;
    }
    return TRUE;
}
#else
__attribute__((constructor)) static void onLoad() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&onLoad), &info) && info.dli_fname) {
        gBase = info.dli_fbase;
        // The loader's handle of this module, the same one the host got; the extra reference
        // that this lookup takes is given back at once so the module can still unload.
        gInstance = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
        if (gInstance) dlclose(gInstance);
    }
    attach();
}

__attribute__((destructor)) static void onUnload() { detach(); }
#endif

MODULE_EXPORT int GetModuleVersion() {
    static int version = 0;
    // Kept from the first call on; a host that cannot read the date gives 0, so try again then.
    if (version == 0) version = Date2Int("Apr 25 2006");
    return version;
}
