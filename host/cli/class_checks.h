// What --strict fails on in a class's add-on files: a class config that does not describe the
// vessel its module makes, animations that move groups its mesh does not have, and a set-up
// that can never work: a thruster that cannot give thrust, a component whose range runs backwards.
#pragma once

#include <string>
#include <vector>

#include "core/vessel_host.h"
#include "formats/addon.h"

namespace vh::cli {

/// One warning per part of `v`'s set-up that can never work as meant, naming the part and the
/// call that made it: a thruster with no propellant resource, an Isp or a max thrust that is not
/// positive; an animation component whose state range runs backwards or lies outside 0..1.
std::vector<std::string> setupWarnings(const Vessel& v);

/// One warning per fault found, for the first vessel of each class of `host`: a class config
/// whose ClassName is not the class or whose MeshName is not a mesh the vessel adds, a mesh
/// file that is missing or does not read, an animation naming a group its mesh lacks, and each of
/// setupWarnings, told in the module's file.
std::vector<InputWarning> classWarnings(const Host& host, const AddonTree& tree);

}  // namespace vh::cli
