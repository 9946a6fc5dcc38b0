/*
 * Writes a file's bytes under a temporary name and gives them the final name in one rename. The
 * constructor creates the temporary file, write() may then be called repeatedly, and commit()
 * syncs, closes and renames, in that order. The two descriptors and the temporary name record what
 * is still owned: -1 or an empty string means nothing to clean up, so discard() can run at any
 * point and more than once. Every system error goes through fail(), which cleans up before it
 * throws, so the object is closed afterwards.
 */
#include "plot/atomic_file.h"

#include <fcntl.h>

#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace vh::plot::detail {
namespace {

/// Tries before giving up on finding an unused temporary name (each collision is a 1 in 2^32 event).
constexpr int kNameAttempts = 16;
#if !defined(_WIN32)
/// Mode of new files before the umask, as for any file a program creates.
constexpr mode_t kFileMode = 0666;
#endif

std::string errorText(int error) { return std::generic_category().message(error); }

// Takes the top four bits first and shifts the rest up, so the digits read in normal order with
// leading zeros kept: 0x1a gives "0000001a".
std::string hexName(std::uint32_t n) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string out(8, '0');
    for (auto& c : out) {
        c = kDigits[n >> 28];
        n <<= 4;
    }
    return out;
}

#if defined(_WIN32)
int closeFile(int fd) { return ::_close(fd); }
#else
int closeFile(int fd) { return ::close(fd); }
#endif

// Sets the descriptor to -1 before closing, so a repeated call does nothing. The result of the
// close is dropped.
void closeQuietly(int& fd) {
    if (fd >= 0) closeFile(std::exchange(fd, -1));
}

}  // namespace

AtomicFile::AtomicFile(std::filesystem::path target) : target_(std::move(target)) {
    name_ = target_.filename().string();
    if (name_.empty() || name_ == "." || name_ == "..") {
        throw std::runtime_error("cannot write '" + target_.string() + "': not a file name");
    }
    directory_ = target_.has_parent_path() ? target_.parent_path() : ".";
#if !defined(_WIN32)
    dir_ = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A throwing constructor runs no destructor, so fail() has to release what was opened so far.
    if (dir_ < 0) fail("cannot write", errno);
#endif
    // A leading dot keeps the temporary file out of directory listings while it grows.
    std::random_device random;
    const std::string stem = "." + name_ + ".tmp-";
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = stem + hexName(random());
#if defined(_WIN32)
        fd_ = ::_wopen((directory_ / name).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                       _S_IREAD | _S_IWRITE);
#else
        // O_EXCL makes an existing name fail with EEXIST instead of opening that file; only this
        // error is worth another name.
        fd_ = ::openat(dir_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
#endif
        if (fd_ >= 0) {
            temporary_ = std::move(name);
            return;
        }
        if (errno != EEXIST) break;
    }
    fail("cannot write", errno);
}

AtomicFile::~AtomicFile() { discard(); }

// Exchanges the temporary name rather than moving it, because a moved-from string need not be
// empty and the destructor of `other` would then remove the file taken over here.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      name_(std::move(other.name_)),
      temporary_(std::exchange(other.temporary_, {})),
      directory_(std::move(other.directory_)),
      dir_(std::exchange(other.dir_, -1)),
      fd_(std::exchange(other.fd_, -1)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
    // Without this check, self-assignment would delete the object's own temporary file.
    if (this != &other) {
        discard();
        target_ = std::move(other.target_);
        name_ = std::move(other.name_);
        temporary_ = std::exchange(other.temporary_, {});
        directory_ = std::move(other.directory_);
        dir_ = std::exchange(other.dir_, -1);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void AtomicFile::write(std::string_view bytes) {
    if (fd_ < 0) throw std::logic_error("'" + target_.string() + "' is already closed");
    while (!bytes.empty()) {
#if defined(_WIN32)
        // _write returns an int, so one call is held to INT_MAX bytes; the loop sends the rest.
        const int n = ::_write(fd_, bytes.data(), static_cast<unsigned>(std::min<std::size_t>(bytes.size(), INT_MAX)));
#else
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
#endif
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write", errno);
        }
        // A write may take only part of the bytes: if 4096 of 10000 are accepted, the next round
        // starts at the remaining 5904.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void AtomicFile::commit() {
    if (fd_ < 0) throw std::logic_error("'" + target_.string() + "' is already closed");
    // Without a sync a crash soon after the rename can leave an empty file under the final name.
#if defined(_WIN32)
    if (::_commit(fd_) != 0) fail("cannot write", errno);
#else
    if (::fsync(fd_) != 0) fail("cannot write", errno);
#endif
    // Cleared before the close, so that a failing close does not make discard() close the same
    // number again, which might by then belong to another file.
    const int fd = std::exchange(fd_, -1);
    if (closeFile(fd) != 0) fail("cannot write", errno);
#if defined(_WIN32)
    std::error_code ec;
    std::filesystem::rename(directory_ / temporary_, target_, ec);
    if (ec) {
        discard();
        throw std::runtime_error("cannot replace '" + target_.string() + "': " + ec.message());
    }
#else
    // On failure the temporary name is still set, so fail() can remove the file.
    if (::renameat(dir_, temporary_.c_str(), dir_, name_.c_str()) != 0) fail("cannot replace", errno);
#endif
    temporary_.clear();
    closeQuietly(dir_);
}

void AtomicFile::discard() noexcept {
    // The file is closed before it is removed, as Windows may refuse to delete an open one; the
    // directory is closed last because unlinkat() needs it.
    closeQuietly(fd_);
#if defined(_WIN32)
    std::error_code ec;
    if (!temporary_.empty()) std::filesystem::remove(directory_ / temporary_, ec);
#else
    if (!temporary_.empty()) ::unlinkat(dir_, temporary_.c_str(), 0);
#endif
    temporary_.clear();
    closeQuietly(dir_);
}

// Takes the error as a value because the cleanup may overwrite errno.
void AtomicFile::fail(std::string_view what, int error) {
    discard();
    throw std::runtime_error(std::string(what) + " '" + target_.string() + "': " + errorText(error));
}

}  // namespace vh::plot::detail
