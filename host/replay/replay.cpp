#include "replay/replay.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/vessel_host.h"
#include "gltf/gltf.h"
#include "gltf/thin.h"

namespace vh::replay {

#if VH_REPLAY_PAGE
extern const char* const kPageTemplate;  // page.html with the script bundle, made by the build
#else
const char* const kPageTemplate = nullptr;  // built without node_modules/: no three.js to bundle
#endif

namespace {

/// How far a curve point left out may lie from the line drawn in its place, as a part of the
/// column's range: well below a pixel.
constexpr double kCurveTolerance = 1e-4;

std::string escapeHtml(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '@': out += "&#64;"; break;  // no marker of the template may come in with the title
            default: out += c;
        }
    }
    return out;
}

void replaceAll(std::string& text, const std::string& marker, const std::string& with) {
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + with.size()))
        text.replace(at, marker.size(), with);
}

/// One trace column as the page draws it: the times and values that a line through them keeps.
nlohmann::json curve(const Page& p, std::size_t column) {
    std::vector<double> t, v;
    for (const auto& row : p.rows) {
        t.push_back(row.front());
        v.push_back(row[column]);
    }
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    const double tol = kCurveTolerance * std::max(*hi - *lo, 1e-12);
    const auto keep = gltf::thinKeys(
        t, v, [](double a, double b, double u) { return a + (b - a) * u; },
        [](double a, double b) { return std::abs(a - b); }, tol);
    nlohmann::json ts = nlohmann::json::array(), vs = nlohmann::json::array();
    for (std::size_t i : keep) {
        ts.push_back(t[i]);
        // JSON has no NaN: a value the host could not read is drawn as a gap-free zero.
        vs.push_back(std::isfinite(v[i]) ? v[i] : 0.0);
    }
    return {{"name", p.columns[column]}, {"t", ts}, {"v", vs}};
}

}  // namespace

bool available() { return kPageTemplate != nullptr; }

std::string html(const Page& p) {
    if (!available())
        throw HostError(
            "this vesselhost was built without the replay page: run 'npm ci' in the source tree, then build again");
    nlohmann::json data = {{"title", p.title},
                           {"startTime", p.startTime},
                           {"endTime", p.endTime},
                           {"runAnimation", p.runAnimation},
                           {"glb", gltf::base64(p.glb)},
                           {"columns", nlohmann::json::array()},
                           {"events", nlohmann::json::array()}};
    if (!p.rows.empty())
        for (std::size_t c = 1; c < p.columns.size(); ++c) data["columns"].push_back(curve(p, c));
    for (const Event& e : p.events) data["events"].push_back({{"time", e.time}, {"text", e.text}});
    // Inside a script element "</script" would end it and "<!--" change how it is read; '<'
    // only stands in JSON strings, where "\u003c" says the same.
    std::string json = data.dump();
    replaceAll(json, "<", "\\u003c");
    std::string page = kPageTemplate;
    replaceAll(page, "@TITLE@", escapeHtml(p.title));
    const std::size_t at = page.find("@REPLAY_DATA@");
    page.replace(at, std::string_view("@REPLAY_DATA@").size(), json);
    return page;
}

}  // namespace vh::replay
