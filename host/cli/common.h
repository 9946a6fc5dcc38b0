// What vesselhost's commands share: exit codes, numbers for people, where modules are found,
// and how a failure becomes one line and an exit code.
#pragma once

// GCC 12 at -O2 (the Windows build) takes the vector that CLI's split fills, inlined into the
// sources that include it, for one that may hold a null pointer, which it cannot; the warning
// is false there, and is off for this library's code only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif
#include <CLI/CLI.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "formats/addon.h"
#if VESSELHOST_PICTURES
#include "render/render.h"
#endif
#include "core/vessel_host.h"

namespace vh {
class OutputSet;
}  // namespace vh

namespace vh::cli {

inline constexpr int kExitOk = 0;         //!< success
inline constexpr int kExitRunFailed = 1;  //!< a run that failed, or a warning under --strict
inline constexpr int kExitBadInput = 2;   //!< bad input, found before anything was run

/// One command: its parsed options and what runs it.
struct Command {
    CLI::App* app = nullptr;   //!< the subcommand, for whether it was given
    std::function<int()> run;  //!< runs it once the command line is parsed; returns the exit code
};

/// A number for people: at most `digits` significant digits, no locale.
std::string num(double v, int digits = 6);
/// "(x, y, z)" with num().
std::string vec(const Vec3& v);

/// The folder of this program, where a build tree keeps the modules and the sound library; empty
/// when the system does not tell it (Linux without /proc).
std::optional<std::filesystem::path> selfDir();
/// Whether standard error is a terminal, where a progress bar belongs.
bool stderrIsTerminal();

/// A progress bar on a terminal, for a long run; nothing when stderr is not one. Cleared again
/// by done() or at its end, so that the lines after it stand alone.
class ProgressBar {
public:
    explicit ProgressBar(bool enabled);
    ~ProgressBar() { done(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    /// Shows `fraction` (0..1) done.
    void operator()(double fraction);
    /// Clears the bar.
    void done();

private:
    bool on_;
    bool shown_ = false;
};

/// The --addon option's help, the same on every command: module code comes only from a tree the
/// user names, never from a scenario's or a sweep's folder.
inline constexpr const char* kAddonHelp =
    "Add-on tree with Config/, Modules/, Meshes/ (default: $VESSELHOST_ADDON, else the installed one)";

/// The add-on tree the user trusts (`addon`, else $VESSELHOST_ADDON, else the installed one; never
/// a scenario's folder), searching extra module folders and this program's folder first.
AddonTree treeFor(const std::string& addon, const std::vector<std::string>& moduleDirs);
/// Animation names of each class of the host's vessels, from their class configs.
std::map<std::string, std::vector<std::string>> animationNames(const Host& host, const AddonTree& tree);

/// The exit code a failure earns: bad input (it names its file and line) or a failed run.
int exitCodeOf(const std::exception& e);
/// The one line printed for a failure, without the program's name.
std::string messageOf(const std::exception& e);

#if VESSELHOST_PICTURES
/// The views a --view option names ("all" for the four).
std::vector<render::View> viewsFor(const std::string& name);
#else
/// What a build without cairo says of the options that draw.
[[noreturn]] void noPictures(const std::string& what);
#endif

/// A bad value of an option, found while the command line is parsed: one line,
/// "--OPTION VALUE: what is wrong", reported as the other faults of a command line are.
class BadValue : public CLI::ParseError {
public:
    /// `line` without the program's name.
    explicit BadValue(const std::string& line);
};

/// "--OPTION VALUE: what is wrong", with the value as given when it is short and printable, else
/// quoted with its control bytes escaped.
BadValue badValue(const CLI::Option& option, const std::string& value, const std::string& what);
/// Adds to `option` a check of each value that throws BadValue itself (CLI11 would put a prefix
/// of its own before a message returned to it) and may rewrite the value's text; `kind` names
/// the value in --help. Returns `option`.
CLI::Option* checked(CLI::Option* option, const std::string& kind, std::function<void(std::string&)> check);

/// @name Checks of options' values, one wording for each kind of fault
/// Each refuses a bad value with a BadValue while the command line is parsed, so that nothing
/// runs; each returns `option`.
///@{
/// A whole count in `least`..`most` ("not a number", "not a whole number", "not in 1..100");
/// without the bound a negative count would wrap round and switch its guard off.
CLI::Option* countIn(CLI::Option* option, std::uint64_t least, std::uint64_t most);
/// A finite number ("not a number", "not a finite number").
CLI::Option* finiteNumber(CLI::Option* option);
/// A finite number above 0, such as a step length ("not a positive number").
CLI::Option* positiveNumber(CLI::Option* option);
/// A finite number of 0 or more, such as a tolerance ("not 0 or more").
CLI::Option* nonNegativeNumber(CLI::Option* option);
/// One of `names`, or else the nearest of them is named ("not one of a, b, c", "did you mean").
CLI::Option* oneOf(CLI::Option* option, std::vector<std::string> names);
/// A file name ending in one of `suffixes` (".png"), which name the format written.
CLI::Option* fileEndingIn(CLI::Option* option, std::vector<std::string> suffixes);
/// A file that exists and is no folder ("FILE: no such file", "FILE: a folder, not a file").
CLI::Option* existingFile(CLI::Option* option);
/// A folder that exists ("DIR: no such folder", "DIR: not a folder").
CLI::Option* existingFolder(CLI::Option* option);
///@}

/// A name of a file or folder that the command writes or reads, of the `kind` --help shows; an
/// empty one, which would otherwise stand for none, is refused ("--save '': an empty file
/// name", or "an empty name" of another kind). Returns `option`.
CLI::Option* fileName(CLI::Option* option, const std::string& kind = "FILE");

/// @name What a command prints besides its errors
///@{
/// Adds -q/--quiet and -v/--verbose to `cmd`, refused together (exit 2); `quietHelp` and
/// `verboseHelp` say for --help what each leaves out or adds for this command.
void addVerbosity(CLI::App& cmd, bool& quiet, bool& verbose, const std::string& quietHelp,
                  const std::string& verboseHelp);
///@}

/// @name A command's report as JSON: --json [FILE|-]
/// `--json` alone or `--json -` writes it to standard output, in place of the text there;
/// `--json FILE` writes it to FILE through the command's all-or-nothing outputs, where only a
/// regular file is ever replaced.
///@{
/// Adds --json to `cmd`, `target` taking "-" for standard output, the file's name, or empty
/// when it is not given; `what` says for --help what the report holds.
CLI::Option* addJsonOption(CLI::App& cmd, std::string& target, const std::string& what);
/// Whether `target` is standard output.
inline bool jsonToStandardOutput(const std::string& target) { return target == "-"; }
/// The file of `target`, for the command's OutputSet, so that its folder is checked before the
/// command's work; none for standard output or no --json.
std::vector<std::filesystem::path> jsonFiles(const std::string& target);
/// Writes `text` where `target` says: standard output, or the file through an AtomicFile, which
/// waits in the open OutputSet, if there is one, to be put in place with the command's other
/// outputs. Nothing for an empty target.
void writeJson(const std::string& target, const std::string& text);
/// Puts the command's `outputs` in place with its report `text`: a file is one of them, and
/// standard output gets the report only once they all are, so that it never tells of files that
/// then failed to be written.
void commitWithJson(OutputSet& outputs, const std::string& target, const std::string& text);
///@}

/// The name of `names` fewest letters away from `word` (added, dropped or changed), if it is
/// near enough to be a slip of the keyboard; empty otherwise.
std::string nearestName(const std::string& word, const std::vector<std::string>& names);

/// The views of a picture, as --view takes them ("all" besides for render).
const std::vector<std::string>& viewNames();

}  // namespace vh::cli
