#include "app/row_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace dotplan {

// The rows in flight: a ring of `capacity` rows as the caller gave them,
// row r in slot r % capacity. The pass's threads fetch rows in any order,
// each once, waiting for the rows not pushed yet; the caller fills a slot
// once the row it held before is fetched. A pass asks for no row more than
// halftoneRowsInFlight (R) below its first unfinished row, so with a ring
// of R + K rows the caller, once the ring is full, can wait for K rows to
// be fetched without holding up a row the pass needs first: it then goes on
// for K rows without waiting, instead of handing over one row at a time.
class PushedRows : public ChannelRowSource {
public:
    PushedRows(HalftoneThread& run, const Conditioning& conditioning, int32_t width, int bytesPerPixel,
               int32_t inFlight, int32_t batch)
        : run_(run), conditioning_(conditioning), width_(static_cast<size_t>(width)),
          bytesPerPixel_(static_cast<size_t>(bytesPerPixel)), capacity_(inFlight + batch), batch_(batch) {}

    bool allocate() {
        memory_.reset(new (std::nothrow) uint8_t[width_ * bytesPerPixel_ * static_cast<size_t>(capacity_)]);
        fetched_.reset(new (std::nothrow) bool[static_cast<size_t>(capacity_)]());
        return memory_ && fetched_;
    }

    size_t scratchBytes() const override { return 0; }

    int fetchRow(int32_t r, uint8_t* red, uint8_t* green, uint8_t* blue, uint8_t*) const override {
        {
            std::unique_lock<std::mutex> hold(run_.lock());
            if (pushed_ <= r && !run_.stopping()) {
                ++waiting_;
                run_.arrived().wait(hold, [&] { return pushed_ > r || run_.stopping(); });
                --waiting_;
            }
            if (pushed_ <= r || run_.stopping()) return 0;
        }
        conditionRow(conditioning_, slot(r), width_, bytesPerPixel_, ChannelRows{red, green, blue});
        bool wake = false;
        {
            std::lock_guard<std::mutex> hold(run_.lock());
            fetched_[static_cast<size_t>(r % capacity_)] = true;
            while (low_ < pushed_ && fetched_[static_cast<size_t>(low_ % capacity_)]) {
                fetched_[static_cast<size_t>(low_ % capacity_)] = false;
                ++low_;
            }
            wake = needed_ >= 0 && low_ >= needed_;
        }
        if (wake) run_.wakeStarter();
        return 1;
    }

    // On the caller's thread: copies `count` rows in. False when the run
    // ended or was cancelled before they were all in.
    bool push(const uint8_t* rows, int32_t count, size_t stride) {
        const size_t rowBytes = width_ * bytesPerPixel_;
        for (int32_t i = 0; i < count;) {
            // Room for the rows from `next` to `room` - 1.
            const int32_t next = pushedHere_;
            int32_t room;
            {
                std::lock_guard<std::mutex> hold(run_.lock());
                room = low_ + capacity_;
            }
            if (next >= room) {
                const int32_t needed = next - capacity_ + batch_;
                if (!run_.waitFor([&] {
                        if (low_ >= needed) return needed_ = -1, true;
                        needed_ = needed;
                        return false;
                    }))
                    return false;
                std::lock_guard<std::mutex> hold(run_.lock());
                needed_ = -1;
                if (run_.ended() || run_.stopping()) return false;
                room = low_ + capacity_;
            }
            const int32_t take = std::min(count - i, room - next);
            for (int32_t k = 0; k < take; ++k)
                std::memcpy(slot(next + k), rows + static_cast<size_t>(i + k) * stride, rowBytes);
            bool wake;
            {
                std::lock_guard<std::mutex> hold(run_.lock());
                pushed_ = next + take;
                wake = waiting_ > 0;
            }
            pushedHere_ = next + take;
            if (wake) run_.arrived().notify_all();
            i += take;
        }
        return true;
    }

private:
    uint8_t* slot(int32_t r) const {
        return memory_.get() + static_cast<size_t>(r % capacity_) * width_ * bytesPerPixel_;
    }

