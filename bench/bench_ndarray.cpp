/*
 * Benchmarks two NdArray operations: copying one frame as floats out of a uint8 volume seen
 * through a transpose and a flip, and finding a float volume's minimum and maximum; each reports
 * bytes processed.
 */
#include <benchmark/benchmark.h>

#include "NdArray.h"

using oculane::DType;
using oculane::NdArray;

// Extracting a B-frame from a permuted, flipped volume: what every browse step does.
static void BM_FrameFromTransformedVolume(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const NdArray volume = NdArray::zeros(DType::UInt8, {n, 496, n}).transpose({2, 1, 0}).flip(2);
    std::vector<float> frame;
    std::int64_t index = 0;
    for (auto _ : state) {
        volume.frameInto(index, frame);
        // Cycles 0 to n-1 so successive iterations read different frames.
        index = (index + 1) % n;
        benchmark::DoNotOptimize(frame.data());
    }
    // One uint8 frame of 496 x n bytes per iteration.
    state.SetBytesProcessed(state.iterations() * 496 * n);
}
BENCHMARK(BM_FrameFromTransformedVolume)->Arg(640)->Unit(benchmark::kMicrosecond);

static void BM_Minmax(benchmark::State& state) {
    const NdArray volume = NdArray::full(DType::Float32, {64, 496, 640}, 1.0);
    for (auto _ : state) benchmark::DoNotOptimize(volume.minmax());
    // Four bytes per Float32 element.
    state.SetBytesProcessed(state.iterations() * volume.size() * 4);
}
BENCHMARK(BM_Minmax)->Unit(benchmark::kMillisecond);
