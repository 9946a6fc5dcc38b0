#include "batch/batch.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>

#include "formats/addon.h"
#include "formats/numbers.h"
#include "formats/quoted_word.h"
#include "formats/scenario.h"
#include "io/file_system.h"
#include "io/input_file.h"

extern char** environ;

namespace vh::batch {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kPlanFormat = "vesselhost-batch-plan";
constexpr const char* kTableFormat = "vesselhost-batch";
constexpr const char* kRunFormat = "vesselhost-run";
constexpr int kVersion = 1;

/// The run options a sweep may set; every other swept name is a placeholder of the texts.
const std::set<std::string> kRunOptions = {"dt", "warp", "until"};
/// Columns of the merged table that a swept value must not take the name of.
const std::set<std::string> kTableColumns = {"run",   "scenario", "script",   "status",   "exit_code", "signal",
                                             "error", "steps",    "end_time", "warnings", "misuse"};
/// Most runs one sweep may make: more is a typo in a list far more often than a plan.
constexpr std::size_t kMostRuns = 100000;

/// Whether `name` can be a placeholder: a letter or '_', then letters, digits and '_'.
bool isPlaceholderName(const std::string& name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

/// A text file of the batch: a plain file, no larger than a scenario may be, opened as every
/// input is so that a pipe swapped into its place cannot hold the batch up.
std::string readText(const fs::path& file) {
    InputRefusal refusal;
    auto text = readInputFile(file, kMaxScenarioBytes, refusal);
    if (!text)
        throw BatchError(file.string() + ": " +
                         (refusal.kind == InputRefusal::Kind::Missing ? std::string("cannot read it") : refusal.what));
    return std::move(*text);
}

/// The line of `text` that byte `offset` is on.
std::size_t lineAt(const std::string& text, std::size_t offset) {
    const auto end = text.begin() + static_cast<std::ptrdiff_t>(std::min(offset, text.size()));
    return 1 + static_cast<std::size_t>(std::count(text.begin(), end, '\n'));
}

/// Walks a text for the JSON parser and counts the bytes it has taken, so that what the parser
/// finds (a key given twice) can be placed on its line.
class CountingChars {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingChars(const char* at, std::size_t* taken) : at_(at), taken_(taken) {}
    reference operator*() const { return *at_; }
    CountingChars& operator++() {
        ++at_;
        ++*taken_;
        return *this;
    }
    CountingChars operator++(int) {
        CountingChars before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingChars& o) const { return at_ == o.at_; }
    bool operator!=(const CountingChars& o) const { return at_ != o.at_; }

private:
    const char* at_;
    std::size_t* taken_;
};

/// The JSON text of `file`; errors name its line. A key given twice in one object is an error,
/// not a value silently replaced by the last one.
Json parseJson(const std::string& text, const fs::path& file) {
    std::size_t taken = 0;
    std::vector<std::set<std::string>> keys;  // of each object open at the parser's place
    const auto where = [&](std::size_t offset) { return file.string() + ":" + std::to_string(lineAt(text, offset)); };
    const Json::parser_callback_t seen = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) keys.emplace_back();
        if (event == Json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
        // The parser has taken the key up to its closing quote: the key's own line.
        if (event == Json::parse_event_t::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second)
            throw BatchError(where(taken ? taken - 1 : 0) + ": the key " + quotedWord(parsed.get<std::string>()) +
                             " is given twice in one object");
        return true;
    };
    try {
        return Json::parse(CountingChars(text.data(), &taken), CountingChars(text.data() + text.size(), &taken), seen);
    } catch (const Json::parse_error& e) {
        throw BatchError(where(e.byte ? e.byte - 1 : 0) + ": not JSON (" + e.what() + ")");
    } catch (const Json::out_of_range&) {
        // The parser refuses a number beyond a double's range as it reads it.
        throw BatchError(where(taken ? taken - 1 : 0) + ": a number out of range (beyond a double's)");
    }
}

/// A JSON file, as parseJson reads it.
Json readJson(const fs::path& file) { return parseJson(readText(file), file); }

fs::path absoluteFrom(const fs::path& base, const fs::path& p) {
    return (p.is_absolute() ? p : base / p).lexically_normal();
}

/// A sweep's value as an error quotes it: a list or an object by its kind alone, since it may be
/// nested deeper than writing it out would go, and a long text cut short.
std::string quoted(const Json& v) {
    if (v.is_array()) return "a list";
    if (v.is_object()) return "an object";
    constexpr std::size_t kLongest = 80;
    const std::string text = v.dump(-1, ' ', false, Json::error_handler_t::replace);
    return text.size() > kLongest ? text.substr(0, kLongest) + "..." : text;
}

/// A run option's value: a positive number (until: any finite number).
double optionValue(const std::string& file, const std::string& name, const Json& v) {
    if (!v.is_number()) throw BatchError(file + ": '" + name + "' must be a number, not " + quoted(v));
    const double x = v.get<double>();
    if (!std::isfinite(x) || (name != "until" && !(x > 0)))
        throw BatchError(file + ": '" + name + "' must be a " + (name == "until" ? "finite" : "positive") +
                         " number, not " + quoted(v));
    return x;
}

/// The text a swept value is filled in as.
std::string valueText(const std::string& file, const std::string& name, const Json& v) {
    if (v.is_number()) return formatNumber(v.get<double>());
    if (v.is_string()) {
        const auto s = v.get<std::string>();
        if (s.find_first_of("\r\n") != std::string::npos || s.find('\0') != std::string::npos)
            throw BatchError(file + ": a value of '" + name + "' holds a line break");
        return s;
    }
    throw BatchError(file + ": the values of '" + name + "' must be numbers or strings, not " + quoted(v));
}

/// `text` with every ${NAME} replaced by its value; names what it used in `used`.
std::string fillIn(const std::string& text, const std::string& file, const std::map<std::string, std::string>& values,
                   std::set<std::string>& used) {
    std::string out;
    std::size_t line = 1, i = 0;
    while (i < text.size()) {
        if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '{') {
            const auto end = text.find('}', i + 2);
            const auto eol = text.find('\n', i);
            if (end == std::string::npos || end > eol)
                throw BatchError(file + ":" + std::to_string(line) + ": '${' without its '}'");
            const std::string name = text.substr(i + 2, end - i - 2);
            const auto it = values.find(name);
            if (it == values.end() || kRunOptions.count(name))
                throw BatchError(file + ":" + std::to_string(line) + ": " +
                                 (isPlaceholderName(name) ? "${" + name + "}" : quotedWord("${" + name + "}")) +
                                 " is not a swept value of the sweep");
            out += it->second;
            used.insert(name);
            i = end + 1;
            continue;
        }
        if (text[i] == '\n') ++line;
        out += text[i++];
    }
    return out;
}

std::string runId(std::size_t index, std::size_t count) {
    const std::size_t width = std::max<std::size_t>(3, std::to_string(count).size());
    std::string id = std::to_string(index + 1);
    return std::string(width - id.size(), '0') + id;
}

