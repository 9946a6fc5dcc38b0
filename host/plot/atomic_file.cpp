#include "plot/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace vh::plot::detail {
namespace {

/// Tries before giving up on finding an unused temporary name (each collision is a 1 in 2^32 event).
constexpr int kNameAttempts = 16;
/// Mode of new files before the umask, as for any file a program creates.
constexpr mode_t kFileMode = 0666;

std::string errorText(int error) { return std::generic_category().message(error); }

std::string hexName(std::uint32_t n) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string out(8, '0');
    for (auto& c : out) {
        c = kDigits[n >> 28];
        n <<= 4;
    }
    return out;
}

void closeQuietly(int& fd) {
    if (fd >= 0) ::close(std::exchange(fd, -1));
}

}  // namespace

AtomicFile::AtomicFile(std::filesystem::path target) : target_(std::move(target)) {
    name_ = target_.filename().string();
    if (name_.empty() || name_ == "." || name_ == "..") {
        throw std::runtime_error("cannot write '" + target_.string() + "': not a file name");
    }
    const std::filesystem::path dir = target_.has_parent_path() ? target_.parent_path() : ".";
    dir_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0) fail("cannot write", errno);
    // A leading dot keeps the temporary file out of directory listings while it grows.
    std::random_device random;
    const std::string stem = "." + name_ + ".tmp-";
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = stem + hexName(random());
        fd_ = ::openat(dir_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
        if (fd_ >= 0) {
            temporary_ = std::move(name);
            return;
        }
        if (errno != EEXIST) break;
    }
    fail("cannot write", errno);
}

AtomicFile::~AtomicFile() { discard(); }

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      name_(std::move(other.name_)),
      temporary_(std::exchange(other.temporary_, {})),
      dir_(std::exchange(other.dir_, -1)),
      fd_(std::exchange(other.fd_, -1)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
    if (this != &other) {
        discard();
        target_ = std::move(other.target_);
        name_ = std::move(other.name_);
        temporary_ = std::exchange(other.temporary_, {});
        dir_ = std::exchange(other.dir_, -1);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void AtomicFile::write(std::string_view bytes) {
    if (fd_ < 0) throw std::logic_error("'" + target_.string() + "' is already closed");
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write", errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void AtomicFile::commit() {
    if (fd_ < 0) throw std::logic_error("'" + target_.string() + "' is already closed");
    // Without fsync a crash soon after renameat() can leave an empty file under the final name.
    if (::fsync(fd_) != 0) fail("cannot write", errno);
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) fail("cannot write", errno);
    if (::renameat(dir_, temporary_.c_str(), dir_, name_.c_str()) != 0) fail("cannot replace", errno);
    temporary_.clear();
    closeQuietly(dir_);
}

void AtomicFile::discard() noexcept {
    closeQuietly(fd_);
    if (!temporary_.empty()) ::unlinkat(dir_, temporary_.c_str(), 0);
    temporary_.clear();
    closeQuietly(dir_);
}

void AtomicFile::fail(std::string_view what, int error) {
    discard();
    throw std::runtime_error(std::string(what) + " '" + target_.string() + "': " + errorText(error));
}

}  // namespace vh::plot::detail
