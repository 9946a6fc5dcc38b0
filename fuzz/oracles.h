// What the fuzz targets check. Each oracle takes one raw input and returns what it found
// wrong with the code under test, or an empty string. The libFuzzer drivers abort on a
// finding; the corpus test replays the committed inputs through the same oracles.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vh::fuzz {

/// The input's lines as one vessel's scenario block: a probe created from them saves a block
/// from which a second probe saves the very same block, through the scenario file's text.
std::string vesselBlock(const std::filesystem::path& module, std::string_view input);

/// The input as a scenario file: parseScenario accepts it or refuses it with a ScenarioError
/// naming the file and a line of it; what it accepts, formatScenario writes back identically.
std::string scenarioText(std::string_view input);

/// The input as a script: parseScript accepts it or refuses it with a ScriptError naming the
/// file; what it accepts is well formed, ordered by time, and reads back from its own text.
std::string scriptText(std::string_view input);

/// The input as a flight of two probes: key presses and releases (the probe's keys and
/// others), steps of any length from zero to huge, and reloads of one vessel or the whole
/// scenario. After every step the mechanisms are within their ranges, the auxiliary tank is
/// full, nothing is NaN, and every reload saves exactly what was saved before it.
std::string keysAndSteps(const std::filesystem::path& module, std::string_view input);

/// The input as a class config: parseClassConfig accepts it, with a module and any mesh that are
/// plain names which cannot leave their folders, or refuses it with a HostError naming the file
/// (and the line, where one is at fault).
std::string classConfig(std::string_view input);

/// The input as a mesh file: parseMesh accepts it or refuses it naming the file and a line of it;
/// what it accepts passes checkMesh, and its written text reads back to the same mesh.
std::string meshText(std::string_view input);

}  // namespace vh::fuzz
