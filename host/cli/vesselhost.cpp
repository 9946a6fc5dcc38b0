// vesselhost: fly and check vessel modules without the simulator.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#if VESSELHOST_PICTURES
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#endif

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <utility>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "addon.h"
#if VESSELHOST_BATCH
#include "batch_command.h"
#endif
#include "exports.h"
#include "numbers.h"
#include "output_set.h"
#if VESSELHOST_PICTURES
#include "export.h"
#include "pictures.h"
#include "replay_recorder.h"
#endif
#include "runner.h"
#include "scenario.h"
#include "script.h"
#include "recorder.h"
#include "trace_columns.h"
#include "vessel_host.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitRunFailed = 1;
constexpr int kExitBadInput = 2;

/// A number for people: at most `digits` significant digits, no locale.
std::string num(double v, int digits = 6) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
    return std::string(buf, r.ptr);
}

std::string vec(const vh::Vec3& v) { return "(" + num(v.x) + ", " + num(v.y) + ", " + num(v.z) + ")"; }

/// The folder of this program, where a build tree keeps the modules and the sound library.
std::filesystem::path selfDir() {
#if defined(_WIN32)
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::filesystem::current_path();
        if (n < buffer.size()) return std::filesystem::path(buffer.substr(0, n)).parent_path();
        buffer.resize(buffer.size() * 2);
    }
#else
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : self.parent_path();
#endif
}

/// Whether standard error is a terminal, where a progress bar belongs.
bool stderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

#if !VESSELHOST_PICTURES
/// What a build without cairo says of the options that draw.
[[noreturn]] void noPictures(const std::string& what) {
    throw CLI::ValidationError(what + ": this vesselhost is built without pictures (cairo); draw with a Linux build");
}
#endif

/// A progress bar on a terminal; nothing when stderr is not one.
class Progress {
public:
    explicit Progress(bool enabled) : on_(enabled && stderrIsTerminal()) {}
    ~Progress() { done(); }
    void operator()(double f) {
        if (!on_) return;
        constexpr int kWidth = 40;
        const int filled = static_cast<int>(f * kWidth);
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(kWidth - filled), ' ').c_str(), static_cast<int>(f * 100));
        std::fflush(stderr);
        shown_ = true;
    }
    void done() {
        if (shown_) std::fprintf(stderr, "\r%60s\r", "");
        shown_ = false;
    }

private:
    bool on_;
    bool shown_ = false;
};

struct RunArgs {
    std::string scenario;
    std::string script;
    double dt = 1.0 / 60;
    std::optional<double> until;
    double warp = 1.0;
    std::string save, trace, plot, recordCalls;
    std::vector<std::string> plotColumns;
    std::vector<std::string> moduleDirs;
    std::string addon;
    bool sound = false;
    std::string soundLibrary;
    std::string frames;
    std::size_t frameEvery = 1;
    std::string view = "oblique";
    bool quiet = false;
#if VESSELHOST_PICTURES
    vh::ReplayFiles replay;
#endif
    bool noDynamics = false;
    std::size_t maxSteps = vh::RunOptions{}.maxSteps;
    std::size_t maxVessels = 100'000;
};

struct RenderArgs {
    std::string scenario;
    std::string vessel;
    std::vector<std::string> states;
    std::string view = "oblique";
    std::string sheet;
    std::string output;
    std::string addon;
    std::vector<std::string> moduleDirs;
    int width = 960;
    int height = 720;
};

/// Most frames one run may keep for --frames; more would hold too much memory.
constexpr std::size_t kMaxFrames = 500;

/// The add-on tree the user trusts (never the scenario's folder), searching extra module folders
/// and this program's folder first.
vh::AddonTree treeFor(const std::string& addon, const std::vector<std::string>& moduleDirs) {
    std::vector<std::filesystem::path> dirs(moduleDirs.begin(), moduleDirs.end());
    dirs.push_back(selfDir());
    return vh::AddonTree(vh::trustedAddonRoot(addon, selfDir()), dirs);
}