    HalftoneThread& run_;
    const Conditioning& conditioning_;
    size_t width_;
    size_t bytesPerPixel_;
    int32_t capacity_;
    int32_t batch_;
    std::unique_ptr<uint8_t[]> memory_;
    // With the run's lock: which slots' rows have been fetched beyond the
    // first row not fetched, the rows pushed, the first row not fetched,
    // the threads waiting for a row, and the first row not fetched that the
    // caller waits for (-1 when it does not wait).
    std::unique_ptr<bool[]> fetched_;
    int32_t pushed_ = 0;
    mutable int32_t low_ = 0;
    mutable int waiting_ = 0;
    int32_t needed_ = -1;
    int32_t pushedHere_ = 0;  // the caller's own count of pushed_
};

RowStream::RowStream(const RunSettings& settings, int32_t width, int32_t height, int bytesPerPixel, bool dotsAcross)
    : settings_(settings), width_(width), height_(height), bytesPerPixel_(bytesPerPixel), dotsAcross_(dotsAcross),
      report_(new RunReport) {}

RowStream::~RowStream() { abort(); }

bool RowStream::begin() {
    RunReport& report = *report_;
    std::snprintf(report.inputName, sizeof report.inputName, "%s", "image");
    if (!acceptImage(settings_, width_, height_, dotsAcross_, report)) return false;
    const int64_t across = dotsPerPixel(settings_, dotsAcross_);
    const int32_t rowWidth = static_cast<int32_t>(width_ * across);
    const ToneTables tables = buildToneTables(settings_);
    conditioning_ = makeConditioning(settings_, tables, across == 2, settings_.cpuPath);
    if (!readyPlanes(height_, rowWidth, settings_, planes_, report)) return false;
    // The thread count is settled here, so that the ring is as large as the
    // rows in flight of that many threads.
    HalftoneOptions options = halftoneOptionsOf(settings_, height_, rowWidth, true);
    options.threads =
        halftoneThreadsWithin(halftoneThreadsFor(height_, rowWidth, settings_.halftoneThreads), options.spareBytes);
    run_ = std::make_unique<HalftoneThread>(settings_.progress, height_);
    // Rows the caller goes on for without waiting once the ring is full:
    // half the rows in flight, at least 32, and no more than 4 MB of them.
    const int32_t inFlight = halftoneRowsInFlight(options.threads);
    const size_t batchBytes = size_t{4} << 20;
    const int32_t batch = static_cast<int32_t>(std::max<size_t>(
        1, std::min<size_t>(static_cast<size_t>(std::max(inFlight / 2, 32)), batchBytes / std::max<size_t>(rowBytes(), 1))));
    rows_ = std::make_unique<PushedRows>(*run_, conditioning_, width_, bytesPerPixel_,
                                         std::min(inFlight, std::max(height_, 1)), batch);
    HalftoneThread* run = run_.get();
    sink_ = std::make_unique<EncodingSink>(planes_, [run] { run->rowFinished(); });
    if (!rows_->allocate() || !run_->start(*rows_, height_, rowWidth, options, *sink_)) {
        halftoneEnded(HalftoneStatus{HalftoneCode::kOutOfMemory, -1}, height_, report);
        run_.reset();
        return false;
    }
    return true;
}

void RowStream::stopWith(const HalftoneStatus& status) {
    if (stopped_) return;
    stopped_ = true;
    halftoneEnded(status.code == HalftoneCode::kOk ? HalftoneStatus{HalftoneCode::kOutOfMemory, -1} : status, height_,
                  *report_);
}

RowStream::PushCode RowStream::push(const uint8_t* rows, int32_t count, size_t stride) {
    if (stopped_) return PushCode::kStopped;
    if (count > height_ - pushed_) return PushCode::kTooManyRows;
    if (!rows_->push(rows, count, stride)) {
        pushed_ = height_;  // no more rows: the pass is over
        stopWith(run_->finish());
        return PushCode::kStopped;
    }
    pushed_ += count;
    return PushCode::kOk;
}

bool RowStream::end(DotFileSink& sink) {
    if (stopped_) return true;
    if (pushed_ < height_) return false;
    const HalftoneStatus status = run_->finish();
    if (!halftoneEnded(status, height_, *report_)) {
        stopped_ = true;
        return true;
    }
    writeImage(planes_, settings_, sink, *report_);
    stopped_ = true;
    return true;
}

void RowStream::abort() {
    if (run_) run_->stop();
}

}  // namespace dotplan
