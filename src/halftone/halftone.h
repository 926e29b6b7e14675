// The halftoner: conditioned RGB rows in, three planes of dots out.
//
// Each image row is separated into ink amounts and the coverages of the
// eight primaries just before the dot choice reaches it; the dot choice
// walks the pixels in raster order and diffuses each pixel's error over
// twelve neighbours, on one thread or as a wavefront over several that
// gives the bytes of one thread. Everything a run needs is passed in; every
// finished row goes to the caller's sink as it is finished.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "halftone/cpu_path.h"
#include "halftone/primaries.h"

namespace dotplan {

// One pixel's eight coverages, lane k for primary k.
typedef float Cells __attribute__((vector_size(32)));

// Where the conditioned rows come from. fetchRow may be called from several
// threads at once, each with scratch memory of its own (scratchBytes).
class ChannelRowSource {
public:
    virtual ~ChannelRowSource() = default;
    virtual size_t scratchBytes() const = 0;
    // The red, green and blue rows of image row r, `width` bytes each.
    // Returns 1, or 0 when the row cannot be had.
    virtual int fetchRow(int32_t r, uint8_t* red, uint8_t* green, uint8_t* blue, uint8_t* scratch) const = 0;
};

// The same one stage further on: the ink amounts (c, m, y rows of `width`
// each) and the coverage cells of image row r. Tests and benchmarks give
// rows they made themselves.
class SeparatedRowSource {
public:
    virtual ~SeparatedRowSource() = default;
    virtual size_t scratchBytes() const = 0;
    virtual int separateRow(int32_t r, float* inks, Cells* cells, uint8_t* scratch) const = 0;
};

// Told, for every row as it is finished, the coverages its pixels were
// chosen from (with all the error diffused into them). Called from the
// thread that finished the row.
class RowObserver {
public:
    virtual ~RowObserver() = default;
    virtual void rowFinished(int32_t r, const Cells* cells) = 0;
};

// Told of every row's dots as soon as the row is finished, by the thread
// that finished it. Rows of different threads come at once and in any
// order; one thread's rows come one at a time, in order.
class DotRowSink {
public:
    virtual ~DotRowSink() = default;
    // Before the first row: the number of threads that may call rowDone
    // (`thread` is then 0 to threads - 1). Returns 1, or 0 when the sink's
    // memory cannot be had.
    virtual int begin(int threads) = 0;
    // The dots of row r: dots[p] is plane p's row, `width` bytes (0xFF a
    // dot, 0 none), valid during the call only. Returns 1, or 0 when the
    // row cannot be kept (memory); the pass then fails.
    virtual int rowDone(int thread, int32_t r, const uint8_t* const dots[kPlaneCount]) = 0;
};

// Where a run's time goes, for the benchmark: nanoseconds per stage, summed
// over the threads (on one thread, its wall time).
enum class Stage { kOpen, kRead, kSeparate, kWalk, kEncode, kWrite, kCommit, kCount };
struct StageTimes {
    std::atomic<int64_t> nanoseconds[static_cast<int>(Stage::kCount)] = {};
    void add(Stage stage, int64_t ns) { nanoseconds[static_cast<int>(stage)].fetch_add(ns, std::memory_order_relaxed); }
};
// The monotonic clock, in nanoseconds.
int64_t stageClock();
// The processor time the calling thread has had, in nanoseconds.
int64_t threadClock();

constexpr int kMaxHalftoneThreads = 8;

// How the dots are chosen. kNormal: the nearest of the eight primaries by
// coverage, ink and tone, with 74 % of the error passed to twelve
// neighbours, rows walked in one direction (several threads may share the
// work). kHigh: vector error diffusion of the ink amounts in full, each
// pixel into the four primaries of least brightness variation around its
// colour, rows walked in alternate directions on one thread.
enum class HalftoneMethod : int { kNormal = 1, kHigh = 2 };

struct HalftoneOptions {
    HalftoneMethod method = HalftoneMethod::kNormal;
    // Dots per 1/300 inch across: 1, or 2 when the dots are twice as dense
    // across as down (600 x 300 dpi). kHigh shapes its diffusion for it.
    int dotsAcross = 1;
    int threads = 0;                  // 1 to 8, or 0 to choose from the hardware and its load
    CpuPath cpuPath = CpuPath::kBest;
    StageTimes* stageTimes = nullptr;  // when set, the pass adds its stages' times
    // When set, every thread looks at it before each group of rows it takes
    // and stops once it is nonzero: the pass then ends with kCancelled.
    const std::atomic<int>* cancel = nullptr;
    // The memory the run may take beyond what halftoneBytesNeeded counts:
    // every thread beyond the first takes halftoneHelperBytes of it, so the
    // pass runs on fewer threads where it is short.
    uint64_t spareBytes = UINT64_MAX;
};

enum class HalftoneCode { kOk, kOutOfMemory, kRowUnreadable, kCancelled };

struct HalftoneStatus {
    HalftoneCode code = HalftoneCode::kOk;
    int32_t row = -1;  // kRowUnreadable: the first row that could not be had
};

// Halftones rows x width pixels, handing every finished row to `sink`.
HalftoneStatus halftoneImage(const ChannelRowSource& source, int32_t rows, int32_t width,
                             const HalftoneOptions& options, DotRowSink& sink);
HalftoneStatus halftoneSeparated(const SeparatedRowSource& source, int32_t rows, int32_t width,
                                 const HalftoneOptions& options, DotRowSink& sink, RowObserver* observer = nullptr);

// kHigh's pass (always one thread): the rows' ink amounts, from `source`
// (the coverage cells of a SeparatedRowSource are not used), into dots for
// `sink`. halftoneImage and halftoneSeparated call it for kHigh.
HalftoneStatus diffuseInkVectors(const SeparatedRowSource& source, int32_t rows, int32_t width,
                                 const HalftoneOptions& options, DotRowSink& sink);
HalftoneStatus diffuseInkVectors(const ChannelRowSource& source, int32_t rows, int32_t width,
                                 const HalftoneOptions& options, DotRowSink& sink);

// What the machine offers a pass now: the processors this process may run
// on (its affinity mask, as taskset sets it, and its control group's
// processor quota), and how many of them other work keeps busy.
struct ProcessorsFree {
    int usable = 1;  // at least 1
    int free = 1;    // 1 to usable
};
ProcessorsFree processorsFreeNow();

// The number of threads an image of rows x width pixels is halftoned with:
// `requested` (at most kMaxHalftoneThreads) or, for 0, the processors free,
// at most the pass's own most (one thread for images below a megapixel or
// with few processors free; thread_count.cpp); never more than the rows. (The pass may end on fewer: threads that
// do not pay leave.)
int halftoneThreadsFor(int64_t rows, int64_t width, int requested, const ProcessorsFree& processors);
int halftoneThreadsFor(int64_t rows, int64_t width, int requested);

// The most rows a pass on `threads` threads holds at once: the rows it asks
// its source for are never more than this many below the first row not yet
// finished.
int32_t halftoneRowsInFlight(int threads);

// What a thread beyond the first takes that halftoneBytesNeeded does not
// count: its stack, of the size the system gives a new thread, and the
// buffers a sink keeps for each thread.
uint64_t halftoneHelperBytes();
// `threads`, fewer where the threads beyond the first would take more than
// `spareBytes`.
int halftoneThreadsWithin(int threads, uint64_t spareBytes);
// What a pass run on a thread of its own (not the caller's) takes besides:
// that thread's stack and the arena the C library's allocator reserves for
// a thread's first allocation (64 MB of address space with glibc).
uint64_t halftoneOwnThreadBytes();

// The memory a run takes for an image of rows x width dots, as measured
// (peak resident set over the dot count, bench/run.sh), program included:
// what is accepted never depends on the thread count.
uint64_t halftoneBytesNeeded(uint64_t rows, uint64_t width);
// What that counts for the program itself with its buffers.
constexpr uint64_t kHalftoneProgramBytes = uint64_t{8} << 20;

// Separation of one row: ink amounts of n conditioned channel bytes, and the
// coverage cells of `width` pixels from their ink amounts.
void inkAmountsOf(CpuPath path, const uint8_t* channel, size_t n, float* amounts);
void coverageCellsFromInks(CpuPath path, const float* cyan, const float* magenta, const float* yellow, int32_t width,
                           Cells* cells);

// The plain forms, one pixel at a time, that the row forms must match bit
// for bit.
float inkAmount(uint8_t channel);

struct PixelSeparation {
    float c, m, y;
    float coverage[kPrimaryCount];
};
PixelSeparation separatePixel(uint8_t red, uint8_t green, uint8_t blue);

// The choice for one pixel: coverage sum F, weighted tone G, the distance
// of every primary and the nearest primary (-1 when none is nearer than the
// start distance, e.g. when the distances are not numbers).
struct PrimaryChoice {
    float coverageSum;
    float weightedTone;
    float distance[kPrimaryCount];
    int chosen;
};
PrimaryChoice choosePrimary(float c, float m, float y, const float coverage[kPrimaryCount]);

}  // namespace dotplan
