#include "output_set.h"

#include <chrono>
#include <iterator>
#include <stdexcept>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vh {
namespace {

OutputSet* gOpen = nullptr;

/// Whether this process may create files in `folder`.
bool writable(const std::filesystem::path& folder) {
#if defined(_WIN32)
    return ::_waccess(folder.c_str(), 2) == 0;
#else
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
#endif
}

}  // namespace

OutputSet::OutputSet(const std::vector<std::filesystem::path>& targets) : outer_(gOpen) {
    const auto start = std::filesystem::file_time_type::clock::now();
    for (const auto& target : targets) {
        const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec))
            throw std::runtime_error(target.string() + ": cannot write: no folder " + folder.string());
        if (!writable(folder))
            throw std::runtime_error(target.string() + ": cannot write: the folder " + folder.string() +
                                     " is not writable");
        removeStaleTemporaries(folder, start);
    }
    gOpen = this;
}

OutputSet::~OutputSet() {
    gOpen = outer_;
    held_.clear();
}

std::filesystem::path confinedPath(const std::filesystem::path& folder, const std::filesystem::path& file) {
    auto refuse = [&](const std::string& why) { return std::runtime_error(file.string() + ": cannot write: " + why); };
    if (file.empty() || file.has_root_name() || file.has_root_directory())
        throw refuse("not a path below the output folder");
    std::filesystem::path at = folder;
    for (auto part = file.begin(); part != file.end(); ++part) {
        if (*part == "..") throw refuse("'..' would leave the output folder");
        at /= *part;
        std::error_code ec;
        const auto st = std::filesystem::symlink_status(at, ec);
        if (std::filesystem::is_symlink(st)) throw refuse(at.string() + " is a symbolic link, which is not followed");
        if (std::next(part) != file.end() && std::filesystem::exists(st) && !std::filesystem::is_directory(st))
            throw refuse(at.string() + " is not a folder");
    }
    return folder == "." ? file : folder / file;
}

OutputSet* OutputSet::open() { return gOpen; }

void OutputSet::hold(AtomicFile&& file) { held_.push_back(std::move(file)); }

void OutputSet::commit() {
    std::vector<AtomicFile> files = std::move(held_);
    held_.clear();
    for (auto& f : files) f.rename();
}

}  // namespace vh