/// Every file a run writes, so that their folders are checked before the first step. A
/// script's snapshots go below the current folder, the run's output folder.
std::vector<std::filesystem::path> outputsOf(const RunArgs& a, const vh::Script* script) {
    std::vector<std::filesystem::path> files;
    for (const auto* f : {&a.save, &a.trace, &a.plot, &a.recordCalls})
        if (!f->empty()) files.emplace_back(*f);
    if (script)
        for (const auto& e : script->events)
            if (e.kind == vh::ScriptEvent::Kind::Save) files.push_back(vh::confinedPath(".", e.text));
    if (!a.frames.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(a.frames, ec);
        files.push_back(std::filesystem::path(a.frames) / "frame.png");
    }
    return files;
}

/// Animation names of each class of the host's vessels, from their class configs.
std::map<std::string, std::vector<std::string>> animationNames(const vh::Host& host, const vh::AddonTree& tree) {
    std::map<std::string, std::vector<std::string>> names;
    // Once per class: a fleet has many vessels of few classes.
    for (const auto& v : host.vessels())
        if (!names.count(v->className())) names[v->className()] = tree.classConfig(v->className()).animationNames;
    return names;
}

#if VESSELHOST_PICTURES
std::vector<vh::render::View> viewsFor(const std::string& name) {
    if (name == "all") return {vh::render::View::Front, vh::render::View::Side, vh::render::View::Top, vh::render::View::Oblique};
    const auto v = vh::parseView(name);
    if (!v) throw CLI::ValidationError("unknown view '" + name + "' (front, side, top, oblique, all)");
    return {*v};
}
#endif

struct CheckArgs {
    std::string module;
    bool json = false;
};

void printVessel(std::ostream& out, vh::Host& host, vh::Vessel& v, const std::vector<std::string>& animNames) {
    out << "  " << v.name() << " (" << v.className() << ")\n";
    out << "    angular velocity " << vec(v.angularVelocity) << " rad/s\n";
    out << "    velocity " << vec(v.velocity) << " m/s, mass " << num(v.mass()) << " kg\n";
    if (!v.propellants.empty()) {
        out << "    propellant";
        for (const auto& p : v.propellants) out << " P" << p->serial << " " << num(p->mass) << " kg";
        out << "\n";
    }
    if (!v.animations.empty()) {
        out << "    animations";
        for (std::size_t i = 0; i < v.animations.size(); ++i)
            out << " " << vh::animationColumn(animNames, i) << " " << num(v.animations[i].state, 4);
        out << "\n";
    }
    const auto misuse = host.calls().count<vh::call::Misuse>(v.serial());
    if (misuse) out << "    host refused " << misuse << " calls of this vessel\n";
}

