// The run sequence: one conversion from command line to exit status, and
// what only a process can do for it: signal dispositions.
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/command_line.h"
#include "app/conversion.h"

namespace dotplan {

namespace {

#ifndef DOTPLAN_DEBUG_SWITCH
#define DOTPLAN_DEBUG_SWITCH 0
#endif
// The debug switch: set by the build (CMake option DOTPLAN_DEBUG), never by
// an option.
constexpr bool kDebugBuild = DOTPLAN_DEBUG_SWITCH != 0;

// While it lives, a write past the file size limit (RLIMIT_FSIZE) fails
// with EFBIG, like a write to a full disk, instead of ending the process
// with SIGXFSZ and leaving the temporary file behind.
class FileSizeSignalIgnored {
public:
    FileSizeSignalIgnored() {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        saved_ = sigaction(SIGXFSZ, &ignore, &old_) == 0;
    }
    ~FileSizeSignalIgnored() {
        if (saved_) sigaction(SIGXFSZ, &old_, nullptr);
    }
    FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
    FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;

private:
    struct sigaction old_ = {};
    bool saved_ = false;
};

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kSignalCount = sizeof kTerminationSignals / sizeof kTerminationSignals[0];

// What the signal handler needs to remove a named temporary file before the
// process ends. A handler reaches nothing but namespace-scope state, so this
// one record lives here, in the command's front-end and not in the library;
// it is set and cleared only while the termination signals are held back
// (the library's watch is called so), so the handler never sees it
// half-written.
struct SignalCleanup {
    volatile sig_atomic_t armed;
    int dirFd;
    char name[256];
    struct sigaction saved[kSignalCount];
    bool installed[kSignalCount];
};
SignalCleanup signalCleanup;

extern "C" void removeTemporaryAndEnd(int signalNumber) {
    if (signalCleanup.armed) {
        unlinkat(signalCleanup.dirFd, signalCleanup.name, 0);
        signalCleanup.armed = 0;
    }
    // The default action, once this handler returns: the process ends by
    // the same signal, and whoever started it sees that signal.
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// From now on the three signals remove the file first. A signal the process
// ignores stays ignored.
void armSignalCleanup(void*, int dirFd, const char* name) {
    signalCleanup.dirFd = dirFd;
    std::snprintf(signalCleanup.name, sizeof signalCleanup.name, "%s", name);
    for (int i = 0; i < kSignalCount; ++i) {
        signalCleanup.installed[i] = false;
        struct sigaction current;
        if (sigaction(kTerminationSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction action = {};
        action.sa_handler = removeTemporaryAndEnd;
        sigemptyset(&action.sa_mask);
        for (int s : kTerminationSignals) sigaddset(&action.sa_mask, s);
        if (sigaction(kTerminationSignals[i], &action, &signalCleanup.saved[i]) == 0) signalCleanup.installed[i] = true;
    }
    signalCleanup.armed = 1;
}

// The handlers as they were before.
void disarmSignalCleanup(void*) {
    if (!signalCleanup.armed) return;
    signalCleanup.armed = 0;
    for (int i = 0; i < kSignalCount; ++i)
        if (signalCleanup.installed[i]) sigaction(kTerminationSignals[i], &signalCleanup.saved[i], nullptr);
}

}  // namespace

int runDotplan(int argc, char** argv, const RunOptions& options) {
    RunSettings settings = defaultRunSettings();
    settings.debug = options.debug >= 0 ? (options.debug ? 1 : 0) : (kDebugBuild ? 1 : 0);
    settings.halftoneThreads = options.halftoneThreads;
    settings.stageTimes = options.stageTimes;
    settings.cpuPath = options.cpuPath;
    if (settings.debug) std::printf("DEBUGGING: %s\n", argc > 0 && argv[0] ? argv[0] : "");

    int exitStatus = 0;
    if (!scanOptions(argc, argv, settings, &exitStatus)) {
        std::fflush(stdout);
        return exitStatus;
    }
    setResolutionSwitch(settings);
    if (settings.debug) printSettingsDump(settings, argc);

    RunReport report;
    {
        const FileSizeSignalIgnored fileSizeSignal;
        TemporaryNameWatch watch;
        watch.named = armSignalCleanup;
        watch.unnamed = disarmSignalCleanup;
        convertTiffFile(settings, report, &watch);
    }
    std::fputs(formatReport(report).c_str(), stdout);
    std::fflush(stdout);
    return report.exitStatus;
}

}  // namespace dotplan
