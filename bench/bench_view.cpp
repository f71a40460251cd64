// The layer view's display: the en-face slab image, the all-curves 3-D surfaces and (with the
// view) one light browse repaint.

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "BoundaryDepths.h"
#include "EnfaceImages.h"
#include "NdArray.h"
#include "SquareUpsample.h"
#include "StratelleSurface.h"

using namespace oculane;

namespace {

// A smooth boundary of `frames` x `ascans` depths around `base`.
NdArray wavyBoundary(std::int64_t frames, std::int64_t ascans, double base) {
    NdArray b = NdArray::empty(DType::Float64, {frames, ascans});
    double* d = b.data<double>();
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::int64_t a = 0; a < ascans; ++a)
            d[f * ascans + a] = base + 20.0 * std::sin(a * 0.01 + f * 0.05) + 5.0 * std::cos(f * 0.2);
    return b;
}

// The process's resident high-water mark in MB, and its reset (Linux).
double residentPeakMB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}
void resetResidentPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

// Slab image (R - D, mat2gray, x 255) and its square up-sampling, as the en-face pane makes
// them: /79 is 79 frames of 768 A-scans, /1024 is 1024 x 1024.
static void BM_EnfaceSlab(benchmark::State& state) {
    const std::int64_t frames = state.range(0);
    const std::int64_t ascans = frames < 768 ? 768 : frames;
    const NdArray boundary = wavyBoundary(frames, ascans, 200.0);
    for (auto _ : state) benchmark::DoNotOptimize(view::enfaceSlabImage(boundary, 496.0, 0.0, false));
    state.counters["side"] = static_cast<double>(std::max(frames, ascans));
}
BENCHMARK(BM_EnfaceSlab)->Arg(79)->Arg(1024)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The all-curves 3-D pane with all fourteen boundaries shown: per boundary its height image,
// squared to 768 x 768 (79 frames of 768 A-scans), and its VTK surface, all fourteen held at
// once as the mappers hold them. peak_MB: growth of the resident high-water mark during one
// build of the fourteen.
static void BM_SurfaceBuild(benchmark::State& state) {
    const std::int64_t side = state.range(0);
    std::vector<NdArray> boundaries;
    for (int k = 0; k < 14; ++k) boundaries.push_back(wavyBoundary(79, side, 60.0 + 25.0 * k));
    double peak = 0;
    for (auto _ : state) {
        resetResidentPeak();
        const double before = residentPeakMB();
        std::vector<vtkSmartPointer<vtkPolyData>> surfaces;
        for (const NdArray& b : boundaries)
            surfaces.push_back(createSurfaceFromImage(view::_nearest_square_upsample(view::heightImage(b, 496.0, 0.0))));
        peak = std::max(peak, residentPeakMB() - before);
        benchmark::DoNotOptimize(surfaces.data());
    }
    state.counters["peak_MB"] = peak;
}
BENCHMARK(BM_SurfaceBuild)->Arg(768)->Unit(benchmark::kMillisecond)->Iterations(5);
