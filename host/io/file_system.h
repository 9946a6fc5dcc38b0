// The one writer of every file the host makes (scenarios, traces, plots, meshes, pictures, call
// records): bytes go to a temporary file beside the target, which takes the target's place only
// once everything has reached the disk, so a reader never sees half a file and a failed write
// leaves any older file whole. The file operations it needs sit behind an interface so that
// tests can make any one of them fail, or write short.
//
// Temporary files are created anew (never an existing file, never through a symbolic link),
// readable by their owner only until they take the target's place, then get the mode of the file
// they replace (or of a new file under the umask). Only a regular file is ever replaced: a symbolic
// link in the target's place is refused (the host neither replaces a link nor writes to where it
// points), and so are a device, a FIFO, a socket and a folder, which a rename would otherwise
// take the place of (root's `--trace /dev/null` would leave a plain file there).
//
// While a temporary file lives, its run holds a lock on it (flock), so that a run sharing the
// folder can tell it from one a killed run left, whatever process ids the two see.
//
// Room: io. Uses: base.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vh {

/// A file open for writing.
class OutputFile {
public:
    virtual ~OutputFile() = default;
    /// Writes up to `size` bytes and returns how many it wrote; fewer is no failure, 0 is, with
    /// the reason in `why` ("No space left on device").
    virtual std::size_t write(const char* data, std::size_t size, std::string& why) = 0;
    /// Flushes what was written to the storage device and closes the file; false on failure,
    /// with the reason in `why`. Its lock stays until the object goes.
    virtual bool close(std::string& why) = 0;
};

/// What the host does to the file system when it writes a file.
class FileSystem {
public:
    virtual ~FileSystem() = default;
    /// Creates `file`, which must not exist yet, empty and for its owner only; null on failure,
    /// with the reason in `why`.
    virtual std::unique_ptr<OutputFile> create(const std::filesystem::path& file, std::string& why) = 0;
    /// Puts `from` in the place of `to` in one step, with the mode of the file it replaces;
    /// refuses when anything but a regular file is in `to`'s place. When `old` is not empty, the
    /// file replaced stays there under that name too, so that it can be put back, and `kept`
    /// tells whether there was one. False on failure, with the reason in `why` and nothing
    /// changed.
    virtual bool replace(const std::filesystem::path& from, const std::filesystem::path& to,
                         const std::filesystem::path& old, bool& kept, std::string& why) = 0;
    /// Removes `file` if it is there.
    virtual void remove(const std::filesystem::path& file) = 0;
};

/// The file system of the machine.
FileSystem& realFileSystem();

/// Why the host would not replace what is at `target` (a symbolic link, a device, a FIFO, a
/// socket, a folder), or nothing when there is nothing there or a regular file.
std::optional<std::string> whyNotReplaced(const std::filesystem::path& target);

class OutputSet;

/// A file being written under a temporary name beside its target until commit().
class AtomicFile {
public:
    /// Creates the temporary file; throws std::runtime_error naming `target` when it cannot.
    explicit AtomicFile(std::filesystem::path target, FileSystem& fs = realFileSystem());
    /// Removes the temporary file unless it took the target's place.
    ~AtomicFile();
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&& other) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    /// Appends `bytes`; throws std::runtime_error naming the target when the write fails.
    void write(std::string_view bytes);
    /// Flushes to the device and puts the file in the target's place, or, while an OutputSet is
    /// open, hands the complete file to it to be put in place with the others. On failure throws
    /// naming the target and removes the temporary file.
    void commit();
    /// Gives up: removes the temporary file and leaves the target as it was.
    void discard() noexcept;

    const std::filesystem::path& target() const { return target_; }        //!< the final name
    const std::filesystem::path& temporary() const { return temporary_; }  //!< empty once done

private:
    friend class OutputSet;
    /// Flushes and closes the temporary file, which stays under its temporary name.
    void finish();
    /// Puts the finished temporary file in the target's place; when `old` is not empty the file
    /// it replaces, if any, stays under that name too. Returns whether there was one.
    bool rename(const std::filesystem::path& old = {});
    /// Discards the temporary file and throws `what` after the target's name.
    [[noreturn]] void fail(const std::string& what);

    std::filesystem::path target_;      //!< the final name, as given
    std::filesystem::path temporary_;   //!< beside it; empty once in place or discarded
    FileSystem* fs_ = nullptr;          //!< where it is written
    std::unique_ptr<OutputFile> file_;  //!< open until finished, then closed but holding its lock until in place
    bool finished_ = false;             //!< flushed and closed: no more writes
    std::size_t written_ = 0;           //!< [bytes] so far
    int slot_ = -1;                     //!< its entry among the temporary files a signal removes
};

/// Writes `text` to `file` through an AtomicFile: whole or not at all. Throws
/// std::runtime_error naming `file` and what went wrong.
void writeFileAtomically(const std::filesystem::path& file, std::string_view text, FileSystem& fs = realFileSystem());

/// The temporary name this process gives a file written to `target`: hidden, beside it, and
/// carrying the process id and a random part, so that no two writers share one
/// (`.NAME.tmp-PID-RANDOM`).
std::filesystem::path temporaryNameFor(const std::filesystem::path& target);

/// Removes from `folder` the temporary files of our naming that no live run holds the lock of
/// and that were last written before `before` (a run that was killed left them); returns how
/// many. Others are left alone, and on Windows, which has no such lock, all are.
std::size_t removeStaleTemporaries(const std::filesystem::path& folder, std::filesystem::file_time_type before);

/// Removes every temporary file this process has open or holds; safe to call from a signal
/// handler.
void removeTemporariesNow() noexcept;

}  // namespace vh
