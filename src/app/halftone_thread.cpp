/*
 * Runs one halftoning pass on a second thread while the starting thread waits and hands row counts
 * to the progress callback. The pass leaves its status and ended_ under lock_, and changed_ wakes
 * the waiter. A callback returning nonzero sets the cancel flag the pass was given.
 */
#include "app/halftone_thread.h"


namespace dotplan {

// `source` and `sink` are captured by reference, so both must outlive the thread; `options` is
// copied.
bool HalftoneThread::start(const ChannelRowSource& source, int32_t rows, int32_t width, HalftoneOptions options,
                           DotRowSink& sink) {
    options.cancel = &cancel_;
    try {
        thread_ = std::thread([this, &source, rows, width, options, &sink] {
            HalftoneStatus status{HalftoneCode::kOutOfMemory, -1};
            try {
                status = halftoneImage(source, rows, width, options, sink);
            } catch (...) {
                // Nothing may leave a thread: it counts as memory run out.
            }
            {
                std::lock_guard<std::mutex> hold(lock_);
                status_ = status;
                ended_ = true;
            }
            changed_.notify_one();
        });
    } catch (...) {
        return false;  // no thread (std::system_error), or no memory for it
    }
    return true;
}

void HalftoneThread::rowFinished() {
    const int64_t done = done_.fetch_add(1) + 1;
    // With 20 rows, the wakes come at 8, 16 and 20.
    if (progress_.call == nullptr || (done % kProgressRows != 0 && done != rows_)) return;
    // Through the lock, so that a starting thread about to wait sees the
    // count or is woken.
    { std::lock_guard<std::mutex> hold(lock_); }
    changed_.notify_one();
}

bool HalftoneThread::report(int64_t done) {
    reported_ = done;
    if (progress_.call(progress_.context, done, rows_) == 0) return true;
    askedToStop_ = true;
    requestStop();
    return false;
}

void HalftoneThread::requestStop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        cancel_.store(1);
    }
    arrived_.notify_all();
}

// The callback runs unlocked so it cannot hold up the pass; the state is then read afresh. As
// reported_ starts at -1, a count of 0 is reported too.
bool HalftoneThread::waitFor(const std::function<bool()>& ready) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        const int64_t done = done_.load();
        if (progress_.call != nullptr && done != reported_) {
            hold.unlock();
            if (!report(done)) return false;
            hold.lock();
            continue;
        }
        if (ended_ || ready()) return true;
        changed_.wait(hold);
    }
}

// Needs a started pass, since only its thread sets ended_. The wait itself can set askedToStop_,
// hence the second test.
HalftoneStatus HalftoneThread::finish() {
    if (!askedToStop_) waitFor([] { return false; });
    if (askedToStop_) stop();
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> hold(lock_);
    return askedToStop_ ? HalftoneStatus{HalftoneCode::kCancelled, -1} : status_;
}

void HalftoneThread::stop() {
    requestStop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace dotplan
