#include "child_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "test_support.h"

namespace dotplan::test {

namespace {

[[noreturn]] void execDotplan(const std::vector<std::string>& args, const ChildOptions& options) {
    if (options.addressSpaceMb > 0) {
        const rlim_t bytes = static_cast<rlim_t>(options.addressSpaceMb) << 20;
        const rlimit limit = {bytes, bytes};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
    }
    if (options.fileSizeLimitBytes > 0) {
        const rlim_t bytes = static_cast<rlim_t>(options.fileSizeLimitBytes);
        const rlimit limit = {bytes, bytes};
        signal(SIGXFSZ, options.ignoreFileSizeSignal ? SIG_IGN : SIG_DFL);
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    }
    // The run starts as from an interactive shell, whatever this test was
    // started from (a background job ignores SIGINT, say).
    for (int s : {SIGTERM, SIGINT, SIGHUP}) signal(s, SIG_DFL);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    for (const std::string& setting : options.environment) putenv(const_cast<char*>(setting.c_str()));
    std::vector<std::string> command = options.wrapper;
    command.push_back(dotplanExecutable());
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

long ownPeakKb() {
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

RunningChild startDotplanChild(const std::vector<std::string>& args, const ChildOptions& options) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const long parentPeak = ownPeakKb();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execDotplan(args, options);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return {};
    }
    return {pid, fds[0], parentPeak};
}

ChildRun finishDotplanChild(RunningChild child) {
    ChildRun run;
    if (child.pid < 0) return run;
    run.parentPeakKb = child.parentPeakKb;
    char buffer[4096];
    ssize_t n;
    while ((n = read(child.stdoutFd, buffer, sizeof buffer)) > 0) run.out.append(buffer, static_cast<size_t>(n));
    close(child.stdoutFd);
    int wstatus = 0;
    rusage usage = {};
    if (wait4(child.pid, &wstatus, 0, &usage) != child.pid) return run;
    run.peakMemoryKb = usage.ru_maxrss;
    if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) run.signal = WTERMSIG(wstatus);
    return run;
}

bool childRunning(pid_t pid) {
    siginfo_t info = {};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

namespace {

// Whether descriptor `fd` of process pid is open for writing (a run also
// opens other runs' leftovers, to read their locks, but only its own file
// for writing): the access mode in the "flags" line of proc/PID/fdinfo/FD.
bool openForWriting(pid_t pid, const std::string& fd) {
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + fd);
    std::string key;
    while (info >> key) {
        if (key != "flags:") continue;
        std::string octal;
        info >> octal;
        const unsigned long flags = std::strtoul(octal.c_str(), nullptr, 8);
        return (flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR;
    }
    return false;
}

// Whether the file `st` describes has a temporary name (".tmp." in it) in
// folder dir.
bool hasTemporaryName(const std::string& dir, const struct stat& st) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        if (entry.path().filename().string().find(".tmp.") == std::string::npos) continue;
        struct stat named = {};
        if (lstat(entry.path().c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino)
            return true;
    }
    return false;
}

bool holdsFileIn(pid_t pid, const std::string& dir, long minBytes, long belowBytes) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        char target[4096];
        const ssize_t n = readlink(entry.path().c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        const std::string name(target);
        if (name.compare(0, dir.size() + 1, dir + "/") != 0) continue;
        // Only a file that is still temporary: a named one (".tmp." in its
        // name) or an unnamed one (shown as deleted). Once committed, the
        // run holds the output itself for a moment, and that does not count.
        const std::string base = name.substr(dir.size() + 1);
        const std::string deleted = " (deleted)";
        const bool unnamed = name.size() > deleted.size() &&
                             name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0;
        if (base.find(".tmp.") == std::string::npos && !unnamed) continue;
        if (!openForWriting(pid, entry.path().filename().string())) continue;
        struct stat st = {};
        if (stat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < minBytes) continue;
        if (belowBytes >= 0 && st.st_size >= belowBytes) continue;
        // An unnamed file keeps showing as deleted after the run links it
        // to a temporary name and renames that to the output: it is still
        // temporary only while it has no name, or only a temporary one.
        if (!unnamed || st.st_nlink == 0 || hasTemporaryName(dir, st)) return true;
    }
    return false;
}

}  // namespace

namespace {

// Waits, for at most a tenth of a second, until process pid is stopped
// (its state in proc/PID/stat is T or t); false when it is gone or not
// stopped by then.
bool waitUntilStopped(pid_t pid) {
    const std::string statPath = "/proc/" + std::to_string(pid) + "/stat";
    for (int tries = 0; tries < 2000; ++tries) {
        std::ifstream in(statPath);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // "PID (NAME) STATE ...": the name may hold spaces and parentheses.
        const size_t close = text.rfind(')');
        if (close == std::string::npos || close + 2 >= text.size()) return false;
        const char state = text[close + 2];
        if (state == 'T' || state == 't') return true;
        if (state == 'Z' || state == 'X') return false;
        usleep(50);
    }
    return false;
}

}  // namespace

bool stopWhileHoldingFileIn(pid_t pid, const std::string& dir, long minBytes, int timeoutMs, long belowBytes) {
    const std::string real = std::filesystem::canonical(dir).string();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end && childRunning(pid)) {
        // Looked at while stopped, so that what is seen still holds when
        // this returns.
        if (kill(pid, SIGSTOP) != 0) return false;
        if (waitUntilStopped(pid) && holdsFileIn(pid, real, minBytes, belowBytes)) return true;
        kill(pid, SIGCONT);
        usleep(300);
    }
    return false;
}

ChildOptions withShim(const std::vector<std::string>& settings) {
    ChildOptions options;
    if (settings.empty()) return options;
    options.environment.push_back(std::string("LD_PRELOAD=") + DOTPLAN_FAULT_SHIM);
    for (const std::string& s : settings) options.environment.push_back(s);
    if (kSanitizerBuild) {
        const char* asan = std::getenv("ASAN_OPTIONS");
        options.environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                                      "verify_asan_link_order=0");
    }
    return options;
}

ChildRun runDotplanChild(const std::vector<std::string>& args, const ChildOptions& options) {
    return finishDotplanChild(startDotplanChild(args, options));
}

}  // namespace dotplan::test
