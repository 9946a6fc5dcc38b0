// The outputs of one run, all or nothing: their folders are checked before the run begins, every
// file written meanwhile waits complete under its temporary name, and all take their places
// together at the end. Each file replaced stays under a temporary name of ours until the last is
// in place, so that when one cannot be, those before it are put back. A run that fails, or is
// interrupted before that end, leaves every earlier file as it was, makes no file that was not
// there, and leaves no folder it made.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "io/file_system.h"

namespace vh {

/// While one is open, every AtomicFile committed in this process waits in it.
class OutputSet {
public:
    /// Checks that the folder of each of `targets` is there and can be written to and that
    /// nothing but a regular file is in the target's place, and removes the stale temporary
    /// files of killed runs from it; `folders` are for files the run names later (pictures),
    /// there already or made by the run in a folder that is. Throws std::runtime_error naming
    /// the first that cannot be written.
    explicit OutputSet(const std::vector<std::filesystem::path>& targets,
                       const std::vector<std::filesystem::path>& folders = {});
    /// Removes the temporary files of whatever was not put in place, and those of `folders` it
    /// found missing when they are empty again.
    ~OutputSet();
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    /// Puts every file held in its target's place, in the order they were completed; throws
    /// naming the first that cannot be, after putting back the files of those before it and
    /// removing the temporary files of the rest.
    void commit();
    /// How many complete files wait to be put in place.
    std::size_t held() const { return held_.size(); }

    /// The set open now, or null.
    static OutputSet* open();

private:
    friend class AtomicFile;
    /// Keeps a finished file until commit().
    void hold(AtomicFile&& file);

    /// A file put in place, and how to take it back.
    struct Placed {
        std::filesystem::path target;  //!< where it went
        std::filesystem::path old;     //!< the file it replaced, under a temporary name; empty for none
        FileSystem* fs;                //!< where it was written
    };
    /// Takes back `placed`, last first: each replaced file returns, each new one goes. Returns
    /// what could not be put back, for the error, or empty.
    static std::string putBack(const std::vector<Placed>& placed);

    std::vector<AtomicFile> held_;             //!< finished, in the order they were completed
    std::vector<std::filesystem::path> made_;  //!< folders absent when the set opened
    OutputSet* outer_;                         //!< the set that was open before this one
};

/// `file` below `folder`, for a name that a script gives: throws std::runtime_error naming it when
/// it is absolute, climbs out with "..", or passes a symbolic link (which could lead anywhere) or
/// anything but a folder on the way.
std::filesystem::path confinedPath(const std::filesystem::path& folder, const std::filesystem::path& file);

}  // namespace vh
