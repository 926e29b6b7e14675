// One conversion from start to end: a TIFF file into a committed dot file,
// or pixels in memory into a dot file on a sink. The stages report what
// happened as a list of messages (a code and the values its text needs);
// formatReport turns them into the text dotplan prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "app/settings.h"
#include "dotfile/dot_file.h"
#include "dotfile/file_commit.h"
#include "halftone/halftone.h"
#include "halftone/memory_limit.h"
#include "tiff/tiff_input.h"

namespace dotplan {

// What a conversion has to say; the figures of each are named in
// RunMessage.
enum class MessageCode {
    kOutputIsInput,        // the output name is the input file
    kInputCannotOpen,      // fileType
    kInputCompressed,
    kPixelLayout,          // bytesPerPixel
    kWidthZero,
    kTooManyRows,          // rows, limit
    kRowTooWidePackBits,   // rowDots, limit
    kRowTooWidePairs,      // rowDots, limit, packBitsLimit
    kNoRowsPerStrip,
    kStripOffsetsOutside,
    kRowsOutside,
    kRowsShareBytes,       // rows, rowBytes, fileSize
    kRowUnreadable,        // row, rows
    kColourSpace,          // photometric
    kSampleBits,           // sampleCount, sampleBits
    kSeparatePlanes,
    kImageTooLarge,        // megabytesNeeded, megabytesAllowed, limitKind
    kOutOfMemory,
    kNameTooLong,          // limit: the longest output name
    kNameEmpty,
    kNameEndsInSlash,
    kNameIsDirectory,
    kNotReplaceable,
    kCannotCreate,
    kRevision,             // revision
    kRowReport,            // firstInked, lastInked, whiteAbove, whiteBelow
    kRowBufferTooSmall,    // rowDots
    kWindowOutside,        // skip, count
    kFieldOverflow,        // field, number, fieldWidth
    kSizeFieldNote,
    kWriteFailed,          // err
    kSinkWriteFailed,      // err: writing a dot file in memory or to a caller's function
    kRemoveFailed,         // err
    kRemoved,
    kInterrupted,          // a termination signal came before the rename
    kCannotName,           // err: the finished file could not be given a name
    kRenameFailed,         // err
    kCancelled,            // the caller's progress callback stopped the run
};

// One message and its figures; each code sets the fields it names above,
// the others stay 0.
struct RunMessage {
    MessageCode code = MessageCode::kOutOfMemory;
    int64_t fileType = 0;       // the S_IFMT bits of a file that is not a regular file, else 0
    int64_t bytesPerPixel = 0;
    int64_t row = 0;            // an image row, from 0
    int64_t rows = 0;
    int64_t rowDots = 0;        // dots per row
    int64_t limit = 0;          // the most the stages carry
    int64_t packBitsLimit = 0;  // the widest row with PackBits
    int64_t rowBytes = 0;
    int64_t fileSize = 0;
    int64_t photometric = 0;    // the PhotometricInterpretation
    int64_t sampleCount = 0;
    int64_t sampleBits = 0;     // their sizes, 8 bits each, first lowest
    int64_t megabytesNeeded = 0;
    int64_t megabytesAllowed = 0;
    MemoryLimitKind limitKind = MemoryLimitKind::kNone;  // what limits the run
    int64_t revision = 0;       // the dot file revision
    int64_t firstInked = 0;     // the first and last inked row
    int64_t lastInked = 0;
    int64_t whiteAbove = 0;     // the white rows above and below them
    int64_t whiteBelow = 0;
    int64_t skip = 0;           // a row window
    int64_t count = 0;
    int64_t field = 0;          // a header field (HeaderField), its number and its width
    int64_t number = 0;
    int64_t fieldWidth = 0;
    int err = 0;                // errno
};

// How the conversion ended, for a caller that does not read the text.
enum class RunOutcome {
    kDone,
    kOutputIsInput,      // the output (or temporary) name is the input file: nothing read or written
    kInputCannotOpen,
    kInputCompressed,
    kInputUnprintable,   // a layout or size the stages cannot carry
    kImageTooLarge,      // more than the machine's memory
    kOutOfMemory,
    kOutputCannotCreate,
    kOutputWriteFailed,
    kHeaderFieldOverflow,
    kRenameFailed,
    kCancelled,
};

struct RunReport {
    static constexpr int kMaxMessages = 16;
    RunOutcome outcome = RunOutcome::kDone;
    int exitStatus = 0;  // dotplan's: 0 done, 1 input refused, -1 output not written
    int revision = 1;
    RunMessage messages[kMaxMessages];
    int messageCount = 0;
    char inputName[kNameBufferSize] = {};
    char outputName[kNameBufferSize] = {};
    char tempName[kTemporaryPathSize] = {};  // the temporary file as messages call it
    void add(const RunMessage& message);
    void add(MessageCode code) { add(RunMessage{.code = code}); }
};

// The dots laid across for each image pixel: two at 600 dpi, unless the
// pixels are already laid out 600 per inch across. A row of w pixels is
// w x dotsPerPixel dots wide: the width of the dot planes, of every row
// the halftoner reads and of the dot file's rows.
int64_t dotsPerPixel(const RunSettings& settings, bool pixelsAcross);

// Converts opt_InputFile into opt_OutputFile through a temporary file of
// the run's own; `watch` (may be null) is told while that file has a name.
void convertTiffFile(const RunSettings& settings, RunReport& report, const TemporaryNameWatch* watch = nullptr);

// Pixels already in memory: width x height, rows `stride` bytes apart, 3 or
// 4 bytes a pixel (the fourth ignored). With `dotsAcross` the pixels are
// already laid out 600 per inch across and are halftoned as they are.
struct ImageView {
    const uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    size_t stride = 0;
    int bytesPerPixel = 3;
    bool dotsAcross = false;
};

// Converts the image into a dot file written to `sink`; `name` stands for
// the image in messages.
void convertImage(const RunSettings& settings, const ImageView& image, const char* name, DotFileSink& sink,
                  RunReport& report);

// Converts opt_InputFile into a dot file written to `sink`. With
// `revisionLine`, the report has the "fileREv" line dotplan prints once the
// input is accepted, as convertTiffFile's has.
void convertTiffToSink(const RunSettings& settings, DotFileSink& sink, RunReport& report, bool revisionLine = false);

// The steps of convertImage, for an image that comes row by row.
// The refusals of an image of width x height pixels (its sizes, the memory
// it needs) before anything is allocated: returns false with the report
// ended. The width is at least 1 (the C interface refuses others as an
// invalid argument).
bool acceptImage(const RunSettings& settings, int32_t width, int32_t height, bool dotsAcross, RunReport& report);
// The memory a conversion of rows x rowWidth dots is compared with, and the
// memory the run may take (the caller's limit included).
uint64_t imageBytesNeeded(int64_t rows, int64_t rowWidth);
MemoryLimit runMemoryLimit(const RunSettings& settings);
// The options of the halftoning pass over rows x rowWidth dots: the method
// (opt_Quality) and the dot density across; the room the memory limit
// leaves beyond the image's need goes to the threads beyond the first,
// after the pass's own thread when it has one (`ownThread`).
HalftoneOptions halftoneOptionsOf(const RunSettings& settings, int64_t rows, int64_t rowWidth, bool ownThread);
// Room in `planes` for the coded rows: returns false with the report ended.
bool readyPlanes(int32_t rows, int32_t rowWidth, const RunSettings& settings, EncodedPlanes& planes,
                 RunReport& report);
// Ends the report for a halftoning that failed; true when it did not.
bool halftoneEnded(const HalftoneStatus& status, int32_t rows, RunReport& report);
// Trims the halftoned image and writes its dot file to `sink`, ending the
// report.
void writeImage(const EncodedPlanes& planes, const RunSettings& settings, DotFileSink& sink, RunReport& report);
// Ends the report with a cancelled run.
void reportCancelled(RunReport& report);

// Finished rows coded into `planes` at once, by the thread that finished
// them; `finished` (may be null) is told of every row.
class EncodingSink : public DotRowSink {
public:
    EncodingSink(EncodedPlanes& planes, std::function<void()> finished) : planes_(planes), finished_(std::move(finished)) {}
    int begin(int threads) override { return planes_.beginThreads(threads); }
    int rowDone(int thread, int32_t r, const uint8_t* const dots[kPlaneCount]) override {
        if (!planes_.addRow(thread, r, dots)) return 0;
        if (finished_) finished_();
        return 1;
    }

private:
    EncodedPlanes& planes_;
    std::function<void()> finished_;
};

// The output stage of convertTiffFile: the planes written to a temporary
// file and renamed to opt_OutputFile.
void commitDotFile(const EncodedPlanes& planes, const RunSettings& settings, RunReport& report,
                   const TemporaryNameWatch* watch = nullptr, TemporaryKind kind = TemporaryKind::kUnnamedFirst);

// The message for a refusal of the TIFF reader or its layout check (and
// the outcome it ends the run with).
void reportTiffRefusal(RunReport& report, const TiffStatus& status, int32_t mode);

// The messages for numbers that do not fit their header fields.
void reportFieldOverflow(const DotFileStatus& status, RunReport& report);

// The text of the report's messages, as dotplan prints them.
std::string formatReport(const RunReport& report);

}  // namespace dotplan
