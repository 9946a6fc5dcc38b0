// `vesselhost run SCENARIO`: fly a scenario in fixed steps with a script, and write what it did.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>

#include "binary/exports.h"
#include "calls/calls.h"
#include "cli/class_checks.h"
#include "cli/commands.h"
#include "formats/numbers.h"
#include "io/output_set.h"
#if VESSELHOST_PICTURES
#include "cli/pictures.h"
#include "gltf/gltf.h"
#endif
#include "cli/recorder.h"
#include "cli/run_report.h"
#include "formats/scenario.h"
#include "formats/script.h"
#include "run/runner.h"
#include "run/trace_columns.h"
#include "trace/trace.h"

namespace vh::cli {
namespace {

/// Most frames one run may keep for --frames; more would hold too much memory.
constexpr std::size_t kMaxFrames = 500;
/// [s] how long a run goes on after the last scripted event when no --until is given.
constexpr double kRunOn = 10.0;
/// Most steps --max-steps and --frame-every take: a count of 32 bits, and some 190 days of flight
/// at the default step.
constexpr std::uint64_t kMostSteps = 1'000'000'000;
/// Warnings printed one a line; a million unknown lines would bury the rest of the output.
constexpr std::size_t kShownWarnings = 100;
/// Most vessels --max-vessels takes: ten times the default.
constexpr std::uint64_t kMostVessels = 1'000'000;

/// The inputs of a run, read and checked before any module is loaded.
struct Inputs {
    Scenario scenario;
    std::optional<Script> script;
    AddonTree tree;
    double until = 0;  //!< [s] when the run ends
};

Inputs readInputs(const RunArgs& a) {
    Scenario scenario = readScenario(a.scenario);
    if (scenario.vessels.size() > a.maxVessels)
        throw CLI::ValidationError(a.scenario + ": " + std::to_string(scenario.vessels.size()) +
                                   " vessels, more than --max-vessels " + std::to_string(a.maxVessels));
    std::optional<Script> script;
    if (!a.script.empty()) script = readScript(a.script);
#if VESSELHOST_PICTURES
    (void)viewsFor(a.view);
#else
    if (!a.plot.empty()) noPictures("--plot");
    if (!a.frames.empty()) noPictures("--frames");
#endif
    double until = 0;
    if (a.until) {
        until = *a.until;
        if (!std::isfinite(until) || until < scenario.time)
            throw CLI::ValidationError("--until " + formatNumber(until) + " is before the scenario's time " +
                                       formatNumber(scenario.time) + " s: nothing would run");
    } else {
        const double lastEvent = script && !script->events.empty() ? script->lastTime() : scenario.time;
        until = std::max(lastEvent, scenario.time) + kRunOn;
    }
    return {std::move(scenario), std::move(script), treeFor(a.addon, a.moduleDirs), until};
}

/// Every file a run writes but its pictures, so that their folders are checked before the first
/// step. A script's snapshots go below the current folder, the run's output folder.
std::vector<std::filesystem::path> outputsOf(const RunArgs& a, const Script* script) {
    std::vector<std::filesystem::path> files;
    for (const auto* f : {&a.save, &a.trace, &a.plot, &a.recordCalls})
        if (!f->empty()) files.emplace_back(*f);
    for (auto& f : jsonFiles(a.json)) files.push_back(std::move(f));
#if VESSELHOST_PICTURES
    if (!a.replay.gltf.empty())
        for (auto& f : gltf::filesOf(a.replay.gltf)) files.push_back(std::move(f));
    if (!a.replay.html.empty()) files.emplace_back(a.replay.html);
#endif
    if (script)
        for (const auto& e : script->events)
            if (e.kind == ScriptEvent::Kind::Save) files.push_back(confinedPath(".", e.text));
    return files;
}

/// The sound library --sound preloads, refused unless it is a regular file. By default it is the
/// one beside this program, and none when the program's folder is unknown.
std::filesystem::path soundLibrary(const RunArgs& a) {
    const std::string name = "VesselSound" + std::string(moduleSuffix());
    const auto self = a.soundLibrary.empty() ? selfDir() : std::nullopt;
    if (a.soundLibrary.empty() && !self)
        throw CLI::ValidationError("the sound library " + name + " not found: " + kUnknownProgramFolder +
                                   ", so none beside it was looked for; name one with --sound-library FILE");
    const auto library = self ? *self / name : std::filesystem::path(a.soundLibrary);
    try {
        requireModuleFile(library);
    } catch (const HostError& e) {
        throw CLI::ValidationError(std::string("the sound library ") + e.what());
    }
    return library;
}

/// Prints the warnings of the input: one line each on stderr, once the vessels are loaded and
/// before the first step, so that a long run tells of them at once. Past kShownWarnings one
/// line counts the rest, which --json lists.
void printWarnings(const std::vector<InputWarning>& warnings) {
    for (std::size_t i = 0; i < warnings.size() && i < kShownWarnings; ++i) {
        const auto& w = warnings[i];
        std::cerr << "vesselhost: warning: " << w.file << (w.line ? ":" + std::to_string(w.line) : "") << ": "
                  << w.message << "\n";
    }
    if (warnings.size() > kShownWarnings)
        std::cerr << "vesselhost: warning: " << warnings.size() - kShownWarnings
                  << " more warnings, not shown (--json lists them all)\n";
}

/// Prints each misuse of the host interface: one line each on stderr, once the run is over.
void printMisuse(const Host& host) {
    for (const auto& m : host.misuse())
        std::cerr << "vesselhost: warning: " << (m.vesselName.empty() ? "" : "vessel " + m.vesselName + ": ")
                  << (m.kept ? "the host took " : "the host refused ") << m.message << " (step " << m.step
                  << ", t = " << formatNumber(m.time) << " s)\n";
}

void printVessel(std::ostream& out, const Host& host, const FinalVessel& v) {
    out << "  " << v.name << " (" << v.className << ")\n";
    out << "    angular velocity " << vec(v.angularVelocity) << " rad/s\n";
    out << "    velocity " << vec(v.velocity) << " m/s, mass " << num(v.mass) << " kg\n";
    if (!v.propellant.empty()) {
        out << "    propellant";
        for (std::size_t i = 0; i < v.propellant.size(); ++i)
            out << " P" << i + 1 << " " << num(v.propellant[i]) << " kg";
        out << "\n";
    }
    if (!v.animations.empty()) {
        out << "    animations";
        for (const auto& [name, state] : v.animations) out << " " << name << " " << num(state, 4);
        out << "\n";
    }
    std::size_t refused = 0, kept = 0;
    for (const auto& m : host.misuse())
        if (m.vessel == v.serial) ++(m.kept ? kept : refused);
    if (refused) out << "    host refused " << refused << " calls of this vessel\n";
    if (kept) out << "    host took " << kept << " calls of this vessel that misuse its interface\n";
}

void printSummary(std::ostream& out, const RunArgs& a, const RunRecord& r, const Host& host, std::size_t columns) {
    const RunSummary& s = r.summary;
    out << "ran " << a.scenario << ": " << s.steps << " steps of " << num(a.dt * a.warp) << " s, time "
        << num(s.startTime) << " to " << num(s.endTime) << " s" << (s.stopped ? " (stopped by the script)" : "")
        << "\n";
    if (s.keysSent) out << "  keys: " << s.keysSent << " sent, " << s.keysTaken << " taken by the vessel\n";
    for (const auto& v : r.vessels) printVessel(out, host, v);
    if (!a.save.empty()) out << "  saved " << a.save << "\n";
    if (!a.trace.empty()) out << "  trace " << a.trace << " (" << columns << " columns)\n";
    if (!a.plot.empty()) out << "  plot " << a.plot << "\n";
    if (!a.frames.empty()) out << "  frames " << a.frames << " (" << r.frames << " pictures)\n";
#if VESSELHOST_PICTURES
    if (!a.replay.gltf.empty()) out << "  glTF " << a.replay.gltf << "\n";
    if (!a.replay.html.empty()) out << "  replay page " << a.replay.html << "\n";
#endif
    if (!a.recordCalls.empty()) out << "  calls " << a.recordCalls << " (" << host.calls().size() << " recorded)\n";
    if (!a.verbose) return;
    for (const auto& k : s.keys) {
        std::string mods;
        for (const auto& m : k.modifiers) mods += m + "+";
        out << "  key " << mods << k.key << (k.pressed ? "" : " released") << " to " << k.vessel
            << " at t = " << num(k.time) << " s (step " << k.step << "): " << (k.taken ? "taken" : "not taken") << "\n";
    }
    for (const auto& f : r.outputs) out << "  wrote " << f << "\n";
}

/// Writes the call log.
void writeCallLog(const RunArgs& a, Host& host, RunRecord& r) {
    std::string text;
    for (const auto& e : host.calls().entries()) text += toJson(e) + "\n";
    writeFileAtomically(a.recordCalls, text);
    r.outputs.push_back(a.recordCalls);
}

/// The pictures of --frames: one of the first vessel per sampled step, drawn after the run.
class Frames {
public:
#if VESSELHOST_PICTURES
    Frames(const RunArgs& a, const AddonTree& tree, const Host& host, RunRecord& r) : a_(a) {
        if (a.frames.empty() || host.vessels().empty()) return;
        const Vessel& focus = *host.vessels().front();
        picture_.emplace(tree, focus, r.animationNames[focus.className()]);
    }
    /// After each step: a picture of this one when it is one of those asked for.
    void sample(const Host& h) {
        if (!picture_ || samples_++ % a_.frameEvery != 0) return;
        if (frames_.size() >= kMaxFrames)
            throw std::runtime_error("more than " + std::to_string(kMaxFrames) + " frames: use --frame-every");
        frames_.push_back({"t = " + num(h.simTime(), 5) + " s", picture_->posed()});
    }
    /// Draws them all into the folder; before the vessel ends, which the legend reads.
    void write(RunRecord& r) {
        if (!picture_) return;
        render::PictureOptions po;
        po.view = viewsFor(a_.view).front();
        po.title = r.vessels.front().name;
        po.legend = picture_->legend();
        if (auto err = render::renderFrames(frames_, po, a_.frames)) throw std::runtime_error(*err);
        r.frames = frames_.size();
        r.outputs.push_back(a_.frames);
    }

private:
    const RunArgs& a_;
    std::optional<VesselPicture> picture_;
    std::vector<render::Frame> frames_;
    std::size_t samples_ = 0;  //!< steps sampled so far
#else
    Frames(const RunArgs&, const AddonTree&, const Host&, RunRecord&) {}  // readInputs refused --frames
    void sample(const Host&) {}
    void write(RunRecord&) {}
#endif
};

/// A warning for each scripted event timed before the scenario starts: it would happen at the
/// start instead, which a script written for another scenario's time easily gets wrong unseen.
std::vector<InputWarning> earlyEvents(const std::optional<Script>& script, double start) {
    std::vector<InputWarning> warnings;
    if (!script) return warnings;
    for (const auto& e : script->events)
        if (e.time < start)
            warnings.push_back({script->file, e.line,
                                "event at " + formatNumber(e.time) + " s is before the scenario's start, " +
                                    formatNumber(start) + " s: it happens at the start"});
    return warnings;
}

/// A host with the scenario's vessels loaded, and their animations' names in `r`.
Host& loadHost(const RunArgs& a, Inputs& in, RunRecord& r) {
    HostOptions ho;
    ho.recordCalls = !a.recordCalls.empty();
    ho.recordCallbacks = true;
    ho.dynamics = !a.noDynamics;
    r.host = std::make_unique<Host>(ho);
    Host& host = *r.host;
    host.calls().keepOnly(a.recordCallsOnly);
    if (a.sound) host.watchSoundLibrary(host.preloadLibrary(soundLibrary(a)));
    const double start = in.scenario.time;
    // The run needs no vessel's lines once it is made: a large fleet's parsed file would
    // otherwise stay beside its vessels to the end.
    host.load(std::move(in.scenario), treeResolver(host, in.tree), a.scenario);
    in.scenario = Scenario{};  // and the array of its vessels' entries
    r.animationNames = animationNames(host, in.tree);
    r.warnings = host.warnings();
    const auto more = classWarnings(host, in.tree);
    r.warnings.insert(r.warnings.end(), more.begin(), more.end());
    const auto early = earlyEvents(in.script, start);
    r.warnings.insert(r.warnings.end(), early.begin(), early.end());
    printWarnings(r.warnings);
    return host;
}

/// Whether anything reads the final vessel report: the printed summary, the JSON summary, or
/// the frames' title.
bool reportWanted(const RunArgs& a) { return !a.quiet || !a.json.empty() || !a.frames.empty(); }

/// Whether anything reads the trace columns: the trace, the plot and the replay.
bool columnsWanted(const RunArgs& a) {
#if VESSELHOST_PICTURES
    if (a.replay.wanted()) return true;
#endif
    return !a.trace.empty() || !a.plot.empty() || !a.plotColumns.empty();
}

/// The final save, the trace and plot, the frames, and last the call log.
void writeOutputs(const RunArgs& a, Host& host, std::optional<TraceRecorder>& recorder, Frames& frames, RunRecord& r) {
    // What no output reads is not built. The save calls every vessel's clbkSaveState, so it is
    // made also where the call log shows those calls or --strict counts what they do wrong.
    const bool report = reportWanted(a);
    if (report || !a.save.empty() || !a.recordCalls.empty() || a.strict) r.final = host.save();
    if (report) r.vessels = finalVessels(host, r.animationNames, r.final);
    if (!a.save.empty()) {
        writeFileAtomically(a.save, r.final.take());
        r.outputs.push_back(a.save);
    }
    if (recorder) {
        recorder->finish(a.plot, a.plotColumns, std::filesystem::path(a.scenario).stem().string());
        if (!a.trace.empty()) r.outputs.push_back(a.trace);
        if (!a.plot.empty()) r.outputs.push_back(a.plot);
    }
    frames.write(r);
    // The vessels end here rather than with the host, so that what ovcExit does wrong counts
    // and the call log holds ovcExit and the destructors too.
    while (!host.vessels().empty()) host.destroyVessel(*host.vessels().back());
    if (!a.recordCalls.empty()) writeCallLog(a, host, r);
}

/// Under --strict, fails a run that had any warning or misuse, though its outputs are written.
void judgeStrictly(const RunArgs& a, RunRecord& r) {
    const std::size_t faults = r.warnings.size() + r.host->misuse().size();
    if (!a.strict || !faults) return;
    r.exitCode = kExitRunFailed;
    r.error = "--strict: " + std::to_string(r.host->misuse().size()) + " misuse of the host interface and " +
              std::to_string(r.warnings.size()) + " warnings";
}

/// Loads, flies and writes; fills `r` as it goes, so that a failure still tells what was done.
void fly(const RunArgs& a, RunRecord& r) {
    Inputs in = readInputs(a);
    r.until = in.until;
    // A trace's columns, the frames and the replay follow the vessels the run began with.
    const bool changesVessels =
        in.script && std::any_of(in.script->events.begin(), in.script->events.end(), [](const auto& e) {
            return e.kind == ScriptEvent::Kind::Create || e.kind == ScriptEvent::Kind::End;
        });
    if (changesVessels && (columnsWanted(a) || !a.frames.empty()))
        throw ScriptError(in.script->file +
                          ": a script that creates or ends vessels cannot be traced, plotted, drawn or replayed "
                          "(--trace, --plot, --frames, --gltf, --html)");
    // Every output goes in place together at the end, or none does.
    OutputSet outputs(
        outputsOf(a, in.script ? &*in.script : nullptr),
        a.frames.empty() ? std::vector<std::filesystem::path>{} : std::vector<std::filesystem::path>{a.frames});
    Host& host = loadHost(a, in, r);
    std::optional<TraceColumns> columns;
    if (columnsWanted(a)) {
        columns.emplace(host, r.animationNames);
        r.columns = columns->names().size();
    }
    // Columns to plot are known once the vessels are: a misspelt one fails before the first step.
    if (!a.plotColumns.empty()) (void)plot::selectColumns(columns->names(), a.plotColumns);
    std::optional<TraceRecorder> recorder;
    if (!a.trace.empty() || !a.plot.empty()) recorder.emplace(*columns, a.trace, !a.plot.empty());
    Frames frames(a, in.tree, host, r);
#if VESSELHOST_PICTURES
    std::optional<ReplayRecorder> replay;
    if (a.replay.wanted())
        replay.emplace(a.replay, in.tree, host, *columns, r.animationNames, in.script ? &*in.script : nullptr,
                       std::filesystem::path(a.scenario).stem().string());
#endif
    ProgressBar progress(!a.quiet);

    RunOptions ro;
    ro.dt = a.dt;
    ro.warp = a.warp;
    ro.until = in.until;
    ro.maxSteps = a.maxSteps;
    ro.script = in.script ? &*in.script : nullptr;
    ro.snapshot = [&](const std::string& file) {
        host.saveFile(confinedPath(".", file));
        r.outputs.push_back(file);
    };
    ro.sample = [&](const Host& h) {
        if (recorder) recorder->sample(h);
        frames.sample(h);
#if VESSELHOST_PICTURES
        if (replay) replay->sample(h);
#endif
    };
    ro.progress = [&](double f) { progress(f); };
    ro.resolve = [&](const std::string& cls) { return in.tree.moduleFor(cls); };
    runScenario(host, ro, r.summary);
    progress.done();
    // A thrust on a group the vessel lacks and a reload that differs are told once the run is
    // over, as misuse is, and --strict fails on them.
    for (const auto* list : {&r.summary.noGroups, &r.summary.reloads}) {
        printWarnings(*list);
        r.warnings.insert(r.warnings.end(), list->begin(), list->end());
    }
#if VESSELHOST_PICTURES
    if (replay) {
        replay->finish();
        if (!a.replay.gltf.empty()) r.outputs.push_back(a.replay.gltf);
        if (!a.replay.html.empty()) r.outputs.push_back(a.replay.html);
    }
#endif
    writeOutputs(a, host, recorder, frames, r);
    judgeStrictly(a, r);
    // The summary is one of the set: a run whose summary cannot be written changes no file.
    if (!jsonFiles(a.json).empty()) writeRunJson(a, r);
    outputs.commit();
}

/// The summary of a failed run, on its own: the set put none of the others in place. Not when
/// the summary's own file was what failed, which the run's one line already names.
void writeFailedRunJson(const RunArgs& a, const RunRecord& r) {
    if (r.error.rfind(messageOf(std::runtime_error(a.json + ": ")), 0) == 0) return;
    try {
        writeRunJson(a, r);
    } catch (const std::exception& e) {
        std::cerr << "vesselhost: " << messageOf(e) << "\n";
    }
}

int runCommand(const RunArgs& a) {
    RunRecord r;
    bool failed = false;
    try {
        fly(a, r);
        if (r.host) printMisuse(*r.host);
    } catch (const std::exception& e) {
        if (r.host) printMisuse(*r.host);
        r.exitCode = exitCodeOf(e);
        r.error = messageOf(e);
        r.outputs.clear();  // the set put none of them in place
        failed = true;
    }
    if (!r.error.empty())
        std::cerr << "vesselhost: " << r.error << "\n";
    else if (!a.quiet && !jsonToStandardOutput(a.json))
        printSummary(std::cout, a, r, *r.host, r.columns);
    if (jsonToStandardOutput(a.json))
        writeRunJson(a, r);
    else if (failed && !a.json.empty())
        writeFailedRunJson(a, r);
    return r.exitCode;
}

}  // namespace

Command addRunCommand(CLI::App& app) {
    auto a = std::make_shared<RunArgs>();
    RunArgs& run = *a;
    auto* cmd = app.add_subcommand("run", "Fly a scenario: fixed steps, scripted keys and thrust, saves, traces");
    existingFile(
        cmd->add_option(
               "SCENARIO", run.scenario,
               "Scenario file (.scn); its vessels' modules come from the add-on tree (--addon), never from the "
               "scenario's folder")
            ->required());
    existingFile(cmd->add_option("--script", run.script, "Script of timed keys, thrust levels, steps and snapshots"));
    positiveNumber(cmd->add_option("--dt", run.dt, "Step length in seconds at warp 1")->capture_default_str());
    finiteNumber(cmd->add_option("--until", run.until,
                                 "Simulation time [s] at which to stop, not before the scenario's (default: 10 s after "
                                 "the last scripted event)"));
    positiveNumber(cmd->add_option("--warp", run.warp, "Time acceleration: each step covers dt*warp seconds")
                       ->capture_default_str());
    fileName(cmd->add_option("--save", run.save, "Save the final scenario here"));
    fileName(cmd->add_option("--trace", run.trace, "Write a CSV trace here: the initial state, then one row per step"));
    fileEndingIn(cmd->add_option("--plot", run.plot, "Draw a PNG plot of the trace here"), {".png"});
    cmd->add_option("--plot-columns", run.plotColumns,
                    "Trace columns to plot: names, with or without unit, or patterns such as 'w*'");
    auto* recordCalls = fileName(cmd->add_option("--record-calls", run.recordCalls,
                                                 "Write every host call and callback as JSON lines here, each with "
                                                 "its step and time"));
    oneOf(cmd->add_option("--record-calls-only", run.recordCallsOnly,
                          "With --record-calls, record only these calls and callbacks, by name (e.g. "
                          "SetAnimation,clbkConsumeBufferedKey)")
              ->delimiter(',')
              ->needs(recordCalls),
          entryNames());
    addJsonOption(*cmd, run.json, "Write a summary of the run, a failed one too,");
    cmd->add_flag("--strict", run.strict, "Fail (exit 1) on any warning or misuse of the host interface");
    existingFolder(cmd->add_option("--addon", run.addon, kAddonHelp));
    countIn(cmd->add_option("--max-steps", run.maxSteps, "Refuse a run that needs more steps than this")
                ->capture_default_str(),
            1, kMostSteps);
    countIn(cmd->add_option("--max-vessels", run.maxVessels, "Refuse a scenario with more vessels than this")
                ->capture_default_str(),
            1, kMostVessels);
    cmd->add_flag("--no-dynamics", run.noDynamics,
                  "Do not move the vessels between their callbacks: positions, velocities, attitudes, rates and "
                  "propellant stay as the vessels set them");
    existingFolder(cmd->add_option("--modules", run.moduleDirs, "Extra folders to search for modules first"));
    auto* sound =
        cmd->add_flag("--sound", run.sound, "Preload the stand-in sound library so vessels can register with it");
    fileName(cmd->add_option("--sound-library", run.soundLibrary, "The sound library to preload with --sound")
                 ->needs(sound));
    addVerbosity(*cmd, run.quiet, run.verbose, "Print nothing but warnings and errors: no progress bar, no summary",
                 "Also list in the summary each key event, whether the vessel took it, and every file written");
    fileName(cmd->add_option("--frames", run.frames,
                             "Write a picture of the first vessel per sampled step into this folder"),
             "DIR");
    countIn(
        cmd->add_option("--frame-every", run.frameEvery, "Picture every Nth step with --frames")->capture_default_str(),
        1, kMostSteps);
    oneOf(cmd->add_option("--view", run.view, "View of the frames: front, side, top, oblique")->capture_default_str(),
          viewNames());
#if VESSELHOST_PICTURES
    addReplayOptions(*cmd, run.replay);
#endif
    return {cmd, [a] { return runCommand(*a); }};
}

}  // namespace vh::cli
