// What the tests share: where the built binaries are, a sandbox directory for files that
// code under test writes, and a fixture holding a host with the probe module loaded.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "vessel_host.h"

namespace vh::test {

std::filesystem::path modulePath();              //!< the built probe module
std::filesystem::path soundLibraryPath();        //!< the stand-in sound library
std::filesystem::path lackingSoundLibraryPath(); //!< the stand-in without SoundOption3
std::filesystem::path sourceDir();               //!< the source tree, for fixture files

/// A fresh temporary directory made the current directory for the sandbox's lifetime.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    const std::filesystem::path& path() const { return dir_; }  //!< the directory

private:
    std::filesystem::path dir_;
    std::filesystem::path previous_;
};

/// Lines of a text file; empty when it does not exist.
std::vector<std::string> readLines(const std::filesystem::path& file);

/// A host with the probe module loaded, inside a sandbox.
class ProbeTest : public ::testing::Test {
protected:
    Sandbox sandbox;                            //!< first, so the host ends inside it
    Host host;                                  //!< records every call
    Module& module = host.loadModule(modulePath());

    /// The whole creation sequence for one probe.
    Vessel& spawn(const std::string& name = "Probe", const std::vector<std::string>* state = nullptr) {
        return host.createVessel(module, name, state);
    }
    /// Index of the first recorded call of type T at or after `from`.
    template <class T>
    std::size_t next(std::size_t from = 0) const { return host.calls().find<T>(from); }
};

}  // namespace vh::test

namespace vh::test {

/// Compares `lines` with the golden file `file` (relative to the source tree) and reports
/// the rows that differ. With TESSARON_UPDATE_GOLDEN=1 in the environment it rewrites the file
/// instead: golden files change only on purpose.
::testing::AssertionResult matchesGolden(const std::vector<std::string>& lines, const std::filesystem::path& file);

}  // namespace vh::test
