/*
 * Gathers a run in memory and turns it into a glTF file, an HTML page or both once the run is
 * over. The constructor pairs each vessel with its picture and finds the script text for each
 * event; sample() then appends one entry per vessel, and finish() builds a single glTF document
 * that serves both outputs. Vessels are held by plain pointer, so they must outlive finish(), and
 * the fleet must stay as it was at construction.
 */
#include "cli/replay_recorder.h"

#include <fstream>

#include "cli/common.h"
#include "cli/export.h"
#include "io/file_system.h"
#include "replay/replay.h"

namespace vh {
namespace {

/// Most samples one run may keep for --gltf and --html; more would hold too much memory.
constexpr std::size_t kMaxSamples = 1'000'000;

/// The lines of a script file without comments and outer blanks; none when it cannot be read.
std::vector<std::string> scriptLines(const std::string& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string l; std::getline(in, l);) {
        // Without a '#', find gives npos and substr keeps the whole line.
        l = l.substr(0, l.find('#'));
        const auto first = l.find_first_not_of(" \t\r"), last = l.find_last_not_of(" \t\r");
        // Blank and comment-only lines stay as empty strings, so that line n of the file is still
        // at index n - 1.
        lines.push_back(first == std::string::npos ? "" : l.substr(first, last - first + 1));
    }
    return lines;
}

}  // namespace

void addReplayOptions(CLI::App& run, ReplayFiles& files) {
    cli::fileEndingIn(run.add_option("--gltf", files.gltf,
                                     "Write the vessels as glTF (.glb or .gltf) with the run as one more animation"),
                      {".glb", ".gltf"});
    cli::fileName(run.add_option("--html", files.html,
                                 "Write a replay page of the run: one HTML file, 3D view, timeline and curves"));
}

ReplayRecorder::ReplayRecorder(const ReplayFiles& files, const AddonTree& tree, const Host& host,
                               const TraceColumns& columns,
                               const std::map<std::string, std::vector<std::string>>& animationNames,
                               const Script* script, std::string title)
    : files_(files), columns_(columns), title_(std::move(title)), row_(columns.names().size()) {
    // sample() and finish() read fleet_.front(), so an empty fleet must not get past here.
    if (host.vessels().empty()) throw HostError("--gltf, --html: the scenario has no vessel");
    static const std::vector<std::string> unnamed;
    for (const auto& v : host.vessels()) {
        const auto names = animationNames.find(v->className());
        fleet_.push_back(
            {v.get(), VesselPicture(tree, *v, names == animationNames.end() ? unnamed : names->second), {}});
    }
    if (!files.html.empty() && !replay::available())
        throw CLI::ValidationError(
            "--html: this vesselhost was built without the replay page (run 'npm ci', then build again)");
    if (script) {
        const auto lines = scriptLines(script->file);
        for (const auto& e : script->events)
            events_.emplace_back(
                e.time, e.line >= 1 && e.line <= lines.size() ? lines[e.line - 1] : "line " + std::to_string(e.line));
    }
}

void ReplayRecorder::sample(const Host& host) {
    // All vessels are sampled together, so the first one's count times the fleet size is the
    // total. With 4 vessels, 250,000 calls pass and the next throws.
    if (fleet_.front().run.size() * fleet_.size() >= kMaxSamples)
        throw std::runtime_error(
            "more than " + std::to_string(kMaxSamples) +
            " samples of the vessels' steps for --gltf or --html: use a longer --dt or a shorter run");
    for (auto& f : fleet_) {
        gltf::RunSample s{host.simTime(), f.vessel->position(), f.vessel->attitude(), {}};
        for (const auto& a : f.vessel->animations) s.states.push_back(a.state);
        f.run.push_back(std::move(s));
    }
    // Only the page shows the curves, so a run with --gltf alone keeps no rows.
    if (!files_.html.empty()) {
        columns_.fill(host, row_);
        rows_.push_back(row_);
    }
}

void ReplayRecorder::finish() const {
    const auto& run = fleet_.front().run;
    // Without a sample there is no first or last time to read below, and no file is written.
    if (run.empty()) return;
    std::vector<gltf::Content> contents;
    for (const auto& f : fleet_)
        contents.push_back({f.vessel, &f.picture.mesh(), f.picture.animationNames(), materialsOf(f.picture), f.run});
    const gltf::Document doc = gltf::build(contents);
    if (!files_.gltf.empty()) gltf::write(doc, files_.gltf);
    if (files_.html.empty()) return;
    replay::Page page;
    page.title = title_;
    page.glb = gltf::toGlb(doc);
    page.runAnimation = std::string(gltf::kRunAnimation);
    page.startTime = run.front().time;
    page.endTime = run.back().time;
    page.columns = columns_.names();
    page.rows = rows_;
    // Events outside the sampled times are left out: with samples from 0 to 60 s, one at 75 s is
    // dropped, while one at exactly 60 s stays.
    for (const auto& [t, text] : events_)
        if (t >= page.startTime && t <= page.endTime) page.events.push_back({t, text});
    writeFileAtomically(files_.html, replay::html(page));
}

}  // namespace vh
