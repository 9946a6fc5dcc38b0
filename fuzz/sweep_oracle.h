// The oracle of the sweep fuzz target, apart from the others: batches are built only where GNU
// parallel runs (not on Windows).
#pragma once

#include <string>
#include <string_view>

namespace vh::fuzz {

/// The input as a sweep file beside a probe scenario `probe.scn` with ${wz} and a script
/// `deploy.script` with ${k}, both in the current folder: planSweepText makes a plan of at least
/// one run, each with its own folder and `vesselhost run` arguments, or refuses the input with a
/// BatchError of one line that names a file. Nothing else may escape.
std::string sweepText(std::string_view input);

}  // namespace vh::fuzz
