#include <benchmark/benchmark.h>

#include "Interpolation.h"

using oculane::DType;
using oculane::NdArray;
using namespace oculane::stratelle;

// One boundary of `frames` x 1024 A-scans with every A-scan marked on every 25th frame, the
// interpolation step reaching from one mark to the next: one iteration edits every marked
// frame in turn, so each frame between marks is refilled (one frame apart per abscissa).
static void BM_Interpolate(benchmark::State& state) {
    const std::int64_t frames = state.range(0), cols = 1024, spacing = 25;
    oculane::CurveRecord record;
    NdArray ilm = NdArray::zeros(DType::Float32, {frames, cols});
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::int64_t c = 0; c < cols; ++c) ilm.at<float>({f, c}) = float(200 + (f * 7 + c) % 50);
    record.curves.insert_or_assign("ILM", ilm);
    std::optional<InterpMasks> masks = makeInterpMasks(record);
    for (std::int64_t f = 0; f < frames; f += spacing) markInterpRange(masks->at("ILM"), f, 0, cols);

    for (auto _ : state) {
        for (std::int64_t f = 0; f < frames; f += spacing)
            benchmark::DoNotOptimize(updateInterpRegions(record, masks, {"ILM", f, 0, cols}, spacing, false));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Interpolate)->Arg(500)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
