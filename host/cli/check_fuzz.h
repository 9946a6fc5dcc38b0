// `vesselhost check MODULE --fuzz N`: random scripts of keys, thrust levels, steps of every
// length, reloads and a second vessel, flown through the same runner as `vesselhost run`, each
// checked against what the other checks hold a module to. The first script that fails is shrunk
// to the actions it needs and written out, with the scenario it flies, for `vesselhost run`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "cli/check_steps.h"

namespace vh::cli {

/// The seed of --fuzz when --seed gives none.
inline constexpr std::uint64_t kDefaultFuzzSeed = 1;
/// Largest seed --seed takes: 2^53, beyond which not every whole number is a double, as the
/// command line reads it.
inline constexpr std::uint64_t kMostFuzzSeed = std::uint64_t{1} << 53;
/// Actions in each script of --fuzz, the last script of a run perhaps fewer.
inline constexpr std::uint64_t kFuzzScriptActions = 25;
/// Most actions --fuzz takes: some hours of flights in an optimised build.
inline constexpr std::uint64_t kMostFuzzActions = 100'000'000;

/// What --fuzz is asked to do.
struct FuzzOptions {
    std::uint64_t actions = 0;              //!< actions in all, in scripts of kFuzzScriptActions
    std::uint64_t seed = kDefaultFuzzSeed;  //!< of the actions chosen: the same seed, the same scripts
    std::string script;                     //!< where the shrunk script goes; empty for the default name
};

/// The script file --fuzz writes by default, in the current folder: "fuzz-CLASS-seedS.script".
std::filesystem::path defaultFuzzScript(const std::string& className, std::uint64_t seed);
/// The scenario the script flies, written beside it: the script's name ending in .scn.
std::filesystem::path fuzzScenarioFor(const std::filesystem::path& script);

/// Flies `o.actions` random actions on vessels of `module`; the step is named "fuzz" and its
/// note tells the actions, scripts and seed. On the first failure its fault names the invariant,
/// the vessel, the step and the action, and a second fault the shrunk script written and the
/// command that reproduces it. Throws std::runtime_error, before any flight, when the script or
/// the scenario cannot be written where they go.
CheckStep fuzzModule(const std::filesystem::path& module, const FuzzOptions& o);

}  // namespace vh::cli
