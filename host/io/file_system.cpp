#include "io/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#if !defined(_WIN32)
#include <sys/file.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include "io/output_set.h"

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

/// Most complete files that keep their lock while they wait in a set: each holds a descriptor,
/// and a script's thousand saves must not run the process out of them. Those beyond go unmarked.
constexpr int kMaxHeldLocks = 256;
std::atomic<int> gHeldLocks{0};

class RealFile final : public OutputFile {
public:
    explicit RealFile(int fd) : fd_(fd) {
#if !defined(_WIN32)
        // A new file of ours nobody else has open: the lock is there at once. Where the file
        // system has no locks the file goes unmarked, and a run sharing the folder may take it
        // for a killed run's once it is older than that run.
        (void)::flock(fd_, LOCK_EX | LOCK_NB);
#endif
    }
    ~RealFile() override {
        if (fd_ >= 0) closeFd(fd_);
        if (lock_ >= 0) {
            closeFd(lock_);
            --gHeldLocks;
        }
    }
    RealFile(const RealFile&) = delete;
    RealFile& operator=(const RealFile&) = delete;

    std::size_t write(const char* data, std::size_t size, std::string& why) override {
        for (;;) {
#if defined(_WIN32)
            const int n = ::_write(fd_, data, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
#else
            const ssize_t n = ::write(fd_, data, size);
#endif
            if (n > 0) return static_cast<std::size_t>(n);
            if (n == 0) {
                why = "the device took no bytes";
                return 0;
            }
            if (errno != EINTR) {
                why = std::strerror(errno);
                return 0;
            }
        }
    }

    bool close(std::string& why) override {
        // Without a sync a crash soon after the rename can leave an empty file under the final name.
#if defined(_WIN32)
        const bool synced = ::_commit(fd_) == 0;
        const int syncError = errno;
#else
        const bool synced = ::fsync(fd_) == 0;
        const int syncError = errno;
        // The lock belongs to the open file, not to this descriptor: a second one keeps it while
        // the file waits to take its target's place.
        if (++gHeldLocks <= kMaxHeldLocks) lock_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        if (lock_ < 0) --gHeldLocks;
#endif
        if (!synced) why = std::strerror(syncError);
        const bool closed = closeFd(std::exchange(fd_, -1)) == 0;
        if (synced && !closed) why = std::strerror(errno);
        return synced && closed;
    }

private:
#if defined(_WIN32)
    static int closeFd(int fd) { return ::_close(fd); }
#else
    static int closeFd(int fd) { return ::close(fd); }
#endif
    int fd_;
    int lock_ = -1;  //!< keeps the lock once the file is closed for writing
};

/// What the host calls a node of this kind in its messages.
std::string kindOf(std::filesystem::file_type type) {
    switch (type) {
        case std::filesystem::file_type::directory: return "a folder";
        case std::filesystem::file_type::block:
        case std::filesystem::file_type::character: return "a device";
        case std::filesystem::file_type::fifo: return "a FIFO";
        case std::filesystem::file_type::socket: return "a socket";
        default: return "something other than a regular file";
    }
}

#if !defined(_WIN32)
/// Gives `from` the mode and owner of the regular file `to` replaces, or the mode of a new file.
bool takeOverMode(const std::filesystem::path& from, const std::filesystem::path& to, std::string& why) {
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
    return true;
}
#endif

/// Gives the regular file at `file` the second name `old`: a hard link, so that `file` stays in
/// place until replaced, or where the file system has none, a rename.
bool keepOld(const std::filesystem::path& file, const std::filesystem::path& old, bool& renamed, std::string& why) {
    std::error_code ec;
    std::filesystem::create_hard_link(file, old, ec);
    renamed = false;
    if (!ec) return true;
    std::filesystem::rename(file, old, ec);
    if (ec) {
        why = "cannot keep the old file as " + old.string() + ": " + ec.message();
        return false;
    }
    renamed = true;
    return true;
}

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

    bool replace(const std::filesystem::path& from, const std::filesystem::path& to, const std::filesystem::path& old,
                 bool& kept, std::string& why) override {
        kept = false;
        if (auto refused = whyNotReplaced(to)) {
            why = *refused;
            return false;
        }
#if !defined(_WIN32)
        if (!takeOverMode(from, to, why)) return false;
#endif
        std::error_code ec;
        bool renamed = false;
        if (!old.empty() && std::filesystem::is_regular_file(std::filesystem::symlink_status(to, ec))) {
            if (!keepOld(to, old, renamed, why)) return false;
            kept = true;
        }
        if (kept) lockKept(old);
        std::filesystem::rename(from, to, ec);
        // A kept file put back is a target again, no temporary to guard.
        unlockKept(from);
        if (!ec) return true;
        why = ec.message();
        if (kept) {
            // Back as it was, so that a failure changes nothing.
            std::error_code undo;
            if (renamed)
                std::filesystem::rename(old, to, undo);
            else
                std::filesystem::remove(old, undo);
            unlockKept(old);
            kept = false;
        }
        return false;
    }

    void remove(const std::filesystem::path& file) override {
        std::error_code ec;
        std::filesystem::remove(file, ec);
        unlockKept(file);
    }

private:
    /// Holds a lock on the kept old file `old` while it waits, so that a run cleaning the folder
    /// meanwhile does not take it, under its temporary name and with its old time, for a killed
    /// run's.
    void lockKept(const std::filesystem::path& old) {
#if defined(_WIN32)
        (void)old;
#else
        if (++gHeldLocks > kMaxHeldLocks) {
            --gHeldLocks;
            return;
        }
        const int fd = ::open(old.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            const std::lock_guard<std::mutex> guard(keptMutex_);
            kept_.emplace_back(old, fd);
            return;
        }
        if (fd >= 0) ::close(fd);
        --gHeldLocks;
#endif
    }

