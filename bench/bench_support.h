// What the benchmarks share: where the built modules are, the hosts and fleets they step, a
// scratch folder for the files they write, and the machine's core count.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/vessel_host.h"
#include "sandbox.h"

namespace vh::bench {

/// [s] The step length of the host's runs (60 steps per second).
inline constexpr double kStepDt = 1.0 / 60;

/// Scan codes of the probe's keys: arrays, arrays rotation, spin, MAG.
inline constexpr DWORD kKeyK = 0x25, kKeyG = 0x22, kKeyB = 0x30, kKeyM = 0x32;
/// Animation identifier of the probe's MAG part, its first animation.
inline constexpr unsigned kAnimMag = 0;

std::filesystem::path probeModule();      //!< the built probe module
std::filesystem::path referenceModule();  //!< the built reference vessel module
std::filesystem::path emptyModule();      //!< the built empty vessel module
std::filesystem::path sourceDir();        //!< the source tree, for the add-on tree's files
/// The built command-line tool, when this build has it.
std::optional<std::filesystem::path> vesselhostTool();

/// Processors this process may run on.
unsigned coreCount();

/// A host that keeps no call history, with or without dynamics.
HostOptions quietHost(bool dynamics);

/// A host holding `count` vessels of one module, named "V-1", "V-2"...
struct Fleet {
    std::unique_ptr<Host> host;  //!< owns the module and the vessels
    Module* module = nullptr;    //!< the module loaded
};

/// A fleet of `count` vessels of `module`, created with the whole creation sequence.
Fleet makeFleet(const std::filesystem::path& module, std::size_t count, bool dynamics);

/// Writes an add-on tree under `dir`: the probe's class config, its mesh (which the tool checks
/// the class against) and `Scenarios/fleet-N.scn`, a fleet of `vessels` probes at rest.
/// Returns the scenario's absolute path.
std::filesystem::path writeFleetTree(const std::filesystem::path& dir, std::size_t vessels);

/// Sets every probe of the host in motion: MAG and arrays moving, a spin-up, the main engine on.
void setBusy(Host& host);

}  // namespace vh::bench
