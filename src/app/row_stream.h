// A conversion that takes its image a few rows at a time: the rows are
// copied into a ring of rows in flight, halftoned as they come on a thread
// of the conversion's own, and the dot file is written once the last row
// is in. The bytes are those convertImage gives for the whole image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "app/conditioning.h"
#include "app/conversion.h"
#include "app/halftone_thread.h"

namespace dotplan {

class PushedRows;

class RowStream {
public:
    enum class PushCode { kOk, kTooManyRows, kStopped };

    // The image's size and pixel layout, as convertImage's ImageView.
    RowStream(const RunSettings& settings, int32_t width, int32_t height, int bytesPerPixel, bool dotsAcross);
    ~RowStream();
    RowStream(const RowStream&) = delete;
    RowStream& operator=(const RowStream&) = delete;

    // Checks the image and starts the halftoning. Returns false with the
    // report ended.
    bool begin();
    // Copies `count` rows in, `stride` bytes apart, waiting for room in the
    // ring. kStopped when the run has failed or was cancelled (the report
    // says how).
    PushCode push(const uint8_t* rows, int32_t count, size_t stride);
    // Waits for the halftoning and writes the dot file to `sink`, ending
    // the report. False when fewer rows came than the image has (nothing
    // written, the report untouched).
    bool end(DotFileSink& sink);
    // Stops the halftoning; nothing is written.
    void abort();

    int32_t rowsPushed() const { return pushed_; }
    int32_t height() const { return height_; }
    size_t rowBytes() const { return static_cast<size_t>(width_) * static_cast<size_t>(bytesPerPixel_); }
    const RunReport& report() const { return *report_; }

private:
    void stopWith(const HalftoneStatus& status);

    RunSettings settings_;
    int32_t width_;
    int32_t height_;
    int bytesPerPixel_;
    bool dotsAcross_;
    std::unique_ptr<RunReport> report_;
    std::unique_ptr<ToneTables> tables_;
    Conditioning conditioning_;
    EncodedPlanes planes_;
    std::unique_ptr<HalftoneThread> run_;
    std::unique_ptr<PushedRows> rows_;
    std::unique_ptr<EncodingSink> sink_;
    int32_t pushed_ = 0;
    bool stopped_ = false;  // failed or cancelled: the report is ended
};

}  // namespace dotplan