int runCommand(const RunArgs& a) {
    vh::Scenario scenario = vh::readScenario(a.scenario);
    std::optional<vh::Script> script;
    if (!a.script.empty()) script = vh::readScript(a.script);

    if (scenario.vessels.size() > a.maxVessels)
        throw CLI::ValidationError(a.scenario + ": " + std::to_string(scenario.vessels.size()) +
                                   " vessels, more than --max-vessels " + std::to_string(a.maxVessels));
    const vh::AddonTree tree = treeFor(a.addon, a.moduleDirs);
    vh::OutputSet outputs(outputsOf(a, script ? &*script : nullptr));
#if VESSELHOST_PICTURES
    const auto frameView = viewsFor(a.view).front();
#else
    if (!a.plot.empty()) noPictures("--plot");
    if (!a.frames.empty()) noPictures("--frames");
#endif

    vh::HostOptions ho;
    ho.recordCalls = !a.recordCalls.empty();
    ho.dynamics = !a.noDynamics;
    vh::Host host(ho);
    if (a.sound) {
        const auto library = a.soundLibrary.empty() ? selfDir() / ("OrbiterSound" + std::string(vh::moduleSuffix()))
                                                    : std::filesystem::path(a.soundLibrary);
        try {
            vh::requireModuleFile(library);
        } catch (const vh::HostError& e) {
            throw CLI::ValidationError(std::string("the sound library ") + e.what());
        }
        host.preloadLibrary(library);
    }
    host.load(scenario, [&](const std::string& cls) { return tree.moduleFor(cls); }, a.scenario);

    auto animNames = animationNames(host, tree);

    vh::RunOptions ro;
    ro.dt = a.dt;
    ro.warp = a.warp;
    ro.script = script ? &*script : nullptr;
    const double lastEvent = script && !script->events.empty() ? script->lastTime() : host.simTime();
    ro.until = a.until ? *a.until : std::max(lastEvent, host.simTime()) + 10.0;
    ro.maxSteps = a.maxSteps;
    ro.snapshot = [&](const std::string& file) { vh::writeScenario(host.save(), vh::confinedPath(".", file)); };

    vh::TraceColumns columns(host, animNames);
    std::optional<vh::TraceRecorder> recorder;
    if (!a.trace.empty() || !a.plot.empty()) recorder.emplace(columns, a.trace, !a.plot.empty());
#if VESSELHOST_PICTURES
    std::optional<vh::VesselPicture> picture;
    std::vector<vh::render::Frame> frames;
    std::size_t samples = 0;
    if (!a.frames.empty()) {
        const vh::Vessel& focus = *host.vessels().front();
        picture.emplace(tree, focus, animNames[focus.className()]);
    }
    std::optional<vh::ReplayRecorder> replay;
    if (a.replay.wanted())
        replay.emplace(a.replay, tree, host, columns, animNames[host.vessels().empty() ? "" : host.vessels().front()->className()],
                       script ? &*script : nullptr, std::filesystem::path(a.scenario).stem().string());
#endif
    ro.sample = [&](const vh::Host& h) {
        if (recorder) recorder->sample(h);
#if VESSELHOST_PICTURES
        if (replay) replay->sample(h);
        if (picture && samples++ % a.frameEvery == 0) {
            if (frames.size() >= kMaxFrames)
                throw std::runtime_error("more than " + std::to_string(kMaxFrames) + " frames: use --frame-every");
            frames.push_back({"t = " + num(h.simTime(), 5) + " s", picture->posed()});
        }
#endif
    };
    Progress progress(!a.quiet);
    ro.progress = [&](double f) { progress(f); };

    vh::RunSummary s;
    try {
        s = vh::runScenario(host, ro);
    } catch (const std::invalid_argument& e) {
        throw CLI::ValidationError(e.what());
    }
    progress.done();

    if (!a.save.empty()) vh::writeScenario(host.save(), a.save);
    if (recorder) recorder->finish(a.plot, a.plotColumns, std::filesystem::path(a.scenario).stem().string());
#if VESSELHOST_PICTURES
    if (picture) {
        vh::render::PictureOptions po;
        po.view = frameView;
        po.title = host.vessels().front()->name();
        po.legend = picture->legend();
        if (auto err = vh::render::renderFrames(frames, po, a.frames)) throw std::runtime_error(*err);
    }
    if (replay) replay->finish();
#endif
    if (!a.recordCalls.empty()) {
        std::string text;
        for (const auto& e : host.calls().entries()) text += vh::toJson(e) + "\n";
        vh::writeFileAtomically(a.recordCalls, text);
    }
    outputs.commit();

    std::ostream& out = std::cout;
    out << "ran " << a.scenario << ": " << s.steps << " steps of " << num(a.dt * a.warp) << " s, time "
        << num(s.startTime) << " to " << num(s.endTime) << " s" << (s.stopped ? " (stopped by the script)" : "") << "\n";
    if (s.keysSent) out << "  keys: " << s.keysSent << " sent, " << s.keysTaken << " taken by the vessel\n";
    for (const auto& v : host.vessels()) printVessel(out, host, *v, animNames[v->className()]);
    if (!a.save.empty()) out << "  saved " << a.save << "\n";
    if (!a.trace.empty()) out << "  trace " << a.trace << " (" << columns.names().size() << " columns)\n";
    if (!a.plot.empty()) out << "  plot " << a.plot << "\n";
#if VESSELHOST_PICTURES
    if (!a.frames.empty()) out << "  frames " << a.frames << " (" << frames.size() << " pictures)\n";
    if (!a.replay.gltf.empty()) out << "  glTF " << a.replay.gltf << "\n";
    if (!a.replay.html.empty()) out << "  replay page " << a.replay.html << "\n";
#endif
    if (!a.recordCalls.empty()) out << "  calls " << a.recordCalls << " (" << host.calls().size() << " recorded)\n";
    return kExitOk;
}

