// `vesselhost diff A B`: compare two scenarios by vessel and by line, numbers within a tolerance.
#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "formats/numbers.h"
#include "formats/scenario_diff.h"
#include "io/output_set.h"

namespace vh::cli {
namespace {

/// The options of `diff`, as given.
struct DiffArgs {
    std::string a, b;        //!< the two scenario files
    double tolerance = 0.0;  //!< absolute and relative, for numbers
    std::string json;        //!< where the JSON report goes: "-" for standard output, a file, or empty
    bool quiet = false;      //!< no lines of differences: the exit code tells
    bool verbose = false;    //!< a last line counts the differences
};

/// Where a difference is: "FILE:LINE", or the file alone for a line it does not have.
std::string place(const std::string& file, std::size_t line) { return line ? file + ":" + std::to_string(line) : file; }

void printText(const DiffArgs& a, const std::vector<ScenarioDifference>& diffs) {
    for (const auto& d : diffs) {
        std::cout << (d.vessel.empty() ? std::string("scenario") : "vessel '" + d.vessel + "'") << ", " << d.key << ": "
                  << place(a.a, d.lineA) << " " << (d.a.empty() ? "has no such line" : "'" + d.a + "'") << ", "
                  << place(a.b, d.lineB) << " " << (d.b.empty() ? "has no such line" : "'" + d.b + "'") << "\n";
    }
}

nlohmann::ordered_json diffJson(const DiffArgs& a, const std::vector<ScenarioDifference>& diffs, int code,
                                const std::string& error) {
    nlohmann::ordered_json j;
    j["format"] = "vesselhost-diff";
    j["version"] = 1;
    j["a"] = a.a;
    j["b"] = a.b;
    j["tolerance"] = a.tolerance;
    j["exit_code"] = code;
    j["error"] = error.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(error);
    auto list = nlohmann::ordered_json::array();
    for (const auto& d : diffs) {
        const auto orNull = [](const std::string& s) {
            return s.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(s);
        };
        list.push_back({{"vessel", orNull(d.vessel)},
                        {"key", d.key},
                        {"line_a", d.lineA},
                        {"line_b", d.lineB},
                        {"a", orNull(d.a)},
                        {"b", orNull(d.b)}});
    }
    j["differences"] = list;
    return j;
}

/// Writes the report of a failure to --json, on its own; when its own file is what failed, the
/// one line on standard error names it.
void writeErrorJson(const DiffArgs& a, const std::string& error) {
    if (a.json.empty()) return;
    try {
        OutputSet outputs(jsonFiles(a.json));
        commitWithJson(outputs, a.json, diffJson(a, {}, kExitBadInput, error).dump(2) + "\n");
    } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): the one line tells of it
    }
}

int diffCommand(const DiffArgs& a) {
    std::vector<ScenarioDifference> diffs;
    int code = kExitOk;
    try {
        OutputSet outputs(jsonFiles(a.json));
        const Scenario sa = readScenario(a.a);
        const Scenario sb = readScenario(a.b);
        diffs = diffScenarios(sa, sb, DiffOptions{a.tolerance});
        code = diffs.empty() ? kExitOk : kExitRunFailed;
        commitWithJson(outputs, a.json, diffJson(a, diffs, code, {}).dump(2) + "\n");
    } catch (const std::exception& e) {
        // 1 says "different": whatever else goes wrong, a reader or a file, is 2.
        writeErrorJson(a, e.what());
        std::cerr << "vesselhost: " << e.what() << "\n";
        return kExitBadInput;
    }
    if (a.quiet || jsonToStandardOutput(a.json)) return code;
    printText(a, diffs);
    if (a.verbose)
        std::cout << a.a << " and " << a.b << ": "
                  << (diffs.empty()
                          ? std::string("the same")
                          : std::to_string(diffs.size()) + (diffs.size() == 1 ? " difference" : " differences"))
                  << "\n";
    return code;
}

}  // namespace

Command addDiffCommand(CLI::App& app) {
    auto a = std::make_shared<DiffArgs>();
    auto* cmd = app.add_subcommand(
        "diff", "Compare two scenarios by vessel and by line; exit 0 when the same, 1 when different, 2 for bad input");
    existingFile(cmd->add_option("A.scn", a->a, "First scenario (.scn)")->required());
    existingFile(cmd->add_option("B.scn", a->b, "Second scenario (.scn)")->required());
    nonNegativeNumber(cmd->add_option("--tol", a->tolerance,
                                      "Numbers within this, absolute or relative, are the same (default 0: exactly)"));
    addJsonOption(*cmd, a->json, "Write the differences, or a failure,");
    addVerbosity(*cmd, a->quiet, a->verbose, "Print no differences (the exit code tells), only errors",
                 "Also end with a line that counts the differences or says the two are the same");
    return {cmd, [a] { return diffCommand(*a); }};
}

}  // namespace vh::cli
