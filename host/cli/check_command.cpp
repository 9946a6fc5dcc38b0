// `vesselhost check MODULE`: load a module, create and destroy one vessel, report what it set up.
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "check_report.h"
#include "cli/check_fuzz.h"
#include "commands.h"
#include "crash.h"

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
    FuzzOptions fuzz;               //!< --fuzz, when its count is not 0
};

int checkHere(const CheckArgs& a) {
    CheckReport r;
    try {
        r = checkModule(a.module);
        if (a.roundTrip) checkRoundTrip(a.module, r);
        r.steps = runCheckSteps(a.module, a.skip);
        if (!a.scenario.empty()) r.steps.push_back(checkScenarioBlocks(a.module, a.scenario));
        if (a.fuzz.actions) r.steps.push_back(fuzzModule(a.module, a.fuzz));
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

#if !defined(_WIN32)
/// What a child's crash report said, without the program's name and the newline; empty when
/// it wrote none. The child has ended, so the pipe holds all it will; read without waiting,
/// since a process the module started may hold the pipe open still.
std::string reportFrom(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string report;
    char buf[512];
    ssize_t n = 0;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) report.append(buf, static_cast<std::size_t>(n));
    constexpr std::string_view kPrefix = "vesselhost: ";
    if (report.rfind(kPrefix, 0) == 0) report.erase(0, kPrefix.size());
    while (!report.empty() && report.back() == '\n') report.pop_back();
    return report;
}

/// Why a child that ended with `status` gave no exit code of its own.
std::string deathOf(int status) {
    if (!WIFSIGNALED(status)) return "the check ended without an exit code";
    const char* name = signalName(WTERMSIG(status));
    return std::string("the check died of ") + (name ? name : "signal " + std::to_string(WTERMSIG(status)));
}
#endif

/// The check, in a child process where there is fork(): a module that crashes ends the child,
/// which tells of it, and the tool lives to report it, in JSON too, or a child that died
/// without a word.
int checkCommand(const CheckArgs& a) {
#if defined(_WIN32)
    return checkHere(a);
#else
    // Nothing written yet may be written twice, once by each process.
    std::cout.flush();
    std::cerr.flush();
    int reports[2] = {-1, -1};
    if (::pipe(reports) != 0) return checkHere(a);
    const pid_t child = ::fork();
    if (child <= 0) {
        ::close(reports[0]);
        if (child == 0) copyCrashReportsTo(reports[1]);
        const int code = checkHere(a);
        copyCrashReportsTo(-1);
        ::close(reports[1]);
        return code;
    }
    ::close(reports[1]);
    passInterruptionsTo(static_cast<int>(child));
    int status = 0;
    pid_t waited = 0;
    while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    passInterruptionsTo(0);
    const std::string report = reportFrom(reports[0]);
    ::close(reports[0]);
    if (waited == child && WIFEXITED(status)) {
        if (a.json && !report.empty())
            std::cout << checkErrorJson(a.module, report, WEXITSTATUS(status)).dump(2) << "\n";
        return WEXITSTATUS(status);
    }
    const std::string why = waited == child ? deathOf(status) : "the check ended without an exit code";
    if (a.json) std::cout << checkErrorJson(a.module, why, kExitRunFailed).dump(2) << "\n";
    std::cerr << "vesselhost: " << a.module << ": " << why << "\n";
    return kExitRunFailed;
#endif
}

}  // namespace

Command addCheckCommand(CLI::App& app) {
    auto a = std::make_shared<CheckArgs>();
    auto* cmd = app.add_subcommand("check", "Load a module, create and destroy one vessel, and report what it set up");
    cmd->add_option("MODULE", a->module, "Module file (.so or .dll)")->required();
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
    auto* fuzz =
        countIn(cmd->add_option(
                    "--fuzz", a->fuzz.actions,
                    "Also fly N random actions, in scripts of " + std::to_string(kFuzzScriptActions) +
                        ": keys (the class's and others), thrust on its groups, steps of 0 to 5 s, reloads, a "
                        "second vessel created and ended; fail (exit 1) on a crash, misuse, an animation state outside "
                        "0..1, a state not finite, a throw or a reload unlike the vessel saved, and write the "
                        "failing script, shrunk, for `vesselhost run`"),
                1, kMostFuzzActions);
    countIn(cmd->add_option("--seed", a->fuzz.seed,
                            "Seed of --fuzz's actions: the same seed draws the same scripts on every platform")
                ->capture_default_str()
                ->needs(fuzz),
            0, kMostFuzzSeed);
    fileEndingIn(cmd->add_option("--fuzz-script", a->fuzz.script,
                                 "Where --fuzz writes the failing script (default: fuzz-CLASS-seedS.script in the "
                                 "current folder); the scenario it flies goes beside it, ending in .scn")
                     ->needs(fuzz),
                 {".script"});
    cmd->add_flag("--strict", a->strict, "Fail (exit 1) on warnings too, such as exports beyond the three");
    return {cmd, [a] { return checkCommand(*a); }};
}

}  // namespace vh::cli
