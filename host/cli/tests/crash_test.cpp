// Modules that crash, run and checked by the tool: each crash ends the program with one line
// naming vessel, class, callback, step and time, exit code 1 and no temporary file left.
#include <nlohmann/json.hpp>

#include <signal.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli/tests/run_tool.h"
#include "formats/numbers.h"
#include "test_support.h"

namespace vh::test {
namespace {

struct CrashRow {
    const char* act;         //!< the crashing module's build, and its class: Crash + act
    const char* what;        //!< what the line says happened, and where
    const char* runAt;       //!< "step N, t = T s" when the tool runs it 4 steps of 0.25 s
    std::size_t checkSteps;  //!< steps of 1/60 s the round trip of `check` has taken by then
};

void PrintTo(const CrashRow& r, std::ostream* os) { *os << r.act; }

/// [s] the round trip's step, as check_report.cpp takes it.
constexpr double kCheckStep = 1.0 / 60;

const CrashRow kRows[] = {
    // The run saves after its last step; the check's round trip saves first of all.
    {"NullInSaveState", "crashed in clbkSaveState (SIGSEGV)", "step 4, t = 1 s", 0},
    // The run ends its vessels after the last step; check ends its first vessel before any.
    {"AbortInExit", "crashed in ovcExit (SIGABRT)", "step 4, t = 1 s", 0},
    // The third post-step, in either; the overflow is handled on a stack of its own.
    {"OverflowInStep", "crashed in clbkPostStep (SIGSEGV)", "step 3, t = 0.75 s", 3},
    {"FpeInStep", "crashed in clbkPostStep (SIGFPE)", "step 3, t = 0.75 s", 3},
    // exit(0) would end the run as a success with its outputs unwritten.
    {"ExitInStep", "called exit() in clbkPostStep", "step 3, t = 0.75 s", 3},
};

class Crash : public ::testing::TestWithParam<CrashRow> {
protected:
    Sandbox sandbox;

