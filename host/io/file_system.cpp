#include "file_system.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include "output_set.h"

namespace vh {
namespace {

#if defined(_WIN32)
int currentProcess() { return _getpid(); }
#else
int currentProcess() { return static_cast<int>(getpid()); }
#endif

/// Temporary files a signal handler removes: absolute names, each owned by the slot until it is
/// taken back. Plain atomic pointers, because a handler may read them at any instant.
constexpr std::size_t kSlots = 4096;
std::atomic<char*> gSlots[kSlots];

/// Takes a slot for `file`; -1 when all are taken (the file is then left to a later run's
/// clean-up should a signal come).
int registerTemporary(const std::filesystem::path& file) {
    std::error_code ec;
    const std::string name = std::filesystem::absolute(file, ec).string();
    if (ec) return -1;
    char* copy = new char[name.size() + 1];
    std::memcpy(copy, name.c_str(), name.size() + 1);
    for (std::size_t i = 0; i < kSlots; ++i) {
        char* expected = nullptr;
        if (gSlots[i].compare_exchange_strong(expected, copy)) return static_cast<int>(i);
    }
    delete[] copy;
    return -1;
}

void unregisterTemporary(int& slot) {
    if (slot < 0) return;
    delete[] gSlots[static_cast<std::size_t>(std::exchange(slot, -1))].exchange(nullptr);
}

#if !defined(_WIN32)
/// Mode of a new file under this process's umask, as any program's new file gets.
mode_t newFileMode() {
    // Linux tells the umask without changing it; setting it to read it back would, for an
    // instant, leave another thread's new files open to everyone.
    mode_t mask = 022;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        unsigned value = 0;
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "Umask: %o", &value) == 1) mask = static_cast<mode_t>(value);
        std::fclose(status);
    } else {
        mask = ::umask(0);
        ::umask(mask);
    }
    return static_cast<mode_t>(0666 & ~mask);
}
#endif

class RealFile final : public OutputFile {
public:
    explicit RealFile(int fd) : fd_(fd) {}
    ~RealFile() override {
        if (fd_ >= 0) closeFd(fd_);
    }
    RealFile(const RealFile&) = delete;
    RealFile& operator=(const RealFile&) = delete;

    std::size_t write(const char* data, std::size_t size) override {
        for (;;) {
#if defined(_WIN32)
            const int n = ::_write(fd_, data, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
#else
            const ssize_t n = ::write(fd_, data, size);
#endif
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return 0;
        }
    }

    bool close() override {
        // Without a sync a crash soon after the rename can leave an empty file under the final name.
#if defined(_WIN32)
        const bool synced = ::_commit(fd_) == 0;
#else
        const bool synced = ::fsync(fd_) == 0;
#endif
        const bool closed = closeFd(std::exchange(fd_, -1)) == 0;
        return synced && closed;
    }

private:
#if defined(_WIN32)
    static int closeFd(int fd) { return ::_close(fd); }
#else
    static int closeFd(int fd) { return ::close(fd); }
#endif
    int fd_;
};

class RealFileSystem final : public FileSystem {
public:
    std::unique_ptr<OutputFile> create(const std::filesystem::path& file, std::string& why) override {
        // O_EXCL: never an existing file, nor one a symbolic link in its place points to.
#if defined(_WIN32)
        const int fd =
            ::_wopen(file.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
#endif
        if (fd < 0) {
            why = std::strerror(errno);
            return nullptr;
        }
        return std::make_unique<RealFile>(fd);
    }

    bool replace(const std::filesystem::path& from, const std::filesystem::path& to, std::string& why) override {
        std::error_code ec;
        const auto old = std::filesystem::symlink_status(to, ec);
        if (std::filesystem::is_symlink(old)) {
            why = "a symbolic link is in its place, which the host neither replaces nor follows";
            return false;
        }
#if !defined(_WIN32)
        struct stat st {};
        mode_t mode = newFileMode();
        if (::lstat(to.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            mode = st.st_mode & 07777;
            // Root writing over another user's file gives it back to that user; anyone else
            // cannot, and the file is then theirs, as any new file would be.
            if (::geteuid() == 0 && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
                ::chown(from.c_str(), st.st_uid, st.st_gid) != 0) {
                why = std::string("cannot give it its owner: ") + std::strerror(errno);
                return false;
            }
        }
        if (::chmod(from.c_str(), mode) != 0) {
            why = std::string("cannot set its mode: ") + std::strerror(errno);
            return false;
        }
#endif
        std::filesystem::rename(from, to, ec);
        if (ec) why = ec.message();
        return !ec;
    }

    void remove(const std::filesystem::path& file) override {
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
};

/// Eight hex digits of a random number, so that two writers of one target in one process differ.
std::string randomHex() {
    static std::random_device random;
    constexpr char kDigits[] = "0123456789abcdef";
    std::uint32_t n = random();
    std::string out(8, '0');
    for (auto& c : out) {
        c = kDigits[n >> 28];
        n <<= 4;
    }
    return out;
}

/// The process id in a temporary name of ours (`.NAME.tmp-PID-HEX8`), or -1 for other names.
int processOfTemporary(const std::string& name) {
    constexpr std::string_view kMark = ".tmp-";
    constexpr std::size_t kHex = 8;
    const auto mark = name.rfind(kMark);
    if (name.size() < 2 || name[0] != '.' || mark == std::string::npos || mark < 2) return -1;
    const std::string rest = name.substr(mark + kMark.size());
    const auto dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || rest.size() - dash - 1 != kHex) return -1;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        const bool ok =
            i < dash ? (c >= '0' && c <= '9') : i == dash || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!ok) return -1;
    }
    if (dash > 9) return -1;
    return std::atoi(rest.substr(0, dash).c_str());
}

/// Whether process `pid` still runs (or may: one of another user's that we cannot signal).
bool processRuns(int pid) {
#if defined(_WIN32)
    (void)pid;
    return true;  // no cheap test there; a Windows run leaves stale files to the user
#else
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

}  // namespace

FileSystem& realFileSystem() {
    static RealFileSystem fs;
    return fs;
}

std::filesystem::path temporaryNameFor(const std::filesystem::path& target) {
    // A leading dot keeps the temporary file out of directory listings while it grows.
    const std::string name =
        "." + target.filename().string() + ".tmp-" + std::to_string(currentProcess()) + "-" + randomHex();
    return target.has_parent_path() ? target.parent_path() / name : std::filesystem::path(name);
}

AtomicFile::AtomicFile(std::filesystem::path target, FileSystem& fs) : target_(std::move(target)), fs_(&fs) {
    const std::string name = target_.filename().string();
    if (name.empty() || name == "." || name == "..")
        throw std::runtime_error(target_.string() + ": cannot write: not a file name");
    temporary_ = temporaryNameFor(target_);
    std::string why;
    file_ = fs_->create(temporary_, why);
    if (!file_) {
        const auto tried = std::exchange(temporary_, {});
        throw std::runtime_error(target_.string() + ": cannot write (cannot create " + tried.string() + ": " + why +
                                 ")");
    }
    slot_ = registerTemporary(temporary_);
}

AtomicFile::~AtomicFile() { discard(); }

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, {})),
      fs_(other.fs_),
      file_(std::move(other.file_)),
      written_(other.written_),
      slot_(std::exchange(other.slot_, -1)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
    if (this != &other) {
        discard();
        target_ = std::move(other.target_);
        temporary_ = std::exchange(other.temporary_, {});
        fs_ = other.fs_;
        file_ = std::move(other.file_);
        written_ = other.written_;
        slot_ = std::exchange(other.slot_, -1);
    }
    return *this;
}

