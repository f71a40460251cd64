// The headless segmentation of a 640 x 496 x 640 phantom, step by step: each preparation
// step (as run_retinal_layer_segmentation runs it) next to the model run itself, and the whole
// service on a real volume. Besides time, each step reports "peak_MB", the most memory it held
// at once beyond what the process held before it (resident set high-water mark, reset before
// the step).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "BoundaryCatalogue.h"
#include "DataProcessing.h"
#include "FileIO.h"
#include "ModelUtils.h"
#include "PeakMemory.h"
#include "Phantom.h"
#include "Portalis.h"

namespace dp = quorix::DataProcessing;
using namespace oculane;
using oculane::bench::PeakMemory;

namespace {

// The volumes each step starts from, made once and shared by all benchmarks.
struct Stages {
    phantom::Phantom phantom = phantom::makePhantom({.frames = 640, .rows = 496, .ascans = 640, .seed = 3});
    Shape raw = phantom.volume.shape();
    NdArray resized = dp::resize_3d(phantom.volume, {raw[0] / 2, raw[1], raw[2] / 2}, 0);
    NdArray gray = dp::mat2gray(resized);
    dp::CropResult crop = dp::cropping_data_for_layerSegment(gray, 416);
    std::shared_ptr<Ort::Session> session = OculaneExtension::get_model_session(true, 0, 1);
    NdArray labels = modelutils::runModel(*session, crop.cropped, {std::nullopt, std::nullopt, 1});
    modelutils::GeneratedCurves curves = modelutils::generateCurve(labels, "0,1,2", "None", 0.0, -1, false, crop.rows.first);
    NdArray padded = dp::pad_rows(curves.fluid_mask, crop.rows.first, raw[1] - crop.rows.second);
};

Stages& stages() {
    static Stages s;
    return s;
}

template <class Fn>
void runStep(benchmark::State& state, Fn&& step) {
    stages();
    PeakMemory peak;
    for (auto _ : state) benchmark::DoNotOptimize(step());
    peak.report(state);
}

}  // namespace

// Reference: a fresh zeroed array of the raw volume's size, the floor of any step that
// makes a new volume (on these machines mostly the cost of faulting its pages in).
static void BM_Seg_FreshVolumeReference(benchmark::State& state) {
    runStep(state, [] { return NdArray::zeros(DType::UInt8, stages().raw); });
}
static void BM_Seg_Copy(benchmark::State& state) {
    // What step 4's copy would cost; the service skips it, since no step writes into its input.
    runStep(state, [] { return stages().phantom.volume.copy(); });
}
static void BM_Seg_Resize(benchmark::State& state) {
    runStep(state, [] {
        const Shape& r = stages().raw;
        return dp::resize_3d(stages().phantom.volume, {r[0] / 2, r[1], r[2] / 2}, 0);
    });
}
static void BM_Seg_Mat2gray(benchmark::State& state) {
    runStep(state, [] { return dp::mat2gray(stages().resized); });
}
static void BM_Seg_Crop(benchmark::State& state) {
    runStep(state, [] { return dp::cropping_data_for_layerSegment(stages().gray, 416).cropped; });
}
static void BM_Seg_ModelRun(benchmark::State& state) {
    runStep(state, [] {
        return modelutils::runModel(*stages().session, stages().crop.cropped, {std::nullopt, std::nullopt, 1});
    });
}
static void BM_Seg_GenerateCurve(benchmark::State& state) {
    runStep(state, [] {
        return modelutils::generateCurve(stages().labels, "0,1,2", "None", 0.0, -1, false, stages().crop.rows.first)
            .fluid_mask;
    });
}
static void BM_Seg_Pad(benchmark::State& state) {
    runStep(state, [] {
        const auto& s = stages();
        return dp::pad_rows(s.curves.fluid_mask, s.crop.rows.first, s.raw[1] - s.crop.rows.second);
    });
}
static void BM_Seg_ResizeBack(benchmark::State& state) {
    runStep(state, [] {
        const auto& s = stages();
        dp::resize_curve_data(*s.curves.curve_data, s.raw);
        return dp::resize_3d(s.padded, s.raw, 0);
    });
}
// The whole service; "worst_share" is the smallest share, over the fourteen boundaries, of
// A-scans found within one row of the phantom's truth; "ms_per_bscan" the wall time per
// B-scan of the volume (640 of them, which the service halves to 320 before the model).
static void BM_Seg_WholeService(benchmark::State& state) {
    SegmentationResult result;
    stages();
    const auto start = std::chrono::steady_clock::now();
    runStep(state, [&] {
        result = OculaneExtension::run_retinal_layer_segmentation(stages().session, stages().phantom.volume, 1);
        return result.fluid_mask;
    });
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    state.counters["ms_per_bscan"] = elapsed.count() / static_cast<double>(state.iterations() * stages().raw[0]);
    const NdArray& truth = stages().phantom.boundaries;
    double worst = 1.0;
    for (std::int64_t k = 0; k < truth.dim(0); ++k) {
        const NdArray& found = result.curve_data->curves.at(boundaryCatalogue()[k].key);
        std::int64_t good = 0;
        for (std::int64_t f = 0; f < truth.dim(1); ++f)
            for (std::int64_t a = 0; a < truth.dim(2); ++a)
                good += std::abs(found.value({f, a}) - truth.value({k, f, a})) <= 1.0;
        worst = std::min(worst, static_cast<double>(good) / static_cast<double>(truth.dim(1) * truth.dim(2)));
    }
    state.counters["worst_share"] = worst;
}

// The whole service on a real 640 x 496 x 640 volume: the first 640 A-scans of the macular
// line scan (tests/fixtures/real-bscans) in every frame. "ms_per_bscan" as above.
static void BM_Seg_RealVolume(benchmark::State& state) {
    const NdArray scan = quorix::FileIO::read_npy(OCULANE_SOURCE_DIR "/tests/fixtures/real-bscans/macular_line.npy");
    const std::int64_t frames = 640, rows = scan.dim(1), ascans = 640;
    NdArray volume = NdArray::zeros(DType::UInt8, {frames, rows, ascans});
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::int64_t r = 0; r < rows; ++r)
            std::copy_n(scan.data<std::uint8_t>() + r * scan.dim(2), ascans, volume.data<std::uint8_t>() + (f * rows + r) * ascans);
    stages();
    const auto start = std::chrono::steady_clock::now();
    runStep(state, [&] { return OculaneExtension::run_retinal_layer_segmentation(stages().session, volume, 1).fluid_mask; });
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    state.counters["ms_per_bscan"] = elapsed.count() / static_cast<double>(state.iterations() * frames);
}

BENCHMARK(BM_Seg_FreshVolumeReference)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Seg_Copy)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Seg_Resize)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Seg_Mat2gray)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Seg_Crop)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Seg_ModelRun)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Seg_GenerateCurve)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Seg_Pad)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Seg_ResizeBack)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Seg_WholeService)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Seg_RealVolume)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
