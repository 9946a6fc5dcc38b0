// `vesselhost check MODULE`: load a module, create and destroy one vessel, report what it set up.
#include <iostream>
#include <memory>

#include "check_report.h"
#include "commands.h"

namespace vh::cli {
namespace {

/// The options of `check`, as given.
struct CheckArgs {
    std::string module;             //!< module file
    bool json = false;              //!< report as JSON
    bool strict = false;            //!< warnings fail the check
    bool roundTrip = false;         //!< also the round trip of a vessel's block
    std::vector<std::string> skip;  //!< names of the flown checks left out
    std::string scenario;           //!< a scenario whose blocks of the module's class must load and save alike
};

int checkCommand(const CheckArgs& a) {
    CheckReport r;
    try {
        r = checkModule(a.module);
        if (a.roundTrip) checkRoundTrip(a.module, r);
        r.steps = runCheckSteps(a.module, a.skip);
        if (!a.scenario.empty()) r.steps.push_back(checkScenarioBlocks(a.module, a.scenario));
    } catch (const std::exception& e) {
        const int code = exitCodeOf(e);
        if (a.json) std::cout << checkErrorJson(a.module, messageOf(e), code).dump(2) << "\n";
        std::cerr << "vesselhost: " << messageOf(e) << "\n";
        return code;
    }
    const int code = r.failed(a.strict) ? kExitRunFailed : kExitOk;
    if (a.json) {
        auto j = checkJson(r);
        j["exit_code"] = code;
        j["error"] = nullptr;
        std::cout << j.dump(2) << "\n";
    } else {
        std::cout << checkText(r);
    }
    return code;
}

}  // namespace

Command addCheckCommand(CLI::App& app) {
    auto a = std::make_shared<CheckArgs>();
    auto* cmd = app.add_subcommand("check", "Load a module, create and destroy one vessel, and report what it set up");
    cmd->add_option("module", a->module, "Module file (.so or .dll)")->required();
    cmd->add_flag("--json", a->json, "Report as JSON on standard output, a failure included");
    cmd->add_flag("--roundtrip", a->roundTrip,
                  "Also save, reload and save a vessel, then again after pressing every named key and 5 s of "
                  "flight; fail (exit 1) on any difference");
    cmd->add_option("--skip", a->skip,
                    "Leave out one of the checks that fly vessels of the module, by name (may be repeated)")
        ->check(CLI::IsMember(checkStepNames()))
        ->allow_extra_args(false);
    existingFile(
        cmd->add_option("--scenario", a->scenario,
                        "Also create each vessel of the module's class in this scenario from its own block, save it, "
                        "and fail (exit 1) on a line of the block that is not in the save"));
    cmd->add_flag("--strict", a->strict, "Fail (exit 1) on warnings too, such as exports beyond the three");
    return {cmd, [a] { return checkCommand(*a); }};
}

}  // namespace vh::cli
