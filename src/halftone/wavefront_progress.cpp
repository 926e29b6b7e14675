// Progress records, and waiting for another thread's row: the last row of
// each group publishes how far it has got, and the first pair of the next
// group, on another thread, follows it.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "halftone/wavefront.h"

namespace dotplan::wavefront {

namespace {

// A record serves groups recordCount apart: when a group takes it over,
// every group that many before it has finished (the groups that have not
// finished follow one another, and at most one a thread walks).
ProgressRecord& recordOf(Wavefront& wave, int32_t group) { return wave.progress[group % wave.recordCount]; }

int64_t progressCount(const Wavefront& wave, int32_t r, int32_t visited) {
    return static_cast<int64_t>(r) * (wave.width + 1) + visited + 1;
}

void pauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// A thread that has caught up with the group above waits for a long lead
// (see catchUpLead), and sleeps for it after a short spin, so that a
// thread with nothing to do leaves its processor to other work: waking
// costs tens of microseconds on a virtual machine, which the long lead
// pays for many times over, and the row above publishes what it has done
// often enough that a wait of a few microseconds ends in the spin. Sleeps
// are bounded so that a failure elsewhere is noticed.
constexpr int64_t kSpinNanoseconds = 5000;
constexpr auto kLongestSleep = std::chrono::microseconds(200);

void sleepUntilAdvanced(ProgressRecord& record, int64_t needed) {
    record.sleepers.fetch_add(1);
    int64_t wanted = record.wanted.load();
    while (needed < wanted && !record.wanted.compare_exchange_weak(wanted, needed)) {
    }
    {
        std::unique_lock<std::mutex> hold(record.lock);
        if (record.count.load() < needed) record.advanced.wait_for(hold, kLongestSleep);
    }
    // The last sleeper out clears the wish. One that came in meanwhile
    // with a wish of its own may then sleep to the end of its time.
    if (record.sleepers.fetch_sub(1) == 1) record.wanted.store(INT64_MAX);
}

}  // namespace

// Publishes how far the last row of a group has got.
void publishProgress(Wavefront& wave, const Group& group, int32_t visited) {
    if (wave.alone) return;
    ProgressRecord& record = recordOf(wave, group.number);
    const int64_t count = progressCount(wave, group.last(), visited);
    // In one order with the sleeper's steps (all sequentially consistent):
    // either this sees the sleeper and its wish, or the sleeper sees this
    // count and does not sleep. Only the last row of a group publishes, so
    // the fence this costs is paid a few times a row.
    record.count.store(count);
    if (record.sleepers.load() == 0) return;
    if (count < record.wanted.load()) return;
    { std::lock_guard<std::mutex> hold(record.lock); }
    record.advanced.notify_all();
}

// Waits until row r, the last row of group `group`, has visited `visited`
// pixels, and then for `lead` pixels more where the row has them. Returns 0
// when the work has failed meanwhile.
int waitForRow(Wavefront& wave, int32_t group, int32_t r, int32_t visited, int32_t lead, int64_t& waitedNanoseconds) {
    if (wave.alone) return 1;
    ProgressRecord& record = recordOf(wave, group);
    if (record.count.load(std::memory_order_acquire) >= progressCount(wave, r, visited)) return 1;
    const int64_t needed = progressCount(wave, r, std::min(wave.width, visited + lead));
    const int64_t start = stageClock();
    int result = 1;
    for (int tries = 1; record.count.load(std::memory_order_acquire) < needed; ++tries) {
        if (wave.failed.load(std::memory_order_relaxed)) {
            result = 0;
            break;
        }
        pauseBriefly();
        if (tries % 64 != 0) continue;
        // A sleeper asks to be woken once the row has got the whole lead.
        if (stageClock() - start >= kSpinNanoseconds) sleepUntilAdvanced(record, needed);
    }
    waitedNanoseconds += stageClock() - start;
    return result;
}

// How many pixels row r, the last row of group `group`, has visited by
// what it has published (-1 before anything).
int32_t visitedByRow(Wavefront& wave, int32_t group, int32_t r) {
    const int64_t published = recordOf(wave, group).count.load(std::memory_order_acquire);
    return static_cast<int32_t>(std::clamp<int64_t>(published - progressCount(wave, r, 0), -1, wave.width));
}

// Rows finish in their order (a row finishes only once the row above has),
// so one count tells which rows are finished.
bool rowFinished(Wavefront& wave, int32_t r) { return wave.finishedRows.load(std::memory_order_acquire) > r; }

// Waits until row r is finished. Returns 0 when the work has failed
// meanwhile.
int waitForRowFinished(Wavefront& wave, int32_t r, WavefrontThread& self) {
    if (rowFinished(wave, r)) return 1;
    const int64_t start = stageClock();
    for (int tries = 1; !rowFinished(wave, r); ++tries) {
        if (wave.failed.load(std::memory_order_relaxed)) return 0;
        pauseBriefly();
        if (tries % 64 == 0 && stageClock() - start >= kSpinNanoseconds)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    self.waitedNanoseconds += stageClock() - start;
    return 1;
}

}  // namespace dotplan::wavefront
