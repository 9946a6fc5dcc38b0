#include "sweep_oracle.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "batch/batch.h"

namespace vh::fuzz {
namespace {

constexpr const char* kFile = "fuzz.json";
constexpr std::size_t kMostRuns = 100000;  //!< what planSweep allows one sweep
constexpr std::size_t kShownChars = 400;   //!< of a text quoted in a finding

/// Enough of a scenario for planning, which fills its placeholders but does not read it.
constexpr const char* kScenario =
    "BEGIN_ENVIRONMENT\n  System Sol\nEND_ENVIRONMENT\nBEGIN_SHIPS\nProbe:QELT_Tessaron\n  ANGVEL 0 0 ${wz}\nEND\n"
    "END_SHIPS\n";
constexpr const char* kScript = "${k} key K\n";

std::string shown(std::string_view text) {
    return std::string(text.substr(0, kShownChars)) + (text.size() > kShownChars ? "..." : "");
}

/// The files a sweep's seeds name, in the current folder (a fuzzer's or a test's own).
void writeInputs() {
    for (const auto& [name, text] : {std::pair{"probe.scn", kScenario}, std::pair{"deploy.script", kScript}})
        if (!std::filesystem::exists(name)) std::ofstream(name, std::ios::binary) << text;
}

std::size_t lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

std::string sweepText(std::string_view input) {
    writeInputs();
    batch::Plan plan;
    try {
        plan = batch::planSweepText(std::string(input), kFile);
    } catch (const batch::BatchError& e) {
        const std::string what = e.what();
        // Its own file, or the scenario or script it names, always absolute.
        if (what.rfind(std::string(kFile) + ":", 0) != 0 && what.rfind('/', 0) != 0)
            return "a refusal that does not name a file: " + shown(what);
        if (what.find_first_of("\r\n") != std::string::npos) return "a refusal of more than one line: " + shown(what);
        return {};
    } catch (const std::exception& e) {
        return std::string("an exception other than BatchError escaped: ") + shown(e.what());
    }
    if (plan.runs.empty() || plan.runs.size() > kMostRuns)
        return "a plan of " + std::to_string(plan.runs.size()) + " runs";
    std::set<std::string> ids;
    for (const auto& run : plan.runs) {
        if (run.id.empty() || run.id.find_first_not_of("0123456789") != std::string::npos || !ids.insert(run.id).second)
            return "a run's folder " + shown(run.id);
        if (run.runArgs.empty() || run.runArgs[0].empty()) return "run " + run.id + " has no scenario to run";
        if (!run.inputs.is_object() || !run.inputs.contains("scenario")) return "run " + run.id + " lacks its inputs";
        // A value filled in never adds a line, which would change the scenario's blocks.
        if (run.scenarioText && lines(*run.scenarioText) != lines(kScenario) && run.runArgs[0] == "scenario.scn" &&
            run.inputs["scenario"] == "probe.scn")
            return "run " + run.id + " fills a line break into its scenario: " + shown(*run.scenarioText);
    }
    return {};
}

}  // namespace vh::fuzz