void AtomicFile::write(std::string_view bytes) {
    if (!file_) throw std::logic_error(target_.string() + ": already closed");
    const std::size_t total = written_ + bytes.size();
    while (!bytes.empty()) {
        const std::size_t n = std::min(file_->write(bytes.data(), bytes.size()), bytes.size());
        if (n == 0)
            fail("write failed after " + std::to_string(written_) + " of " + std::to_string(total) +
                 " bytes; the old file is kept");
        written_ += n;
        bytes.remove_prefix(n);
    }
}

void AtomicFile::finish() {
    if (!file_) throw std::logic_error(target_.string() + ": already closed");
    const bool closed = file_->close();
    file_.reset();
    if (!closed) fail("cannot write (the flush to the device failed); the old file is kept");
}

void AtomicFile::rename() {
    std::string why;
    if (!fs_->replace(temporary_, target_, why)) fail("cannot replace: " + why + "; the old file is kept");
    temporary_.clear();
    unregisterTemporary(slot_);
}

void AtomicFile::commit() {
    finish();
    if (OutputSet* set = OutputSet::open()) {
        set->hold(std::move(*this));
        return;
    }
    rename();
}

void AtomicFile::discard() noexcept {
    file_.reset();
    if (!temporary_.empty()) fs_->remove(std::exchange(temporary_, {}));
    unregisterTemporary(slot_);
}

void AtomicFile::fail(const std::string& what) {
    discard();
    throw std::runtime_error(target_.string() + ": " + what);
}

void writeFileAtomically(const std::filesystem::path& file, std::string_view text, FileSystem& fs) {
    AtomicFile out(file, fs);
    out.write(text);
    out.commit();
}

std::size_t removeStaleTemporaries(const std::filesystem::path& folder, std::filesystem::file_time_type before) {
    std::size_t removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const int pid = processOfTemporary(it->path().filename().string());
        if (pid <= 0 || pid == currentProcess() || processRuns(pid)) continue;
        std::error_code statError;
        // Only a file of ours: never a link by that name, nor what it points to.
        if (!std::filesystem::is_regular_file(it->symlink_status(statError)) ||
            it->last_write_time(statError) >= before || statError)
            continue;
        if (std::filesystem::remove(it->path(), statError)) ++removed;
    }
    return removed;
}

void removeTemporariesNow() noexcept {
    for (auto& slot : gSlots)
        if (const char* name = slot.load())
#if defined(_WIN32)
            ::_unlink(name);
#else
            ::unlink(name);
#endif
}

}  // namespace vh