/// The arguments of one run; paths absolute or inside its folder.
std::vector<std::string> runArgs(const std::string& scenario, const std::string& script, const fs::path& addon,
                                 const Json& inputs) {
    // Without a tree of the user's, each run takes the one vesselhost itself trusts.
    std::vector<std::string> a{scenario};
    if (!addon.empty()) a.insert(a.end(), {"--addon", addon.string()});
    if (!script.empty()) a.insert(a.end(), {"--script", script});
    for (const char* o : {"dt", "warp", "until"})
        if (inputs.contains(o) && !inputs[o].is_null())
            a.insert(a.end(), {std::string("--") + o, formatNumber(inputs[o].get<double>())});
    a.insert(a.end(), {"--quiet", "--json", "summary.json", "--save", "saved.scn", "--trace", "trace.csv"});
    return a;
}

void checkKeys(const std::string& file, const Json& j, std::initializer_list<const char*> known) {
    for (const auto& item : j.items()) {
        const std::string& key = item.key();
        if (std::none_of(known.begin(), known.end(), [&](const char* k) { return key == k; }))
            throw BatchError(file + ": unknown key " + quotedWord(key));
    }
}

}  // namespace

std::string shellWord(const std::string& text) {
    const bool plain = !text.empty() && text.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789_./=:+,-") == std::string::npos;
    if (plain) return text;
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

Plan planSweep(const fs::path& sweepFile, const std::string& addon) {
    return planSweepText(readText(sweepFile), sweepFile, addon);
}

Plan planSweepText(const std::string& text, const fs::path& sweepFile, const std::string& addonGiven) {
    const std::string file = sweepFile.string();
    const Json sweep = parseJson(text, sweepFile);
    if (!sweep.is_object()) throw BatchError(file + ": a sweep is a JSON object");
    // Module code runs with the user's rights, so only the user names where it comes from; a
    // sweep may come from anyone.
    if (sweep.contains("addon"))
        throw BatchError(file +
                         ": a sweep cannot choose module code ('addon'); name the add-on tree with --addon DIR "
                         "or VESSELHOST_ADDON");
    checkKeys(file, sweep, {"scenario", "script", "dt", "warp", "until", "vary"});
    if (!sweep.contains("scenario") || !sweep["scenario"].is_string())
        throw BatchError(file + ": 'scenario' must name the base scenario file");
    const fs::path base = fs::absolute(sweepFile).parent_path();
    const std::string scenarioName = sweep["scenario"].get<std::string>();
    // The files a sweep names are named again in every message about them, each one line.
    const auto plainName = [&](const char* key, const std::string& name) {
        if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
            throw BatchError(file + ": '" + key + "' names a file with a control character: " + quotedWord(name));
    };
    plainName("scenario", scenarioName);
    const fs::path scenario = absoluteFrom(base, scenarioName);
    std::string scriptName;
    if (sweep.contains("script")) {
        if (!sweep["script"].is_string()) throw BatchError(file + ": 'script' must name a script file");
        scriptName = sweep["script"].get<std::string>();
        plainName("script", scriptName);
    }
    const fs::path script = scriptName.empty() ? fs::path() : absoluteFrom(base, scriptName);
    const fs::path addon = addonGiven.empty() ? fs::path() : fs::absolute(addonGiven).lexically_normal();
    Json fixed = Json::object();
    for (const char* o : {"dt", "warp", "until"})
        if (sweep.contains(o)) fixed[o] = optionValue(file, o, sweep[o]);

    std::vector<std::pair<std::string, std::vector<Json>>> axes;
    if (sweep.contains("vary")) {
        if (!sweep["vary"].is_object()) throw BatchError(file + ": 'vary' must map names to lists of values");
        for (const auto& [name, values] : sweep["vary"].items()) {
            if (!values.is_array() || values.empty())
                throw BatchError(file + ": 'vary' of " + quotedWord(name) + " must be a non-empty list of values");
            if (fixed.contains(name)) throw BatchError(file + ": '" + name + "' is both fixed and varied");
            if (!isPlaceholderName(name) || kTableColumns.count(name))
                throw BatchError(file + ": " + quotedWord(name) +
                                 " cannot name a swept value (letters, digits and '_', not a column of the table)");
            for (const auto& v : values)
                kRunOptions.count(name) ? (void)optionValue(file, name, v) : (void)valueText(file, name, v);
            axes.emplace_back(name, std::vector<Json>(values.begin(), values.end()));
        }
    }

    const std::string scenarioTemplate = readText(scenario);
    const std::string scriptTemplate = script.empty() ? std::string() : readText(script);
    std::size_t count = 1;
    for (const auto& [name, values] : axes) {
        count *= values.size();
        if (count > kMostRuns)
            throw BatchError(file + ": the sweep makes more than " + std::to_string(kMostRuns) + " runs");
    }

    Plan plan;
    std::set<std::string> used;
    for (std::size_t i = 0; i < count; ++i) {
        Json inputs;
        inputs["scenario"] = scenarioName;
        inputs["script"] = scriptName.empty() ? Json() : Json(scriptName);
        for (const char* o : {"dt", "warp", "until"}) inputs[o] = fixed.contains(o) ? fixed[o] : Json();
        std::map<std::string, std::string> values;
        std::size_t rest = i;
        for (auto axis = axes.rbegin(); axis != axes.rend(); ++axis) {  // the first name varies slowest
            const Json& v = axis->second[rest % axis->second.size()];
            rest /= axis->second.size();
            inputs[axis->first] = v;
            if (!kRunOptions.count(axis->first)) values[axis->first] = valueText(file, axis->first, v);
        }
        // The table's columns follow the sweep's order, not the order the values were picked in.
        Json ordered;
        for (const auto& key : {"scenario", "script", "dt", "warp", "until"}) ordered[key] = inputs[key];
        for (const auto& [name, v] : axes) ordered[name] = inputs[name];

        RunPlan run;
        run.id = runId(i, count);
        run.inputs = ordered;
        const bool templated = !values.empty();
        std::string scenarioArg = scenario.string(), scriptArg = script.string();
        if (templated) {
            run.scenarioText = fillIn(scenarioTemplate, scenario.string(), values, used);
            scenarioArg = "scenario.scn";
            if (!script.empty()) {
                run.scriptText = fillIn(scriptTemplate, script.string(), values, used);
                scriptArg = "run.script";
            }
        } else {
            fillIn(scenarioTemplate, scenario.string(), values, used);  // refuses a placeholder left without a value
            if (!script.empty()) fillIn(scriptTemplate, script.string(), values, used);
        }
        run.runArgs = runArgs(scenarioArg, scriptArg, addon, ordered);
        plan.runs.push_back(std::move(run));
    }
    for (const auto& [name, values] : axes)
        if (!kRunOptions.count(name) && !used.count(name))
            throw BatchError(file + ": '" + name + "' is varied but neither the scenario nor the script holds ${" +
                             name + "}");
    return plan;
}

Plan planList(const std::vector<fs::path>& scenarios, const ListOptions& o) {
    Plan plan;
    // Each scenario is read as its run will read it, so that one that would fail the run (empty,
    // binary, not a scenario at all) is refused before the batch is planned.
    const auto readable = [](const fs::path& file) {
        try {
            (void)readScenario(file);
        } catch (const std::exception& e) {
            throw BatchError(e.what());
        }
    };
    for (std::size_t i = 0; i < scenarios.size(); ++i) {
        const fs::path scenario = fs::absolute(scenarios[i]).lexically_normal();
        readable(scenarios[i]);
        Json inputs;
        inputs["scenario"] = scenarios[i].string();
        inputs["script"] = o.script.empty() ? Json() : Json(o.script);
        inputs["dt"] = o.dt ? Json(*o.dt) : Json();
        inputs["warp"] = o.warp ? Json(*o.warp) : Json();
        inputs["until"] = o.until ? Json(*o.until) : Json();
        RunPlan run;
        run.id = runId(i, scenarios.size());
        run.inputs = inputs;
        const fs::path addon = o.addon.empty() ? fs::path() : fs::absolute(o.addon).lexically_normal();
        run.runArgs =
            runArgs(scenario.string(), o.script.empty() ? "" : fs::absolute(o.script).lexically_normal().string(),
                    addon, inputs);
        plan.runs.push_back(std::move(run));
    }
    return plan;
}

std::size_t defaultRunsPerJob(std::size_t runs) {
    return std::max<std::size_t>(1, (runs + kRunsForOneJobEach - 1) / kRunsForOneJobEach);
}

namespace {

constexpr const char* kEndFormat = "vesselhost-batch-run-end";
/// The file in a run's folder that says how the run ended, written by a job of several runs.
constexpr const char* kEndFile = "end.json";

/// The words after --run-one that name runs `first` to `last` of a job.
std::string runRange(std::size_t first, std::size_t last) {
    return first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
}

/// A batch plan file: its runs, and how many a job holds.
// The check takes nlohmann::json's members for throwing ones in the implicit moves, which do not throw.
struct PlanFile {  // NOLINT(bugprone-exception-escape)
    Json runs;
    std::size_t runsPerJob = 1;
};

/// A plan file, refused unless it is one; a plan of before jobs held several runs holds one each.
PlanFile readPlanFile(const fs::path& planFile) {
    Json plan = readJson(planFile);
    if (!plan.is_object() || plan.value("format", "") != kPlanFormat || !plan.contains("runs") ||
        !plan["runs"].is_array())
        throw BatchError(planFile.string() + ": not a batch plan");
    PlanFile out;
    out.runs = std::move(plan["runs"]);
    if (const auto k = plan.find("runs_per_job"); k != plan.end()) {
        if (!k->is_number_unsigned() || k->get<std::size_t>() < 1)
            throw BatchError(planFile.string() + ": 'runs_per_job' must be a whole number of 1 or more");
        out.runsPerJob = k->get<std::size_t>();
    }
    return out;
}

/// The runs of a plan file, refused unless it is one.
Json readPlanRuns(const fs::path& planFile) { return readPlanFile(planFile).runs; }

/// How a run ended as its end.json says, or nothing when it has none.
std::optional<JobEnd> readRunEnd(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    const Json j = readJson(file);
    const auto exitCode = j.is_object() ? j.find("exit_code") : j.end();
    const auto signal = j.is_object() ? j.find("signal") : j.end();
    if (!j.is_object() || j.value("format", "") != kEndFormat || j.value("version", 0) != kVersion ||
        exitCode == j.end() || !exitCode->is_number_integer() || signal == j.end() || !signal->is_number_integer())
        throw BatchError(file.string() + ": not the end of a run (" + kEndFormat + " of version 1)");
    return JobEnd{exitCode->get<int>(), signal->get<int>()};
}

void writeRunEnd(const fs::path& file, const JobEnd& end) {
    Json j;
    j["format"] = kEndFormat;
    j["version"] = kVersion;
    j["exit_code"] = end.exitValue;
    j["signal"] = end.signal;
    writeFileAtomically(file, j.dump() + "\n");
}

}  // namespace

void writePlan(const Plan& plan, const fs::path& dir, const fs::path& vesselhost) {
    if (plan.runs.empty()) throw BatchError("the batch has no run");
    const std::size_t perJob = plan.runsPerJob.value_or(defaultRunsPerJob(plan.runs.size()));
    if (perJob < 1) throw BatchError("a job holds at least one run");
    const fs::path root = fs::absolute(dir).lexically_normal();
    // Parallel reads a job per line: a line break in either would split a job in two.
    for (const auto& p : {root, vesselhost})
        if (p.string().find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            throw BatchError(p.string() + ": a path with a line break cannot be in a job line");
    // The one thing a job line varies by is its runs' numbers; all a run needs is in the plan.
    const std::string command =
        "exec " + shellWord(vesselhost.string()) + " batch -o " + shellWord(root.string()) + " --run-one ";
    std::string jobs;
    Json runs = Json::array();
    for (std::size_t first = 1; first <= plan.runs.size(); first += perJob)
        jobs += command + runRange(first, std::min(first + perJob - 1, plan.runs.size())) + "\n";
    for (const auto& run : plan.runs) runs.push_back({{"id", run.id}, {"inputs", run.inputs}, {"args", run.runArgs}});
    Json planJson;
    planJson["format"] = kPlanFormat;
    planJson["version"] = kVersion;
    planJson["runs_per_job"] = perJob;
    planJson["runs"] = runs;
    const std::string planText = planJson.dump(2) + "\n";
    const fs::path manifest = root / "jobs";
    std::error_code ec;
    if (fs::exists(manifest, ec)) {
        // The job lines of two batches of as many runs are alike: their plans tell them apart.
        if (readText(manifest) != jobs || !fs::exists(root / "batch.json", ec) ||
            readText(root / "batch.json") != planText) {
            std::optional<PlanFile> before;
            try {
                before = readPlanFile(root / "batch.json");
            } catch (const BatchError&) {
            }
            // The same runs in jobs of another size would meet a job log of other job numbers.
            if (before && before->runs == runs && before->runsPerJob != perJob)
                throw BatchError(manifest.string() + ": this batch is planned here with " +
                                 std::to_string(before->runsPerJob) +
                                 " runs per job; plan into a new folder for another number");
            throw BatchError(manifest.string() + ": this folder holds another batch; plan into a new folder");
        }
        return;  // planned before: the runs' folders and the plan are these already
    }
    for (const auto& run : plan.runs) {
        const fs::path folder = root / "runs" / run.id;
        fs::create_directories(folder, ec);
        if (ec) throw BatchError(folder.string() + ": cannot create it (" + ec.message() + ")");
        if (run.scenarioText) writeFileAtomically(folder / "scenario.scn", *run.scenarioText);
        if (run.scriptText) writeFileAtomically(folder / "run.script", *run.scriptText);
    }
    writeFileAtomically(root / "batch.json", planText);
    // Last, so that a manifest is only ever there with everything its jobs need.
    writeFileAtomically(manifest, jobs);
}

namespace {

/// The first and last run a word of a job line names, or nothing when it names none.
std::optional<std::pair<std::size_t, std::size_t>> runWordRange(const std::string& word) {
    const auto dash = word.find('-');
    // The digits alone: parseInteger takes a leading '+', which no job line writes.
    if (word.find_first_not_of("0123456789-") != std::string::npos || std::count(word.begin(), word.end(), '-') > 1)
        return std::nullopt;
    std::size_t first = 0, last = 0;
    const std::string_view w(word);
    const bool parsed = dash == std::string::npos
                            ? parseInteger(w, first) && ((last = first), true)
                            : parseInteger(w.substr(0, dash), first) && parseInteger(w.substr(dash + 1), last);
    if (!parsed || first < 1 || first > last) return std::nullopt;
    return std::pair{first, last};
}

}  // namespace

bool isRunWord(const std::string& word) { return runWordRange(word).has_value(); }

std::vector<std::size_t> parseRunNumbers(const std::vector<std::string>& words, std::size_t runs) {
    std::vector<std::size_t> out;
    for (const auto& word : words) {
        const auto range = runWordRange(word);
        if (!range) throw BatchError(quotedWord(word) + ": not a run number N, nor a range N-M of them");
        if (range->second > runs)
            throw BatchError("no run " + std::to_string(range->second) + " (the plan has " + std::to_string(runs) +
                             ")");
        // Never more numbers than the plan has runs, however the words repeat them.
        if (range->second - range->first >= runs - out.size())
            throw BatchError(quotedWord(word) + ": more runs than the plan has");
        for (std::size_t n = range->first; n <= range->second; ++n) out.push_back(n);
    }
    return out;
}

namespace {

/// The folder name of run `number` of a plan, checked with its arguments.
std::string checkedRunId(const Json& run, const fs::path& planFile, std::size_t number) {
    const auto id = run.find("id");
    const auto args = run.find("args");
    // The id names a folder under runs/: digits only, so that it cannot lead anywhere else.
    if (id == run.end() || !id->is_string() || id->get<std::string>().empty() ||
        id->get<std::string>().find_first_not_of("0123456789") != std::string::npos || args == run.end() ||
        !args->is_array() || std::any_of(args->begin(), args->end(), [](const Json& a) {
            return !a.is_string() || a.get<std::string>().find('\0') != std::string::npos;
        }))
        throw BatchError(planFile.string() + ": run " + std::to_string(number) + " has no id and arguments");
    return id->get<std::string>();
}

/// `vesselhost run` and a run's arguments, as an argv owns them.
std::vector<std::string> runWords(const Json& run) {
    std::vector<std::string> words{"vesselhost", "run"};
    for (const auto& a : run["args"]) words.push_back(a.get<std::string>());
    return words;
}

std::vector<char*> argvOf(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return argv;
}

/// One of a run's outputs in its folder, opened for writing; never through a symbolic link in its
/// place, as no output of a run is written.
int openOutput(int folder, const fs::path& folderPath, const char* name) {
    const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) throw BatchError((folderPath / name).string() + ": cannot write it (" + std::strerror(errno) + ")");
    return fd;
}

/// Runs the one run in its folder in place of this process.
[[noreturn]] void execRun(const fs::path& folder, const Json& run, const fs::path& vesselhost) {
    if (::chdir(folder.c_str()) != 0)
        throw BatchError(folder.string() + ": cannot enter it (" + std::strerror(errno) + ")");
    std::vector<std::string> words = runWords(run);
    std::vector<char*> argv = argvOf(words);
    for (const auto& [name, fd] : {std::pair<const char*, int>{"run.out", 1}, {"run.err", 2}}) {
        const int out = openOutput(AT_FDCWD, folder, name);
        if (::dup2(out, fd) < 0)
            throw BatchError((folder / name).string() + ": cannot write it (" + std::strerror(errno) + ")");
        ::close(out);
    }
    ::execv(vesselhost.c_str(), argv.data());
    throw BatchError(vesselhost.string() + ": cannot start it (" + std::strerror(errno) + ")");
}

/// The signals that stop a job of several runs, and what its handler has seen of them.
constexpr int kJobStops[] = {SIGINT, SIGTERM, SIGHUP};
volatile std::sig_atomic_t gJobStop = 0;
volatile std::sig_atomic_t gRunInFlight = 0;  // the process id of the run flying, or 0

/// Stops the run in flight with the job, as parallel stops a job: by SIGTERM.
void onJobStop(int signal) {
    if (!gJobStop) gJobStop = signal;
    if (gRunInFlight > 0) ::kill(static_cast<pid_t>(gRunInFlight), SIGTERM);
}

/// Flies one run of a job in its folder and waits for its end; the stop signals, blocked in this
/// process but for the wait, are the run's own defaults and unblocked in it.
JobEnd flyRun(const fs::path& folder, const Json& run, const fs::path& vesselhost, const sigset_t& unblocked,
              const sigset_t& stops) {
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) throw BatchError(folder.string() + ": cannot enter it (" + std::strerror(errno) + ")");
    int out = -1, err = -1;
    try {
        out = openOutput(dirFd, folder, "run.out");
        err = openOutput(dirFd, folder, "run.err");
    } catch (const BatchError&) {
        if (out >= 0) ::close(out);
        ::close(dirFd);
        throw;
    }
    ::close(dirFd);
    std::vector<std::string> words = runWords(run);
    std::vector<char*> argv = argvOf(words);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setsigmask(&attributes, &unblocked);
    posix_spawnattr_setsigdefault(&attributes, &stops);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, vesselhost.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out);
    ::close(err);
    if (spawned) throw BatchError(vesselhost.string() + ": cannot start it (" + std::strerror(spawned) + ")");
    gRunInFlight = pid;
    pthread_sigmask(SIG_SETMASK, &unblocked, nullptr);  // a stop from here on reaches the run
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    gRunInFlight = 0;
    if (ended != pid) throw BatchError(std::string("lost the run of ") + folder.string() + ": " + std::strerror(errno));
    return WIFSIGNALED(status) ? JobEnd{128 + WTERMSIG(status), WTERMSIG(status)} : JobEnd{WEXITSTATUS(status), 0};
}

}  // namespace