#if VESSELHOST_PICTURES
int renderCommand(const RenderArgs& a) {
    const vh::Scenario scenario = vh::readScenario(a.scenario);
    const vh::AddonTree tree = treeFor(a.addon, a.moduleDirs);
    vh::HostOptions ho;
    ho.recordCalls = false;
    vh::Host host(ho);
    host.load(scenario, [&](const std::string& cls) { return tree.moduleFor(cls); }, a.scenario);
    if (host.vessels().empty()) throw CLI::ValidationError(a.scenario + ": the scenario has no vessel");
    vh::Vessel* v = a.vessel.empty() ? host.vessels().front().get() : host.findVessel(a.vessel);
    if (!v) throw CLI::ValidationError("no vessel named '" + a.vessel + "' in " + a.scenario);
    const vh::VesselPicture picture(tree, *v, animationNames(host, tree)[v->className()]);

    for (const auto& s : a.states) {
        const auto eq = s.find('=');
        double value = 0;
        const auto anim = eq == std::string::npos ? std::nullopt : picture.animation(s.substr(0, eq));
        if (!anim || !vh::parseNumber(s.substr(eq + 1), value))
            throw CLI::ValidationError("--state wants NAME=NUMBER with NAME one of the vessel's animations, not '" + s + "'");
        v->animations[*anim].state = value;
    }
    const auto views = viewsFor(a.view);
    const std::string stem = a.output.empty() ? v->name() : std::filesystem::path(a.output).replace_extension().string();
    if (!a.sheet.empty()) {
        const auto anim = picture.animation(a.sheet);
        if (!anim) throw CLI::ValidationError("--sheet wants one of the vessel's animations, not '" + a.sheet + "'");
        constexpr int kCells = 12;
        std::vector<vh::render::Frame> frames;
        for (int i = 0; i < kCells; ++i) {
            const double state = static_cast<double>(i) / (kCells - 1);
            v->animations[*anim].state = state;
            frames.push_back({a.sheet + " " + num(state, 3), picture.posed()});
        }
        vh::render::SheetOptions so;
        so.view = views.front();
        so.title = v->name() + ": " + a.sheet + " from 0 to 1";
        so.legend = picture.legend();
        const std::string file = a.output.empty() ? stem + "-" + a.sheet + "-sheet.png" : a.output;
        if (auto err = vh::render::renderContactSheet(frames, so, file)) throw std::runtime_error(*err);
        std::cout << "wrote " << file << "\n";
        return kExitOk;
    }
    const vh::mesh::Mesh posed = picture.posed();
    std::string states;
    for (std::size_t i = 0; i < v->animations.size(); ++i)
        states += (i ? ", " : "") + picture.animationNames()[i] + " " + num(v->animations[i].state, 4);
    for (const auto view : views) {
        vh::render::PictureOptions po;
        po.view = view;
        po.width = a.width;
        po.height = a.height;
        po.title = v->name() + (states.empty() ? "" : " (" + states + ")");
        po.legend = picture.legend();
        const std::string file = views.size() == 1 && !a.output.empty()
                                     ? a.output
                                     : stem + "-" + std::string(vh::render::viewName(view).substr(0, vh::render::viewName(view).find(' '))) + ".png";
        if (auto err = vh::render::renderPng(posed, po, file)) throw std::runtime_error(*err);
        std::cout << "wrote " << file << "\n";
    }
    return kExitOk;
}
#else
int renderCommand(const RenderArgs&) { noPictures("render"); }
#endif

