// Starting a program of a test or benchmark straight through posix_spawn, with no shell between:
// its arguments reach it as they are, whatever characters they hold.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vh::test {

/// Starts `args` (the program's path first) with descriptor `fd` (1 or 2) writing to `file`,
/// made anew; returns its process id, or -1 when it could not be started.
pid_t spawnWritingTo(std::vector<std::string> args, int fd, const std::filesystem::path& file);

}  // namespace vh::test
