/*
 * Builds a flat list of differences: the scenario times first, then each vessel of the first
 * scenario, then those only the second has. Vessels pair by name; placed() gives their lines a key
 * and an occurrence number, by which diffVessel pairs them, so reordering lines of different keys
 * is no difference. Paired lines go to sameLine, which compares them word by word. Lines and words
 * are views into the scenarios' buffers while this runs, but the returned differences own their
 * text.
 */
#include "formats/scenario_diff.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "formats/numbers.h"

namespace vh {
namespace {

// Runs of separators count as one, so "2:150.5" and "2  150.5" give the same two words.
std::vector<std::string_view> tokens(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    const auto separator = [](char c) { return c == ' ' || c == '\t' || c == ':'; };
    while (i < s.size()) {
        while (i < s.size() && separator(s[i])) ++i;
        const std::size_t start = i;
        while (i < s.size() && !separator(s[i])) ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

bool sameNumber(double a, double b, double tol) {
    // Equality comes first because two equal infinities differ by NaN, which would fail both tests
    // below. Two NaNs count as the same; one NaN against a number does not.
    if (a == b || (std::isnan(a) && std::isnan(b))) return true;
    const double d = std::abs(a - b);
    // With a tolerance of 0.001, 1000 and 1000.5 pass by the relative test (0.5 <= 1.0005), 0 and
    // 0.0005 by the absolute one.
    return d <= tol || d <= tol * std::max(std::abs(a), std::abs(b));
}

/// A vessel line with its place: the key, which occurrence of it, its line in the file.
struct Placed {
    std::string key;
    std::size_t occurrence = 0;
    std::size_t line = 0;
    std::string_view text;
};

std::vector<Placed> placed(const ScenarioVessel& v) {
    std::vector<Placed> out;
    std::map<std::string, std::size_t> seen;
    for (std::size_t i = 0; i < v.lines.size(); ++i) {
        // Without a blank the search gives npos and the whole line is the key. A ':' does not end
        // a key.
        std::string key(v.lines[i].substr(0, v.lines[i].find_first_of(" \t")));
        // Counts from 0: the second MAG line gets 1. This must precede the move of the key below.
        const std::size_t n = seen[key]++;
        out.push_back({std::move(key), n, i < v.lineNumbers.size() ? v.lineNumbers[i] : 0, v.lines[i]});
    }
    return out;
}

void diffVessel(const ScenarioVessel& a, const ScenarioVessel& b, double tol, std::vector<ScenarioDifference>& out) {
    if (a.className != b.className)
        out.push_back({a.name, "BEGIN_VESSEL", a.firstLine, b.firstLine, "BEGIN_VESSEL " + a.name + " " + a.className,
                       "BEGIN_VESSEL " + b.name + " " + b.className});
    const auto pa = placed(a), pb = placed(b);
    std::vector<bool> matched(pb.size(), false);
    for (const auto& x : pa) {
        // If `a` has three MAG lines and `b` two, the third finds no partner and is reported as
        // missing from `b`.
        const auto it = std::find_if(pb.begin(), pb.end(),
                                     [&](const Placed& y) { return y.key == x.key && y.occurrence == x.occurrence; });
        if (it == pb.end()) {
            out.push_back({a.name, x.key, x.line, 0, std::string(x.text), {}});
            continue;
        }
        matched[static_cast<std::size_t>(it - pb.begin())] = true;
        if (!sameLine(x.text, it->text, tol))
            out.push_back({a.name, x.key, x.line, it->line, std::string(x.text), std::string(it->text)});
    }
    for (std::size_t i = 0; i < pb.size(); ++i)
        if (!matched[i]) out.push_back({a.name, pb[i].key, 0, pb[i].line, {}, std::string(pb[i].text)});
}

}  // namespace

bool sameLine(std::string_view a, std::string_view b, double tolerance) {
    if (a == b) return true;
    const auto ta = tokens(a), tb = tokens(b);
    if (ta.size() != tb.size()) return false;
    for (std::size_t i = 0; i < ta.size(); ++i) {
        // Only words that differ as text are parsed, so a changed word that is not a number makes
        // the lines differ at any tolerance.
        if (ta[i] == tb[i]) continue;
        double x = 0, y = 0;
        if (!parseNumber(ta[i], x) || !parseNumber(tb[i], y) || !sameNumber(x, y, tolerance)) return false;
    }
    return true;
}

std::vector<ScenarioDifference> diffScenarios(const Scenario& a, const Scenario& b, const DiffOptions& o) {
    std::vector<ScenarioDifference> out;
    if (!sameNumber(a.time, b.time, o.tolerance))
        out.push_back(
            {{}, "TIME", a.timeLine, b.timeLine, "TIME " + formatNumber(a.time), "TIME " + formatNumber(b.time)});
    // The relative test applies here too: at MJD 60000 a tolerance of 1e-6 lets 0.06 days pass.
    if (!sameNumber(a.mjd, b.mjd, o.tolerance))
        out.push_back({{}, "MJD", a.mjdLine, b.mjdLine, "MJD " + formatNumber(a.mjd), "MJD " + formatNumber(b.mjd)});
    for (const auto& va : a.vessels) {
        const auto vb =
            std::find_if(b.vessels.begin(), b.vessels.end(), [&](const auto& v) { return v.name == va.name; });
        if (vb == b.vessels.end())
            out.push_back(
                {va.name, "BEGIN_VESSEL", va.firstLine, 0, "BEGIN_VESSEL " + va.name + " " + va.className, {}});
        else
            diffVessel(va, *vb, o.tolerance, out);
    }
    for (const auto& vb : b.vessels)
        if (std::none_of(a.vessels.begin(), a.vessels.end(), [&](const auto& v) { return v.name == vb.name; }))
            out.push_back(
                {vb.name, "BEGIN_VESSEL", 0, vb.firstLine, {}, "BEGIN_VESSEL " + vb.name + " " + vb.className});
    return out;
}

}  // namespace vh
