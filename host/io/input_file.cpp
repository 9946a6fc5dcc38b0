#include "io/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vh {
namespace {

/// [bytes] read at a time by readAll.
constexpr std::size_t kChunk = std::size_t{1} << 20;

InputRefusal refused(InputRefusal::Kind kind, std::string what) { return InputRefusal{kind, std::move(what)}; }

/// Why `file` did not open: a missing file, something that is no regular file (Windows does not
/// open a folder at all), or the system's reason.
InputRefusal openFailure(const std::filesystem::path& file, int err) {
    if (err == ENOENT || err == ENOTDIR) return refused(InputRefusal::Kind::Missing, "no such file");
    std::error_code ec;
    const auto st = std::filesystem::status(file, ec);
    if (!ec && std::filesystem::exists(st) && !std::filesystem::is_regular_file(st))
        return refused(InputRefusal::Kind::NotRegular, "not a plain file");
    return refused(InputRefusal::Kind::Unreadable, std::string("cannot open: ") + std::strerror(err));
}

void closeDescriptor(int fd) {
#if defined(_WIN32)
    ::_close(fd);
#else
    ::close(fd);
#endif
}

}  // namespace

std::string tooLargeText(std::uint64_t size, std::uint64_t limit) {
    return "file too large (" + std::to_string(size) + " bytes, at most " + std::to_string(limit) + ")";
}

std::optional<InputFile> InputFile::open(const std::filesystem::path& file, std::uint64_t maxBytes,
                                         InputRefusal& refusal) {
#if defined(_WIN32)
    const int fd = ::_wopen(file.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
    // Without O_NONBLOCK the open of a pipe waits for a writer that may never come; a read comes
    // only after the check below has refused anything that is not a regular file.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
#endif
    if (fd < 0) {
        refusal = openFailure(file, errno);
        return std::nullopt;
    }
    InputFile in(fd, 0, maxBytes);
#if defined(_WIN32)
    struct _stat64 st {};
    const bool known = ::_fstat64(fd, &st) == 0;
    const bool regular = known && (st.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    const bool regular = known && S_ISREG(st.st_mode);
#endif
    if (!known) {
        refusal = refused(InputRefusal::Kind::Unreadable, std::string("cannot read: ") + std::strerror(errno));
        return std::nullopt;
    }
    if (!regular) {
        refusal = refused(InputRefusal::Kind::NotRegular, "not a plain file");
        return std::nullopt;
    }
    in.size_ = static_cast<std::uint64_t>(st.st_size);
    if (in.size_ > maxBytes) {
        refusal = refused(InputRefusal::Kind::TooLarge, tooLargeText(in.size_, maxBytes));
        return std::nullopt;
    }
#if !defined(_WIN32)
    // A regular file never blocks, but its reads should wait as any file's do (a file on a
    // network share may answer EAGAIN to a non-blocking read).
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        refusal = refused(InputRefusal::Kind::Unreadable, std::string("cannot read: ") + std::strerror(errno));
        return std::nullopt;
    }
#endif
    return in;
}

InputFile::~InputFile() {
    if (fd_ >= 0) closeDescriptor(fd_);
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), maxBytes_(other.maxBytes_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) closeDescriptor(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        maxBytes_ = other.maxBytes_;
    }
    return *this;
}

std::size_t InputFile::readAt(std::uint64_t offset, void* into, std::size_t count) const {
    auto* out = static_cast<char*>(into);
    std::size_t done = 0;
    while (done < count) {
        const std::size_t want = std::min<std::size_t>(count - done, INT_MAX);
        const std::uint64_t at = offset + done;
#if defined(_WIN32)
        if (::_lseeki64(fd_, static_cast<__int64>(at), SEEK_SET) < 0) break;
        const int n = ::_read(fd_, out + done, static_cast<unsigned>(want));
#else
        const ssize_t n = ::pread(fd_, out + done, want, static_cast<off_t>(at));
#endif
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::optional<std::string> InputFile::readAll(InputRefusal& refusal) const {
    std::string text;
    // One byte past the limit tells a file that has grown too large since it was checked.
    const std::uint64_t most = maxBytes_ + 1;
    text.reserve(static_cast<std::size_t>(std::min(size_, maxBytes_)));
    for (;;) {
        const std::size_t had = text.size();
        // The size the file had when checked, and one byte more, before whole chunks: the buffer
        // is zeroed as it grows, and a chunk of a megabyte for a file of a few kilobytes cost
        // more than all the rest of reading it.
        const std::uint64_t expected = size_ >= had ? size_ - had + 1 : kChunk;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>({kChunk, most - had, expected}));
        text.resize(had + want);
        errno = 0;
        const std::size_t n = readAt(had, text.data() + had, want);
        text.resize(had + n);
        if (text.size() > maxBytes_) {
            refusal = refused(InputRefusal::Kind::TooLarge,
                              "file too large (it grew past " + std::to_string(maxBytes_) + " bytes as it was read)");
            return std::nullopt;
        }
        if (n == want) continue;
        if (errno != 0) {
            refusal = refused(InputRefusal::Kind::Unreadable, std::string("cannot read: ") + std::strerror(errno));
            return std::nullopt;
        }
        return text;
    }
}

std::optional<std::string> readInputFile(const std::filesystem::path& file, std::uint64_t maxBytes,
                                         InputRefusal& refusal) {
    const auto in = InputFile::open(file, maxBytes, refusal);
    if (!in) return std::nullopt;
    return in->readAll(refusal);
}

}  // namespace vh
