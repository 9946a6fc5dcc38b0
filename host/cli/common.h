// What vesselhost's commands share: exit codes, numbers for people, where modules are found,
// and how a failure becomes one line and an exit code.
#pragma once

#include <CLI/CLI.hpp>

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "addon.h"
#if VESSELHOST_PICTURES
#include "render/render.h"
#endif
#include "vessel_host.h"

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

/// A positive finite number, for options such as --dt.
const CLI::Validator& positiveNumber();

}  // namespace vh::cli
