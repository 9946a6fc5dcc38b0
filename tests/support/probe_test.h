// What the probe module's own tests share, on the public API alone: where the built probe and
// the stand-in sound libraries are, a fixture holding a host with the probe loaded, golden
// files, the probe's mechanisms as it saves them; and, from the test kit, the sandbox,
// whole-file reading and the locale guard.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vesselhost/testing.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "locale_guard.h"
#include "sandbox.h"

namespace tessaron::test {

using vesselhost::Call;
using vesselhost::Error;
using vesselhost::Host;
using vesselhost::Module;
using vesselhost::Vessel;
using vesselhost::testing::CallsNamed;
using vesselhost::testing::CountCalls;
using vesselhost::testing::FindCall;
using vh::test::decimalCommaLocale;
using vh::test::fileBytes;
using vh::test::readLines;
using vh::test::Sandbox;

std::filesystem::path modulePath();               //!< the built probe module
std::filesystem::path soundLibraryPath();         //!< the stand-in sound library
std::filesystem::path lackingSoundLibraryPath();  //!< the stand-in without SoundOption3
std::filesystem::path sourceDir();                //!< the source tree, for fixture files

/// A host that keeps every value as last set (no dynamics between the callbacks): the host that
/// the probe's own rules are stated against.
inline vesselhost::Options staticHost() {
    vesselhost::Options o;
    o.dynamics = false;
    return o;
}

/// A host with the probe module loaded, inside a sandbox.
class ProbeTest : public ::testing::Test {
protected:
    Sandbox sandbox;          //!< first, so the host ends inside it
    Host host{staticHost()};  //!< records every call
    Module module = host.loadModule(modulePath());

    /// The whole creation sequence for one probe, from scenario lines when `state` is given.
    Vessel spawn(const std::string& name = "Probe", const std::vector<std::string>* state = nullptr) {
        return state ? host.createVessel(module, name, *state) : host.createVessel(module, name);
    }
    /// Place of the first recorded call named `name` at or after place `from`.
    std::size_t next(const std::string& name, std::size_t from = 0) const { return FindCall(host.calls(), name, from); }
};

/// Every recorded call as one line, "V1 SetSize(size=0.5)", the vessel's serial first when it has one.
std::vector<std::string> callLines(const std::vector<Call>& calls);

/// Compares `lines` with the golden file `file` (relative to the source tree) and reports
/// the rows that differ. With TESSARON_UPDATE_GOLDEN=1 in the environment it rewrites the file
/// instead: golden files change only on purpose.
::testing::AssertionResult matchesGolden(const std::vector<std::string>& lines, const std::filesystem::path& file);

/// A mechanism's status as the vessel saves it, and its state as the host last posed it.
struct Mechanism {
    int status = -99;  //!< from the saved line
    double saved = 0;  //!< state as saved, four decimals
    double posed = 0;  //!< state of its animation in the host, exact
};

/// Animation identifiers of the probe's mechanisms, in creation order.
inline constexpr unsigned kAnimMag = 0, kAnimArrays = 1, kAnimArraysRot = 2;

/// The probe's three mechanisms ("MAG", "ARRAYS", "ARRAYSROT"), read through a save.
std::map<std::string, Mechanism> mechanisms(const Vessel& v);

/// Scan codes of the probe's keys.
inline constexpr DWORD kKeyG = 0x22, kKeyK = 0x25, kKeyB = 0x30, kKeyM = 0x32;

}  // namespace tessaron::test
