// Runs of the built dotplan executable in a child process, with what the
// reliability tests need besides its output: its peak memory, an address
// space limit, extra environment, the signal that ended it, and a handle to
// kill it mid-run.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace dotplan::test {

// True in the sanitizer builds: AddressSanitizer and ThreadSanitizer
// reserve terabytes of address space, so no address space limit can be set
// on their processes.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif
// True in the ThreadSanitizer build, which has no leak checker of its own
// and cannot run under valgrind.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizerBuild = true;
#else
constexpr bool kThreadSanitizerBuild = false;
#endif

struct ChildRun {
    int status = -2;  // 8-bit exit status (255 for -1); -2 when killed
    int signal = 0;   // the signal that ended the child, 0 when it exited
    std::string out;  // everything it printed on standard output
    // Maximum resident set size of the child. Linux carries the pages the
    // child had before exec (the copy of this process) into this figure, so
    // it is at least parentPeakKb, this process's own peak when it forked.
    long peakMemoryKb = 0;
    long parentPeakKb = 0;
};

struct ChildOptions {
    std::string cwd;              // folder to run in; empty: this one
    long addressSpaceMb = 0;      // RLIMIT_AS for the child; 0: none
    // RLIMIT_FSIZE for the child, with SIGXFSZ ignored, so that a write past
    // this size fails with EFBIG as on a full disk; 0: none.
    long fileSizeLimitBytes = 0;
    // With false, the child starts with SIGXFSZ at its default action (which
    // ends the process), as under a shell's "ulimit -f".
    bool ignoreFileSizeSignal = true;
    std::vector<std::string> environment;  // NAME=value settings added
    // Runs this program with the dotplan executable and args as its
    // arguments (e.g. valgrind and its options); empty: dotplan itself.
    std::vector<std::string> wrapper;
};

// Runs dotplan with args and waits for it.
ChildRun runDotplanChild(const std::vector<std::string>& args, const ChildOptions& options = {});

// A dotplan child started and left running.
struct RunningChild {
    pid_t pid = -1;
    int stdoutFd = -1;
    long parentPeakKb = 0;
};

RunningChild startDotplanChild(const std::vector<std::string>& args, const ChildOptions& options = {});
// Waits for the child to end and collects what runDotplanChild returns.
ChildRun finishDotplanChild(RunningChild child);

// Options that preload the fault shim with these settings (none: nothing
// preloaded), with what AddressSanitizer needs to accept a library loaded
// before its own.
ChildOptions withShim(const std::vector<std::string>& settings);
// The shim's setting that slows a run's writing enough for a test to stop
// it while it writes.
inline constexpr const char* kSlowWrites = "DOTPLAN_SHIM_SLOW_FWRITE=200";

// True while the child has not ended (it may be stopped).
bool childRunning(pid_t pid);

// Stops process pid, up to timeoutMs from now, at a moment it holds open,
// for writing, a temporary file in folder dir (a name with ".tmp." in it,
// or an unnamed one, which shows there as deleted) of at least minBytes,
// and of fewer than belowBytes when that is not negative: a run whose file
// is still shorter than the finished one is writing it and has not begun
// to commit it. It is stopped and looked at again and again, so a file
// held only for a few milliseconds is caught. Returns true with the
// process stopped (SIGCONT lets it go on), false when it ended or the time
// ran out first.
bool stopWhileHoldingFileIn(pid_t pid, const std::string& dir, long minBytes, int timeoutMs, long belowBytes = -1);

}  // namespace dotplan::test
