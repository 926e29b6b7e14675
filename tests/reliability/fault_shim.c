/* Loaded with LD_PRELOAD into a dotplan run to bring about faults that are
 * hard to arrange from outside, each switched on by an environment variable
 * of the test:
 *   DOTPLAN_SHIM_FAIL_FDOPEN=1     fdopen fails (EMFILE)
 *   DOTPLAN_SHIM_NO_TMPFILE=1      the file system has no unnamed files
 *                                  (open with O_TMPFILE fails, EOPNOTSUPP)
 *   DOTPLAN_SHIM_TRUNCATE=PATH:N   PATH is cut to N bytes just before the
 *                                  first positional read (the first row)
 *   DOTPLAN_SHIM_SLOW_FWRITE=N     every eighth fwrite waits N microseconds
 *                                  first: a run writes its file for long
 *                                  enough to be caught at it
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static int truncated;

static void truncateOnce(void) {
    const char* setting = getenv("DOTPLAN_SHIM_TRUNCATE");
    if (truncated || !setting) return;
    truncated = 1;
    const char* colon = strrchr(setting, ':');
    if (!colon) return;
    char path[4096];
    size_t n = (size_t)(colon - setting);
    if (n >= sizeof path) return;
    memcpy(path, setting, n);
    path[n] = '\0';
    if (truncate(path, (off_t)atoll(colon + 1)) != 0) abort();
}

FILE* fdopen(int fd, const char* mode) {
    static FILE* (*real)(int, const char*);
    if (getenv("DOTPLAN_SHIM_FAIL_FDOPEN")) {
        errno = EMFILE;
        return NULL;
    }
    if (!real) *(void**)&real = dlsym(RTLD_NEXT, "fdopen");
    return real(fd, mode);
}

static int refuseTmpfile(int flags) {
    return (flags & O_TMPFILE) == O_TMPFILE && getenv("DOTPLAN_SHIM_NO_TMPFILE") != NULL;
}

#define OPENAT(name)                                                           \
    int name(int dirfd, const char* path, int flags, ...) {                    \
        static int (*real)(int, const char*, int, ...);                        \
        mode_t mode = 0;                                                       \
        if (flags & (O_CREAT | O_TMPFILE)) {                                   \
            va_list args;                                                      \
            va_start(args, flags);                                             \
            mode = (mode_t)va_arg(args, int);                                  \
            va_end(args);                                                      \
        }                                                                      \
        if (refuseTmpfile(flags)) {                                            \
            errno = EOPNOTSUPP;                                                \
            return -1;                                                         \
        }                                                                      \
        if (!real) *(void**)&real = dlsym(RTLD_NEXT, #name);                   \
        return real(dirfd, path, flags, mode);                                 \
    }
OPENAT(openat)
OPENAT(openat64)

#define PREAD(name)                                                            \
    ssize_t name(int fd, void* buffer, size_t count, off_t offset) {           \
        static ssize_t (*real)(int, void*, size_t, off_t);                     \
        truncateOnce();                                                        \
        if (!real) *(void**)&real = dlsym(RTLD_NEXT, #name);                   \
        return real(fd, buffer, count, offset);                                \
    }
PREAD(pread)
PREAD(pread64)

size_t fwrite(const void* bytes, size_t size, size_t count, FILE* stream) {
    static size_t (*real)(const void*, size_t, size_t, FILE*);
    static _Atomic unsigned calls;
    const char* slow = getenv("DOTPLAN_SHIM_SLOW_FWRITE");
    if (slow && ++calls % 8 == 0) usleep((useconds_t)atoi(slow));
    if (!real) *(void**)&real = dlsym(RTLD_NEXT, "fwrite");
    return real(bytes, size, count, stream);
}
