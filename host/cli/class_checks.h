// What --strict fails on in a class's add-on files: a class config that does not describe the
// vessel its module makes, and animations that move groups its mesh does not have.
#pragma once

#include <vector>

#include "core/vessel_host.h"
#include "formats/addon.h"

namespace vh::cli {

/// One warning per fault found, for the first vessel of each class of `host`: a class config
/// whose ClassName is not the class or whose MeshName is not a mesh the vessel adds, a mesh
/// file that is missing or does not read, and an animation naming a group its mesh lacks.
std::vector<InputWarning> classWarnings(const Host& host, const AddonTree& tree);

}  // namespace vh::cli
