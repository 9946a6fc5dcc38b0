// The one way the host opens a file it reads (scenarios, scripts, class configs, meshes, module
// files and the sound library): the file is opened first, without waiting for a writer should it
// be a pipe, then the open file is checked (a regular file, within the reader's limit), and only
// then read, from that same descriptor. A check of the name before the open would leave a moment
// in which a pipe, which blocks its reader for ever, or another file could take the name's place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vh {

/// Why an input file was refused.
struct InputRefusal {
    /// What is wrong with the file.
    enum class Kind { Missing, NotRegular, TooLarge, Unreadable };
    Kind kind = Kind::Unreadable;  //!< what is wrong
    std::string what;              //!< the reason without the file's name, e.g. "not a plain file"
};

/// A regular file open for reading that was within its reader's limit when it was checked.
class InputFile {
public:
    /// Opens `file` (never blocking on a pipe, never taking a terminal as the controlling one) and
    /// checks the open file: a regular file of at most `maxBytes` bytes. Empty on failure, with the
    /// reason in `refusal`.
    static std::optional<InputFile> open(const std::filesystem::path& file, std::uint64_t maxBytes,
                                         InputRefusal& refusal);

    ~InputFile();
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    int descriptor() const { return fd_; }        //!< the open file, for a loader that maps it
    std::uint64_t size() const { return size_; }  //!< [bytes] when it was checked

    /// Reads up to `count` bytes at `offset` into `into`; returns how many, fewer at the end of
    /// the file or when a read fails.
    std::size_t readAt(std::uint64_t offset, void* into, std::size_t count) const;
    /// The whole file from its start: empty, with the reason in `refusal`, when a read fails or the
    /// file has grown past the limit since it was checked.
    std::optional<std::string> readAll(InputRefusal& refusal) const;

private:
    InputFile(int fd, std::uint64_t size, std::uint64_t maxBytes) : fd_(fd), size_(size), maxBytes_(maxBytes) {}

    int fd_ = -1;                 //!< open for reading; -1 once moved from
    std::uint64_t size_ = 0;      //!< [bytes] when checked
    std::uint64_t maxBytes_ = 0;  //!< [bytes] the reader's limit
};

/// InputFile::open, then InputFile::readAll.
std::optional<std::string> readInputFile(const std::filesystem::path& file, std::uint64_t maxBytes,
                                         InputRefusal& refusal);

/// "file too large (SIZE bytes, at most LIMIT)", the reason every reader gives.
std::string tooLargeText(std::uint64_t size, std::uint64_t limit);

}  // namespace vh
