#include "file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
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
    ~RealFile() override {
        if (file_) std::fclose(file_);
    }
    RealFile(const RealFile&) = delete;
    RealFile& operator=(const RealFile&) = delete;

    std::size_t write(const char* data, std::size_t size) override {
        return std::fwrite(data, 1, size, file_);
    }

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
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
};

}  // namespace

FileSystem& realFileSystem() {
    static RealFileSystem fs;
    return fs;
}

void writeFileAtomically(const std::filesystem::path& file, std::string_view text, FileSystem& fs) {
    const auto dir = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    std::random_device rd;
    const auto tmp = dir / ("." + file.filename().string() + ".tmp" + std::to_string(rd()));
    const std::string kept = "; the old file is kept";
    std::string why;
    std::unique_ptr<OutputFile> out = fs.create(tmp, why);
    if (!out) throw std::runtime_error(file.string() + ": cannot write (cannot create " + tmp.string() + ": " + why + ")");
    std::size_t done = 0;
    while (done < text.size()) {
        const std::size_t n = std::min(out->write(text.data() + done, text.size() - done), text.size() - done);
        if (n == 0) break;
        done += n;
    }
    const bool closed = out->close();
    out.reset();
    if (done < text.size() || !closed) {
        fs.remove(tmp);
        throw std::runtime_error(file.string() + ": write failed after " + std::to_string(done) + " of " +
                                 std::to_string(text.size()) + " bytes" + kept);
    }
    if (!fs.replace(tmp, file, why)) {
        fs.remove(tmp);
        throw std::runtime_error(file.string() + ": cannot replace: " + why + kept);
    }
}

}  // namespace vh
