// Google Benchmark of the halftoning pass alone, on a TIFF file made by the
// benchmark script:
//   dotplan_halftone_bench --input=FILE [--dpi600] [benchmark flags]
// Each benchmark takes the thread count as its argument and reports the
// wall time per pixel of the row width (ns_per_px).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/conditioning.h"
#include "app/settings.h"
#include "dotfile/dot_file.h"
#include "dot_planes.h"
#include "halftone/halftone.h"
#include "tiff/tiff_input.h"

namespace {

// Filled in by main before any benchmark runs. The BENCHMARK registrations happen before main, so
// the file name can't be used there and each benchmark opens the input in its own body.
std::string inputFile;
bool dpi600 = false;

// The input opened and checked as a run does, with its conditioned rows.
struct Input : public dotplan::ChannelRowSource {
    dotplan::TiffInput tiff;
    dotplan::Conditioning conditioning;
    // Both stay 0 until open() has succeeded, so the buffers and loops sized from them must come
    // after it.
    int32_t rows = 0;
    int32_t width = 0;

    // Returns false if the file can't be opened or its layout fails the check against the limits;
    // the benchmarks then skip with an error instead of timing.
    bool open() {
        if (tiff.open(inputFile.c_str()).code != dotplan::TiffCode::kOk) return false;
        const dotplan::TiffLimits limits{dotplan::kMaxDotFileRows, dpi600 ? 2 : 1,
                                         dotplan::maxRowDots(dotplan::kPackBitsMode)};
        if (dotplan::checkTiffLayout(tiff, limits).code != dotplan::TiffCode::kOk) return false;
        dotplan::RunSettings settings = dotplan::defaultRunSettings();
        conditioning = dotplan::makeConditioning(settings, dotplan::buildToneTables(settings), dpi600,
                                                 dotplan::CpuPath::kBest);
        rows = tiff.directory().imageLength;
        // Counted in dots, not in pixels of the file: an image 1200 pixels wide gives 1200, or
        // 2400 with --dpi600. Buffers for channels, inks and cells are sized from this value.
        width = tiff.directory().imageWidth * (dpi600 ? 2 : 1);
        return true;
    }
    size_t scratchBytes() const override { return tiff.storedRowBytes(); }
    // Reads the stored row into scratch, which needs scratchBytes() bytes, and conditions it from
    // there into the three channel rows. The pixel count passed on is the file's own width, not
    // the doubled one.
    int fetchRow(int32_t r, uint8_t* red, uint8_t* green, uint8_t* blue, uint8_t* scratch) const override {
        tiff.readStoredRow(r, scratch);
        dotplan::conditionRow(conditioning, scratch, static_cast<size_t>(tiff.directory().imageWidth),
                              tiff.storedPixelBytes(), dotplan::ChannelRows{red, green, blue});
        return 1;
    }
    // Converted to double before multiplying, so a large image can't overflow 32 bits.
    double pixels() const { return static_cast<double>(rows) * static_cast<double>(width); }
};

void reportPerPixel(benchmark::State& state, const Input& input) {
    // A rate of pixels * 1e-9 per second, inverted: nanoseconds per pixel.
    state.counters["ns_per_px"] = benchmark::Counter(input.pixels() * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                                               benchmark::Counter::kInvert);
}

// Rows separated beforehand, handed to the dot choice as it reaches them.
struct Separated : public dotplan::SeparatedRowSource {
    int32_t width = 0;
    // Row r starts at 3 * width * r and holds three runs of width floats, one per ink, in the
    // order separateInto writes them.
    std::vector<float> inks;
    std::unique_ptr<dotplan::Cells[]> cells;
    size_t scratchBytes() const override { return 0; }
    int separateRow(int32_t r, float* rowInks, dotplan::Cells* rowCells, uint8_t*) const override {
        const size_t w = static_cast<size_t>(width);
        std::memcpy(rowInks, &inks[3 * w * static_cast<size_t>(r)], 3 * w * sizeof(float));
        // A bytewise copy, so Cells must stay trivially copyable.
        std::memcpy(static_cast<void*>(rowCells), &cells[w * static_cast<size_t>(r)], w * sizeof(dotplan::Cells));
        return 1;
    }
};

// Fetch and separation of one row after the other into coverage cells, as
// the halftoning pass does it just before the walk reaches a row.
void separateInto(const Input& input, float* inks, dotplan::Cells* cells, uint8_t* channels, uint8_t* stored,
                  int32_t r) {
    const size_t width = static_cast<size_t>(input.width);
    // The three channels lie end to end in one buffer of 3 * width bytes, which lets the next step
    // convert them to ink amounts in a single call and leaves the inks in the same layout.
    input.fetchRow(r, channels, channels + width, channels + 2 * width, stored);
    const dotplan::CpuPath path = dotplan::resolveCpuPath(dotplan::CpuPath::kBest);
    dotplan::inkAmountsOf(path, channels, 3 * width, inks);
    dotplan::coverageCellsFromInks(path, inks, inks + width, inks + 2 * width, input.width, cells);
}

void Separation(benchmark::State& state) {
    Input input;
    if (!input.open()) return state.SkipWithError("cannot read the input");
    const size_t width = static_cast<size_t>(input.width);
    // The extra byte keeps the buffer from being empty even if scratchBytes() is 0.
    std::vector<uint8_t> channels(3 * width), stored(input.scratchBytes() + 1);
    std::vector<float> inks(3 * width);
    std::unique_ptr<dotplan::Cells[]> cells(new dotplan::Cells[width]);
    for (auto _ : state) {
        for (int32_t r = 0; r < input.rows; ++r) {
            separateInto(input, inks.data(), cells.get(), channels.data(), stored.data(), r);
            // Makes the cells count as used, so the compiler can't drop the work whose result
            // nobody reads.
            benchmark::DoNotOptimize(cells.get());
        }
    }
    reportPerPixel(state, input);
}

// The dot choice with error diffusion over rows separated beforehand.
void DotChoice(benchmark::State& state) {
    Input input;
    if (!input.open()) return state.SkipWithError("cannot read the input");
    const size_t width = static_cast<size_t>(input.width);
    Separated separated;
    separated.width = input.width;
    separated.inks.resize(3 * width * static_cast<size_t>(input.rows));
    separated.cells.reset(new dotplan::Cells[width * static_cast<size_t>(input.rows) + 1]);
    std::vector<uint8_t> channels(3 * width), stored(input.scratchBytes() + 1);
    // All rows are separated before the timed loop, so only copying them out in separateRow adds
    // to the time of the dot choice. This holds the whole image's inks and cells in memory at
    // once.
    for (int32_t r = 0; r < input.rows; ++r)
        separateInto(input, &separated.inks[3 * width * static_cast<size_t>(r)], &separated.cells[width * static_cast<size_t>(r)],
                     channels.data(), stored.data(), r);
    dotplan::HalftoneOptions options;
    options.threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        dotplan::DotPlanes planes;
        if (dotplan::halftoneSeparated(separated, input.rows, input.width, options, planes).code != dotplan::HalftoneCode::kOk)
            return state.SkipWithError("out of memory");
        // Releasing the planes is kept out of the measured time; each iteration starts with a new,
        // empty DotPlanes.
        state.PauseTiming();
        planes.release();
        state.ResumeTiming();
    }
    reportPerPixel(state, input);
}

