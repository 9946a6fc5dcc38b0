/*
 * Writes files through C stdio and puts them in place by renaming, with failures told by return
 * value and, for create and replace, a reason in `why`. A caller gets an open file from create,
 * writes to it, closes it and only then calls replace, since a true result from close is what says
 * the data has reached the device.
 */
#include "file_system.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vh {
namespace {

/// Hands written data to the storage device, so that a rename after it never shows an empty
/// or partial file under the new name after a crash.
bool syncToDevice(std::FILE* f) {
#if defined(_WIN32)
    return _commit(_fileno(f)) == 0;
#else
    return fsync(fileno(f)) == 0;
#endif
}

class RealFile final : public OutputFile {
  public:
    explicit RealFile(std::FILE* f) : file_(f) {}
    // Closes a file dropped without close(), with no sync and no report of failure.
    ~RealFile() override {
        if (file_) std::fclose(file_);
    }
    RealFile(const RealFile&) = delete;
    RealFile& operator=(const RealFile&) = delete;

    std::size_t write(const char* data, std::size_t size) override {
        return std::fwrite(data, 1, size, file_);
    }

    // Flushes first, because the sync covers only what stdio has already passed to the system.
    // fclose runs even when the sync failed, so the handle is always released, and the null
    // pointer keeps the destructor from closing it twice. Neither write nor close may follow.
    bool close() override {
        const bool synced = std::fflush(file_) == 0 && syncToDevice(file_);
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        return synced && closed;
    }

  private:
    std::FILE* file_;
};

class RealFileSystem final : public FileSystem {
  public:
    std::unique_ptr<OutputFile> create(const std::filesystem::path& file, std::string& why) override {
        std::FILE* f = std::fopen(file.string().c_str(), "wb");
        if (!f) {
            why = std::strerror(errno);
            return nullptr;
        }
        return std::make_unique<RealFile>(f);
    }

    bool replace(const std::filesystem::path& from, const std::filesystem::path& to,
                 std::string& why) override {
        std::error_code ec;
        std::filesystem::rename(from, to, ec);
        if (ec) why = ec.message();
        return !ec;
    }

    void remove(const std::filesystem::path& file) override {
        // The error is dropped, so a file that is already gone counts as removed.
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
};

}  // namespace

FileSystem& realFileSystem() {
    static RealFileSystem fs;
    return fs;
}

}  // namespace vh
