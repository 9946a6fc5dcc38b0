#include "common.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "numbers.h"
#if VESSELHOST_PICTURES
#include "pictures.h"
#endif
#include "scenario.h"
#include "script.h"

namespace vh::cli {

std::string num(double v, int digits) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
    return std::string(buf, r.ptr);
}

std::string vec(const Vec3& v) { return "(" + num(v.x) + ", " + num(v.y) + ", " + num(v.z) + ")"; }

std::optional<std::filesystem::path> selfDir() {
#if defined(_WIN32)
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;
        if (n < buffer.size()) return std::filesystem::path(buffer.substr(0, n)).parent_path();
        buffer.resize(buffer.size() * 2);
    }
#else
    // Without /proc (a chroot, a container that does not mount it) there is no telling where the
    // program lies; the current folder is not it, and whatever lies there must not be loaded.
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !self.is_absolute()) return std::nullopt;
    return self.parent_path();
#endif
}

bool stderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

AddonTree treeFor(const std::string& addon, const std::vector<std::string>& moduleDirs) {
    return trustedAddonTree(addon, std::vector<std::filesystem::path>(moduleDirs.begin(), moduleDirs.end()), selfDir());
}

std::map<std::string, std::vector<std::string>> animationNames(const Host& host, const AddonTree& tree) {
    std::map<std::string, std::vector<std::string>> names;
    // Once per class: each look reads the class's config file.
    for (const auto& v : host.vessels())
        if (!names.count(v->className())) names[v->className()] = tree.classConfig(v->className()).animationNames;
    return names;
}

namespace {
bool isBadInput(const std::exception& e) {
    // A module's own exception is a failure of the run even when it came while loading, and so
    // is a state that a step left not finite.
    if (dynamic_cast<const ModuleError*>(&e) || dynamic_cast<const StateError*>(&e)) return false;
    return dynamic_cast<const CLI::ValidationError*>(&e) || dynamic_cast<const ScenarioError*>(&e) ||
           dynamic_cast<const ScriptError*>(&e) || dynamic_cast<const HostError*>(&e) ||
           dynamic_cast<const std::invalid_argument*>(&e);
}
}  // namespace

int exitCodeOf(const std::exception& e) { return isBadInput(e) ? kExitBadInput : kExitRunFailed; }

std::string messageOf(const std::exception& e) { return (isBadInput(e) ? "" : "run failed: ") + std::string(e.what()); }

#if VESSELHOST_PICTURES
std::vector<render::View> viewsFor(const std::string& name) {
    if (name == "all") return {render::View::Front, render::View::Side, render::View::Top, render::View::Oblique};
    const auto v = parseView(name);
    if (!v) throw CLI::ValidationError("unknown view '" + name + "' (front, side, top, oblique, all)");
    return {*v};
}
#else
void noPictures(const std::string& what) {
    throw CLI::ValidationError(what + ": this vesselhost is built without pictures (cairo); draw with a Linux build");
}
#endif

const CLI::Validator& positiveNumber() {
    static const CLI::Validator v(
        [](std::string& text) {
            double x = 0;
            return parseNumber(text, x) && x > 0 && std::isfinite(x) ? std::string()
                                                                     : "'" + text + "' is not a positive number";
        },
        "POSITIVE");
    return v;
}

}  // namespace vh::cli