// Finished rows coded at once, as a run codes them.
class CodingSink : public dotplan::DotRowSink {
public:
    // Keeps only a reference, so the planes must outlive the sink's use.
    explicit CodingSink(dotplan::EncodedPlanes& planes) : planes_(planes) {}
    int begin(int threads) override { return planes_.beginThreads(threads); }
    int rowDone(int thread, int32_t r, const uint8_t* const dots[dotplan::kPlaneCount]) override {
        return planes_.addRow(thread, r, dots);
    }

private:
    dotplan::EncodedPlanes& planes_;
};

// The whole halftoning pass as a run makes it (halftoneImage, its rows
// coded as they are finished).
void Halftoning(benchmark::State& state) {
    Input input;
    if (!input.open()) return state.SkipWithError("cannot read the input");
    dotplan::HalftoneOptions options;
    options.threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        dotplan::EncodedPlanes planes;
        // Inside the timed loop, so setting up the coded planes counts towards the pass, as does
        // the coding done through the sink.
        if (planes.init(input.rows, input.width, dotplan::kPackBitsMode) != dotplan::DotFileCode::kOk)
            return state.SkipWithError("out of memory");
        CodingSink sink(planes);
        if (dotplan::halftoneImage(input, input.rows, input.width, options, sink).code != dotplan::HalftoneCode::kOk)
            return state.SkipWithError("out of memory");
        state.PauseTiming();
        // Leaving the scope would destroy the planes after ResumeTiming and so be timed. They are
        // destroyed here instead, while the clock is stopped, and an empty object is built in the
        // same place so that the automatic destructor still finds a live one. The sink must not be
        // used after this.
        planes.~EncodedPlanes();
        new (&planes) dotplan::EncodedPlanes();
        state.ResumeTiming();
    }
    reportPerPixel(state, input);
}

void threadCounts(benchmark::internal::Benchmark* b) {
    for (int threads : {1, 2, 3, 4, 8}) b->Arg(threads);
    // Wall time is needed because the default, the CPU time of the calling thread, would miss work
    // done on other threads. It is also the time base of the ns_per_px rate.
    b->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
}

BENCHMARK(Separation)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();
BENCHMARK(DotChoice)->Apply(threadCounts);
BENCHMARK(Halftoning)->Apply(threadCounts);

}  // namespace

int main(int argc, char** argv) {
    // Own flags are taken out and the others moved down over them, starting after the program
    // name: with "prog --dpi600 --input=a.tif --benchmark_filter=Dot", argv[1] becomes the filter
    // and kept ends at 2. Google Benchmark then sees only its own flags.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--input=", 8) == 0) {
            inputFile = argv[i] + 8;
        } else if (std::strcmp(argv[i], "--dpi600") == 0) {
            dpi600 = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    // Also reached by "--input=" with nothing after it.
    if (inputFile.empty()) {
        std::printf("usage: dotplan_halftone_bench --input=FILE [--dpi600] [benchmark flags]\n");
        return 2;
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
