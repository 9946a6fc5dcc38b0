/*
 * Flattens a vessel into a list of named numbers and compares two such lists entry by entry. The
 * order of the list follows from the vessel's counts and the two flags alone, so entries pair up
 * by index when both lists were taken with the same flags.
 */
#include "run/observed.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vh {
namespace {

/// Nine significant digits, without the locale: enough to tell two values the tolerance parts.
std::string shown(double v) {
    char buf[64];
    // to_chars writes no terminating zero, so the string ends at the pointer it returns; nine
    // digits with sign, point and exponent stay far below 64 characters.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 9);
    return std::string(buf, r.ptr);
}

}  // namespace

Observed observe(const Vessel& v, bool motion, bool thrust) {
    Observed o;
    auto add = [&](std::string name, double x) { o.values.emplace_back(std::move(name), x); };
    for (std::size_t i = 0; i < v.animations.size(); ++i) add("animation " + std::to_string(i), v.animations[i].state);
    for (std::size_t i = 0; i < v.propellants.size(); ++i)
        add("propellant " + std::to_string(i + 1) + " mass [kg]", v.tank(i).mass);
    if (thrust)
        for (std::size_t i = 0; i < v.thrusters.size(); ++i)
            add("thruster " + std::to_string(i + 1) + " level", v.thrusters[i]->level);
    if (!motion) return o;
    const auto vec = [&](const char* what, const Vec3& x) {
        add(std::string(what) + " x", x.x);
        add(std::string(what) + " y", x.y);
        add(std::string(what) + " z", x.z);
    };
    vec("position [m]", v.position());
    vec("velocity [m/s]", v.velocity());
    vec("angular velocity [rad/s]", v.angularVelocity());
    add("attitude w", v.attitude().w);
    add("attitude x", v.attitude().x);
    add("attitude y", v.attitude().y);
    add("attitude z", v.attitude().z);
    return o;
}

bool sameValue(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    // The scale is never below 1: 0 and 0.0005 agree (limit 0.001), 2000 and 2001 agree (limit
    // 2.001), 10 and 10.02 do not (limit 0.01002).
    return std::abs(a - b) <= kSameWithin * std::max({1.0, std::abs(a), std::abs(b)});
}

std::string firstDifference(const Observed& a, const Observed& b) {
    // Checked first because the loop indexes both lists by the length of `a`.
    if (a.values.size() != b.values.size()) return "it set up other things";
    for (std::size_t i = 0; i < a.values.size(); ++i)
        if (!sameValue(a.values[i].second, b.values[i].second))
            return a.values[i].first + " is " + shown(b.values[i].second) + ", not " + shown(a.values[i].second);
    return {};
}

}  // namespace vh
