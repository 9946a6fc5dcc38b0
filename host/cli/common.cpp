#include "cli/common.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "formats/numbers.h"
#include "formats/quoted_word.h"
#include "io/file_system.h"
#include "io/output_set.h"
#if VESSELHOST_PICTURES
#include "cli/pictures.h"
#endif
#include "formats/scenario.h"
#include "formats/script.h"

namespace vh::cli {

std::string num(double v, int digits) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
    return std::string(buf, r.ptr);
}

ProgressBar::ProgressBar(bool enabled) : on_(enabled && stderrIsTerminal()) {}

void ProgressBar::operator()(double f) {
    if (!on_) return;
    constexpr int kWidth = 40;
    const int filled = static_cast<int>(f * kWidth);
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(kWidth - filled), ' ').c_str(), static_cast<int>(f * 100));
    std::fflush(stderr);
    shown_ = true;
}

void ProgressBar::done() {
    if (shown_) std::fprintf(stderr, "\r%60s\r", "");
    shown_ = false;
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

BadValue::BadValue(const std::string& line) : CLI::ParseError("BadValue", line, CLI::ExitCodes::ValidationError) {}

namespace {

/// A value as a message shows it: as given when it is short and printable, else quoted with its
/// control bytes escaped.
std::string shown(const std::string& value) {
    // An empty value is shown as '', which a reader would not see otherwise.
    const std::string quoted = quotedWord(value);
    return !value.empty() && quoted == "'" + value + "'" ? value : quoted;
}

/// The number `text` holds, or BadValue when it holds none or one that is not finite.
double finiteValue(const CLI::Option& option, std::string& text) {
    double x = 0;
    if (!parseNumber(text, x)) throw badValue(option, text, "not a number");
    if (!std::isfinite(x)) throw badValue(option, text, "not a finite number");
    // CLI11 reads the number again from this text, which reads back to exactly the value checked.
    text = formatNumber(x);
    return x;
}

}  // namespace

BadValue badValue(const CLI::Option& option, const std::string& value, const std::string& what) {
    return BadValue(option.get_name() + " " + shown(value) + ": " + what);
}

CLI::Option* checked(CLI::Option* option, const std::string& kind, std::function<void(std::string&)> check) {
    option->check(CLI::Validator(
        [check = std::move(check)](std::string& text) {
            check(text);
            return std::string();
        },
        kind));
    return option;
}

CLI::Option* countIn(CLI::Option* option, std::uint64_t least, std::uint64_t most) {
    return checked(
        option, std::to_string(least) + ".." + std::to_string(most), [option, least, most](std::string& text) {
            double x = 0;
            if (!parseNumber(text, x) || std::isnan(x)) throw badValue(*option, text, "not a number");
            // Compared as a number first, so that no count out of range, however long, wraps round.
            if (x < static_cast<double>(least) || x > static_cast<double>(most))
                throw badValue(*option, text, "not in " + std::to_string(least) + ".." + std::to_string(most));
            if (x != std::floor(x)) throw badValue(*option, text, "not a whole number");
            text = std::to_string(static_cast<std::uint64_t>(x));
        });
}

CLI::Option* finiteNumber(CLI::Option* option) {
    return checked(option, "NUMBER", [option](std::string& text) { (void)finiteValue(*option, text); });
}

CLI::Option* positiveNumber(CLI::Option* option) {
    return checked(option, "POSITIVE", [option](std::string& text) {
        if (!(finiteValue(*option, text) > 0)) throw badValue(*option, text, "not a positive number");
    });
}

CLI::Option* nonNegativeNumber(CLI::Option* option) {
    return checked(option, "NONNEGATIVE", [option](std::string& text) {
        if (!(finiteValue(*option, text) >= 0)) throw badValue(*option, text, "not 0 or more");
    });
}

CLI::Option* oneOf(CLI::Option* option, std::vector<std::string> names) {
    // --help lists a few names as the option's kind; a long list would swamp the help.
    constexpr std::size_t kListedNames = 8;
    std::string kind;
    for (const auto& n : names) kind += (kind.empty() ? "" : "|") + n;
    if (names.size() > kListedNames) kind = "NAME";
    return checked(option, kind, [option, names = std::move(names)](std::string& text) {
        if (std::find(names.begin(), names.end(), text) != names.end()) return;
        const std::string nearest = nearestName(text, names);
        if (!nearest.empty()) throw badValue(*option, text, "no such name; did you mean " + nearest + "?");
        std::string list;
        for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
        throw badValue(*option, text, "not one of " + list);
    });
}

CLI::Option* fileEndingIn(CLI::Option* option, std::vector<std::string> suffixes) {
    std::string kind;
    for (const auto& s : suffixes) kind += (kind.empty() ? "FILE" : "|FILE") + s;
    return checked(option, kind, [option, suffixes = std::move(suffixes)](std::string& text) {
        const std::string ext = std::filesystem::path(text).extension().string();
        if (std::find(suffixes.begin(), suffixes.end(), ext) != suffixes.end()) return;
        std::string list;
        for (const auto& s : suffixes) list += (list.empty() ? "" : " or ") + s;
        throw badValue(*option, text, "the file name must end in " + list);
    });
}

CLI::Option* existingFile(CLI::Option* option) {
    return checked(option, "FILE", [](std::string& text) {
        std::error_code ec;
        const auto status = std::filesystem::status(text, ec);
        if (!std::filesystem::exists(status)) throw BadValue(shown(text) + ": no such file");
        if (std::filesystem::is_directory(status)) throw BadValue(shown(text) + ": a folder, not a file");
    });
}

CLI::Option* existingFolder(CLI::Option* option) {
    return checked(option, "DIR", [](std::string& text) {
        std::error_code ec;
        const auto status = std::filesystem::status(text, ec);
        if (!std::filesystem::exists(status)) throw BadValue(shown(text) + ": no such folder");
        if (!std::filesystem::is_directory(status)) throw BadValue(shown(text) + ": not a folder");
    });
}

CLI::Option* fileName(CLI::Option* option, const std::string& kind) {
    return checked(option, kind,
                   [option, what = kind == "FILE" ? "an empty file name" : "an empty name"](std::string& text) {
                       if (text.empty()) throw badValue(*option, text, what);
                   });
}

void addVerbosity(CLI::App& cmd, bool& quiet, bool& verbose, const std::string& quietHelp,
                  const std::string& verboseHelp) {
    auto* q = cmd.add_flag("-q,--quiet", quiet, quietHelp);
    auto* v = cmd.add_flag("-v,--verbose", verbose, verboseHelp);
    q->excludes(v);
    v->excludes(q);
}

CLI::Option* addJsonOption(CLI::App& cmd, std::string& target, const std::string& what) {
    // Given alone it takes "-"; CLI11 fills a command's required arguments first, so that
    // `check --json MODULE` still names the module, not the report's file.
    auto* option = cmd.add_option("--json", target,
                                  what +
                                      " as JSON: to standard output with --json alone or --json -, in place of "
                                      "the text there; to FILE with --json FILE")
                       ->expected(0, 1)
                       ->default_str("-");
    // CLI11 checks no empty value of an option whose value may be left out; the command line as
    // a whole is, once it is parsed.
    cmd.parse_complete_callback([option, &target] {
        if (option->count() && target.empty())
            throw badValue(*option, target, "an empty file name (--json alone or --json - is standard output)");
    });
    // What it takes alone is no default: without --json there is no report.
    option->option_text("[FILE|-]");
    return option;
}

std::vector<std::filesystem::path> jsonFiles(const std::string& target) {
    if (target.empty() || jsonToStandardOutput(target)) return {};
    return {target};
}

void writeJson(const std::string& target, const std::string& text) {
    if (target.empty()) return;
    if (jsonToStandardOutput(target)) {
        std::cout << text << std::flush;
        return;
    }
    writeFileAtomically(target, text);
}

void commitWithJson(OutputSet& outputs, const std::string& target, const std::string& text) {
    if (!jsonToStandardOutput(target)) writeJson(target, text);
    outputs.commit();
    if (jsonToStandardOutput(target)) writeJson(target, text);
}

std::string nearestName(const std::string& word, const std::vector<std::string>& names) {
    // Edit distance, one row at a time.
    // No name of the tool is as long: the bound also tells the compiler that the row below is
    // never empty, where it would otherwise see a null dereference.
    constexpr std::size_t kLongestName = 256;
    const auto distance = [&word](const std::string& name) {
        if (name.size() > kLongestName) return std::numeric_limits<std::size_t>::max();
        std::vector<std::size_t> row(name.size() + 1);
        for (std::size_t j = 0; j < row.size(); ++j) row[j] = j;
        for (std::size_t i = 1; i <= word.size(); ++i) {
            std::size_t diagonal = row[0];
            row[0] = i;
            for (std::size_t j = 1; j <= name.size(); ++j) {
                const std::size_t above = row[j];
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (word[i - 1] == name[j - 1] ? 0 : 1)});
                diagonal = above;
            }
        }
        return row.back();
    };
    // A slip of the keyboard: at most two letters, and no more than a third of the word's.
    constexpr std::size_t kMostSlips = 2;
    std::string best;
    std::size_t bestDistance = std::min(kMostSlips, word.size() / 3) + 1;
    for (const auto& n : names)
        if (const std::size_t d = distance(n); d < bestDistance) {
            best = n;
            bestDistance = d;
        }
    return best;
}

const std::vector<std::string>& viewNames() {
    static const std::vector<std::string> names{"front", "side", "top", "oblique"};
    return names;
}

}  // namespace vh::cli
