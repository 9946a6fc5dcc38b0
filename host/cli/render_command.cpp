// `vesselhost render SCENARIO`: draw a scenario's vessel, posed by its animations, as PNG.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "formats/numbers.h"
#include "formats/scenario.h"
#include "io/output_set.h"
#if VESSELHOST_PICTURES
#include "cli/pictures.h"
#endif

namespace vh::cli {
namespace {

/// [px] Fewest and most pixels a picture's side takes: the renderer's own bounds.
#if VESSELHOST_PICTURES
constexpr std::uint64_t kNarrowest = render::kMinImageSide, kWidest = render::kMaxImageSide;
#else
constexpr std::uint64_t kNarrowest = 64, kWidest = 8192;  // render.h's, which a build without pictures lacks
#endif

/// The options of `render`, as given.
struct RenderArgs {
    std::string scenario;                 //!< scenario file
    std::string vessel;                   //!< vessel to draw, or empty for the first
    std::vector<std::string> states;      //!< NAME=STATE poses
    std::string view = "oblique";         //!< view, or "all"
    std::string sheet;                    //!< animation for a contact sheet, or empty
    std::string output;                   //!< PNG file, or empty for names of the vessel's
    std::string addon;                    //!< add-on tree, or empty for the scenario's
    std::vector<std::string> moduleDirs;  //!< folders searched for modules first
    int width = 960;                      //!< [px]
    int height = 720;                     //!< [px]
    std::string json;                     //!< where the JSON report goes: "-", a file, or empty
    bool quiet = false;                   //!< no lines of pictures written
    bool verbose = false;                 //!< each picture's view, size and pose too
};

/// What a render did, for its report.
struct RenderRecord {
    std::string vessel;                //!< the vessel drawn, once found
    std::vector<std::string> outputs;  //!< pictures written, once all are in place
    std::vector<std::string> details;  //!< for -v: each picture's view, size and pose
};

/// The report as JSON, version 1: {"format": "vesselhost-render", "version", "scenario", "vessel"
/// (or null), "exit_code", "error" (the one line printed, or null), "outputs": [pictures written]}.
std::string renderJson(const RenderArgs& a, const RenderRecord& r, int code, const std::string& error) {
    nlohmann::ordered_json j;
    j["format"] = "vesselhost-render";
    j["version"] = 1;
    j["scenario"] = a.scenario;
    j["vessel"] = r.vessel.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(r.vessel);
    j["exit_code"] = code;
    j["error"] = error.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(error);
    j["outputs"] = r.outputs;
    return j.dump(2) + "\n";
}

#if VESSELHOST_PICTURES
/// Draws the pictures, all put in place together at the end with the report, or none.
void draw(const RenderArgs& a, RenderRecord& r) {
    const Scenario scenario = readScenario(a.scenario);
    const AddonTree tree = treeFor(a.addon, a.moduleDirs);
    // The vessel, its poses and its sheet are found in the scenario and its class config before
    // any module is loaded: a module's code may write files of its own.
    if (scenario.vessels.empty()) throw CLI::ValidationError(a.scenario + ": the scenario has no vessel");
    const auto block = std::find_if(scenario.vessels.begin(), scenario.vessels.end(),
                                    [&a](const ScenarioVessel& v) { return a.vessel.empty() || v.name == a.vessel; });
    if (block == scenario.vessels.end())
        throw CLI::ValidationError("no vessel named '" + a.vessel + "' in " + a.scenario);
    const std::vector<std::string> names = tree.classConfig(block->className).animationNames;
    const auto animation = [&names](const std::string& name) -> std::optional<std::size_t> {
        const auto it = std::find(names.begin(), names.end(), name);
        if (it == names.end()) return std::nullopt;
        return static_cast<std::size_t>(it - names.begin());
    };
    std::vector<std::pair<std::size_t, double>> poses;
    for (const auto& s : a.states) {
        const auto eq = s.find('=');
        double value = 0;
        const auto anim = eq == std::string::npos ? std::nullopt : animation(s.substr(0, eq));
        if (!anim || !parseNumber(s.substr(eq + 1), value))
            throw CLI::ValidationError("--state wants NAME=NUMBER with NAME one of the vessel's animations, not '" + s +
                                       "'");
        poses.emplace_back(*anim, value);
    }
    std::optional<std::size_t> sheet;
    if (!a.sheet.empty()) {
        sheet = animation(a.sheet);
        if (!sheet) throw CLI::ValidationError("--sheet wants one of the vessel's animations, not '" + a.sheet + "'");
    }
    const auto views = viewsFor(a.view);
    const std::string stem =
        a.output.empty() ? block->name : std::filesystem::path(a.output).replace_extension().string();
    const auto viewWord = [](render::View view) {
        return std::string(render::viewName(view).substr(0, render::viewName(view).find(' ')));
    };
    std::vector<std::string> files;
    if (sheet)
        files.push_back(a.output.empty() ? stem + "-" + a.sheet + "-sheet.png" : a.output);
    else
        for (const auto view : views)
            files.push_back(views.size() == 1 && !a.output.empty() ? a.output : stem + "-" + viewWord(view) + ".png");
    std::vector<std::filesystem::path> targets(files.begin(), files.end());
    for (auto& f : jsonFiles(a.json)) targets.push_back(std::move(f));
    OutputSet outputs(targets);

    HostOptions ho;
    ho.recordCalls = false;
    Host host(ho);
    host.load(scenario, treeResolver(host, tree), a.scenario);
    Vessel* v = host.findVessel(block->name);
    if (!v) throw CLI::ValidationError("no vessel named '" + block->name + "' in " + a.scenario);
    r.vessel = v->name();
    const VesselPicture picture(tree, *v, names);
    for (const auto& [anim, value] : poses) {
        if (anim >= v->animations.size())
            throw CLI::ValidationError(v->name() + ": the module made no animation " + names[anim]);
        v->animations[anim].state = value;
    }
    if (sheet && *sheet >= v->animations.size())
        throw CLI::ValidationError(v->name() + ": the module made no animation " + a.sheet);

    if (sheet) {
        constexpr int kCells = 12;
        std::vector<render::Frame> frames;
        for (int i = 0; i < kCells; ++i) {
            const double state = static_cast<double>(i) / (kCells - 1);
            v->animations[*sheet].state = state;
            frames.push_back({a.sheet + " " + num(state, 3), picture.posed()});
        }
        render::SheetOptions so;
        so.view = views.front();
        so.title = v->name() + ": " + a.sheet + " from 0 to 1";
        so.legend = picture.legend();
        if (auto err = render::renderContactSheet(frames, so, files.front())) throw std::runtime_error(*err);
        r.details.push_back(files.front() + ": " + std::to_string(kCells) + " pictures of " + a.sheet +
                            " from 0 to 1, " + viewWord(so.view) + " view");
    } else {
        const mesh::Mesh posed = picture.posed();
        std::string states;
        for (std::size_t i = 0; i < v->animations.size(); ++i)
            states += (i ? ", " : "") + picture.animationNames()[i] + " " + num(v->animations[i].state, 4);
        for (std::size_t i = 0; i < views.size(); ++i) {
            render::PictureOptions po;
            po.view = views[i];
            po.width = a.width;
            po.height = a.height;
            po.title = v->name() + (states.empty() ? "" : " (" + states + ")");
            po.legend = picture.legend();
            if (auto err = render::renderPng(posed, po, files[i])) throw std::runtime_error(*err);
            r.details.push_back(files[i] + ": " + viewWord(po.view) + " view, " + std::to_string(a.width) + "x" +
                                std::to_string(a.height) + " px, " + po.title);
        }
    }
    commitWithJson(outputs, a.json, renderJson(a, RenderRecord{r.vessel, files, {}}, kExitOk, {}));
    r.outputs = files;
}
#else
void draw(const RenderArgs&, RenderRecord&) { noPictures("render"); }
#endif

int renderCommand(const RenderArgs& a) {
    RenderRecord r;
    try {
        draw(a, r);
    } catch (const std::exception& e) {
        const int code = exitCodeOf(e);
        if (!a.json.empty()) {
            try {
                OutputSet outputs(jsonFiles(a.json));
                commitWithJson(outputs, a.json, renderJson(a, r, code, messageOf(e)));
            } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): the one line tells of it
            }
        }
        std::cerr << "vesselhost: " << messageOf(e) << "\n";
        return code;
    }
    if (a.quiet || jsonToStandardOutput(a.json)) return kExitOk;
    for (std::size_t i = 0; i < r.outputs.size(); ++i) {
        std::cout << "wrote " << r.outputs[i] << "\n";
        if (a.verbose) std::cout << "  " << r.details[i] << "\n";
    }
    return kExitOk;
}

}  // namespace

