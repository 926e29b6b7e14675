/*
 * Takes pixel rows from a TIFF file or from memory, conditions and halftones them into coded
 * planes, and writes the planes as a dot file to a named file or to a caller's sink. The halftoner
 * pulls its input through a row source, so the image and its conditioning must outlive the
 * halftoning. Size and memory limits are checked before the planes are set up. Nothing is printed
 * here: messages, outcome and exit status gather in a RunReport. A step on the way to filled
 * planes that returns false has already ended the report, so its caller simply returns.
 */
#include "app/conversion.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "app/conditioning.h"
#include "app/halftone_thread.h"
#include "dotfile/file_commit.h"
#include "halftone/halftone.h"
#include "halftone/memory_limit.h"
#include "tiff/tiff_input.h"

namespace dotplan {

// Messages keep the order they were added in, and those past kMaxMessages are dropped. Outcome and
// exit status are set separately, so a full list does not affect how the run ends.
void RunReport::add(const RunMessage& message) {
    if (messageCount < kMaxMessages) messages[messageCount++] = message;
}

namespace {

// The array size is deduced from the report's own buffer, so a long name is cut and still
// terminated: ten characters copied into char[8] leave seven.
template <size_t n>
void copyName(char (&to)[n], const char* from) {
    std::snprintf(to, n, "%s", from);
}

// Outcome and exit status are set together here so that they cannot disagree; calling it again
// replaces both.
void endWith(RunReport& report, RunOutcome outcome) {
    report.outcome = outcome;
    switch (outcome) {
        case RunOutcome::kDone: report.exitStatus = 0; break;
        case RunOutcome::kInputCannotOpen:
        case RunOutcome::kInputCompressed:
        case RunOutcome::kInputUnprintable:
        case RunOutcome::kImageTooLarge:
        case RunOutcome::kOutOfMemory: report.exitStatus = 1; break;
        // Exit status -1 covers failures to create, write or rename the output, and also a
        // cancelled run and an output that is the input. A new outcome lands here unless it gets
        // its own case above.
        default: report.exitStatus = -1; break;
    }
}

}  // namespace

// At 600 dpi a pixel covers two dots across, unless the image's pixels are already dots: 1000
// pixels make 2000 dots, or 1000 with pixelsAcross. The 64-bit result keeps callers' width
// products from overflowing 32 bits.
int64_t dotsPerPixel(const RunSettings& s, bool pixelsAcross) { return s.dpi600() && !pixelsAcross ? 2 : 1; }

// Cases that break share the ending at the bottom; a file that cannot be opened or is compressed
// returns early with an outcome of its own. kOk leaves the report as it was.
void reportTiffRefusal(RunReport& report, const TiffStatus& status, int32_t mode) {
    switch (status.code) {
        case TiffCode::kCannotOpen:
            report.add({.code = MessageCode::kInputCannotOpen, .fileType = status.fileType});
            return endWith(report, RunOutcome::kInputCannotOpen);
        case TiffCode::kCompressed: report.add(MessageCode::kInputCompressed); return endWith(report, RunOutcome::kInputCompressed);
        case TiffCode::kPixelLayout: report.add({.code = MessageCode::kPixelLayout, .bytesPerPixel = status.bytesPerPixel}); break;
        case TiffCode::kWidthZero: report.add(MessageCode::kWidthZero); break;
        case TiffCode::kTooManyRows: report.add({.code = MessageCode::kTooManyRows, .rows = status.rows, .limit = status.limit}); break;
        case TiffCode::kRowTooWide:
            // Outside PackBits mode the message carries the PackBits limit as well as the limit
            // that was exceeded.
            if (mode == kPackBitsMode)
                report.add({.code = MessageCode::kRowTooWidePackBits, .rowDots = status.rowDots, .limit = status.limit});
            else
                report.add({.code = MessageCode::kRowTooWidePairs,
                            .rowDots = status.rowDots,
                            .limit = status.limit,
                            .packBitsLimit = kMaxPackBitsRowWidth});
            break;
        case TiffCode::kNoRowsPerStrip: report.add(MessageCode::kNoRowsPerStrip); break;
        case TiffCode::kStripOffsetsOutside: report.add(MessageCode::kStripOffsetsOutside); break;
        case TiffCode::kRowsOutside: report.add(MessageCode::kRowsOutside); break;
        case TiffCode::kRowsShareBytes: report.add({.code = MessageCode::kRowsShareBytes,
                        .rows = status.rows,
                        .rowBytes = status.rowBytes,
                        .fileSize = status.fileSize});
            break;
        case TiffCode::kColourSpace: report.add({.code = MessageCode::kColourSpace, .photometric = status.photometric}); break;
        case TiffCode::kSampleBits: report.add({.code = MessageCode::kSampleBits, .sampleCount = status.sampleCount, .sampleBits = status.sampleBits});
            break;
        case TiffCode::kSeparatePlanes: report.add(MessageCode::kSeparatePlanes); break;
        case TiffCode::kOk: return;
    }
    endWith(report, RunOutcome::kInputUnprintable);
}

namespace {

// Refuses an image that the memory this run may take cannot hold (the
// smallest of physical memory, the cgroup limit, RLIMIT_AS, RLIMIT_DATA and
// the caller's limit). No known limit refuses nothing.
bool imageFitsInMemory(const RunSettings& s, int64_t rows, int64_t rowWidth, RunReport& report) {
    constexpr uint64_t kMegabyte = 1024 * 1024;
    const uint64_t needed = imageBytesNeeded(rows, rowWidth);
    const MemoryLimit limit = runMemoryLimit(s);
    // An image that needs exactly the limit is still accepted.
    if (needed <= limit.bytes) return true;
    // The need is rounded up and the allowance down, so the two figures always differ in a
    // refusal: 100.2 needed against 100.1 allowed is reported as 101 against 100.
    report.add({.code = MessageCode::kImageTooLarge,
                .megabytesNeeded = static_cast<int64_t>((needed + kMegabyte - 1) / kMegabyte),
                .megabytesAllowed = static_cast<int64_t>(limit.bytes / kMegabyte),
                .limitKind = limit.kind});
    endWith(report, RunOutcome::kImageTooLarge);
    return false;
}


// Halftones the rows into coded rows of the run's compression: on this
// thread, or, with a progress callback, on a thread of its own while this
// one tells the callback how far it has got.
bool halftone(const ChannelRowSource& source, int32_t rows, int32_t rowWidth, const RunSettings& s,
              EncodedPlanes& planes, RunReport& report) {
    // The planes must be set up before a sink is built on them, because the halftoner writes its
    // coded rows through that sink.
    if (!readyPlanes(rows, rowWidth, s, planes, report)) return false;
    if (s.progress.call == nullptr) {
        EncodingSink sink(planes, nullptr);
        return halftoneEnded(halftoneImage(source, rows, rowWidth, halftoneOptionsOf(s, rows, rowWidth, false), sink), rows,
                             report);
    }
    // Declared before the sink because the sink's callback holds a reference to it; locals are
    // destroyed in reverse order, so the callback never outlives its target.
    HalftoneThread run(s.progress, rows);
    EncodingSink sink(planes, [&run] { run.rowFinished(); });
    // A thread that does not start is reported as out of memory. The row is -1 because no row is
    // at fault, and halftoneEnded reads the row only for kRowUnreadable.
    const HalftoneStatus status = run.start(source, rows, rowWidth, halftoneOptionsOf(s, rows, rowWidth, true), sink)
                                      ? run.finish()
                                      : HalftoneStatus{HalftoneCode::kOutOfMemory, -1};
    return halftoneEnded(status, rows, report);
}

// Measures the window (and reports it in debug runs) and writes the file.
DotFileStatus writeDotPlanes(const EncodedPlanes& view, const RunSettings& s, DotFileSink& sink, RunReport& report) {
    const TrimSettings trim{s.opt_TrimHeader.given != 0, s.opt_TrimHeader.value, s.opt_TrimFooter.given != 0,
                            s.opt_TrimFooter.value};
    const RowWindowReport window = findRowWindow(view, trim);
    if (s.debug && window.measured)
        report.add({.code = MessageCode::kRowReport,
                    .firstInked = window.firstInked,
                    .lastInked = window.lastInked,
                    .whiteAbove = window.whiteAbove,
                    .whiteBelow = window.whiteBelow});
    const DotFileStatus status = writeDotFile(view, window.window, DotFileFormat{s.opt_Compress.value, s.dpi600()}, sink);
    // Only messages are added here; ending the report is left to the caller. A plain write failure
    // gets no message either, since commitDotFile reports it with the discard and writeImage asks
    // the sink for its errno.
    switch (status.code) {
        case DotFileCode::kRowTooWide: report.add({.code = MessageCode::kRowBufferTooSmall, .rowDots = view.width()}); break;
        case DotFileCode::kWindowOutside:
            report.add({.code = MessageCode::kWindowOutside, .skip = window.window.skip, .count = window.window.count});
            break;
        case DotFileCode::kFieldOverflow: reportFieldOverflow(status, report); break;
        default: break;
    }
    return status;
}

// The refusal of an output name, when it is one: returns true after
// ending the report.
bool reportOutputName(CommitCode code, RunReport& report) {
    // The default covers success and also codes that are not about the name, such as
    // kCannotCreate, which the caller must test for itself.
    switch (code) {
        case CommitCode::kNameTooLong: report.add({.code = MessageCode::kNameTooLong, .limit = kMaxOutputNameLength}); break;
        case CommitCode::kNameEmpty: report.add(MessageCode::kNameEmpty); break;
        case CommitCode::kNameEndsInSlash: report.add(MessageCode::kNameEndsInSlash); break;
        case CommitCode::kNameIsDirectory: report.add(MessageCode::kNameIsDirectory); break;
        case CommitCode::kNotReplaceable: report.add(MessageCode::kNotReplaceable); break;
        default: return false;
    }
    endWith(report, RunOutcome::kOutputCannotCreate);
    return true;
}

// The cause comes first, then what became of the temporary file. When a header field overflowed
// without any failed write, only the second message appears.
void reportDiscard(const CommitStatus& status, RunReport& report) {
    if (status.writeFailed) report.add({.code = MessageCode::kWriteFailed, .err = status.writeErrno});
    if (status.removed)
        report.add(MessageCode::kRemoved);
    else
        report.add({.code = MessageCode::kRemoveFailed, .err = status.removeErrno});
}

// Meant for failed statuses only: kOk would come out as kOutputWriteFailed, so callers test for it
// first.
RunOutcome outcomeOf(const DotFileStatus& status) {
    if (status.code == DotFileCode::kFieldOverflow) return RunOutcome::kHeaderFieldOverflow;
    return RunOutcome::kOutputWriteFailed;
}

}  // namespace

// Negative counts become 0 before the cast; -1 converted to an unsigned 64-bit number would
// otherwise ask for the largest possible size.
uint64_t imageBytesNeeded(int64_t rows, int64_t rowWidth) {
    return halftoneBytesNeeded(rows > 0 ? static_cast<uint64_t>(rows) : 0,
                               rowWidth > 0 ? static_cast<uint64_t>(rowWidth) : 0);
}

// The row count and width serve only to work out the spare memory; the other options come straight
// from the settings.
HalftoneOptions halftoneOptionsOf(const RunSettings& s, int64_t rows, int64_t rowWidth, bool ownThread) {
    HalftoneOptions options;
    options.method = s.opt_Quality.value == 2 ? HalftoneMethod::kHigh : HalftoneMethod::kNormal;
    // This follows the resolution alone, so it is 2 at 600 dpi even for an image whose pixels are
    // already dots and are not doubled.
    options.dotsAcross = s.dpi600() ? 2 : 1;
    options.threads = s.halftoneThreads;
    options.cpuPath = s.cpuPath;
    options.stageTimes = s.stageTimes;
    const uint64_t needed = imageBytesNeeded(rows, rowWidth) + (ownThread ? halftoneOwnThreadBytes() : 0);
    const MemoryLimit limit = runMemoryLimit(s);
    // With 500 MB allowed and 300 needed, 200 are spare. Taking the smaller value first makes the
    // result 0 when the need exceeds the limit, where the unsigned subtraction would wrap to a
    // huge number. Without a known limit spareBytes keeps its default.
    if (limit.bytes != kNoMemoryLimit) options.spareBytes = limit.bytes - std::min(needed, limit.bytes);
    return options;
}

MemoryLimit runMemoryLimit(const RunSettings& s) {
    MemoryLimit limit = currentMemoryLimit(kHalftoneProgramBytes);
    // The caller's limit can only lower the one found, and 0 means the caller set none. The kind
    // travels with the number so that a refusal can name the limit that applied.
    if (s.memoryLimit != 0 && s.memoryLimit < limit.bytes) limit = MemoryLimit{s.memoryLimit, MemoryLimitKind::kCaller};
    return limit;
}

// Must succeed before an EncodingSink is built on the planes. Any failure other than a row that is
// too wide is treated as lack of memory; the first ends with exit status -1, the second with 1.
bool readyPlanes(int32_t rows, int32_t rowWidth, const RunSettings& s, EncodedPlanes& planes, RunReport& report) {
    const DotFileCode room = planes.init(rows, rowWidth, s.opt_Compress.value);
    if (room == DotFileCode::kRowTooWide) {
        report.add({.code = MessageCode::kRowBufferTooSmall, .rowDots = rowWidth});
        endWith(report, RunOutcome::kOutputWriteFailed);
        return false;
    }
    if (room == DotFileCode::kOk) return true;
    report.add(MessageCode::kOutOfMemory);
    endWith(report, RunOutcome::kOutOfMemory);
    return false;
}

// On success the report stays open, because the planes still have to be written. Every other code
// ends it, and the row total is used only in the unreadable-row message.
bool halftoneEnded(const HalftoneStatus& status, int32_t rows, RunReport& report) {
    switch (status.code) {
        case HalftoneCode::kOk: return true;
        case HalftoneCode::kRowUnreadable:
            report.add({.code = MessageCode::kRowUnreadable, .row = status.row, .rows = rows});
            endWith(report, RunOutcome::kInputUnprintable);
            return false;
        case HalftoneCode::kCancelled: reportCancelled(report); return false;
        case HalftoneCode::kOutOfMemory: break;
    }
    report.add(MessageCode::kOutOfMemory);
    endWith(report, RunOutcome::kOutOfMemory);
    return false;
}

void reportCancelled(RunReport& report) {
    report.add(MessageCode::kCancelled);
    endWith(report, RunOutcome::kCancelled);
}

// Adds one message per overflowing field in field order, then at most one note, however many plane
// sizes overflowed.
void reportFieldOverflow(const DotFileStatus& status, RunReport& report) {
    bool planeSize = false;
    for (int field = 0; field < kHeaderFieldCount; ++field) {
        if (!status.overflowing[field]) continue;
        report.add({.code = MessageCode::kFieldOverflow,
                    .field = field,
                    .number = status.fields[field],
                    .fieldWidth = status.fieldWidth[field]});
        // The range test relies on the plane size fields being numbered without a gap from
        // kFieldCyan to kFieldYellow; a field inserted between them would count as a plane size.
        planeSize = planeSize || (field >= kFieldCyan && field <= kFieldYellow);
    }
    if (planeSize && status.revision != 2) report.add(MessageCode::kSizeFieldNote);
}

// The order is open, write, then either discard or finish. Each path out of here ends the report
// exactly once.
void commitDotFile(const EncodedPlanes& planes, const RunSettings& s, RunReport& report,
                   const TemporaryNameWatch* watch, TemporaryKind kind) {
    copyName(report.outputName, s.opt_OutputFile.value);
    FileCommit commit;
    const CommitStatus opened = commit.open(s.opt_OutputFile.value, kind, watch);
    // Copied before the result of the open is looked at, so the report has the name for a failed
    // open too.
    copyName(report.tempName, commit.shownName());
    if (opened.code == CommitCode::kCannotCreate) {
        report.add(MessageCode::kCannotCreate);
        return endWith(report, RunOutcome::kOutputCannotCreate);
    }
    if (reportOutputName(opened.code, report)) return;

    report.revision = dotFileRevision(s.opt_Compress.value);
    // Added before writing starts, so this message stands ahead of those about a failed write.
    report.add({.code = MessageCode::kRevision, .revision = report.revision});
    // The clock is read only when times are collected; the 0 used otherwise never enters a sum.
    const int64_t writeStart = s.stageTimes != nullptr ? stageClock() : 0;
    const DotFileStatus written = writeDotPlanes(planes, s, commit.sink(), report);
    if (written.code != DotFileCode::kOk) {
        reportDiscard(commit.discard(), report);
        return endWith(report, outcomeOf(written));
    }
    // One reading closes the write stage and opens the commit stage, so no time falls between
    // them. A failed write has returned by now and adds to neither.
    const int64_t commitStart = s.stageTimes != nullptr ? stageClock() : 0;
    const CommitStatus finished = commit.finish();
    if (s.stageTimes != nullptr) {
        s.stageTimes->add(Stage::kWrite, commitStart - writeStart);
        s.stageTimes->add(Stage::kCommit, stageClock() - commitStart);
    }
    switch (finished.code) {
        // Here finish itself did the discarding, and its status carries the same write and removal
        // details that discard returns.
        case CommitCode::kDiscarded:
            reportDiscard(finished, report);
            return endWith(report, RunOutcome::kOutputWriteFailed);
        case CommitCode::kInterrupted:
            report.add(MessageCode::kInterrupted);
            return endWith(report, RunOutcome::kOutputWriteFailed);
        case CommitCode::kCannotName:
            report.add({.code = MessageCode::kCannotName, .err = finished.renameErrno});
            return endWith(report, RunOutcome::kOutputWriteFailed);
        case CommitCode::kRenameFailed:
            // Replaces the name noted after the open with the path the commit gives now, so the
            // report refers to the current one.
            copyName(report.tempName, commit.tempPath());
            report.add({.code = MessageCode::kRenameFailed, .err = finished.renameErrno});
            return endWith(report, RunOutcome::kRenameFailed);
        default: break;
    }
    endWith(report, RunOutcome::kDone);
}

// Rows of a TIFF file, read and conditioned; several threads may fetch at
// once.
class TiffRowSource : public ChannelRowSource {
public:
    // Only references are kept, so the input and the conditioning must live as long as this
    // source.
    TiffRowSource(const TiffInput& input, const Conditioning& conditioning)
        : input_(input), conditioning_(conditioning) {}
    // The stored row, then the reader's strip memo (the scratch memory comes
    // zeroed; the memo is set up at the first fetch).
    size_t scratchBytes() const override { return memoAt() + sizeof(Memo); }
    // The object itself never changes during a fetch: everything mutable sits in the scratch
    // memory. Threads can therefore share the source as long as each brings its own scratch, which
    // must be kept between its fetches for the memo to be of use.
    int fetchRow(int32_t r, uint8_t* red, uint8_t* green, uint8_t* blue, uint8_t* scratch) const override {
        const int32_t width = input_.directory().imageWidth;
        // A row without pixels counts as read, and no buffer is touched.
        if (width <= 0) return 1;
        Memo memo;
        // The memo is copied out and back with memcpy because the scratch memory is plain bytes,
        // not a Memo object.
        std::memcpy(&memo, scratch + memoAt(), sizeof memo);
        // Zeroed scratch reads as set == false, so the first fetch starts from a fresh strip memo
        // and later ones continue with the stored one.
        if (!memo.set) memo = Memo{true, {}};
        const int whole = input_.readStoredRow(r, scratch, &memo.strip);
        std::memcpy(scratch + memoAt(), &memo, sizeof memo);
        // The row is conditioned whatever readStoredRow returned; that result goes back to the
        // halftoner unchanged.
        conditionRow(conditioning_, scratch, static_cast<size_t>(width), input_.storedPixelBytes(),
                     ChannelRows{red, green, blue});
        return whole;
    }

private:
    // Must stay trivially copyable, since fetchRow moves it with memcpy.
    struct Memo {
        bool set;
        TiffInput::StripMemo strip;
    };
    // Rounds the stored row up to a multiple of 16 so that the memo starts behind it and never
    // overlaps it: 3000 bytes put the memo at 3008, and 48 leave it at 48.
    size_t memoAt() const { return (input_.storedRowBytes() + 15) / 16 * 16; }
    const TiffInput& input_;
    const Conditioning& conditioning_;
};

// Rows of an image in memory.
class MemoryRowSource : public ChannelRowSource {
public:
    MemoryRowSource(const ImageView& image, const Conditioning& conditioning)
        : image_(image), conditioning_(conditioning) {}
    // Pixels are read straight from the caller's image, so no working memory is needed.
    size_t scratchBytes() const override { return 0; }
    int fetchRow(int32_t r, uint8_t* red, uint8_t* green, uint8_t* blue, uint8_t*) const override {
        // The offset is computed in size_t because it can pass 32 bits: row 50000 with a stride of
        // 60000 starts at byte 3,000,000,000.
        conditionRow(conditioning_, image_.pixels + static_cast<size_t>(r) * image_.stride,
                     static_cast<size_t>(image_.width), static_cast<size_t>(image_.bytesPerPixel),
                     ChannelRows{red, green, blue});
        return 1;
    }

private:
    const ImageView& image_;
    const Conditioning& conditioning_;
};

namespace {

// Reads and halftones opt_InputFile into `planes`; `outputNameOk` refuses
// an output name before the image is halftoned. Returns false with the
// report ended.
template <typename NameCheck>
bool halftoneTiffFile(const RunSettings& s, EncodedPlanes& planes, RunReport& report, NameCheck outputNameOk) {
    const int64_t openStart = s.stageTimes != nullptr ? stageClock() : 0;
    TiffInput input;
    TiffStatus status = input.open(s.opt_InputFile.value);
    if (status.code == TiffCode::kOk) {
        // The width limit is in dots, not pixels, so the dots per pixel go along with it.
        const TiffLimits limits{kMaxDotFileRows, dotsPerPixel(s, false), maxRowDots(s.opt_Compress.value)};
        status = checkTiffLayout(input, limits);
    }
    if (status.code != TiffCode::kOk) {
        reportTiffRefusal(report, status, s.opt_Compress.value);
        return false;
    }
    if (s.stageTimes != nullptr) s.stageTimes->add(Stage::kOpen, stageClock() - openStart);

    // An output name that can never take a dot file is refused before the
    // image is halftoned, not after.
    if (!outputNameOk()) return false;

    const TiffDirectory& d = input.directory();
    const int32_t rows = d.imageLength;
    // The product is formed in 64 bits; narrowing it relies on the layout check above having held
    // the row to maxRowDots.
    const int32_t rowWidth = static_cast<int32_t>(d.imageWidth * dotsPerPixel(s, false));
    if (!imageFitsInMemory(s, rows, rowWidth, report)) return false;
    const ToneTables tables = buildToneTables(s);
    // Doubling must follow the same factor as rowWidth: conditionRow writes twice the image width
    // when doubled, and rows sized for the single width would be overrun.
    const Conditioning conditioning = makeConditioning(s, tables, dotsPerPixel(s, false) == 2, s.cpuPath);
    const TiffRowSource source(input, conditioning);
    return halftone(source, rows, rowWidth, s, planes, report);
}

}  // namespace

void convertTiffFile(const RunSettings& s, RunReport& report, const TemporaryNameWatch* watch) {
    copyName(report.inputName, s.opt_InputFile.value);
    copyName(report.outputName, s.opt_OutputFile.value);
    // Checked before anything is opened, so the input cannot be replaced by its own result.
    if (outputIsInput(s.opt_InputFile.value, s.opt_OutputFile.value)) {
        report.add(MessageCode::kOutputIsInput);
        return endWith(report, RunOutcome::kOutputIsInput);
    }
    EncodedPlanes planes;
    // The sense is inverted because reportOutputName returns true for a refusal, while the check
    // must return true to go on.
    if (!halftoneTiffFile(s, planes, report,
                          [&] { return !reportOutputName(checkOutputName(s.opt_OutputFile.value), report); }))
        return;
    commitDotFile(planes, s, report, watch, TemporaryKind::kUnnamedFirst);
}

// There is no output name to refuse here, so the name check always passes. The revision message is
// optional, but writeImage records the revision in the report either way.
void convertTiffToSink(const RunSettings& s, DotFileSink& sink, RunReport& report, bool revisionLine) {
    copyName(report.inputName, s.opt_InputFile.value);
    EncodedPlanes planes;
    if (!halftoneTiffFile(s, planes, report, [] { return true; })) return;
    if (revisionLine) report.add({.code = MessageCode::kRevision, .revision = dotFileRevision(s.opt_Compress.value)});
    writeImage(planes, s, sink, report);
}

// Applies the row count, row width and memory limits to an image in memory, in that order, and
// stops at the first refusal. When it returns true the report is still open.
bool acceptImage(const RunSettings& s, int32_t width, int32_t height, bool dotsAcross, RunReport& report) {
    // Widened before multiplying: 2,000,000,000 pixels doubled give 4,000,000,000 dots, which a
    // 32-bit integer cannot hold.
    const int64_t rowWidth = int64_t{width} * dotsPerPixel(s, dotsAcross);
    const int32_t mode = s.opt_Compress.value;
    if (height < 0 || height > kMaxDotFileRows) {
        report.add({.code = MessageCode::kTooManyRows, .rows = height, .limit = kMaxDotFileRows});
        endWith(report, RunOutcome::kInputUnprintable);
        return false;
    }
    if (rowWidth > maxRowDots(mode)) {
        if (mode == kPackBitsMode)
            report.add({.code = MessageCode::kRowTooWidePackBits, .rowDots = rowWidth, .limit = kMaxPackBitsRowWidth});
        else
            report.add({.code = MessageCode::kRowTooWidePairs,
                        .rowDots = rowWidth,
                        .limit = kMaxPairRowWidth,
                        .packBitsLimit = kMaxPackBitsRowWidth});
        endWith(report, RunOutcome::kInputUnprintable);
        return false;
    }
    return imageFitsInMemory(s, height, rowWidth, report);
}

// Unlike commitDotFile there is no temporary file to discard, so whatever reached the sink before
// a failure stays the caller's concern.
void writeImage(const EncodedPlanes& planes, const RunSettings& s, DotFileSink& sink, RunReport& report) {
    report.revision = dotFileRevision(s.opt_Compress.value);
    const DotFileStatus written = writeDotPlanes(planes, s, sink, report);
    if (written.code == DotFileCode::kWriteFailed) report.add({.code = MessageCode::kSinkWriteFailed, .err = sink.failureErrno()});
    endWith(report, written.code == DotFileCode::kOk ? RunOutcome::kDone : outcomeOf(written));
}

// The name serves only the report; the pixels come from the view and must stay valid until the
// halftoning returns.
void convertImage(const RunSettings& s, const ImageView& image, const char* name, DotFileSink& sink,
                  RunReport& report) {
    copyName(report.inputName, name);
    if (!acceptImage(s, image.width, image.height, image.dotsAcross, report)) return;
    const int64_t across = dotsPerPixel(s, image.dotsAcross);
    const ToneTables tables = buildToneTables(s);
    const Conditioning conditioning = makeConditioning(s, tables, across == 2, s.cpuPath);
    const MemoryRowSource source(image, conditioning);
    EncodedPlanes planes;
    // acceptImage has already held this product to maxRowDots, which the narrowing depends on.
    if (!halftone(source, image.height, static_cast<int32_t>(image.width * across), s, planes, report)) return;
    writeImage(planes, s, sink, report);
}

}  // namespace dotplan
