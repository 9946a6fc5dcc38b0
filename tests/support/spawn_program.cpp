/*
 * Starts a child process with one of its descriptors redirected to a file; waiting for it is left
 * to the caller.
 */
#include "spawn_program.h"

#include <fcntl.h>
#include <spawn.h>

extern char** environ;

namespace vh::test {

pid_t spawnWritingTo(std::vector<std::string> args, int fd, const std::filesystem::path& file) {
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which therefore must not change before the
    // spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // The pid is unspecified after a failed spawn, hence the reset.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace vh::test