int runJob(const fs::path& dir, const std::vector<std::string>& words, const fs::path& vesselhost) {
    const fs::path root = fs::absolute(dir).lexically_normal();
    const fs::path planFile = root / "batch.json";
    const Json runs = readPlanRuns(planFile);
    std::vector<std::size_t> numbers;
    try {
        numbers = parseRunNumbers(words, runs.size());
    } catch (const BatchError& e) {
        throw BatchError(planFile.string() + ": " + e.what());
    }
    if (numbers.empty()) throw BatchError("a job names at least one run");
    std::vector<fs::path> folders;
    for (const std::size_t number : numbers)
        folders.push_back(root / "runs" / checkedRunId(runs[number - 1], planFile, number));
    std::vector<std::optional<JobEnd>> before;
    for (const auto& folder : folders) before.push_back(readRunEnd(folder / kEndFile));
    if (numbers.size() == 1 && !before[0]) execRun(folders[0], runs[numbers[0] - 1], vesselhost);

    sigset_t stops, unblocked;
    sigemptyset(&stops);
    for (const int s : kJobStops) sigaddset(&stops, s);
    pthread_sigmask(SIG_BLOCK, &stops, &unblocked);
    for (const int s : kJobStops) sigdelset(&unblocked, s);
    gJobStop = 0;
    struct sigaction stop = {};
    stop.sa_handler = onJobStop;
    sigemptyset(&stop.sa_mask);
    for (const int s : kJobStops) sigaction(s, &stop, nullptr);

    int status = 0;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        JobEnd end;
        if (before[i]) {
            end = *before[i];  // ended in an earlier try of the job: its end stays
        } else {
            // A stop that came between two runs is seen here, before the next one starts.
            pthread_sigmask(SIG_SETMASK, &unblocked, nullptr);
            pthread_sigmask(SIG_BLOCK, &stops, nullptr);
            if (gJobStop) break;
            try {
                end = flyRun(folders[i], runs[numbers[i] - 1], vesselhost, unblocked, stops);
            } catch (const BatchError& e) {
                // This run cannot fly; the others of the job still do.
                std::cerr << "vesselhost: run " << numbers[i] << ": " << e.what() << "\n";
                end = JobEnd{127, 0};  // as a shell reports a program it cannot start
            }
            // Stopped with the job, the run has not ended: a resumed batch flies it again.
            if (gJobStop) break;
            writeRunEnd(folders[i] / kEndFile, end);
        }
        if (end.exitValue != 0 || end.signal != 0) status = 1;
    }
    if (gJobStop) {
        const int signal = gJobStop;
        ::signal(signal, SIG_DFL);
        pthread_sigmask(SIG_SETMASK, &unblocked, nullptr);
        ::raise(signal);
        return 128 + signal;
    }
    for (const int s : kJobStops) ::signal(s, SIG_DFL);
    pthread_sigmask(SIG_SETMASK, &unblocked, nullptr);
    return status;
}

