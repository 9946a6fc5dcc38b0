// `vesselhost render SCENARIO`: draw a scenario's vessel, posed by its animations, as PNG.
#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "formats/numbers.h"
#include "formats/scenario.h"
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
};

#if VESSELHOST_PICTURES
int renderCommand(const RenderArgs& a) {
    const Scenario scenario = readScenario(a.scenario);
    const AddonTree tree = treeFor(a.addon, a.moduleDirs);
    HostOptions ho;
    ho.recordCalls = false;
    Host host(ho);
    host.load(scenario, treeResolver(host, tree), a.scenario);
    if (host.vessels().empty()) throw CLI::ValidationError(a.scenario + ": the scenario has no vessel");
    Vessel* v = a.vessel.empty() ? host.vessels().front().get() : host.findVessel(a.vessel);
    if (!v) throw CLI::ValidationError("no vessel named '" + a.vessel + "' in " + a.scenario);
    const VesselPicture picture(tree, *v, animationNames(host, tree)[v->className()]);

    for (const auto& s : a.states) {
        const auto eq = s.find('=');
        double value = 0;
        const auto anim = eq == std::string::npos ? std::nullopt : picture.animation(s.substr(0, eq));
        if (!anim || !parseNumber(s.substr(eq + 1), value))
            throw CLI::ValidationError("--state wants NAME=NUMBER with NAME one of the vessel's animations, not '" + s +
                                       "'");
        v->animations[*anim].state = value;
    }
    const auto views = viewsFor(a.view);
    const std::string stem =
        a.output.empty() ? v->name() : std::filesystem::path(a.output).replace_extension().string();
    if (!a.sheet.empty()) {
        const auto anim = picture.animation(a.sheet);
        if (!anim) throw CLI::ValidationError("--sheet wants one of the vessel's animations, not '" + a.sheet + "'");
        constexpr int kCells = 12;
        std::vector<render::Frame> frames;
        for (int i = 0; i < kCells; ++i) {
            const double state = static_cast<double>(i) / (kCells - 1);
            v->animations[*anim].state = state;
            frames.push_back({a.sheet + " " + num(state, 3), picture.posed()});
        }
        render::SheetOptions so;
        so.view = views.front();
        so.title = v->name() + ": " + a.sheet + " from 0 to 1";
        so.legend = picture.legend();
        const std::string file = a.output.empty() ? stem + "-" + a.sheet + "-sheet.png" : a.output;
        if (auto err = render::renderContactSheet(frames, so, file)) throw std::runtime_error(*err);
        std::cout << "wrote " << file << "\n";
        return kExitOk;
    }
    const mesh::Mesh posed = picture.posed();
    std::string states;
    for (std::size_t i = 0; i < v->animations.size(); ++i)
        states += (i ? ", " : "") + picture.animationNames()[i] + " " + num(v->animations[i].state, 4);
    for (const auto view : views) {
        render::PictureOptions po;
        po.view = view;
        po.width = a.width;
        po.height = a.height;
        po.title = v->name() + (states.empty() ? "" : " (" + states + ")");
        po.legend = picture.legend();
        const std::string file =
            views.size() == 1 && !a.output.empty()
                ? a.output
                : stem + "-" + std::string(render::viewName(view).substr(0, render::viewName(view).find(' '))) + ".png";
        if (auto err = render::renderPng(posed, po, file)) throw std::runtime_error(*err);
        std::cout << "wrote " << file << "\n";
    }
    return kExitOk;
}
#else
int renderCommand(const RenderArgs&) { noPictures("render"); }
#endif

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
    return {renderCmd, [a] { return renderCommand(*a); }};
}

}  // namespace vh::cli
