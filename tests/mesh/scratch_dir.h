// Helpers shared by the mesh tests: a scratch directory and whole-file reading and writing.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace meshtest {

/// A fresh directory under the system's temporary folder, removed with everything in it at scope end.
class ScratchDir {
public:
    /// Creates the directory under a random name (mkdtemp would do it, but Windows lacks it).
    ScratchDir() {
        std::random_device rd;
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const auto dir = base / ("vh-mesh-test-" + std::to_string(rd()));
            std::error_code ec;
            if (std::filesystem::create_directory(dir, ec)) path_ = dir;
        }
    }
    /// Removes the directory and its content.
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    /// The directory; empty if it could not be created.
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;  //!< the directory
};

/// The whole content of a file, or an empty string if it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

/// Replaces the content of a file.
inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace meshtest