BatchLock::BatchLock(const fs::path& dir) {
    const fs::path root = fs::absolute(dir).lexically_normal();
    // Not closed on exec: parallel and its jobs hold it too, so that a batch whose vesselhost was
    // killed outright is still running as far as a second run can tell.
    fd_ = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);  // NOLINT(android-cloexec-open)
    if (fd_ < 0) throw BatchError(root.string() + ": cannot open the batch folder (" + std::strerror(errno) + ")");
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd_);
        throw BatchError(root.string() + (err == EWOULDBLOCK ? ": this batch is running already (its folder is locked)"
                                                             : ": cannot lock the batch folder (" +
                                                                   std::string(std::strerror(err)) + ")"));
    }
}

BatchLock::~BatchLock() { ::close(fd_); }

Interrupted::Interrupted(int signal)
    : std::runtime_error(std::string("interrupted by ") + (signal == SIGINT    ? "SIGINT"
                                                           : signal == SIGTERM ? "SIGTERM"
                                                                               : "SIGHUP")),
      signal_(signal) {}

namespace {

/// The signals that stop a batch, and what the handler has seen of them.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile std::sig_atomic_t gStopSignal = 0;
volatile std::sig_atomic_t gParallel = 0;  // its process id while it runs

/// Passes a stop on to parallel as SIGTERM, the one signal on which it stops its jobs at once
/// (on SIGHUP it would wait for them), and leaves its job log without the jobs it stopped.
void onStop(int signal) {
    if (!gStopSignal) gStopSignal = signal;
    if (gParallel > 0) ::kill(static_cast<pid_t>(gParallel), SIGTERM);
}

}  // namespace

