// A sandbox directory for the files that code under test (or a benchmark, or a module) writes.
#pragma once

#include <filesystem>

namespace vh::test {

/// A fresh temporary directory made the current directory for the sandbox's lifetime, then
/// removed with everything in it; the previous current directory comes back.
class Sandbox {
public:
    /// Throws std::filesystem::filesystem_error when no directory can be made.
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    const std::filesystem::path& path() const { return dir_; }  //!< the directory, absolute

private:
    std::filesystem::path dir_;       //!< the sandbox
    std::filesystem::path previous_;  //!< current directory before it
};

}  // namespace vh::test
