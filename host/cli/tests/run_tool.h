// The vesselhost program as the command-line tests run it: in the current folder, its exit code
// and both of its outputs kept.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace vh::test {

/// What one run of the program did.
struct Result {
    int status = -1;  //!< exit code
    std::string out;  //!< standard output
    std::string err;  //!< standard error
};

/// `p` in single quotes, for a command line (the tests' paths hold no quote). Appended rather
/// than added to a literal, whose operator+ GCC 12 takes for an overlapping copy in release builds.
inline std::string q(const std::filesystem::path& p) { return std::string("'").append(p.string()).append("'"); }

/// The add-on tree the tests trust: the source tree's, which holds the demo scenario.
inline std::string trustedTree() { return (sourceDir() / "addon").string(); }

/// Runs vesselhost with `args` (already quoted) in the current directory, with VESSELHOST_ADDON
/// naming `addon` (unset when it is empty) and `env` ("NAME=value ...") added to its environment.
inline Result vesselhost(const std::string& args, const std::string& addon = trustedTree(),
                         const std::string& env = {}) {
    const std::string tree = addon.empty() ? "-u VESSELHOST_ADDON" : "VESSELHOST_ADDON='" + addon + "'";
    const std::string cmd =
        "env " + tree + " " + env + " '" + TESSARON_VESSELHOST + "' " + args + " >out.txt 2>err.txt";
    const int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, fileBytes("out.txt"), fileBytes("err.txt")};
}

}  // namespace vh::test
