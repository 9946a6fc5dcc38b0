// `vesselhost check MODULE`: load a module, create and destroy one vessel, report what it set up.
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "cli/check_fuzz.h"
#include "cli/check_report.h"
#include "cli/commands.h"
#include "core/crash.h"
#include "formats/scenario.h"
#include "io/output_set.h"

namespace vh::cli {
namespace {

/// The options of `check`, as given.
struct CheckArgs {
    std::string module;             //!< module file
    std::string json;               //!< where the JSON report goes: "-" for standard output, a file, or empty
    bool quiet = false;             //!< no report but the JSON one; the exit code tells
    bool verbose = false;           //!< the text report lists meshes, propellant resources and animations
    bool strict = false;            //!< warnings fail the check
    bool roundTrip = false;         //!< also the round trip of a vessel's block
    std::vector<std::string> skip;  //!< names of the flown checks left out
    std::string scenario;           //!< a scenario whose blocks of the module's class must load and save alike
    FuzzOptions fuzz;               //!< --fuzz, when its count is not 0
};

/// What -v adds to the text report: each mesh, propellant resource and animation by index.
std::string checkDetails(const CheckReport& r) {
    std::ostringstream out;
    for (std::size_t i = 0; i < r.meshes.size(); ++i) out << "    mesh " << i << ": " << r.meshes[i] << "\n";
    for (std::size_t i = 0; i < r.propellants.size(); ++i)
        out << "    propellant resource " << i << ": " << num(r.propellants[i].second) << " of "
            << num(r.propellants[i].first) << " kg\n";
    for (std::size_t i = 0; i < r.animations.size(); ++i)
        out << "    animation " << i << ": " << r.animations[i] << " components\n";
    return out.str();
}

/// The failure's report for --json, on its own: nothing else was written. When the report's own
/// file is what failed, the one line on standard error already names it.
void writeErrorJson(const CheckArgs& a, const std::string& error, int code) {
    if (a.json.empty()) return;
    try {
        OutputSet outputs(jsonFiles(a.json));
        commitWithJson(outputs, a.json, checkErrorJson(a.module, error, code).dump(2) + "\n");
    } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): the one line tells of it
    }
}

int checkHere(const CheckArgs& a) {
    CheckReport r;
    int code = kExitOk;
    try {
        // The report's folder and the scenario are checked before the module is loaded, so that
        // a scenario that does not read fails at once, not after every flight of the module.
        OutputSet outputs(jsonFiles(a.json));
        if (!a.scenario.empty()) (void)readScenario(a.scenario);
        r = checkModule(a.module);
        if (a.roundTrip) checkRoundTrip(a.module, r);
        r.steps = runCheckSteps(a.module, a.skip);
        if (!a.scenario.empty()) r.steps.push_back(checkScenarioBlocks(a.module, a.scenario));
        if (a.fuzz.actions) r.steps.push_back(fuzzModule(a.module, a.fuzz));
        code = r.failed(a.strict) ? kExitRunFailed : kExitOk;
        auto j = checkJson(r);
        j["exit_code"] = code;
        j["error"] = nullptr;
        commitWithJson(outputs, a.json, j.dump(2) + "\n");
    } catch (const std::exception& e) {
        code = exitCodeOf(e);
        writeErrorJson(a, messageOf(e), code);
        std::cerr << "vesselhost: " << messageOf(e) << "\n";
        return code;
    }
    if (!a.quiet && !jsonToStandardOutput(a.json)) std::cout << checkText(r) << (a.verbose ? checkDetails(r) : "");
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
        if (!report.empty()) writeErrorJson(a, report, WEXITSTATUS(status));
        return WEXITSTATUS(status);
    }
    const std::string why = waited == child ? deathOf(status) : "the check ended without an exit code";
    writeErrorJson(a, why, kExitRunFailed);
    std::cerr << "vesselhost: " << a.module << ": " << why << "\n";
    return kExitRunFailed;
#endif
}

}  // namespace

Command addCheckCommand(CLI::App& app) {
    auto a = std::make_shared<CheckArgs>();
    auto* cmd = app.add_subcommand("check", "Load a module, create and destroy one vessel, and report what it set up");
    cmd->add_option("MODULE", a->module, "Module file (.so or .dll)")->required();
    addJsonOption(*cmd, a->json, "Write the report, a failure's too,");
    addVerbosity(*cmd, a->quiet, a->verbose, "Print no report (the exit code tells), only errors",
                 "Also list in the report each mesh, propellant resource and animation of the vessel");
    cmd->add_flag("--roundtrip", a->roundTrip,
                  "Also save, reload and save a vessel, then again after pressing every named key and 5 s of "
                  "flight; fail (exit 1) on any difference");
    oneOf(cmd->add_option("--skip", a->skip,
                          "Leave out one of the checks that fly vessels of the module, by name (may be repeated)")
              ->allow_extra_args(false),
          checkStepNames());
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
