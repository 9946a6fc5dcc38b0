/*
 * Checks where a run's outputs will go, then swaps all its finished files into place or undoes the
 * swap. The constructor refuses bad places first and only then makes its set the open one, which
 * gOpen publishes to the process. Files given to hold() wait until commit() renames them one by
 * one, noting each so that putBack() can undo it. Sets nest through outer_, so they must be
 * destroyed in the reverse order of their construction.
 */
#include "io/output_set.h"

#include <chrono>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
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

/// The folder `target` goes in.
std::filesystem::path folderOf(const std::filesystem::path& target) {
    // A bare name such as `a.json` has an empty parent path, which is_directory would not find.
    return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

/// The one line that refuses writing `target`: its folder missing or not writable, or something
/// other than a regular file in its place; nothing when it can be written.
std::optional<std::string> whyNotWritable(const std::filesystem::path& target) {
    const auto folder = folderOf(target);
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        return target.string() + ": cannot write: no folder " + folder.string();
    if (!writable(folder))
        return target.string() + ": cannot write: the folder " + folder.string() + " is not writable";
    if (auto why = whyNotReplaced(target)) return target.string() + ": cannot replace: " + *why;
    return {};
}

}  // namespace

OutputSet::OutputSet(const std::vector<std::filesystem::path>& targets,
                     const std::vector<std::filesystem::path>& folders)
    : outer_(gOpen) {
    // Taken once, before the checks, so that a temporary file written while they go on does not
    // count as stale.
    const auto start = std::filesystem::file_time_type::clock::now();
    for (const auto& target : targets) {
        if (auto why = whyNotWritable(target)) throw std::runtime_error(*why);
        removeStaleTemporaries(folderOf(target), start);
    }
    for (const auto& folder : folders) {
        std::error_code ec;
        // status() follows links: a link to a folder counts as a folder, and a dangling one comes
        // back as not_found.
        const auto type = std::filesystem::status(folder, ec).type();
        if (type == std::filesystem::file_type::not_found) {
            // Made when the first file goes in; checked as a file would be that it stands for.
            if (auto why = whyNotWritable(folder)) throw std::runtime_error(*why);
            made_.push_back(folder);
        } else if (type != std::filesystem::file_type::directory) {
            throw std::runtime_error(folder.string() + ": cannot write: not a folder");
        } else if (!writable(folder)) {
            throw std::runtime_error(folder.string() + ": cannot write: the folder is not writable");
        } else {
            removeStaleTemporaries(folder, start);
        }
    }
    // Last, since a constructor that throws runs no destructor and would leave gOpen pointing at a
    // dead object.
    gOpen = this;
}

OutputSet::~OutputSet() {
    gOpen = outer_;
    // Before the folders go: temporary files still in them would keep them from being empty.
    held_.clear();
    // Only when empty: whatever else came into it meanwhile is not ours to remove.
    std::error_code ec;
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) std::filesystem::remove(*it, ec);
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
        // Looks at a link itself, not at what it points to; a part that does not exist yet passes.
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
    std::vector<Placed> placed;
    // Keeps push_back from running out of memory between a rename and its record, which would hide
    // that file from putBack().
    placed.reserve(files.size());
    try {
        for (auto& f : files) {
            Placed p{f.target(), temporaryNameFor(f.target()), f.fs_};
            // An empty `old` tells putBack() to remove the target instead of restoring it.
            if (!f.rename(p.old)) p.old.clear();
            placed.push_back(std::move(p));
        }
    } catch (const std::runtime_error& e) {
        const std::string lost = putBack(placed);
        if (lost.empty()) throw;
        throw std::runtime_error(e.what() + lost);
    }
    for (const auto& p : placed)
        if (!p.old.empty()) p.fs->remove(p.old);
    // From here the destructor leaves the new folders alone.
    made_.clear();
}

std::string OutputSet::putBack(const std::vector<Placed>& placed) {
    std::string lost;
    // Last first matters when two files share a target: the second's `old` is the first new file
    // and the first's `old` the original, so the original must return last.
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
        if (it->old.empty()) {
            it->fs->remove(it->target);
            continue;
        }
        std::string why;
        bool kept = false;
        if (!it->fs->replace(it->old, it->target, {}, kept, why))
            lost +=
                "; " + it->target.string() + " cannot be put back (" + why + "): its old file is " + it->old.string();
    }
    return lost;
}

}  // namespace vh