std::string progressLine(std::size_t done, std::size_t failed, std::size_t total, std::optional<double> left) {
    std::string line = "batch: " + std::to_string(done) + "/" + std::to_string(total) + " runs done, " +
                       std::to_string(failed) + " failed, ETA ";
    if (!left) return line + "-";
    const auto s = static_cast<long long>(std::ceil(std::max(0.0, *left)));
    if (s < 60) return line + std::to_string(s) + " s";
    return line + std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
}

bool isPlainForRemote(const std::string& text) {
    return !text.empty() && text[0] != '-' && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || (c != '\0' && std::strchr("_./+-", c));
    });
}

void stageRemote(const fs::path& dir) {
    const fs::path root = fs::absolute(dir).lexically_normal();
    const fs::path planFile = root / "batch.json";
    const PlanFile planned = readPlanFile(planFile);
    const Json& runs = planned.runs;
    const fs::path stage = root / "remote";
    std::error_code ec;
    fs::remove_all(stage, ec);  // staged anew each time: an input may have changed since
    fs::create_directories(stage / "inputs", ec);
    if (ec) throw BatchError(stage.string() + ": cannot create it (" + ec.message() + ")");
    // Each copy is named by a number of ours, so that no name of the user's reaches a machine.
    std::map<std::string, std::string> copies;  // the path a run names -> its copy under inputs/
    Json staged = Json::array();
    std::string jobs;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        Json run = runs[i];
        const std::string id = checkedRunId(run, planFile, i + 1);
        for (auto& arg : run["args"]) {
            const std::string path = arg.get<std::string>();
            if (path.empty() || path[0] != '/') continue;  // in the run's folder, which travels with it
            auto [copy, added] = copies.try_emplace(path);
            if (added) {
                const std::string extension = fs::path(path).extension().string();
                copy->second = std::to_string(copies.size()) + (isPlainForRemote(extension) ? extension : "");
                fs::copy(path, stage / "inputs" / copy->second, fs::copy_options::recursive, ec);
                if (ec) throw BatchError(path + ": cannot copy it for the remote machines (" + ec.message() + ")");
            }
            // From the run's folder, runs/ID/, in the job's folder on the machine.
            arg = "../../inputs/" + copy->second;
        }
        staged.push_back(std::move(run));
        // What a job takes of its runs' folders: the inputs planned there and how a run of an
        // earlier try ended, not the outputs, which only ever come back.
        const std::size_t job = i / planned.runsPerJob + 1;
        const fs::path to = stage / "job" / std::to_string(job) / "runs" / id;
        fs::create_directories(to, ec);
        if (ec) throw BatchError(to.string() + ": cannot create it (" + ec.message() + ")");
        for (const char* name : {"scenario.scn", "run.script", kEndFile}) {
            const fs::path from = root / "runs" / id / name;
            if (!fs::is_regular_file(from, ec)) continue;
            fs::copy_file(from, to / name, ec);
            if (ec) throw BatchError(from.string() + ": cannot copy it for the remote machines (" + ec.message() + ")");
        }
        const std::size_t last = std::min(job * planned.runsPerJob, runs.size());
        if (i + 1 == last)
            jobs += std::to_string(job) + "\t" + runRange((job - 1) * planned.runsPerJob + 1, last) + "\n";
    }
    Json plan;
    plan["format"] = kPlanFormat;
    plan["version"] = kVersion;
    plan["runs_per_job"] = planned.runsPerJob;
    plan["runs"] = staged;
    writeFileAtomically(stage / "batch.json", plan.dump(2) + "\n");
    writeFileAtomically(stage / "jobs", jobs);
}

std::vector<std::string> remoteParallelArgs(const fs::path& dir, const ParallelOptions& o) {
    const fs::path root = fs::absolute(dir).lexically_normal();
    std::vector<std::string> a{"parallel", "--will-cite", "--joblog", (root / "joblog").string(),
                               o.retryFailed ? "--resume-failed" : "--resume"};
    if (o.jobs) a.insert(a.end(), {"-j", std::to_string(*o.jobs)});
    // A folder of its own for each job on the machine ("..."), removed with what it holds when
    // the job's runs are back; "/./" starts the part of a path that the machine sees.
    a.insert(a.end(), {"--sshloginfile", fs::absolute(o.sshloginfile).string(), "--workdir", "...", "--colsep", "\t",
                       "--transferfile", "remote/./batch.json"});
    if (!fs::is_empty(root / "remote" / "inputs")) a.insert(a.end(), {"--transferfile", "remote/./inputs"});
    // The job's runs' folders go as one, and come back as one into runs/, beside the others.
    a.insert(a.end(), {"--transferfile", "remote/job/{1}/./runs", "--return", "runs", "--cleanup", o.remoteVesselhost,
                       "batch", "-o", ".", "--run-one", "{2}"});
    return a;
}

