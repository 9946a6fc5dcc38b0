// Atomic file writes for everything the host saves (scenarios, meshes, pictures, call records),
// and the few file operations they need, behind an interface so that tests can make any one
// of them fail, or write short, and see that the old file stays whole.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vh {

/// A file open for writing.
class OutputFile {
  public:
    virtual ~OutputFile() = default;
    /// Writes up to `size` bytes and returns how many it wrote; fewer is no failure, 0 is.
    virtual std::size_t write(const char* data, std::size_t size) = 0;
    /// Flushes what was written to the storage device and closes the file; false on failure.
    virtual bool close() = 0;
};

/// What the host does to the file system when it writes a file.
class FileSystem {
  public:
    virtual ~FileSystem() = default;
    /// Creates `file` empty for writing; null on failure, with the reason in `why`.
    virtual std::unique_ptr<OutputFile> create(const std::filesystem::path& file, std::string& why) = 0;
    /// Puts `from` in the place of `to` in one step; false on failure, with the reason in `why`.
    virtual bool replace(const std::filesystem::path& from, const std::filesystem::path& to,
                         std::string& why) = 0;
    /// Removes `file` if it is there.
    virtual void remove(const std::filesystem::path& file) = 0;
};

/// The file system of the machine.
FileSystem& realFileSystem();

/// Writes `text` to `file` atomically: to a temporary file beside it, flushed to the device,
/// then put in its place, so that a failed or short write leaves any earlier file whole and no
/// temporary file behind. Throws std::runtime_error naming `file` and what went wrong.
void writeFileAtomically(const std::filesystem::path& file, std::string_view text, FileSystem& fs = realFileSystem());

}  // namespace vh
