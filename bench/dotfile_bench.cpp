// Google Benchmark of the dot file's row work alone: packing dots to bits and
// the two row encodings, on rows of 2400 dots (an 8-inch label at 300 dpi).
//   dotplan_dotfile_bench [benchmark flags]
// The rows are made here, deterministically: a dot density that changes
// slowly along the row, as in a photograph, and a mostly white label row
// with a few solid bars. Each benchmark reports the time per dot (ns_per_dot).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "dotfile/dot_file.h"

namespace {

constexpr int32_t kWidth = 2400;
constexpr int32_t kRows = 3600;  // enough rows that they do not stay in cache, as in a run

using Rows = std::vector<std::vector<uint8_t>>;

Rows photoRows() {
    std::mt19937 random(1);
    Rows rows(kRows, std::vector<uint8_t>(kWidth));
    for (std::vector<uint8_t>& row : rows)
        for (int32_t x = 0; x < kWidth; ++x) {
            const uint32_t density = 128 + (x * 7 + static_cast<int32_t>(random() % 64)) % 128;
            row[static_cast<size_t>(x)] = random() % 256 < density ? 0xFF : 0x00;
        }
    return rows;
}

Rows labelRows() {
    Rows rows(kRows, std::vector<uint8_t>(kWidth, 0x00));
    for (size_t r = 0; r < rows.size(); ++r)
        if (r % 40 < 12)
            for (int32_t x = 300; x < 900; ++x) rows[r][static_cast<size_t>(x)] = 0xFF;
    return rows;
}

const Rows& rowsOf(int kind) {
    static const Rows photo = photoRows();
    static const Rows label = labelRows();
    return kind == 0 ? photo : label;
}

void reportPerDot(benchmark::State& state) {
    state.counters["ns_per_dot"] = benchmark::Counter(static_cast<double>(kRows) * kWidth * 1e-9,
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

void PackRow(benchmark::State& state) {
    const Rows& rows = rowsOf(static_cast<int>(state.range(0)));
    std::vector<uint8_t> packed(kWidth / 8 + 1);
    for (auto _ : state)
        for (const std::vector<uint8_t>& row : rows) {
            benchmark::DoNotOptimize(dotplan::packRow(row.data(), kWidth, packed.data()));
            benchmark::ClobberMemory();
        }
    reportPerDot(state);
}

Rows packedRows(int kind) {
    Rows rows = rowsOf(kind);
    for (std::vector<uint8_t>& row : rows)
        row.resize(static_cast<size_t>(dotplan::packRow(row.data(), kWidth, row.data())));
    return rows;
}

template <int32_t (*encode)(const uint8_t*, int32_t, uint8_t*)>
void Encode(benchmark::State& state) {
    const Rows rows = packedRows(static_cast<int>(state.range(0)));
    std::vector<uint8_t> out(2 * kWidth);
    for (auto _ : state)
        for (const std::vector<uint8_t>& row : rows) {
            benchmark::DoNotOptimize(encode(row.data(), static_cast<int32_t>(row.size()), out.data()));
            benchmark::ClobberMemory();
        }
    reportPerDot(state);
}

}  // namespace

// Argument 0: photographic rows, 1: label rows.
BENCHMARK(PackRow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Encode<dotplan::encodePairs>)->Name("EncodePairs")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Encode<dotplan::encodePackBits>)->Name("EncodePackBits")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
