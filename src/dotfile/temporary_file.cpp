// The run's own temporary file beside the output file: made without a name
// where the file system allows, else under a name no other run uses; given
// the output name only when complete.
#include "dotfile/temporary_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace dotplan {

sigset_t terminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kTerminationSignals) sigaddset(&set, s);
    return set;
}

HeldSignals::HeldSignals() {
    const sigset_t set = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, &old_);
}

HeldSignals::~HeldSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

namespace {

constexpr size_t kNameMax = 255;
constexpr char kTempInfix[] = ".tmp.";
constexpr size_t kRandomLength = 10;
constexpr char kNameAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kNameTries = 100;


bool terminationSignalWaiting() {
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    for (int s : kTerminationSignals)
        if (sigismember(&pending, s) == 1) return true;
    return false;
}

// With the signals held: the watch learns of the file's name.
void tellWatchNamed(TemporaryFile& temp) {
    if (!temp.watch || !temp.watch->named) return;
    temp.watch->named(temp.watch->context, temp.dirFd, temp.name);
    temp.watched = true;
}

// With the signals held: the watch learns that the name is gone (or no
// longer the run's to remove).
void tellWatchUnnamed(TemporaryFile& temp) {
    if (!temp.watched) return;
    temp.watched = false;
    if (temp.watch->unnamed) temp.watch->unnamed(temp.watch->context);
}

// The part of the output's name that the temporary names start with: all
// of it, or as much as leaves room for ".tmp." and the random characters.
size_t prefixLength(const char* base) {
    return std::min(std::strlen(base), kNameMax - (sizeof kTempInfix - 1) - kRandomLength);
}

void makeUniqueName(TemporaryFile* temp) {
    uint8_t random[kRandomLength];
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        // No entropy yet: the process id and the clock still differ between runs.
        timespec now = {};
        clock_gettime(CLOCK_REALTIME, &now);
        uint64_t mix = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
                       (static_cast<uint64_t>(getpid()) << 40);
        for (uint8_t& r : random) {
            mix = mix * 6364136223846793005ull + 1442695040888963407ull;
            r = static_cast<uint8_t>(mix >> 56);
        }
    }
    const size_t prefix = prefixLength(temp->base);
    std::memcpy(temp->name, temp->base, prefix);
    std::memcpy(temp->name + prefix, kTempInfix, sizeof kTempInfix - 1);
    char* tail = temp->name + prefix + sizeof kTempInfix - 1;
    for (size_t i = 0; i < kRandomLength; ++i) tail[i] = kNameAlphabet[random[i] % (sizeof kNameAlphabet - 1)];
    tail[kRandomLength] = '\0';
}

void setPath(TemporaryFile* temp, const char* outputName) {
    const char* slash = std::strrchr(outputName, '/');
    const int dirLength = slash ? static_cast<int>(slash - outputName + 1) : 0;
    std::snprintf(temp->path, sizeof temp->path, "%.*s%s", dirLength, outputName, temp->name);
}

// A name that this tool gives its named temporary files for this output.
bool isTemporaryNameOf(const char* candidate, const char* base) {
    const size_t prefix = prefixLength(base);
    const size_t infix = sizeof kTempInfix - 1;
    if (std::strlen(candidate) != prefix + infix + kRandomLength) return false;
    if (std::memcmp(candidate, base, prefix) != 0 || std::memcmp(candidate + prefix, kTempInfix, infix) != 0)
        return false;
    for (size_t i = prefix + infix; candidate[i]; ++i)
        if (!std::strchr(kNameAlphabet, candidate[i])) return false;
    return true;
}

