#include "core/crash.h"

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstddef>
#include <cstdlib>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "core/internal.h"
#include "io/file_system.h"

namespace vh {
namespace {

const char* gProgram = "vesselhost";
/// The child process doing this process's work, or 0; a handler reads it at any instant.
std::atomic<int> gChild{0};
/// Where a crash report goes besides standard error, or -1.
std::atomic<int> gCopy{-1};

/// Exit code of a run that failed.
constexpr int kFailed = 1;

struct SignalName {
    int sig;           //!< number
    const char* name;  //!< as a message says it
};
constexpr SignalName kNames[] = {
    {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGSEGV, "SIGSEGV"}, {SIGFPE, "SIGFPE"},
    {SIGILL, "SIGILL"}, {SIGABRT, "SIGABRT"},
#if !defined(_WIN32)
    {SIGHUP, "SIGHUP"}, {SIGPIPE, "SIGPIPE"}, {SIGBUS, "SIGBUS"},   {SIGKILL, "SIGKILL"},
#endif
};

/// Signals that end a run as an interruption, and those that are a fault of the code running.
#if defined(_WIN32)
constexpr int kInterruptions[] = {SIGINT, SIGTERM};
constexpr int kFaults[] = {SIGSEGV, SIGFPE, SIGILL, SIGABRT};
#else
constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
#endif

/// One line of a handler, built in fixed room: a handler may not allocate. What does not fit
/// is cut, the newline kept.
class Line {
public:
    Line& operator<<(const char* text) {
        for (; text && *text && n_ < kRoom; ++text) text_[n_++] = *text;
        return *this;
    }
    Line& operator<<(std::size_t v) { return put(std::to_chars(text_ + n_, text_ + kRoom, v)); }
    /// The shortest text that reads back to `v`, as every other message of the host writes it.
    Line& operator<<(double v) { return put(std::to_chars(text_ + n_, text_ + kRoom, v)); }

    /// Writes the line at once to `fd`, standard error by default.
    void write(int fd = 2) {
        if (n_ == 0 || text_[n_ - 1] != '\n') text_[n_++] = '\n';
#if defined(_WIN32)
        (void)!::_write(fd, text_, static_cast<unsigned>(n_));
#else
        (void)!::write(fd, text_, n_);
#endif
    }
    /// Writes the line, and a copy where reports go besides.
    void report() {
        write();
        if (const int copy = gCopy.load(); copy >= 0) write(copy);
    }

private:
    static constexpr std::size_t kRoom = 511;  //!< [bytes] of text; one more for the newline
    Line& put(std::to_chars_result r) {
        if (r.ec == std::errc()) n_ = static_cast<std::size_t>(r.ptr - text_);
        return *this;
    }
    char text_[kRoom + 1];
    std::size_t n_ = 0;
};

/// Whether this thread is in module code on behalf of a vessel.
bool serving() {
    const CallIntoModule::Active& a = CallIntoModule::active();
    return a.callback && a.vessel && a.host;
}

/// Writes "PROGRAM: vessel 'NAME' (class CLASS): WHAT CALLBACK (CAUSE) at step N, t = T s" for
/// the module code running; without the cause when `cause` is null.
void tellServed(const char* what, const char* cause) {
    const CallIntoModule::Active& a = CallIntoModule::active();
    Line line;
    line << gProgram << ": " << a.vessel->label().c_str() << ": " << what << " " << a.callback;
    if (cause) line << " (" << cause << ")";
    line << " at step " << a.host->stepCount() << ", t = " << a.host->simTime() << " s";
    line.report();
}

extern "C" void onInterruption(int sig) {
    if (const int child = gChild.load(); child > 0) {
#if !defined(_WIN32)
        // The child ends, tells of it and removes its files; the parent passes its exit on.
        ::kill(static_cast<pid_t>(child), sig);
#endif
        return;
    }
    removeTemporariesNow();
    Line line;
    line << gProgram << ": interrupted by " << signalName(sig) << "; temporary files removed";
    line.write();
    std::_Exit(128 + sig);
}

extern "C" void onFault(int sig) {
    removeTemporariesNow();
    if (serving()) {
        tellServed("crashed in", signalName(sig));
    } else {
        Line line;
        line << gProgram << ": crashed (" << signalName(sig) << ")";
        line.report();
    }
    std::_Exit(kFailed);
}

#if !defined(_WIN32)
/// [bytes] of the stack a fault is handled on: a stack overflow leaves none of the thread's.
constexpr std::size_t kAltStack = 64 * 1024;
alignas(16) char gAltStack[kAltStack];

void install(int sig, void (*handler)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}
#endif

}  // namespace

const char* signalName(int sig) {
    for (const auto& n : kNames)
        if (n.sig == sig) return n.name;
    return nullptr;
}

void passInterruptionsTo(int pid) { gChild.store(pid); }

void copyCrashReportsTo(int fd) { gCopy.store(fd); }

// A module that calls exit() would end the run as a success, its outputs unwritten and no
// word said; while module code runs, that is a crash like any other.
void tellExitFromModuleCode() {
    if (!serving()) return;
    removeTemporariesNow();
    tellServed("called exit() in", nullptr);
    std::_Exit(kFailed);
}

void installSignalHandlers(const char* program) {
    gProgram = program;
#if defined(_WIN32)
    for (const int sig : kInterruptions) std::signal(sig, onInterruption);
    for (const int sig : kFaults) std::signal(sig, onFault);
#else
    // The calling thread's: the one that runs the modules.
    stack_t alt{};
    alt.ss_sp = gAltStack;
    alt.ss_size = sizeof gAltStack;
    sigaltstack(&alt, nullptr);
    for (const int sig : kInterruptions) install(sig, onInterruption, SA_RESTART);
    // Once: a fault inside the handler ends the process as the system would have.
    for (const int sig : kFaults) install(sig, onFault, static_cast<int>(SA_ONSTACK | SA_RESETHAND));
#endif
}

}  // namespace vh
