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
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "core/internal.h"
#include "formats/numbers.h"

namespace vh {
namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

/// The words of a line one at a time, read in place: a load reads some five lines per vessel,
/// and a list of them per line would cost it a heap block each.
class Words {
public:
    explicit Words(std::string_view s) : rest_(s) {}
    /// The next word, or an empty view when there is none left.
    std::string_view next() {
        std::size_t i = 0;
        while (i < rest_.size() && blank(rest_[i])) ++i;
        std::size_t end = i;
        while (end < rest_.size() && !blank(rest_[end])) ++end;
        const std::string_view word = rest_.substr(i, end - i);
        rest_.remove_prefix(end);
        return word;
    }
    /// Reads exactly `n` more numbers into `out` and nothing after them.
    bool numbers(double* out, std::size_t n) {
        for (std::size_t k = 0; k < n; ++k)
            if (!parseNumber(next(), out[k])) return false;
        return next().empty();
    }

private:
    std::string_view rest_;
};

/// Appends `separator`, then `v` as formatNumber writes it.
void appendField(std::string& out, char separator, double v) {
    out.push_back(separator);
    appendNumber(out, v);
}

void vectorLine(ScenarioStream& out, const char* key, const Vec3& v) {
    std::string& line = out.beginLine().append(key);
    for (double c : {v.x, v.y, v.z}) appendField(line, ' ', c);
    out.endLine(/*check=*/false);  // a key and numbers: always read back
}

bool parseVector(Words& w, Vec3& out) {
    double a[3];
    if (!w.numbers(a, 3)) return false;
    out = {a[0], a[1], a[2]};
    return true;
}

/// One "N:MASS" item of a PROPELLANT line.
bool propellantItem(std::string_view item, int& serial, double& mass) {
    const auto colon = item.find(':');
    return colon != std::string_view::npos && parseInteger(item.substr(0, colon), serial) &&
           parseNumber(item.substr(colon + 1), mass);
}

}  // namespace

void writeHostLines(const Vessel& v, ScenarioStream& out) {
    const physics::Quat& q = v.attitude();
    vectorLine(out, "POS", v.position());
    vectorLine(out, "VEL", v.velocity());
    std::string& att = out.beginLine().append("ATTITUDE");
    for (double c : {q.w, q.x, q.y, q.z}) appendField(att, ' ', c);
    out.endLine(/*check=*/false);  // a key and numbers: always read back
    vectorLine(out, "ANGVEL", v.angularVelocity());
    if (!v.propellants.empty()) {
        std::string& line = out.beginLine().append("PROPELLANT");
        for (const auto& p : v.propellants) {
            char serial[16];
            const auto end = std::to_chars(serial, serial + sizeof serial, p->serial).ptr;
            line.append(" ").append(serial, end);
            appendField(line, ':', v.tank(*p).mass);
        }
        out.endLine(/*check=*/false);  // a key and numbers: always read back
    }
    // Someone's data all the same (a newer version's, a hand-written note): never lost on a save.
    for (const auto& u : v.unknownLines) {
        out.beginLine().append(u);
        out.endLine();
    }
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
            int serial = 0;
            if (!propellantItem(w, serial, x)) return "expected 'PROPELLANT N:MASS ...', not '" + std::string(w) + "'";
        }
        return {};
    }
    if (!form) return {};
    const std::size_t wanted = key == "ATTITUDE" ? 4 : 3;
    std::size_t count = 0;
    bool numbers = true;
    for (std::string_view w = next(); !w.empty() && numbers; w = next())
        numbers = ++count <= wanted && parseNumber(w, x);
    return numbers && count == wanted ? std::string() : "expected '" + std::string(form) + "'";
}

bool parseHostLine(Vessel& v, std::string_view line) {
    Words w(line);
    const std::string_view key = w.next();
    if (key.empty()) return false;
    if (key == "ANGVEL") return parseVector(w, v.angularVelocity());
    if (key == "POS") return parseVector(w, v.position());
    if (key == "VEL") return parseVector(w, v.velocity());
    if (key == "ATTITUDE") {
        double c[4];
        if (!w.numbers(c, 4)) return false;
        const physics::Quat q{c[0], c[1], c[2], c[3]};
        // Saved attitudes are unit quaternions to rounding and are kept bit for bit; only a
        // hand-edited one that is plainly not of unit length is scaled back to it.
        constexpr double kUnitTolerance = 1e-12;
        v.attitude() = std::abs(physics::norm2(q) - 1.0) <= kUnitTolerance ? q : physics::normalised(q);
        return true;
    }
    if (key == "PROPELLANT") {
        // The whole line reads before any mass is set: a line that fails halfway sets none. The
        // items are read once, into room on the stack for as many as a vessel mostly has.
        struct Item {
            int serial = 0;
            double mass = 0;
        };
        constexpr std::size_t kOnStack = 8;
        std::array<Item, kOnStack> first;
        std::vector<Item> more;
        std::size_t count = 0;
        for (std::string_view word = w.next(); !word.empty(); word = w.next(), ++count) {
            Item& item = count < kOnStack ? first[count] : more.emplace_back();
            if (!propellantItem(word, item.serial, item.mass)) return false;
        }
        for (std::size_t k = 0; k < count; ++k) {
            const Item& item = k < kOnStack ? first[k] : more[k - kOnStack];
            // Resources are created by clbkSetClassCaps before the state is read; a line for a
            // resource the vessel does not have is ignored.
            if (item.serial < 1 || static_cast<std::size_t>(item.serial) > v.propellants.size() ||
                std::isnan(item.mass))
                continue;
            physics::Tank& t = v.tank(static_cast<std::size_t>(item.serial - 1));
            t.mass = std::clamp(item.mass, 0.0, t.maxMass);
        }
        return true;
    }
    return false;
}

}  // namespace vh