Command addRenderCommand(CLI::App& app) {
    auto a = std::make_shared<RenderArgs>();
    auto& render = *a;
    auto* renderCmd = app.add_subcommand("render", "Draw a scenario's vessel, posed by its animations, as PNG");
    existingFile(renderCmd->add_option("SCENARIO", render.scenario, "Scenario file (.scn)")->required());
    renderCmd->add_option("--vessel", render.vessel, "Vessel to draw (default: the first)");
    auto* states = renderCmd->add_option(
        "--state", render.states, "Pose an animation: NAME=STATE, STATE from 0 to 1, e.g. ARRAYS=0.5 (repeatable)");
    checked(states, "NAME=STATE", [states](std::string& text) {
        const auto eq = text.find('=');
        if (eq == std::string::npos) throw badValue(*states, text, "not NAME=STATE");
        double state = 0;
        if (!parseNumber(text.substr(eq + 1), state)) throw badValue(*states, text, "not a number");
        if (!(state >= 0 && state <= 1)) throw badValue(*states, text, "not in 0..1");
    });
    oneOf(renderCmd->add_option("--view", render.view, "front, side, top, oblique, or all")->capture_default_str(), [] {
        auto names = viewNames();
        names.emplace_back("all");
        return names;
    }());
    renderCmd->add_option("--sheet", render.sheet, "Contact sheet of this animation from state 0 to 1");
    fileEndingIn(
        renderCmd->add_option("-o,--output", render.output, "Output PNG (default: named after the vessel and view)"),
        {".png"});
    countIn(renderCmd->add_option("--width", render.width, "Picture width [px]")->capture_default_str(), kNarrowest,
            kWidest);
    countIn(renderCmd->add_option("--height", render.height, "Picture height [px]")->capture_default_str(), kNarrowest,
            kWidest);
    existingFolder(renderCmd->add_option("--addon", render.addon, kAddonHelp));
    existingFolder(renderCmd->add_option("--modules", render.moduleDirs, "Extra folders to search for modules first"));
    addJsonOption(*renderCmd, render.json, "Write a report of the pictures written, or of a failure,");
    addVerbosity(*renderCmd, render.quiet, render.verbose, "Print no line of the pictures written, only errors",
                 "Also give each picture's view, size in pixels and the vessel's pose");
    return {renderCmd, [a] { return renderCommand(*a); }};
}

}  // namespace vh::cli
