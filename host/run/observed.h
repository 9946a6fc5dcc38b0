// What the host sees of a vessel, as two vessels are compared: one saved and one created
// again from that save, or one flown alone and one beside a keyed vessel of its class.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/vessel_host.h"

namespace vh {

/// Difference (relative, or absolute below 1) within which two numbers of two vessels count as
/// the same: a save may write a number with a few decimals only (the beacon's lamp angle has four).
inline constexpr double kSameWithin = 1e-3;

/// A vessel's animation states, propellant masses and thruster levels, and its motion too.
struct Observed {
    std::vector<std::pair<std::string, double>> values;  //!< named, in a fixed order
};

/// What `v` shows. `motion`: the position, velocity, rates and attitude too, which a module may
/// set each step from state of its own that a reload starts afresh by its design (the probe's
/// spin does). `thrust`: the thruster levels, which no block saves.
Observed observe(const Vessel& v, bool motion = true, bool thrust = true);

/// Whether `a` and `b` are the same within kSameWithin; two NaNs are.
bool sameValue(double a, double b);

/// The first value in which `b` differs from `a`, as "NAME is B, not A"; empty when none does.
std::string firstDifference(const Observed& a, const Observed& b);

}  // namespace vh