namespace {

/// What `args` (argv[0] found on the PATH) prints on its standard output and error together,
/// and its exit status; throws BatchError when it cannot start.
std::pair<std::string, int> captureOutput(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw BatchError(std::string("cannot start ") + args[0] + ": " + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = 0;
    const int err = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string out;
    if (!err) {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    if (err) throw BatchError(std::string("cannot start ") + args[0] + ": " + std::strerror(err));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

/// Refuses, in one line, a machine of the login file whose vesselhost is not `o.version`.
void checkRemoteVersions(const ParallelOptions& o) {
    auto [out, status] = captureOutput({"parallel", "--will-cite", "--nonall", "--tag", "--sshloginfile",
                                        o.sshloginfile, o.remoteVesselhost, "--version"});
    std::replace(out.begin(), out.end(), '\r', '\n');  // ssh may end its own lines with one alone
    std::istringstream lines(out);
    std::string line;
    bool any = false;
    while (std::getline(lines, line)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos || status != 0)
            throw BatchError(o.sshloginfile + ": cannot run " + o.remoteVesselhost + " --version on every machine: " +
                             (tab == std::string::npos ? line : line.substr(0, tab) + ": " + line.substr(tab + 1)));
        if (line.substr(tab + 1) != o.version)
            throw BatchError(line.substr(0, tab) + ": " + o.remoteVesselhost + " there is '" + line.substr(tab + 1) +
                             "', not '" + o.version + "' as planned");
        any = true;
    }
    if (!any || status != 0)
        throw BatchError(o.sshloginfile + ": cannot run " + o.remoteVesselhost + " --version on every machine");
}

/// How often a progress line is redrawn [s].
constexpr double kProgressEvery = 0.5;

/// The runs of a batch as their ends are looked up: their folders and how many a job holds.
class RunEndsOf {
public:
    explicit RunEndsOf(const fs::path& root) : root_(root) {
        const fs::path planFile = root / "batch.json";
        const PlanFile plan = readPlanFile(planFile);
        for (const auto& run : plan.runs) {
            const Json id = run.is_object() ? run.value("id", Json()) : Json();
            // Digits only, so that it names a folder under runs/ and nowhere else; a run of another
            // id has no end of its own.
            const std::string name = id.is_string() ? id.get<std::string>() : std::string();
            ids_.push_back(!name.empty() && name.find_first_not_of("0123456789") == std::string::npos ? name : "");
        }
        perJob_ = plan.runsPerJob;
        recorded_.resize(ids_.size());
    }
    std::size_t size() const { return ids_.size(); }
    /// Each run's end: its end.json, else its job's in the job log. An end.json once seen is kept,
    /// as nothing takes one away while the batch runs; a plan of a run per job has none to see.
    std::vector<std::optional<JobEnd>> operator()(bool lookForRecords = true) {
        const auto log = readJobLog(root_ / "joblog");
        std::vector<std::optional<JobEnd>> out(ids_.size());
        for (std::size_t i = 0; i < ids_.size(); ++i) {
            if (!recorded_[i] && lookForRecords && !ids_[i].empty())
                recorded_[i] = readRunEnd(root_ / "runs" / ids_[i] / kEndFile);
            if (recorded_[i]) {
                out[i] = recorded_[i];
            } else if (const auto job = log.find(i / perJob_ + 1); job != log.end()) {
                out[i] = job->second;
            }
        }
        return out;
    }
    std::size_t runsPerJob() const { return perJob_; }
    /// Forgets the end of every run that did not exit with 0, taking its end.json away, so that its
    /// job, run again, flies it again.
    void forgetFailed() {
        for (std::size_t i = 0; i < ids_.size(); ++i) {
            if (ids_[i].empty()) continue;
            const fs::path file = root_ / "runs" / ids_[i] / kEndFile;
            const auto end = readRunEnd(file);
            if (end && (end->exitValue != 0 || end->signal != 0)) {
                std::error_code ec;
                if (!fs::remove(file, ec) && ec)
                    throw BatchError(file.string() + ": cannot remove it (" + ec.message() + ")");
            }
            recorded_[i].reset();
        }
    }

private:
    fs::path root_;
    std::vector<std::string> ids_;
    std::size_t perJob_ = 1;
    std::vector<std::optional<JobEnd>> recorded_;
};

/// Redraws the progress line of a batch from its job log and its runs' ends.
class ProgressShown {
public:
    explicit ProgressShown(RunEndsOf& ends)
        : ends_(ends), start_(std::chrono::steady_clock::now()), before_(count().first) {}
    ~ProgressShown() {
        if (shown_) std::fputs("\n", stderr);
    }
    ProgressShown(const ProgressShown&) = delete;
    ProgressShown& operator=(const ProgressShown&) = delete;
    void operator()() {
        const auto [done, failed] = count();
        const std::size_t total = ends_.size();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        std::optional<double> left;
        // The pace of the runs this --run has seen end; those of an earlier one say nothing of it.
        if (done > before_ && done <= total)
            left = elapsed / static_cast<double>(done - before_) * static_cast<double>(total - done);
        std::fprintf(stderr, "\r%s\033[K", progressLine(done, failed, total, left).c_str());
        std::fflush(stderr);
        shown_ = true;
    }

private:
    std::pair<std::size_t, std::size_t> count() {
        std::size_t done = 0, failed = 0;
        for (const auto& end : ends_(ends_.runsPerJob() > 1)) {
            if (!end) continue;
            ++done;
            if (end->exitValue != 0 || end->signal != 0) ++failed;
        }
        return {done, failed};
    }

    RunEndsOf& ends_;
    std::chrono::steady_clock::time_point start_;
    std::size_t before_;  //!< runs that had ended when this --run began
    bool shown_ = false;
};

/// After a stop has ended parallel: what of its jobs outlived it is this process's now (it reaps
/// for its descendants). parallel kills a job that has not stopped within its grace, and a job
/// killed before it could stop its run leaves the run behind, holding the batch's lock and its
/// outputs; each such process is killed and waited for, so that nothing of the batch runs on
/// once it has exited.
void endWhatOutlivedParallel() {
#if defined(__linux__)
    for (;;) {
        std::vector<pid_t> left;
        std::ifstream children("/proc/thread-self/children");
        for (pid_t pid = 0; children >> pid;) left.push_back(pid);
        if (left.empty()) break;
        for (const pid_t pid : left) ::kill(pid, SIGKILL);
        for (const pid_t pid : left)
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
    }
#endif
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

/// Runs GNU parallel with `args`, its input from `input`, in `folder`, until it ends or a stop
/// signal ends it and its jobs; returns its exit status. `tick`, when given, is called while it runs.
int superviseParallel(std::vector<std::string> args, const fs::path& input, const fs::path& folder,
                      const std::function<void()>& tick = {}) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Blocked until parallel's id is known, so that a signal before it cannot miss it.
    sigset_t stops, before;
    sigemptyset(&stops);
    for (const int s : kStopSignals) sigaddset(&stops, s);
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    gStopSignal = 0;
    struct sigaction stop = {}, kept[std::size(kStopSignals)] = {};
    stop.sa_handler = onStop;
    sigemptyset(&stop.sa_mask);
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &stop, &kept[i]);
    const auto restore = [&] {
        gParallel = 0;
        for (std::size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &kept[i], nullptr);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    };

#if defined(__linux__)
    // The jobs' processes that outlive parallel come to this process, which can end them.
    (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // Its own process group: a Ctrl+C at the terminal reaches vesselhost alone, which stops
    // parallel once and in the way that stops its jobs.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &before);
    posix_spawnattr_setsigdefault(&attributes, &stops);
    pid_t pid = 0;
    const int err = posix_spawnp(&pid, "parallel", &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (err) {
        restore();
        if (err == ENOENT) throw BatchError("GNU parallel is not installed (Debian: apt-get install parallel)");
        throw BatchError(std::string("cannot start GNU parallel: ") + std::strerror(err));
    }
    gParallel = pid;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(pid, &status, tick ? WNOHANG : 0);
        if (ended == pid) break;
        if (ended < 0 && errno != EINTR) {
            const int lost = errno;
            restore();
            throw BatchError(std::string("lost GNU parallel: ") + std::strerror(lost));
        }
        if (ended == 0) {
            tick();
            const timespec pause{0, static_cast<long>(kProgressEvery * 1e9)};
            ::nanosleep(&pause, nullptr);  // cut short by a stop signal, which the loop then sees
        }
    }
    if (gStopSignal) endWhatOutlivedParallel();
    if (tick) tick();  // the last runs may have ended since the line was drawn
    restore();
    if (gStopSignal) throw Interrupted(gStopSignal);
    if (WIFSIGNALED(status)) throw BatchError("GNU parallel was killed by signal " + std::to_string(WTERMSIG(status)));
    return WEXITSTATUS(status);
}

}  // namespace

int runJobs(const fs::path& dir, const ParallelOptions& o) {
    const fs::path root = fs::absolute(dir).lexically_normal();
    const fs::path manifest = root / "jobs";
    if (!fs::exists(manifest)) throw BatchError(manifest.string() + ": no batch planned here");
    if (!o.remoteVesselhost.empty()) {
        // The remote shell sees the program's path, and rsync the batch folder's: plain ones only.
        if (o.sshloginfile.empty()) throw BatchError("machines without this disk are named by a login file");
        for (const auto& path : {o.remoteVesselhost, root.string()})
            if (!isPlainForRemote(path))
                throw BatchError(path + ": for remote machines a path holds only letters, digits and '_./+-'");
    }
    const BatchLock lock(root);
    RunEndsOf ends(root);
    // Parallel runs the failed jobs again; within them, only the runs that failed fly again.
    if (o.retryFailed) ends.forgetFailed();
    std::optional<ProgressShown> progress;
    std::function<void()> tick;
    if (o.progress) {
        progress.emplace(ends);
        tick = [&progress] { (*progress)(); };
    }
    if (o.remoteVesselhost.empty()) {
        std::vector<std::string> args{"parallel", "--will-cite", "--joblog", (root / "joblog").string(),
                                      o.retryFailed ? "--resume-failed" : "--resume"};
        if (o.jobs) args.insert(args.end(), {"-j", std::to_string(*o.jobs)});
        if (!o.sshloginfile.empty()) args.insert(args.end(), {"--sshloginfile", o.sshloginfile});
        return superviseParallel(args, manifest, {}, tick);
    }
    checkRemoteVersions(o);
    stageRemote(root);
    return superviseParallel(remoteParallelArgs(root, o), root / "remote" / "jobs", root, tick);
}

std::map<std::size_t, JobEnd> readJobLog(const fs::path& file) {
    std::map<std::size_t, JobEnd> out;
    std::ifstream in(file);
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (number == 1 || line.empty()) continue;  // the header
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (int i = 0; i < 8; ++i) {
            const auto tab = line.find('\t', start);
            if (tab == std::string::npos) break;
            fields.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        std::size_t seq = 0;
        JobEnd end;
        // A line cut short by an interrupted parallel is a job it did not see end.
        if (fields.size() < 8 || !parseInteger(fields[0], seq) || !parseInteger(fields[6], end.exitValue) ||
            !parseInteger(fields[7], end.signal))
            continue;
        out[seq] = end;
    }
    return out;
}

std::vector<std::optional<JobEnd>> runEnds(const fs::path& dir) {
    RunEndsOf ends(fs::absolute(dir).lexically_normal());
    return ends();
}

namespace {

/// A run's summary, checked to be one.
Json readSummary(const fs::path& file) {
    const Json s = readJson(file);
    if (!s.is_object() || s.value("format", "") != kRunFormat || s.value("version", 0) != kVersion)
        throw BatchError(file.string() + ": not a vesselhost-run summary of version 1");
    const auto vessels = s.find("vessels");
    if (vessels != s.end() && (!vessels->is_array() || std::any_of(vessels->begin(), vessels->end(), [](const Json& v) {
            return !v.is_object() || !v.contains("name") || !v["name"].is_string();
        })))
        throw BatchError(file.string() + ": 'vessels' must be a list of vessels, each with its name");
    return s;
}

/// The final state columns of one vessel, named as in the traces.
void addVessel(Json& row, const Json& v, const std::string& prefix) {
    auto put = [&](const std::string& name, const Json& value) {
        if (row.contains(prefix + name))
            throw BatchError("column '" + prefix + name +
                             "' is both an input of the batch and a vessel's state: rename the swept value");
        row[prefix + name] = value;
    };
    const Json none = Json::array();
    const auto& pos = v.value("position", none);
    const auto& vel = v.value("velocity", none);
    const auto& att = v.value("attitude", none);
    const auto& w = v.value("angular_velocity", none);
    const char* axes[] = {"x", "y", "z"};
    for (std::size_t i = 0; i < 3; ++i) put(std::string(axes[i]) + "[m]", i < pos.size() ? pos[i] : Json());
    for (std::size_t i = 0; i < 3; ++i) put("v" + std::string(axes[i]) + "[m/s]", i < vel.size() ? vel[i] : Json());
    const char* q[] = {"qw", "qx", "qy", "qz"};
    for (std::size_t i = 0; i < 4; ++i) put(q[i], i < att.size() ? att[i] : Json());
    for (std::size_t i = 0; i < 3; ++i) put("w" + std::string(axes[i]) + "[rad/s]", i < w.size() ? w[i] : Json());
    const auto& props = v.value("propellant", none);
    for (std::size_t i = 0; i < props.size(); ++i)
        put(std::string("P").append(std::to_string(i + 1)).append("[kg]"), props[i]);
    const Json animations = v.value("animations", Json::object());
    for (const auto& [name, state] : animations.items()) put(name, state);
}

/// Why a run's summary is not of the run the plan made, or nothing: the scenario, script and
/// options it was run with must be those of the run's arguments.
std::string otherInputs(const Json& run, const Json& summary) {
    const Json none;
    const Json& ran = summary.contains("inputs") ? summary["inputs"] : none;
    const auto differs = [&](const char* key, const Json& planned) -> std::string {
        const Json got = ran.is_object() ? ran.value(key, Json()) : Json();
        if (got == planned) return {};
        return std::string("its summary is of another run: '") + key + "' is " + got.dump() + ", not " + planned.dump();
    };
    const Json inputs = run.value("inputs", Json::object());
    for (const char* o : {"dt", "warp", "until"})
        if (inputs.contains(o) && !inputs[o].is_null())
            if (auto why = differs(o, inputs[o]); !why.empty()) return why;
    const Json args = run.value("args", Json::array());
    if (!args.is_array() || args.empty() || !args[0].is_string()) return {};  // a plan of before it kept them
    if (auto why = differs("scenario", args[0]); !why.empty()) return why;
    Json script;
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--script") script = args[i + 1];
    return differs("script", script);
}

/// A run's row: its inputs, how it ended, its final state; counts the outcome in `t`.
Json rowOf(const Json& run, const Json* staged, const Json& summary, const JobEnd* logged, bool several, Table& t) {
    // A summary of other inputs says nothing of this run: its state is not this run's either.
    std::string foreign = summary.is_null() ? std::string() : otherInputs(run, summary);
    // Run on a machine without this disk, it named the copies of its inputs sent there.
    if (!foreign.empty() && staged && otherInputs(*staged, summary).empty()) foreign.clear();
    const Json s = foreign.empty() ? summary : Json();
    Json row;
    row["run"] = run.value("id", "");
    Json inputs = run.value("inputs", Json::object());
    for (auto& [key, value] : inputs.items())  // the run's own default where the batch left one open
        if (value.is_null() && !s.is_null() && s.contains("inputs") && s["inputs"].contains(key))
            value = s["inputs"][key];
    for (const auto& [key, value] : inputs.items()) row[key] = value;

    Json status, exitCode, signal = 0, error;
    if (logged && logged->signal) {
        status = "killed";
        signal = logged->signal;
        exitCode = 128 + logged->signal;  // as a shell reports it
        error = "killed by signal " + std::to_string(logged->signal);
        ++t.killed;
    } else if (logged || !summary.is_null()) {
        // The job log has the last word: a summary may be left from an earlier try.
        exitCode = logged ? Json(logged->exitValue) : summary.value("exit_code", Json());
        // A run that wrote no summary of its own has no result, whatever its exit code says.
        error = !foreign.empty() ? Json(foreign)
                : s.is_null()    ? Json("no summary written (see run.err)")
                                 : s.value("error", Json());
        const bool ok = exitCode == 0 && !s.is_null();
        status = ok ? "ok" : "failed";
        ++(ok ? t.ok : t.failed);
    } else {
        status = "not run";
        signal = Json();
        ++t.notRun;
    }
    row["status"] = status;
    row["exit_code"] = exitCode;
    row["signal"] = signal;
    row["error"] = error;
    const bool summarised = !s.is_null();
    row["steps"] = summarised ? s.value("steps", Json()) : Json();
    row["end_time"] = summarised ? s.value("end_time", Json()) : Json();
    row["warnings"] = summarised ? Json(s.value("warnings", Json::array()).size()) : Json();
    row["misuse"] = summarised ? Json(s.value("misuse", Json::array()).size()) : Json();
    const Json vessels = summarised ? s.value("vessels", Json::array()) : Json::array();
    for (const auto& v : vessels) addVessel(row, v, several ? v.value("name", "") + "." : "");
    if (!foreign.empty()) {  // left out, but a summary that is none is refused all the same
        Json scratch = row;
        for (const auto& v : summary.value("vessels", Json::array()))
            addVessel(scratch, v, several ? v.value("name", "") + "." : "");
    }
    return row;
}

}  // namespace

Table mergeBatch(const fs::path& dir) {
    const fs::path root = fs::absolute(dir).lexically_normal();
    const Json plan = readJson(root / "batch.json");
    if (!plan.is_object() || plan.value("format", "") != kPlanFormat || !plan.contains("runs"))
        throw BatchError((root / "batch.json").string() + ": not a batch plan");
    const auto ends = RunEndsOf(root)();
    const fs::path stagedPlan = root / "remote" / "batch.json";
    const Json staged = fs::exists(stagedPlan) ? readPlanRuns(stagedPlan) : Json::array();

    std::vector<std::pair<Json, Json>> runs;  // the plan's entry and the run's summary, or null
    std::set<std::string> vesselNames;
    for (const auto& run : plan["runs"]) {
        const fs::path summary = root / "runs" / run.value("id", "") / "summary.json";
        Json s = fs::exists(summary) ? readSummary(summary) : Json();
        const Json vessels = s.is_null() ? Json::array() : s.value("vessels", Json::array());
        for (const auto& v : vessels) vesselNames.insert(v.value("name", ""));
        runs.emplace_back(run, std::move(s));
    }
    const bool several = vesselNames.size() > 1;

    Table t;
    std::vector<std::string> order;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto& [run, s] = runs[i];
        Json row;
        try {
            row = rowOf(run, i < staged.size() ? &staged[i] : nullptr, s, ends[i] ? &*ends[i] : nullptr, several, t);
        } catch (const Json::exception& e) {
            throw BatchError((root / "runs" / run.value("id", "") / "summary.json").string() + ": " + e.what());
        }
        for (const auto& [key, value] : row.items()) {
            (void)value;
            if (seen.insert(key).second) order.push_back(key);
        }
        t.rows.push_back(std::move(row));
    }
    t.columns = order;
    for (auto& row : t.rows) {  // every row holds every column, in the table's order
        Json full;
        for (const auto& c : order) full[c] = row.contains(c) ? row[c] : Json();
        row = std::move(full);
    }
    return t;
}

namespace {

std::string csvCell(const Json& v) {
    if (v.is_null()) return "";
    if (v.is_number_float()) return formatNumber(v.get<double>());
    if (v.is_number() || v.is_boolean()) return v.dump();
    const std::string s = v.is_string() ? v.get<std::string>() : v.dump();
    if (s.find_first_of(",\"\r\n") == std::string::npos && (s.empty() || (s.front() != ' ' && s.back() != ' ')))
        return s;
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

}  // namespace

std::string tableCsv(const Table& t) {
    std::string out;
    for (std::size_t i = 0; i < t.columns.size(); ++i) out.append(i ? "," : "").append(csvCell(t.columns[i]));
    out += "\n";
    for (const auto& row : t.rows) {
        for (std::size_t i = 0; i < t.columns.size(); ++i) out.append(i ? "," : "").append(csvCell(row[t.columns[i]]));
        out += "\n";
    }
    return out;
}

std::string tableJson(const Table& t) {
    Json j;
    j["format"] = kTableFormat;
    j["version"] = kVersion;
    j["columns"] = t.columns;
    j["runs"] = t.rows;
    return j.dump(2) + "\n";
}

std::string summaryJson(const Table& t, const fs::path& dir) {
    const fs::path root = fs::absolute(dir).lexically_normal();
    Json j;
    j["format"] = "vesselhost-batch-summary";
    j["version"] = kVersion;
    j["folder"] = root.string();
    j["runs"] = t.rows.size();
    j["ok"] = t.ok;
    j["failed"] = t.failed;
    j["killed"] = t.killed;
    j["not_run"] = t.notRun;
    j["results_csv"] = (root / "results.csv").string();
    j["results_json"] = (root / "results.json").string();
    return j.dump(2) + "\n";
}

Table writeResults(const fs::path& dir) {
    Table t = mergeBatch(dir);
    writeFileAtomically(dir / "results.csv", tableCsv(t));
    writeFileAtomically(dir / "results.json", tableJson(t));
    return t;
}

}  // namespace vh::batch
