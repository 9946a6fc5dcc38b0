/*
 * Turns a class name into its parsed config and the path of the module that implements it, and
 * chooses the folder tree both are looked up in. trustedAddonTree picks the root through
 * trustedAddonRoot and builds an AddonTree with the search folders. From there moduleFor goes
 * through classConfig, readClassConfig and parseClassConfig to get the module name, then tries
 * each folder in turn. Nothing is cached, so each lookup reads the config file again. Failures are
 * thrown as HostError with the file, line or folders concerned.
 */
#include "formats/addon.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>

#include "base/host_error.h"
#include "formats/quoted_word.h"
#include "io/input_file.h"

namespace vh {
namespace {

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

}  // namespace

// With no separator allowed and no leading dot, neither "../x" nor ".." passes, while "a.b" does.
// The length limit counts the bare name, before ".cfg" or a module suffix is added. The cast is
// needed because isalnum is undefined for negative char values.
bool isPlainName(const std::string& name) {
    if (name.empty() || name.front() == '.' || name.size() > 255) return false;
    for (const char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
    return true;
}

const char* moduleSuffix() {
#if defined(_WIN32)
    return ".dll";
#else
    return ".so";
#endif
}

ClassConfig readClassConfig(const std::filesystem::path& file, const std::string& className) {
    InputRefusal refusal;
    const auto text = readInputFile(file, kMaxClassConfigBytes, refusal);
    if (!text)
        throw HostError(
            file.string() + ": " +
            (refusal.kind == InputRefusal::Kind::Missing ? "no class config for '" + className + "'" : refusal.what));
    return parseClassConfig(*text, file, className);
}

ClassConfig parseClassConfig(std::string_view text, const std::filesystem::path& file, const std::string& className) {
    // Checked here as well as in the file reader, because text can be handed to this function
    // directly.
    if (text.size() > kMaxClassConfigBytes)
        throw HostError(file.string() + ": " + tooLargeText(text.size(), kMaxClassConfigBytes));
    std::istringstream in{std::string(text)};
    ClassConfig cfg;
    // A second line for a key would leave the reader to guess which one the author meant.
    std::map<std::string, std::size_t, std::less<>> firstLineOf;
    cfg.file = file;
    cfg.className = className;
    std::string raw;
    for (std::size_t lineNo = 1; std::getline(in, raw); ++lineNo) {
        const auto where = file.string() + ":" + std::to_string(lineNo) + ": ";
        // Looks at the raw line, so a NUL byte inside a comment is refused too.
        if (raw.find('\0') != std::string::npos) throw HostError(where + "binary data in a text file");
        // A ';' starts a comment anywhere, even within a value: "Module = A ; note" leaves "Module
        // = A". A '#' does so only as the first character of the trimmed line, so "Note = a # b"
        // keeps all of its value.
        std::string line = raw.substr(0, raw.find(';'));
        line = trim(line);
        if (line.empty() || line.front() == '#') continue;
        // Only the first '=' splits the line, so "Note = a=b" gives the value "a=b".
        const auto eq = line.find('=');
        if (eq == std::string::npos) throw HostError(where + "expected 'key = value'");
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        if (const auto [seen, isNew] = firstLineOf.emplace(key, lineNo); !isNew)
            throw HostError(where + quotedWord(key) + " is given again (first on line " + std::to_string(seen->second) +
                            ")");
        cfg.items.emplace_back(key, value);
        if (key == "Module" || key == "MeshName") {
            if (!isPlainName(value)) throw HostError(where + quotedWord(value) + " is not a plain file name");
            (key == "Module" ? cfg.module : cfg.mesh) = value;
        } else if (key == "Animations") {
            std::string word;
            // Runs one step past the end so that the last word is stored too: "MAG ARRAYS" has 10
            // characters, MAG is stored at i = 3 and ARRAYS at i = 10. Repeated blanks meet an
            // empty word and add no name.
            for (std::size_t i = 0; i <= value.size(); ++i) {
                if (i == value.size() || value[i] == ' ' || value[i] == '\t') {
                    if (!word.empty()) cfg.animationNames.push_back(word);
                    word.clear();
                } else {
                    word += value[i];
                }
            }
        } else if (key == "ClassName") {
            cfg.declaredClass = value;
        } else {
            // Keys the headless host has no use for (the simulator's own) are allowed.
        }
    }
    // Can only be judged after the last line, since keys may come in any order. A "Module =" line
    // with nothing after it has already been refused as not a plain name.
    if (cfg.module.empty()) throw HostError(file.string() + ": no 'Module = NAME' line");
    return cfg;
}

AddonTree::AddonTree(std::filesystem::path root, std::vector<std::filesystem::path> moduleDirs, std::string unsearched)
    : root_(std::move(root)), moduleDirs_(std::move(moduleDirs)), unsearched_(std::move(unsearched)) {}

ClassConfig AddonTree::classConfig(const std::string& className) const {
    // Must come before the path is built, as the name becomes part of it.
    if (!isPlainName(className)) throw HostError(quotedWord(className) + " is not a plain class name");
    return readClassConfig(root_ / "Config" / "Vessels" / (className + ".cfg"), className);
}

std::filesystem::path AddonTree::moduleFor(const std::string& className) const {
    const ClassConfig cfg = classConfig(className);
    const std::string file = cfg.module + moduleSuffix();
    // The tree's own Modules folder goes last, so a module of the same name in an extra folder
    // wins.
    std::vector<std::filesystem::path> dirs = moduleDirs_;
    dirs.push_back(root_ / "Modules");
    std::string tried;
    for (const auto& d : dirs) {
        const auto p = d / file;
        // With an error code, a folder that is missing or cannot be read counts as not holding the
        // module, and the search goes on instead of throwing.
        std::error_code ec;
        if (std::filesystem::is_regular_file(p, ec)) return p;
        tried += (tried.empty() ? "" : ", ") + d.string();
    }
    throw HostError("module '" + file + "' of class '" + className + "' not found (looked in " + tried +
                    (unsearched_.empty() ? "" : "; " + unsearched_) + ")");
}

std::filesystem::path AddonTree::meshFile(const std::string& mesh) const { return root_ / "Meshes" / (mesh + ".msh"); }

// A folder named by `given` or the variable only has to exist, and a wrong one throws rather than
// falling through to the next choice. Only the installed places, which nobody named, must also
// hold a Config folder to be taken.
std::filesystem::path trustedAddonRoot(const std::string& given,
                                       const std::optional<std::filesystem::path>& programDir) {
    std::error_code ec;
    auto isTree = [&](const std::filesystem::path& root) { return std::filesystem::is_directory(root / "Config", ec); };
    if (!given.empty()) {
        if (!std::filesystem::is_directory(given, ec)) throw HostError("--addon " + given + ": no such folder");
        return given;
    }
    // A variable that is set but empty counts as not set.
    if (const char* named = std::getenv(kAddonVariable); named && *named) {
        if (!std::filesystem::is_directory(named, ec))
            throw HostError(std::string(kAddonVariable) + "=" + named + ": no such folder");
        return named;
    }
    const std::string nameOne = "no add-on tree: name one with --addon DIR or " + std::string(kAddonVariable) + "=DIR";
    if (!programDir)
        throw HostError(nameOne + " (" + kUnknownProgramFolder + ", so there is no installed tree to use)");
    // An install puts the tree in share/ beside bin/; the Windows package keeps it at its top.
    const auto prefix = programDir->parent_path();
    const auto installed = prefix / "share" / "vesselhost" / "addons";
    if (isTree(installed)) return installed;
    if (isTree(prefix)) return prefix;
    throw HostError(nameOne + " (neither the installed " + installed.string() + " nor " + prefix.string() +
                    " has a Config folder)");
}

AddonTree trustedAddonTree(const std::string& given, std::vector<std::filesystem::path> moduleDirs,
                           const std::optional<std::filesystem::path>& programDir) {
    std::filesystem::path root = trustedAddonRoot(given, programDir);
    if (programDir) {
        // Appended after the caller's folders, so the search order is theirs, then the program's
        // folder, then the tree's Modules.
        moduleDirs.push_back(*programDir);
        return AddonTree(std::move(root), std::move(moduleDirs));
    }
    return AddonTree(std::move(root), std::move(moduleDirs),
                     std::string(kUnknownProgramFolder) + ", so nothing beside it was looked in");
}

}  // namespace vh
