// Halftoning on a thread of its own, watched from the thread that started
// it: that thread waits for what it needs (a free row slot, the end of the
// pass) and meanwhile tells the caller's progress callback how many rows
// are finished, stopping the pass when the callback asks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "app/settings.h"
#include "halftone/halftone.h"

namespace dotplan {

class HalftoneThread {
public:
    HalftoneThread(const ProgressCallback& progress, int64_t rows) : progress_(progress), rows_(rows) {}
    ~HalftoneThread() { stop(); }
    HalftoneThread(const HalftoneThread&) = delete;
    HalftoneThread& operator=(const HalftoneThread&) = delete;

    // Starts halftoneImage(source, ...) into `sink` on a new thread, with
    // options.cancel set to this run's flag. Returns false when no thread
    // can be started.
    bool start(const ChannelRowSource& source, int32_t rows, int32_t width, HalftoneOptions options,
               DotRowSink& sink);

    // From the sink, on any thread: one more row is finished. The starting
    // thread is woken for it only when it has a progress callback to tell,
    // and then once every kProgressRows rows and at the last.
    void rowFinished();
    static constexpr int64_t kProgressRows = 8;

    // On the starting thread: waits until `ready` (called with the lock
    // held) is true or the pass has ended, telling the progress callback of
    // finished rows. Returns false when the callback asked to stop; the pass
    // is then told to stop.
    bool waitFor(const std::function<bool()>& ready);

    // On the starting thread: waits for the pass to end (telling progress)
    // and returns how it ended: kCancelled once the callback asked to stop,
    // whatever the pass did.
    HalftoneStatus finish();

    // Tells the pass to stop and waits for its thread.
    void stop();

    // The lock that guards what a row source shares with the starting
    // thread; `changed` wakes the starting thread, `arrived` the pass's
    // threads.
    std::mutex& lock() { return lock_; }
    void wakeStarter() { changed_.notify_one(); }
    std::condition_variable& arrived() { return arrived_; }
    bool stopping() const { return cancel_.load(std::memory_order_relaxed) != 0; }
    bool ended() const { return ended_; }  // with the lock held

private:
    bool report(int64_t done);
    void requestStop();

    ProgressCallback progress_;
    int64_t rows_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::condition_variable arrived_;
    std::atomic<int64_t> done_{0};  // rows finished
    int64_t reported_ = -1;     // the count progress was last told (starting thread only)
    bool ended_ = false;        // with the lock
    bool askedToStop_ = false;  // the progress callback asked to stop (starting thread only)
    HalftoneStatus status_;     // once ended
    std::atomic<int> cancel_{0};
    std::thread thread_;
};

}  // namespace dotplan
