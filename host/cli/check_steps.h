// The steps of `vesselhost check` that fly a module's vessels to find the mistakes authors make:
// state a save leaves out, a division by a paused frame's 0 s, class statics that one vessel's
// keys move in another, a key handler that takes every key or takes a release as a press, heap
// blocks a vessel leaves behind, lines of its own save it cannot read back with hostile values or
// whose values it hands on to the host unbounded, and an ovcExit that cannot be given null or
// that breaks the vessels still flying.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vh::cli {

/// What one step found.
struct CheckStep {
    std::string name;                   //!< as --skip names it
    bool skipped = false;               //!< left out with --skip, or where the build cannot run it
    std::string note;                   //!< why it was left out, when not by --skip; or what it did
    std::vector<std::string> faults;    //!< what fails the check, first the first found
    std::vector<std::string> warnings;  //!< what fails it only with --strict
};

/// The names of the steps, in the order they run.
const std::vector<std::string>& checkStepNames();

/// What the step under way is doing now, e.g. "hostile-lines: line 3 of the block, 'DOOR' with a
/// value of 300 characters": a fixed buffer, readable from a signal handler should the module
/// crash; empty between steps.
const char* checkStepUnderWay();

/// Runs every step not named in `skip` on vessels of `module`, each on a host of its own. The
/// isolation step runs first, while no key has yet reached the class's statics.
std::vector<CheckStep> runCheckSteps(const std::filesystem::path& module, const std::vector<std::string>& skip);

/// The vessels of the module's class in `scenario`, each created from its own block and saved:
/// every line of the block must be in the save (numbers within the check's tolerance), or the
/// module dropped a line instead of handing it to ParseScenarioLineEx. Throws ScenarioError for
/// a scenario that does not read; a scenario without a vessel of the class fails the step.
CheckStep checkScenarioBlocks(const std::filesystem::path& module, const std::filesystem::path& scenario);

}  // namespace vh::cli
