// The halftoner's entry point from conditioned rows: each row separated
// into ink amounts and coverage cells as the walk reaches it.
#include <algorithm>

#include "halftone/halftone.h"

namespace dotplan {

namespace {

// Conditioned rows separated as the walk reaches them: the source's
// channel rows, their ink amounts and the coverage cells.
class SeparatingSource : public SeparatedRowSource {
public:
    SeparatingSource(const ChannelRowSource& channels, int32_t width, CpuPath path, StageTimes* times)
        : channels_(channels), width_(static_cast<size_t>(width)), path_(path), times_(times) {}
    size_t scratchBytes() const override { return kPlaneCount * width_ + 1 + channels_.scratchBytes(); }
    int separateRow(int32_t r, float* inks, Cells* cells, uint8_t* scratch) const override {
        const int64_t start = times_ != nullptr ? stageClock() : 0;
        uint8_t* red = scratch;
        if (!channels_.fetchRow(r, red, red + width_, red + 2 * width_, red + kPlaneCount * width_ + 1)) return 0;
        const int64_t fetched = times_ != nullptr ? stageClock() : 0;
        inkAmountsOf(path_, red, kPlaneCount * width_, inks);
        coverageCellsFromInks(path_, inks, inks + width_, inks + 2 * width_, static_cast<int32_t>(width_), cells);
        if (times_ != nullptr) {
            times_->add(Stage::kRead, fetched - start);
            times_->add(Stage::kSeparate, stageClock() - fetched);
        }
        return 1;
    }

private:
    const ChannelRowSource& channels_;
    size_t width_;
    CpuPath path_;
    StageTimes* times_;
};

}  // namespace

HalftoneStatus halftoneImage(const ChannelRowSource& source, int32_t rows, int32_t width,
                             const HalftoneOptions& options, DotRowSink& sink) {
    if (options.method == HalftoneMethod::kHigh) return diffuseInkVectors(source, rows, width, options, sink);
    const SeparatingSource separating(source, std::max(width, 0), resolveCpuPath(options.cpuPath), options.stageTimes);
    return halftoneSeparated(separating, rows, width, options, sink, nullptr);
}

}  // namespace dotplan
