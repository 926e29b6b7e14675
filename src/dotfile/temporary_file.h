// The run's own temporary file beside the output file.
//
// Where the file system offers it, the temporary file is made without a
// name (O_TMPFILE): until it is complete no other process can see, replace
// or remove it, and a run that dies leaves nothing behind. Once complete it
// is linked under a name of the run's own, <output>.tmp.<10 random
// characters>, and that name is renamed over the output file, with the
// termination signals held back between the two steps. On file systems
// without unnamed files the file is created under such a name at once
// (never opening or removing what is already there); while it has the name,
// SIGTERM, SIGINT and SIGHUP remove it before they end the process, and a
// lock on it tells later runs whether it still belongs to a live run.
#pragma once

#include <csignal>
#include <cstddef>

namespace dotplan {

// The signals that end a run before its file is complete.
constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The set of kTerminationSignals.
sigset_t terminationSignals();

// Holds the termination signals back on the calling thread while it lives;
// they arrive after. A signal sent to the process goes to a thread that does
// not hold it, so this covers the process only while the calling thread is
// the one that can take it. The conversion makes sure of that where it
// matters: it creates, commits and removes the temporary file only once its
// halftoning threads are joined (they end with the pass, before the file is
// made), and the one program that installs a handler for these signals,
// dotplan, runs no thread of its own besides. A caller that runs threads of
// its own and wants the same keeps the signals blocked in them.
class HeldSignals {
public:
    HeldSignals();
    ~HeldSignals();
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t old_;
};

// Longest path of a temporary file: the output name, ".tmp." and ten
// characters, with room to spare.
constexpr size_t kTemporaryPathSize = 1100;

// Told when the temporary file gets a name of the run's own (dirFd and
// name locate it) and when it no longer has one; both are called with the
// termination signals held back on the calling thread.
struct TemporaryNameWatch {
    void (*named)(void* context, int dirFd, const char* name) = nullptr;
    void (*unnamed)(void* context) = nullptr;
    void* context = nullptr;
};

struct TemporaryFile {
    int dirFd = -1;                   // the output's directory
    int fd = -1;                      // the file, open for writing
    bool named = false;               // it has a directory entry (of this run's own)
    char base[256] = {};              // the output's name within its directory
    char name[256] = {};              // the temporary file's name there, once it has one
    char path[kTemporaryPathSize] = {};  // the same as the output name is spelt, for messages
    const TemporaryNameWatch* watch = nullptr;
    bool watched = false;             // the watch was told of the name
};

// How the temporary file is made.
enum class TemporaryKind {
    kUnnamedFirst,  // unnamed where the file system allows, else named
    kNamed,         // named from the start
};

// Creates the temporary file for outputName in the output's directory;
// `watch` (may be null) is told of its name. Returns 1, or 0 with errno set
// (nothing created).
int createTemporaryFile(const char* outputName, TemporaryKind kind, const TemporaryNameWatch* watch,
                        TemporaryFile* temp);

// Gives the complete file the output name: links an unnamed file under its
// own name, renames that over the output, syncs the directory. Returns 1
// when the output name now holds this file. Returns 0 with errno set and
// *stage telling which step failed: 1 a termination signal is waiting (the
// file was dropped), 2 the file could not be given a name (nothing left),
// 3 the rename failed (the finished file keeps temp->path). The file is
// closed in every case.
int commitTemporaryFile(TemporaryFile* temp, int* stage);

// Closes and, when it has a name, removes the temporary file. Returns 1, or
// 0 with errno set when the name could not be removed.
int discardTemporaryFile(TemporaryFile* temp);

}  // namespace dotplan