    std::string module() const { return std::string("Crash") + GetParam().act; }
    std::string moduleFile() const {
        return (std::filesystem::path(TESSARON_CRASHING_MODULES) / (module() + ".so")).string();
    }
    /// Standard error of `r`: exactly one line, which is returned.
    static std::string oneLine(const Result& r) {
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        return r.err.substr(0, r.err.find('\n'));
    }
    /// The hidden files left in the current folder: temporary files that were not removed.
    static std::vector<std::string> temporariesLeft() {
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator("."))
            if (e.path().filename().string()[0] == '.') left.push_back(e.path().filename().string());
        return left;
    }
};

/// Runs one vessel of `module` 4 steps of 0.25 s in the current folder, tracing and saving,
/// with `env` ("NAME=value ...") added to the tool's environment.
Result runFourSteps(const std::string& module, const std::string& env = {}) {
    std::filesystem::create_directories("tree/Config/Vessels");
    std::ofstream("tree/Config/Vessels/" + module + ".cfg")
        << "ClassName = " << module << "\nModule = " << module << "\n";
    std::ofstream("c.scn") << "VESSELHOST-SCENARIO 1\nBEGIN_VESSEL C-1 " << module << "\nEND_VESSEL\n";
    // The trace is written as the run goes: its temporary file is there when the step crashes.
    return vesselhost("run c.scn --addon tree --modules '" + std::string(TESSARON_CRASHING_MODULES) +
                          "' --dt 0.25 --until 1 --trace trace.csv --save saved.scn --quiet",
                      trustedTree(), env);
}

TEST_P(Crash, EndsARunWithOneLineNamingVesselCallbackStepAndTime) {
    const Result r = runFourSteps(module());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(oneLine(r),
              "vesselhost: vessel 'C-1' (class " + module() + "): " + GetParam().what + " at " + GetParam().runAt);
    EXPECT_EQ(temporariesLeft(), std::vector<std::string>{});
}

TEST_P(Crash, EndsACheckWithOneLineNamingVesselCallbackStepAndTime) {
    const std::size_t steps = GetParam().checkSteps;
    const std::string report = "vessel 'Check' (class " + module() + "): " + GetParam().what + " at step " +
                               std::to_string(steps) +
                               ", t = " + formatNumber(static_cast<double>(steps) * kCheckStep) + " s";
    const Result r = vesselhost("check '" + moduleFile() + "' --roundtrip");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(oneLine(r), "vesselhost: " + report);
    EXPECT_TRUE(r.out.empty()) << "a crashed check reports nothing else: " << r.out;
    EXPECT_EQ(temporariesLeft(), std::vector<std::string>{});
    // The tool outlives the check, so the report is JSON as well.
    const Result json = vesselhost("check '" + moduleFile() + "' --roundtrip --json");
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(oneLine(json), "vesselhost: " + report);
    EXPECT_EQ(nlohmann::json::parse(json.out),
              (nlohmann::json{{"module", moduleFile()}, {"exit_code", 1}, {"error", report}}));
}

TEST(Crash, ACheckThatDiesWithoutAWordIsReportedByTheSignalThatKilledIt) {
    Sandbox sandbox;
    const std::string file = (std::filesystem::path(TESSARON_CRASHING_MODULES) / "CrashKilledInStep.so").string();
    const std::string why = "the check died of SIGKILL";
    const Result r = vesselhost("check '" + file + "' --roundtrip");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vesselhost: " + file + ": " + why + "\n");
    const Result json = vesselhost("check '" + file + "' --roundtrip --json");
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(nlohmann::json::parse(json.out), (nlohmann::json{{"module", file}, {"exit_code", 1}, {"error", why}}));
}

#if !defined(TESSARON_SANITIZED)
// The same copy past a field, built plain and built for testing: only the testing build's
// checked strcpy stops it, as a crash the host reports; the plain build runs on corrupted.
TEST(Crash, ACopyPastAFieldIsACrashOnlyInAModuleBuiltForTesting) {
    Sandbox sandbox;
    const Result plain = runFourSteps("CrashCopyPastFieldInStep");
    EXPECT_EQ(plain.status, 0) << plain.err;
    const std::string checked = "CrashCheckedCopyPastFieldInStep";
    const std::string crashed = "crashed in clbkPostStep (SIGABRT) at step ";
    // glibc says what it found on a line of its own before the host's report.
    const std::string glibc = "*** buffer overflow detected ***: terminated\n";
    const Result run = runFourSteps(checked);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, glibc + "vesselhost: vessel 'C-1' (class " + checked + "): " + crashed + "3, t = 0.75 s\n");
    const std::string file = (std::filesystem::path(TESSARON_CRASHING_MODULES) / (checked + ".so")).string();
    const Result check = vesselhost("check '" + file + "' --roundtrip");
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.err, glibc + "vesselhost: vessel 'Check' (class " + checked + "): " + crashed +
                             "3, t = " + formatNumber(3 * kCheckStep) + " s\n");
}

// A sanitized module needs the sanitizer's runtime loaded before any library: the plain host
// refuses it in ASan's words, and runs it with libasan preloaded.
TEST(Crash, ASanitizedModuleRunsInThePlainHostOnlyWithLibasanPreloaded) {
    Sandbox sandbox;
    const std::string module = "CrashSanitizedCopyPastFieldInStep";
    const Result alone = runFourSteps(module);
    EXPECT_EQ(alone.status, 1);
    EXPECT_NE(alone.err.find("ASan runtime does not come first"), std::string::npos) << alone.err;
    const Result preloaded = runFourSteps(module, "LD_PRELOAD='" + std::string(TESSARON_LIBASAN) + "'");
    EXPECT_EQ(preloaded.status, 0) << preloaded.err;
}
#endif

INSTANTIATE_TEST_SUITE_P(Modules, Crash, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.act); });

TEST(Crash, AnInterruptedCheckEndsAsItsChildIsToldAndRemovedByIt) {
    Sandbox sandbox;
    const std::string file =
        (std::filesystem::path(TESSARON_CRASHING_MODULES) / "CrashTermsItsParentInStep.so").string();
    const Result r = vesselhost("check '" + file + "' --roundtrip");
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_EQ(r.err, "vesselhost: interrupted by SIGTERM; temporary files removed\n");
    // The tool passed the signal on and waited: the child doing the check is gone with it.
    const pid_t child = static_cast<pid_t>(std::stol(fileBytes("crashing.pid")));
    EXPECT_NE(::kill(child, 0), 0) << "the check goes on after the tool ended";
}

}  // namespace
}  // namespace vh::test
