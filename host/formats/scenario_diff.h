// Differences between two scenarios, by vessel and by line, with numbers compared within a
// tolerance: what a golden-file test needs to say what changed.
#pragma once

#include <string>
#include <vector>

#include "formats/scenario.h"

namespace vh {

/// One difference. A line of a vessel is matched with the line of the same key (first word)
/// and the same count of that key before it in the other file.
struct ScenarioDifference {
    std::string vessel;     //!< vessel name; empty for the scenario's own TIME and MJD
    std::string key;        //!< key of the line, "BEGIN_VESSEL" for a vessel in one file only
    std::size_t lineA = 0;  //!< line in the first file, 0 when it has none
    std::size_t lineB = 0;  //!< line in the second file, 0 when it has none
    std::string a;          //!< the line as in the first file, empty when missing
    std::string b;          //!< the line as in the second file, empty when missing
};

/// Numbers are the same when |a - b| <= tolerance or |a - b| <= tolerance * max(|a|, |b|).
struct DiffOptions {
    double tolerance = 0.0;  //!< absolute and relative; 0 compares numbers exactly
};

/// Every difference between `a` and `b`, in the order of `a`'s vessels then `b`'s extra ones.
std::vector<ScenarioDifference> diffScenarios(const Scenario& a, const Scenario& b, const DiffOptions& options = {});

/// Whether two lines say the same: the same words, numbers within the tolerance. Words are
/// split at blanks and at ':' (as in "2:150.5").
bool sameLine(std::string_view a, std::string_view b, double tolerance);

}  // namespace vh
