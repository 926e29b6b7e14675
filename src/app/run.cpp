// The run sequence: one conversion from command line to exit status, and
// what only a process can do for it: signal dispositions.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/conversion.h"
#include "app/hints.h"
#include "dotfile/temporary_file.h"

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

// The signals that end a run, as the library holds them back.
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

// The finished dot file, all of it, onto standard output.
void writeStandardOutput(const std::vector<uint8_t>& bytes, RunReport& report) {
    errno = 0;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
    if (std::fflush(stdout) == 0 && written) return;
    report.add({.code = MessageCode::kSinkWriteFailed, .err = errno != 0 ? errno : EIO});
    report.outcome = RunOutcome::kOutputWriteFailed;
    report.exitStatus = -1;
}

}  // namespace

int runDotplan(int argc, char** argv, const RunOptions& options) {
    RunSettings settings = defaultRunSettings();
    settings.debug = options.debug >= 0 ? (options.debug ? 1 : 0) : (kDebugBuild ? 1 : 0);
    settings.halftoneThreads = options.halftoneThreads;
    settings.stageTimes = options.stageTimes;
    settings.cpuPath = options.cpuPath;
    std::string text;
    if (settings.debug) text = std::string("DEBUGGING: ") + (argc > 0 && argv[0] ? argv[0] : "") + "\n";

    const ScanResult scan = scanOptions(argc, argv, settings);
    // A person watches the run: the warnings and hints go to the terminal.
    const bool attended = isatty(STDERR_FILENO) == 1;
    if (attended) {
        for (const std::string& warning : scan.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
    }
    // The messages go to standard error while the dot file goes to
    // standard output; the usage, help and version texts always go there.
    const bool dotFileOut = toStandardOutput(settings) && (scan.end == ScanEnd::kConvert || scan.end == ScanEnd::kRefused);
    FILE* messages = dotFileOut ? stderr : stdout;
    text += scan.text;
    if (scan.end != ScanEnd::kConvert) {
        const bool requested = scan.end == ScanEnd::kUsage || scan.end == ScanEnd::kHelp || scan.end == ScanEnd::kVersion;
        std::fputs(text.c_str(), requested ? stdout : messages);
        std::fflush(requested ? stdout : messages);
        return scan.exitStatus;
    }
    if (settings.debug) text += settingsDump(settings, argc);
    if (dotFileOut && isatty(STDOUT_FILENO) == 1) {
        text += "error: -O - writes the dot file to standard output, which is a terminal; send it to a file or a "
                "pipe (-O - > label.cmy); nothing was read or written\n";
        std::fputs(text.c_str(), messages);
        std::fflush(messages);
        return kCommandLineUnusable;
    }
    if (attended) std::fputs(defaultNamesNote(settings).c_str(), stderr);
    std::fputs(text.c_str(), messages);

    RunReport report;
    {
        const FileSizeSignalIgnored fileSizeSignal;
        if (dotFileOut) {
            // Held until it is complete: a failed run writes none of it.
            MemorySink sink;
            convertTiffToSink(settings, sink, report, true);
            if (report.exitStatus == 0) writeStandardOutput(sink.bytes(), report);
        } else {
            TemporaryNameWatch watch;
            watch.named = armSignalCleanup;
            watch.unnamed = disarmSignalCleanup;
            convertTiffFile(settings, report, &watch);
        }
    }
    std::fputs(formatReport(report).c_str(), messages);
    std::fflush(messages);
    if (attended) {
        const std::string hint = printableTiffHint(report);
        if (!hint.empty()) {
            std::fflush(stdout);
            std::fputs(hint.c_str(), stderr);
        }
    }
    return report.exitStatus;
}

}  // namespace dotplan
