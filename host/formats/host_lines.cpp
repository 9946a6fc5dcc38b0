// The host's own lines in a vessel's scenario block.
//
//   POS x y z                  position [m] in the inertial frame
//   VEL vx vy vz               velocity [m/s] in the inertial frame
//   ATTITUDE w x y z           unit quaternion turning vessel-frame vectors into inertial ones
//   ANGVEL wx wy wz            angular velocity [rad/s] about the vessel's own axes
//   PROPELLANT n:mass ...      mass [kg] held by propellant resource n (1-based, creation order)
//
// Numbers are written in their shortest exact form, so a saved block reads back to the same
// state bit for bit. A PROPELLANT mass is cut to the resource's range when read. Lines that
// neither the vessel nor the host knows are kept as read and written back after the host's.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "internal.h"
#include "numbers.h"

namespace vh {
namespace {

std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
        const std::size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\r') ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

/// Appends `separator`, then `v` as formatNumber writes it.
void appendField(std::string& out, char separator, double v) {
    out.push_back(separator);
    appendNumber(out, v);
}

std::string vectorLine(const char* key, const Vec3& v) {
    std::string line(key);
    for (double c : {v.x, v.y, v.z}) appendField(line, ' ', c);
    return line;
}

bool parseVector(const std::vector<std::string_view>& w, Vec3& out) {
    Vec3 a;
    if (w.size() != 4 || !parseNumber(w[1], a.x) || !parseNumber(w[2], a.y) || !parseNumber(w[3], a.z)) return false;
    out = a;
    return true;
}

}  // namespace

void writeHostLines(const Vessel& v, std::vector<std::string>& out) {
    const physics::Quat& q = v.attitude;
    out.push_back(vectorLine("POS", v.position));
    out.push_back(vectorLine("VEL", v.velocity));
    std::string& att = out.emplace_back("ATTITUDE");
    for (double c : {q.w, q.x, q.y, q.z}) appendField(att, ' ', c);
    out.push_back(vectorLine("ANGVEL", v.angularVelocity));
    if (!v.propellants.empty()) {
        std::string line = "PROPELLANT";
        for (const auto& p : v.propellants) {
            line.append(" ").append(std::to_string(p->serial));
            appendField(line, ':', p->mass);
        }
        out.push_back(std::move(line));
    }
    // Someone's data all the same (a newer version's, a hand-written note): never lost on a save.
    out.insert(out.end(), v.unknownLines.begin(), v.unknownLines.end());
}

std::string hostLineFault(std::string_view line) {
    // Every line of every vessel passes here on a load, so a sound one costs no allocation.
    std::size_t i = 0;
    const auto next = [&]() -> std::string_view {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        return line.substr(start, i - start);
    };
    const std::string_view key = next();
    const char* form = key == "POS"        ? "POS X Y Z"
                       : key == "VEL"      ? "VEL VX VY VZ"
                       : key == "ANGVEL"   ? "ANGVEL WX WY WZ"
                       : key == "ATTITUDE" ? "ATTITUDE W X Y Z"
                                           : nullptr;
    double x = 0;
    if (key == "PROPELLANT") {
        for (std::string_view w = next(); !w.empty(); w = next()) {
            const auto colon = w.find(':');
            int serial = 0;
            if (colon == std::string_view::npos || !parseInteger(w.substr(0, colon), serial) ||
                !parseNumber(w.substr(colon + 1), x))
                return "expected 'PROPELLANT N:MASS ...', not '" + std::string(w) + "'";
        }
        return {};
    }
    if (!form) return {};
    const std::size_t wanted = key == "ATTITUDE" ? 4 : 3;
    std::size_t count = 0;
    bool numbers = true;
    for (std::string_view w = next(); !w.empty() && numbers; w = next()) numbers = ++count <= wanted && parseNumber(w, x);
    return numbers && count == wanted ? std::string() : "expected '" + std::string(form) + "'";
}

bool parseHostLine(Vessel& v, std::string_view line) {
    const auto w = words(line);
    if (w.empty()) return false;
    if (w[0] == "ANGVEL") return parseVector(w, v.angularVelocity);
    if (w[0] == "POS") return parseVector(w, v.position);
    if (w[0] == "VEL") return parseVector(w, v.velocity);
    if (w[0] == "ATTITUDE") {
        physics::Quat q;
        if (w.size() != 5 || !parseNumber(w[1], q.w) || !parseNumber(w[2], q.x) || !parseNumber(w[3], q.y) ||
            !parseNumber(w[4], q.z))
            return false;
        // Saved attitudes are unit quaternions to rounding and are kept bit for bit; only a
        // hand-edited one that is plainly not of unit length is scaled back to it.
        constexpr double kUnitTolerance = 1e-12;
        v.attitude = std::abs(physics::norm2(q) - 1.0) <= kUnitTolerance ? q : physics::normalised(q);
        return true;
    }
    if (w[0] == "PROPELLANT") {
        for (std::size_t i = 1; i < w.size(); ++i) {
            const auto colon = w[i].find(':');
            int serial = 0;
            double mass = 0;
            if (colon == std::string_view::npos || !parseInteger(w[i].substr(0, colon), serial) ||
                !parseNumber(w[i].substr(colon + 1), mass))
                return false;
            // Resources are created by clbkSetClassCaps before the state is read; a line for a
            // resource the vessel does not have is ignored.
            if (serial < 1 || static_cast<std::size_t>(serial) > v.propellants.size() || std::isnan(mass)) continue;
            Propellant& p = *v.propellants[static_cast<std::size_t>(serial - 1)];
            p.mass = std::clamp(mass, 0.0, p.maxMass);
        }
        return true;
    }
    return false;
}

}  // namespace vh
