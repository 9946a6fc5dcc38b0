// The outputs of one run, all or nothing: their folders are checked before the run begins, every
// file written meanwhile waits complete under its temporary name, and all take their places
// together at the end. A run that fails, or is interrupted, leaves every earlier file as it was.
#pragma once

#include <filesystem>
#include <vector>

#include "file_system.h"

namespace vh {

/// While one is open, every AtomicFile committed in this process waits in it.
class OutputSet {
public:
    /// Checks that the folder of each of `targets` is there and can be written to, and removes
    /// the stale temporary files of killed runs from it. Throws std::runtime_error naming the
    /// first target that cannot be written.
    explicit OutputSet(const std::vector<std::filesystem::path>& targets);
    /// Removes the temporary files of whatever was not put in place.
    ~OutputSet();
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    /// Puts every file held in its target's place, in the order they were completed; throws
    /// naming the first that cannot be, and removes the temporary files of the rest.
    void commit();
    /// How many complete files wait to be put in place.
    std::size_t held() const { return held_.size(); }

    /// The set open now, or null.
    static OutputSet* open();

private:
    friend class AtomicFile;
    /// Keeps a finished file until commit().
    void hold(AtomicFile&& file);

    std::vector<AtomicFile> held_;  //!< finished, in the order they were completed
    OutputSet* outer_;              //!< the set that was open before this one
};

/// `file` below `folder`, for a name that a script gives: throws std::runtime_error naming it when
/// it is absolute, climbs out with "..", or passes a symbolic link (which could lead anywhere) or
/// anything but a folder on the way.
std::filesystem::path confinedPath(const std::filesystem::path& folder, const std::filesystem::path& file);

}  // namespace vh