int checkCommand(const CheckArgs& a) {
    const std::filesystem::path file = a.module;
    vh::requireModuleFile(file);
    std::vector<std::string> exports;
    try {
        exports = vh::moduleExports(file);
    } catch (const vh::HostError&) {
        // Not every module is a file the readers know; the loader below has the last word.
    }
    vh::Host host;
    vh::Module& m = host.loadModule(file);
    const int version = m.version();
    vh::Vessel& v = host.createVessel(m, "Check");
    nlohmann::json j;
    j["module"] = file.string();
    j["exports"] = exports;
    j["version"] = version;
    j["attach"] = {{"InitLib", m.initLibCalls().size()}};
    j["size"] = v.physical.size;
    j["empty_mass"] = v.physical.emptyMass;
    j["pmi"] = {v.physical.pmi.x, v.physical.pmi.y, v.physical.pmi.z};
    j["cross_sections"] = {v.physical.crossSections.x, v.physical.crossSections.y, v.physical.crossSections.z};
    j["cw"] = v.physical.cw;
    nlohmann::json meshes = nlohmann::json::array();
    for (const auto& mesh : v.meshes) meshes.push_back(mesh.name);
    j["meshes"] = meshes;
    nlohmann::json props = nlohmann::json::array();
    for (const auto& p : v.propellants) props.push_back({{"max_mass", p->maxMass}, {"mass", p->mass}});
    j["propellants"] = props;
    j["thrusters"] = v.thrusters.size();
    nlohmann::json groups = nlohmann::json::array();
    for (const auto& g : v.groups) groups.push_back({{"type", vh::groupName(g->type)}, {"thrusters", g->members.size()}});
    j["thruster_groups"] = groups;
    j["exhausts"] = v.exhausts.size();
    nlohmann::json anims = nlohmann::json::array();
    for (const auto& an : v.animations) anims.push_back({{"components", an.components.size()}});
    j["animations"] = anims;
    const auto calls = host.calls().size();
    host.destroyVessel(v);
    std::vector<std::string> misuse;
    for (const auto& e : host.calls().all<vh::call::Misuse>()) misuse.push_back(e.what);
    j["misuse"] = misuse;
    j["calls_while_created"] = calls;

    if (a.json) {
        std::cout << j.dump(2) << "\n";
    } else {
        std::cout << "module " << file.string() << "\n  exports:";
        for (const auto& e : exports) std::cout << " " << e;
        std::cout << "\n  version " << version << "\n  created and destroyed one vessel (" << calls << " host calls)\n";
        std::cout << "  size " << num(j["size"].get<double>()) << " m, empty mass " << num(j["empty_mass"].get<double>())
                  << " kg, PMI (" << num(j["pmi"][0].get<double>()) << ", " << num(j["pmi"][1].get<double>()) << ", "
                  << num(j["pmi"][2].get<double>()) << ") m^2\n";
        std::cout << "  " << meshes.size() << " mesh(es), " << props.size() << " propellant resource(s), "
                  << j["thrusters"] << " thrusters in " << groups.size() << " groups, " << j["exhausts"]
                  << " exhausts, " << anims.size() << " animations\n";
        for (const auto& g : groups)
            std::cout << "    group " << g["type"].get<std::string>() << ": " << g["thrusters"] << " thrusters\n";
        if (misuse.empty()) std::cout << "  no misuse of the host interface\n";
        for (const auto& w : misuse) std::cout << "  MISUSE: " << w << "\n";
    }
    return misuse.empty() ? kExitOk : kExitRunFailed;
}

}  // namespace

