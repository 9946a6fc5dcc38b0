// How the program dies when it must: an interruption, a fault or an exit() from module code,
// each told in one line, with the temporary files removed.
#pragma once

#include <cstdlib>

namespace vh {

/// Installs the signal handlers of handleDeadlySignals().
void installSignalHandlers(const char* program);

/// An exit handler: when module code is running, tells of the exit as a crash and ends with 1.
void tellExitFromModuleCode();

/// Installs the program's handlers, which write their one line under the name `program`:
/// - SIGINT, SIGTERM, SIGHUP and SIGPIPE (Ctrl+C on Windows) remove the temporary files, write
///   "PROGRAM: interrupted by SIGNAL; temporary files removed" and exit with 128 + the signal's
///   number (130, 143, 129, 141);
/// - a fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT; on POSIX a stack overflow, as a
///   SIGSEGV) or an exit() while module code runs removes them too, writes what was being
///   served ("PROGRAM: vessel 'B-1' (class Beacon): crashed in ovcExit (SIGABRT) at step 600,
///   t = 10 s"), or "PROGRAM: crashed (SIGSEGV)" for a fault of the host's own, and exits with 1.
inline void handleDeadlySignals(const char* program) {
    installSignalHandlers(program);
    // Registered by the program itself: a Windows DLL's exit handlers run only as it is
    // unloaded, after the program's.
    static const bool watched = std::atexit(tellExitFromModuleCode) == 0;
    (void)watched;
}

/// While child process `pid` does this process's work, an interruption goes to it, and the
/// child tells of it; 0 ends that. POSIX only.
void passInterruptionsTo(int pid);

/// Writes a crash report to file descriptor `fd` as well as to standard error; -1 ends that.
void copyCrashReportsTo(int fd);

/// "SIGSEGV" for SIGSEGV, and so on for the signals above and SIGKILL; null for any other.
const char* signalName(int sig);

}  // namespace vh
