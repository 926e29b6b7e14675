#include "app/row_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace dotplan {

// The rows in flight: a ring of `capacity` rows as the caller gave them,
// row r in slot r % capacity. The caller fills a slot once the pass has
// fetched the row it held before; the pass's threads fetch rows in any
// order, each once, waiting for the rows not pushed yet. A pass asks for
// no row more than halftoneRowsInFlight below its first unfinished row,
// so a ring of that many rows never holds up a row the pass needs.
class PushedRows : public ChannelRowSource {
public:
    PushedRows(HalftoneThread& run, const Conditioning& conditioning, int32_t width, int bytesPerPixel,
               int32_t capacity)
        : run_(run), conditioning_(conditioning), width_(static_cast<size_t>(width)),
          bytesPerPixel_(static_cast<size_t>(bytesPerPixel)), capacity_(capacity) {}

    bool allocate() {
        memory_.reset(new (std::nothrow) uint8_t[width_ * bytesPerPixel_ * static_cast<size_t>(capacity_)]);
        slotRow_.reset(new (std::nothrow) int32_t[static_cast<size_t>(capacity_)]);
        if (!memory_ || !slotRow_) return false;
        for (int32_t i = 0; i < capacity_; ++i) slotRow_[i] = -1;
        return true;
    }

    size_t scratchBytes() const override { return 0; }

    int fetchRow(int32_t r, uint8_t* red, uint8_t* green, uint8_t* blue, uint8_t*) const override {
        std::unique_lock<std::mutex> hold(run_.lock());
        run_.arrived().wait(hold, [&] { return pushed_ > r || run_.stopping(); });
        if (pushed_ <= r || run_.stopping()) return 0;
        hold.unlock();
        conditionRow(conditioning_, slot(r), width_, bytesPerPixel_, ChannelRows{red, green, blue});
        hold.lock();
        slotRow_[r % capacity_] = -1;
        hold.unlock();
        run_.wakeStarter();
        return 1;
    }

    // On the caller's thread: copies `count` rows in. False when the run
    // ended or was cancelled before they were all in.
    bool push(const uint8_t* rows, int32_t count, size_t stride) {
        const size_t rowBytes = width_ * bytesPerPixel_;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t r = pushed_;
            const size_t at = static_cast<size_t>(r % capacity_);
            if (!run_.waitFor([&] { return slotRow_[at] < 0; })) return false;
            {
                std::lock_guard<std::mutex> hold(run_.lock());
                if (run_.ended() || run_.stopping()) return false;
            }
            std::memcpy(slot(r), rows + static_cast<size_t>(i) * stride, rowBytes);
            {
                std::lock_guard<std::mutex> hold(run_.lock());
                slotRow_[at] = r;
                pushed_ = r + 1;
            }
            run_.arrived().notify_all();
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
    std::unique_ptr<uint8_t[]> memory_;
    std::unique_ptr<int32_t[]> slotRow_;  // the row each slot holds until fetched, -1 for none; with the lock
    int32_t pushed_ = 0;                  // rows pushed; with the lock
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
    HalftoneOptions options;
    options.threads = halftoneThreadsFor(height_, rowWidth, settings_.halftoneThreads);
    options.cpuPath = settings_.cpuPath;
    options.stageTimes = settings_.stageTimes;
    run_ = std::make_unique<HalftoneThread>(settings_.progress, height_);
    const int32_t capacity = std::max(1, std::min(height_, halftoneRowsInFlight(options.threads)));
    rows_ = std::make_unique<PushedRows>(*run_, conditioning_, width_, bytesPerPixel_, capacity);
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