/// Frees cairo's and fontconfig's process-wide caches when the program ends, so that a leak
/// checker sees only what the program itself kept.
struct FontCaches {
    FontCaches() = default;
    FontCaches(const FontCaches&) = delete;
    FontCaches& operator=(const FontCaches&) = delete;
    ~FontCaches() {
#if VESSELHOST_PICTURES
        cairo_debug_reset_static_data();
        FcFini();
#endif
    }
};

int main(int argc, char** argv) {
    const FontCaches caches;
    vh::removeTemporariesOnSignals("vesselhost");
    CLI::App app{"vesselhost: a headless host that loads, flies and checks vessel modules"};
    app.require_subcommand(1);
    // The same options everywhere: on Windows CLI11 would otherwise take a path beginning with
    // a slash for an option.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", VESSELHOST_VERSION_TEXT);

    const CLI::Validator positive(
        [](std::string& text) {
            double v = 0;
            return vh::parseNumber(text, v) && v > 0 && std::isfinite(v) ? std::string()
                                                                        : "'" + text + "' is not a positive number";
        },
        "POSITIVE");

    RunArgs run;
    auto* runCmd = app.add_subcommand("run", "Fly a scenario: fixed steps, scripted keys and thrust, saves, traces");
    runCmd->add_option("scenario", run.scenario, "Scenario file (.scn); its vessels' modules come from the add-on tree (--addon), never from the scenario's folder")
        ->required()->check(CLI::ExistingFile);
    runCmd->add_option("--script", run.script, "Script of timed keys, thrust levels and snapshots")->check(CLI::ExistingFile);
    runCmd->add_option("--dt", run.dt, "Step length in seconds at warp 1")->capture_default_str()->check(positive);
    runCmd->add_option("--until", run.until, "Simulation time [s] at which to stop (default: 10 s after the last scripted event)");
    runCmd->add_option("--warp", run.warp, "Time acceleration: each step covers dt*warp seconds")->capture_default_str()->check(positive);
    runCmd->add_option("--save", run.save, "Save the final scenario here");
    runCmd->add_option("--trace", run.trace, "Write a CSV trace of every step here");
    runCmd->add_option("--plot", run.plot, "Draw a PNG plot of the trace here");
    runCmd->add_option("--plot-columns", run.plotColumns, "Trace columns to plot: names, with or without unit, or patterns such as 'w*'");
    runCmd->add_option("--record-calls", run.recordCalls, "Write every host call as JSON lines here");
    runCmd->add_option("--addon", run.addon,
                       "Add-on tree with Config/, Modules/, Meshes/ (default: $VESSELHOST_ADDON, else the installed one "
                       "above this program's folder)")
        ->check(CLI::ExistingDirectory);
    runCmd->add_option("--max-steps", run.maxSteps, "Refuse a run that needs more steps than this")->capture_default_str();
    runCmd->add_option("--max-vessels", run.maxVessels, "Refuse a scenario with more vessels than this")->capture_default_str();
    runCmd->add_option("--modules", run.moduleDirs, "Extra folders to search for modules first");
    runCmd->add_flag("--sound", run.sound, "Preload the stand-in sound library so vessels can register with it");
    runCmd->add_option("--sound-library", run.soundLibrary, "The sound library to preload with --sound");
    runCmd->add_flag("-q,--quiet", run.quiet, "No progress bar");
    runCmd->add_flag("--no-dynamics", run.noDynamics,
                     "Do not move the vessels between their callbacks: positions, velocities, attitudes, rates and "
                     "propellant stay as the vessels set them");

    runCmd->add_option("--frames", run.frames, "Write a picture of the first vessel per sampled step into this folder");
    runCmd->add_option("--frame-every", run.frameEvery, "Picture every Nth step with --frames")
        ->capture_default_str()->check(positive);
    runCmd->add_option("--view", run.view, "View of the frames: front, side, top, oblique")->capture_default_str();
#if VESSELHOST_PICTURES
    vh::addReplayOptions(*runCmd, run.replay);
#endif

    RenderArgs render;
    auto* renderCmd = app.add_subcommand("render", "Draw a scenario's vessel, posed by its animations, as PNG");
    renderCmd->add_option("scenario", render.scenario, "Scenario file (.scn)")->required()->check(CLI::ExistingFile);
    renderCmd->add_option("--vessel", render.vessel, "Vessel to draw (default: the first)");
    renderCmd->add_option("--state", render.states, "Pose an animation: NAME=STATE, e.g. ARRAYS=0.5 (repeatable)");
    renderCmd->add_option("--view", render.view, "front, side, top, oblique, or all")->capture_default_str();
    renderCmd->add_option("--sheet", render.sheet, "Contact sheet of this animation from state 0 to 1");
    renderCmd->add_option("-o,--output", render.output, "Output PNG (default: named after the vessel and view)");
    renderCmd->add_option("--width", render.width, "Picture width [px]")->capture_default_str()->check(CLI::Range(64, 8192));
    renderCmd->add_option("--height", render.height, "Picture height [px]")->capture_default_str()->check(CLI::Range(64, 8192));
    renderCmd->add_option("--addon", render.addon, "Add-on tree (default: $VESSELHOST_ADDON, else the installed one)")
        ->check(CLI::ExistingDirectory);
    renderCmd->add_option("--modules", render.moduleDirs, "Extra folders to search for modules first");

    CheckArgs check;
    auto* checkCmd = app.add_subcommand("check", "Load a module, create and destroy one vessel, and report what it set up. The module's code runs with "
        "your rights: check only modules you trust");
    checkCmd->add_option("module", check.module, "Module file (.so or .dll), loaded and run as it is, from wherever it is")->required()->check(CLI::ExistingFile);
    checkCmd->add_flag("--json", check.json, "Report as JSON");
#if VESSELHOST_BATCH
    const vh::BatchCommand batch = vh::addBatchCommand(app, selfDir());
#endif

#if VESSELHOST_PICTURES
    vh::ExportCommand exportCmd(app, [](const std::string&, const std::string& addon, const std::vector<std::string>& dirs) {
        return treeFor(addon, dirs);
    });
#endif
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // One line, like every other bad input; --help has the rest.
        std::string what = e.what();
        if (argc > 1 && app.get_subcommands().empty() && argv[1][0] != '-') {
            std::string commands;
            for (const CLI::App* c : std::as_const(app).get_subcommands([](const CLI::App*) { return true; }))
                commands += (commands.empty() ? "" : ", ") + c->get_name();
            what = std::string("unknown command '") + argv[1] + "' (" + commands + ")";
        }
        std::cerr << "vesselhost: " << what << " (see --help)\n";
        return kExitBadInput;
    }
    try {
        if (*runCmd) return runCommand(run);
        if (*checkCmd) return checkCommand(check);
        if (*renderCmd) return renderCommand(render);
#if VESSELHOST_BATCH
        if (*batch.app) return batch.run();
#endif
#if VESSELHOST_PICTURES
        if (exportCmd.chosen()) return exportCmd.run();
#endif
    } catch (const std::exception& e) {
        // Bad input names its file and line; anything else went wrong during the run itself.
        const bool badInput = dynamic_cast<const CLI::ValidationError*>(&e) || dynamic_cast<const vh::ScenarioError*>(&e) ||
                              dynamic_cast<const vh::ScriptError*>(&e) || dynamic_cast<const vh::HostError*>(&e);
        std::cerr << "vesselhost: " << (badInput ? "" : "run failed: ") << e.what() << "\n";
        return badInput ? kExitBadInput : kExitRunFailed;
    }
    return kExitOk;
}
