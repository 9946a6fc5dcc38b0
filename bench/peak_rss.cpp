// Runs a program and prints its peak resident set: `peak_rss PROGRAM [ARGS...]` starts PROGRAM,
// waits for it and prints "peak_rss_kb N" (the kernel's ru_maxrss of it, from wait4) as its last
// line, exiting with the program's status. A child started straight from a large process would
// have that process's peak counted as its own (the kernel carries the high-water mark of the
// address space it leaves on exec over to the new one); started from this small one, the
// figure is the program's, give or take this one's few hundred kilobytes.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: peak_rss PROGRAM [ARGS...]\n");
        return 2;
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[1], nullptr, nullptr, argv + 1, environ) != 0) {
        std::fprintf(stderr, "peak_rss: cannot start %s\n", argv[1]);
        return 2;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        std::fprintf(stderr, "peak_rss: lost %s\n", argv[1]);
        return 2;
    }
    std::printf("peak_rss_kb %ld\n", usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
