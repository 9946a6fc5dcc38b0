// Files that appear whole or not at all: bytes go to a temporary file beside the target, which
// replaces the target only once everything has reached the disk, so a reader never sees half a
// file and a failed write leaves any older file in place. On POSIX systems the directory is
// held open so that the temporary file is renamed or removed in the directory it was made in,
// even if that directory is renamed meanwhile; Windows names it by its path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vh::plot::detail {

/// A file being written under a temporary name in the target's directory until commit().
class AtomicFile {
  public:
    /// Creates the temporary file; throws std::runtime_error naming `target` when it cannot.
    explicit AtomicFile(std::filesystem::path target);
    /// Removes the temporary file unless commit() succeeded.
    ~AtomicFile();
    /// Takes over the temporary file of `other`, which is left with none.
    AtomicFile(AtomicFile&& other) noexcept;
    /// Discards this file's temporary file and takes over that of `other`.
    AtomicFile& operator=(AtomicFile&& other) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    /// Appends `bytes`; throws std::runtime_error naming the target when the write fails.
    void write(std::string_view bytes);
    /// Flushes to disk and renames over the target; on failure throws and removes the temporary file.
    void commit();
    /// Gives up: removes the temporary file and leaves the target as it was.
    void discard() noexcept;

    const std::filesystem::path& target() const { return target_; }  //!< the final name

  private:
    /// Discards the temporary file and throws `what` with the target's name and the error's text.
    [[noreturn]] void fail(std::string_view what, int error);

    std::filesystem::path target_;  //!< the final name, as given
    std::string name_;              //!< the final name within its directory
    std::string temporary_;  //!< the temporary file's name within it; empty once committed or discarded
    std::filesystem::path directory_;  //!< the target's directory
    int dir_ = -1;           //!< open descriptor of the directory, or -1 (POSIX only)
    int fd_ = -1;            //!< open descriptor of the temporary file, or -1
};

}  // namespace vh::plot::detail