// Removes the named temporary files of earlier runs on this output that no
// longer run: every live run holds a lock on its file, so a file of this
// tool's naming that can be locked belongs to a run that was killed outright
// (SIGKILL, a crash, a power cut). Leftovers therefore never outnumber the
// runs still going. Files of another owner, links and anything not named
// as this tool names its files are never touched.
//
//
// A run locks its file right after creating it; in between, the file is
// unlocked and would look like a leftover. Creating and locking is therefore
// done under a shared lock on the directory, and the search for leftovers
// under an exclusive one. Neither waits for the other: a run that finds
// another one creating its file leaves the search to a later run (a run
// stopped there must not hold up the others), and a run that cannot get its
// shared lock soon goes on without it.
void removeLeftovers(const TemporaryFile& temp) {
    const int listFd = openat(temp.dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    const bool dirLocked = flock(listFd, LOCK_EX | LOCK_NB) == 0;
    if (!dirLocked && errno == EWOULDBLOCK) {
        close(listFd);
        return;
    }
    DIR* dir = fdopendir(listFd);
    if (!dir) {
        close(listFd);
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        if (!isTemporaryNameOf(entry->d_name, temp.base)) continue;
        struct stat named;
        if (fstatat(temp.dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(named.st_mode) || named.st_uid != geteuid()) continue;
        const int fd = openat(temp.dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino)
            unlinkat(temp.dirFd, entry->d_name, 0);
        close(fd);
    }
    if (dirLocked) flock(listFd, LOCK_UN);
    closedir(dir);
}

// A shared lock on the output's directory while it lives (see
// removeLeftovers); nothing when the directory cannot be locked.
class DirectoryShared {
public:
    explicit DirectoryShared(int dirFd) : fd_(openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ < 0) return;
        // A search for leftovers takes a moment; a run stopped in one must
        // not stop this one for longer than a tenth of a second.
        constexpr int kTries = 100;
        const timespec pause = {0, 1000000};
        for (int tries = 0; tries < kTries; ++tries) {
            if (flock(fd_, LOCK_SH | LOCK_NB) == 0) return;
            if (errno != EWOULDBLOCK) break;
            nanosleep(&pause, nullptr);
        }
        close(fd_);
        fd_ = -1;
    }
    ~DirectoryShared() {
        if (fd_ >= 0) close(fd_);
    }
    DirectoryShared(const DirectoryShared&) = delete;
    DirectoryShared& operator=(const DirectoryShared&) = delete;

private:
    int fd_;
};

int createNamed(TemporaryFile* temp) {
    removeLeftovers(*temp);
    for (int tries = 0; tries < kNameTries; ++tries) {
        makeUniqueName(temp);
        HeldSignals hold;
        const DirectoryShared creating(temp->dirFd);
        // O_EXCL: a name that exists already is someone else's; pick another.
        temp->fd = openat(temp->dirFd, temp->name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (temp->fd >= 0) {
            temp->named = true;
            flock(temp->fd, LOCK_EX | LOCK_NB);
            tellWatchNamed(*temp);
            return 1;
        }
        if (errno != EEXIST) return 0;
    }
    return 0;
}

// Links the unnamed file under a fresh name of this run's own.
int linkUnnamed(TemporaryFile* temp) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", temp->fd);
    for (int tries = 0; tries < kNameTries; ++tries) {
        makeUniqueName(temp);
        int linked = linkat(AT_FDCWD, self, temp->dirFd, temp->name, AT_SYMLINK_FOLLOW);
        // Without /proc, a process allowed to do so links the descriptor itself.
        if (linked != 0 && errno == ENOENT) linked = linkat(temp->fd, "", temp->dirFd, temp->name, AT_EMPTY_PATH);
        if (linked == 0) {
            temp->named = true;
            return 1;
        }
        if (errno != EEXIST) return 0;
    }
    return 0;
}

void closeAll(TemporaryFile* temp) {
    if (temp->fd >= 0) close(temp->fd);
    if (temp->dirFd >= 0) close(temp->dirFd);
    temp->fd = -1;
    temp->dirFd = -1;
}

}  // namespace

int createTemporaryFile(const char* outputName, TemporaryKind kind, const TemporaryNameWatch* watch,
                        TemporaryFile* temp) {
    *temp = TemporaryFile{};
    temp->watch = watch;
    const char* slash = std::strrchr(outputName, '/');
    const char* base = slash ? slash + 1 : outputName;
    if (*base == '\0' || std::strlen(base) > kNameMax) {
        errno = *base == '\0' ? EISDIR : ENAMETOOLONG;
        return 0;
    }
    std::memcpy(temp->base, base, std::strlen(base) + 1);
    char dir[kTemporaryPathSize];
    if (!slash)
        std::snprintf(dir, sizeof dir, ".");
    else if (slash == outputName)
        std::snprintf(dir, sizeof dir, "/");
    else
        std::snprintf(dir, sizeof dir, "%.*s", static_cast<int>(slash - outputName), outputName);
    // Read access lets the directory be synced after the rename.
    temp->dirFd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (temp->dirFd < 0 && errno == EACCES) temp->dirFd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (temp->dirFd < 0) return 0;

    int made = 0;
    if (kind == TemporaryKind::kUnnamedFirst) {
        temp->fd = openat(temp->dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        made = temp->fd >= 0;
        // Locked from the start, so that once linked under its own name it
        // is never taken for the leftover of a killed run.
        if (made) flock(temp->fd, LOCK_EX | LOCK_NB);
        // The file system (or the kernel) has no unnamed files: name it.
        if (!made && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) made = createNamed(temp);
    } else {
        made = createNamed(temp);
    }
    if (!made) {
        const int error = errno;
        closeAll(temp);
        errno = error;
        return 0;
    }
    setPath(temp, outputName);
    return 1;
}

int commitTemporaryFile(TemporaryFile* temp, int* stage) {
    HeldSignals hold;
    int ok = 1;
    if (terminationSignalWaiting()) {
        // The run was told to end before its file took the output name:
        // the old output stays, and the signal ends the process below.
        *stage = 1;
        discardTemporaryFile(temp);
        errno = EINTR;
        return 0;
    }
    if (!temp->named && !linkUnnamed(temp)) {
        *stage = 2;
        ok = 0;
    } else if (renameat(temp->dirFd, temp->name, temp->dirFd, temp->base) != 0) {
        // The finished file keeps its name, for the user to take; the
        // signals no longer remove it.
        *stage = 3;
        ok = 0;
    } else {
        fsync(temp->dirFd);  // the rename reaches the disk; the file is in place either way
    }
    const int error = errno;
    tellWatchUnnamed(*temp);
    temp->named = false;
    closeAll(temp);
    errno = error;
    return ok;
}

int discardTemporaryFile(TemporaryFile* temp) {
    HeldSignals hold;
    int ok = 1;
    int error = 0;
    if (temp->named && unlinkat(temp->dirFd, temp->name, 0) != 0) {
        ok = 0;
        error = errno;
    }
    tellWatchUnnamed(*temp);
    temp->named = false;
    closeAll(temp);
    errno = error;
    return ok;
}

}  // namespace dotplan