    /// Lets go of the lock lockKept() took on `file`, if any.
    void unlockKept(const std::filesystem::path& file) {
#if defined(_WIN32)
        (void)file;
#else
        const std::lock_guard<std::mutex> guard(keptMutex_);
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (it->first == file) {
                ::close(it->second);
                --gHeldLocks;
                kept_.erase(it);
                return;
            }
#endif
    }

#if !defined(_WIN32)
    std::mutex keptMutex_;                                     //!< guards kept_
    std::vector<std::pair<std::filesystem::path, int>> kept_;  //!< kept old files and the descriptors locking them
#endif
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

/// Whether `name` is a temporary name of ours (`.NAME.tmp-PID-HEX8`).
bool isTemporaryName(const std::string& name) {
    constexpr std::string_view kMark = ".tmp-";
    constexpr std::size_t kHex = 8;
    const auto mark = name.rfind(kMark);
    if (name.size() < 2 || name[0] != '.' || mark == std::string::npos || mark < 2) return false;
    const std::string rest = name.substr(mark + kMark.size());
    const auto dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || rest.size() - dash - 1 != kHex) return false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        const bool ok =
            i < dash ? (c >= '0' && c <= '9') : i == dash || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!ok) return false;
    }
    return dash <= 9;
}

/// Removes `file` when no live run holds its lock, holding that lock meanwhile; a process id
/// tells nothing here, since a run in another PID namespace sharing the folder has one that
/// means nothing to this process.
bool removeIfUnlocked(const std::filesystem::path& file) {
#if defined(_WIN32)
    (void)file;
    return false;  // no such lock there; a Windows run leaves stale files to the user
#else
    // O_NONBLOCK: a FIFO planted under the name must not hold the run up.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool removed = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                         ::unlink(file.c_str()) == 0;
    ::close(fd);
    return removed;
#endif
}

}  // namespace

FileSystem& realFileSystem() {
    static RealFileSystem fs;
    return fs;
}

std::optional<std::string> whyNotReplaced(const std::filesystem::path& target) {
    std::error_code ec;
    const auto type = std::filesystem::symlink_status(target, ec).type();
    if (type == std::filesystem::file_type::symlink)
        return "a symbolic link is in its place, which the host neither replaces nor follows";
    if (type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::regular) return {};
    if (ec) return ec.message();
    return kindOf(type) + " is in its place, and the host replaces only regular files";
}

std::filesystem::path temporaryNameFor(const std::filesystem::path& target) {
    // A leading dot keeps the temporary file out of directory listings while it grows.
    const std::string name = std::string(".")
                                 .append(target.filename().string())
                                 .append(".tmp-")
                                 .append(std::to_string(currentProcess()))
                                 .append("-")
                                 .append(randomHex());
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
      finished_(other.finished_),
      written_(other.written_),
      slot_(std::exchange(other.slot_, -1)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
    if (this != &other) {
        discard();
        target_ = std::move(other.target_);
        temporary_ = std::exchange(other.temporary_, {});
        fs_ = other.fs_;
        file_ = std::move(other.file_);
        finished_ = other.finished_;
        written_ = other.written_;
        slot_ = std::exchange(other.slot_, -1);
    }
    return *this;
}

void AtomicFile::write(std::string_view bytes) {
    if (!file_ || finished_) throw std::logic_error(target_.string() + ": already closed");
    const std::size_t total = written_ + bytes.size();
    while (!bytes.empty()) {
        std::string why;
        const std::size_t n = std::min(file_->write(bytes.data(), bytes.size(), why), bytes.size());
        if (n == 0)
            fail("write failed after " + std::to_string(written_) + " of " + std::to_string(total) + " bytes (" + why +
                 "); the old file is kept");
        written_ += n;
        bytes.remove_prefix(n);
    }
}

void AtomicFile::finish() {
    if (!file_ || finished_) throw std::logic_error(target_.string() + ": already closed");
    std::string why;
    finished_ = true;
    if (!file_->close(why)) fail("cannot write (the flush to the device failed: " + why + "); the old file is kept");
}

bool AtomicFile::rename(const std::filesystem::path& old) {
    std::string why;
    bool kept = false;
    if (!fs_->replace(temporary_, target_, old, kept, why)) fail("cannot replace: " + why + "; the old file is kept");
    temporary_.clear();
    file_.reset();
    unregisterTemporary(slot_);
    return kept;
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
#if defined(_WIN32)
    // Windows removes no file that is still open; the file holds no lock there to keep.
    file_.reset();
#endif
    // Removed before its lock goes, so that no other run takes it for a killed run's meanwhile.
    if (!temporary_.empty()) fs_->remove(std::exchange(temporary_, {}));
    file_.reset();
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
        if (!isTemporaryName(it->path().filename().string())) continue;
        std::error_code statError;
        // Only a file of ours: never a link by that name, nor what it points to.
        if (!std::filesystem::is_regular_file(it->symlink_status(statError)) ||
            it->last_write_time(statError) >= before || statError)
            continue;
        removed += removeIfUnlocked(it->path());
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
