// What the tests of the host share: where the built binaries are, a fixture holding a host
// with the probe module loaded; and, from the test kit, the sandbox, whole-file reading and the
// locale guard. The probe's own tests see the host through the public API (probe_test.h).
//
// An expected error is asserted in one statement that names its type and its words:
//   EXPECT_THAT([&] { call(); }, ThrowsMessage<HostError>(HasSubstr("file.scn:3: ...")));
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/vessel_host.h"
#include "file_bytes.h"
#include "locale_guard.h"
#include "sandbox.h"

namespace vh::test {

std::filesystem::path modulePath();               //!< the built probe module
std::filesystem::path soundLibraryPath();         //!< the stand-in sound library
std::filesystem::path lackingSoundLibraryPath();  //!< the stand-in without SoundOption3
std::filesystem::path sourceDir();                //!< the source tree, for fixture files

/// Finds the built probe module for its class, and refuses every other class.
Host::ModuleResolver probeModule();

/// A host that keeps every value as last set (no dynamics between the callbacks): the host that
/// the probe's own rules are stated against.
inline HostOptions staticHost() {
    HostOptions o;
    o.dynamics = false;
    return o;
}

/// A host with the probe module loaded, inside a sandbox.
class ProbeTest : public ::testing::Test {
protected:
    Sandbox sandbox;          //!< first, so the host ends inside it
    Host host{staticHost()};  //!< records every call
    Module& module = host.loadModule(modulePath());

    /// The whole creation sequence for one probe.
    Vessel& spawn(const std::string& name = "Probe", const std::vector<std::string>* state = nullptr) {
        return host.createVessel(module, name, state);
    }
    /// Index of the first recorded call of type T at or after `from`.
    template <class T>
    std::size_t next(std::size_t from = 0) const {
        return host.calls().find<T>(from);
    }
};

}  // namespace vh::test

namespace vh::test {

/// A mechanism's status as the vessel saves it, and its state as the host last posed it.
struct Mechanism {
    int status = -99;  //!< from the saved line
    double saved = 0;  //!< state as saved, four decimals
    double posed = 0;  //!< state of its animation in the host, exact
};

/// Animation identifiers of the probe's mechanisms, in creation order.
inline constexpr unsigned kAnimMag = 0, kAnimArrays = 1, kAnimArraysRot = 2;

/// The probe's three mechanisms ("MAG", "ARRAYS", "ARRAYSROT"), read through a save.
std::map<std::string, Mechanism> mechanisms(Host& host, Vessel& v);

/// Scan codes of the probe's keys.
inline constexpr DWORD kKeyG = 0x22, kKeyK = 0x25, kKeyB = 0x30, kKeyM = 0x32;

}  // namespace vh::test
