// Google Benchmark of the halftoning pass alone, on a TIFF file made by the
// benchmark script:
//   dotplan_halftone_bench --input=FILE [--dpi600] [benchmark flags]
// Each benchmark takes the thread count as its argument and reports the
// wall time per pixel of rowWidth (ns_per_px).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/run_settings.h"
#include "halftone/halftone_work.h"
#include "tiff/tiff_input.h"

namespace {

std::string inputFile;
bool dpi600 = false;

// Opens the input as a run does; the stream stays open for every fetch.
bool openInput() {
    dotplan::resetRunSettings();
    std::snprintf(dotplan::runSettings.opt_InputFile.value, dotplan::kNameBufferSize, "%s", inputFile.c_str());
    dotplan::runSettings.opt_InputFile.given = 1;
    dotplan::runSettings.dpi600 = dpi600 ? 1 : 0;
    return dotplan::readTiffDirectory() == 1 && dotplan::checkImageLayout() == 1;
}

double pixels() { return static_cast<double>(dotplan::tiffImageLength()) * static_cast<double>(dotplan::imageRowWidth()); }

void reportPerPixel(benchmark::State& state) {
    // A rate of pixels * 1e-9 per second, inverted: nanoseconds per pixel.
    state.counters["ns_per_px"] =
        benchmark::Counter(pixels() * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Fetch and separation of every row into coverage cells, as the
// halftoning pass does it just before the walk reaches a row.
void Separation(benchmark::State& state) {
    if (!openInput()) return state.SkipWithError("cannot read the input");
    dotplan::setHalftoneThreads(static_cast<int>(state.range(0)));
    const int32_t rows = dotplan::tiffImageLength();
    const size_t width = static_cast<size_t>(dotplan::imageRowWidth());
    std::vector<uint8_t> channels(3 * width), stored(dotplan::tiffStoredRowBytes() + 1);
    std::vector<float> inks(3 * width);
    std::unique_ptr<dotplan::Cells[]> cells(new dotplan::Cells[width]);
    for (auto _ : state) {
        for (int32_t r = 0; r < rows; ++r) {
            dotplan::fetchChannelRowsInto(
                r, dotplan::ChannelBuffers{channels.data(), channels.data() + width, channels.data() + 2 * width,
                                           stored.data()});
            dotplan::inkAmountsOf(channels.data(), 3 * width, inks.data());
            dotplan::coverageCellsFromInks(inks.data(), inks.data() + width, inks.data() + 2 * width,
                                           static_cast<int32_t>(width), cells.get());
            benchmark::DoNotOptimize(cells.get());
        }
    }
    reportPerPixel(state);
    dotplan::closeTiffInput();
}

// The dot choice with error diffusion over lists separated beforehand
// (chooseDots over full coverage lists).
void DotChoice(benchmark::State& state) {
    if (!openInput()) return state.SkipWithError("cannot read the input");
    dotplan::setHalftoneThreads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        if (!dotplan::separateImage()) return state.SkipWithError("out of memory");
        state.ResumeTiming();
        dotplan::chooseDots(dotplan::coverageLists, dotplan::tiffImageLength());
        state.PauseTiming();
        dotplan::releaseDotPlanes();
        dotplan::releaseCoverageLists();
        state.ResumeTiming();
    }
    reportPerPixel(state);
    dotplan::closeTiffInput();
}

// The whole halftoning pass as a run makes it (halftoneImage).
void Halftoning(benchmark::State& state) {
    if (!openInput()) return state.SkipWithError("cannot read the input");
    dotplan::setHalftoneThreads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!dotplan::halftoneImage()) return state.SkipWithError("out of memory");
        state.PauseTiming();
        dotplan::releaseDotPlanes();
        state.ResumeTiming();
    }
    reportPerPixel(state);
    dotplan::closeTiffInput();
}

void threadCounts(benchmark::internal::Benchmark* b) {
    for (int threads : {1, 2, 3, 4, 8}) b->Arg(threads);
    b->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
}

BENCHMARK(Separation)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();
BENCHMARK(DotChoice)->Apply(threadCounts);
BENCHMARK(Halftoning)->Apply(threadCounts);

}  // namespace

int main(int argc, char** argv) {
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
