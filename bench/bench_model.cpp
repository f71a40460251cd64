// The layer model on a 640 x 496 x 640 phantom: the phantom itself, runModel at full size and
// at the halved size the segmentation service feeds it, and generateCurve on the labels; and
// on one real 496 x 768 B-scan on one core (model run plus boundary search).

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <iterator>

#include "ModelCipher.h"
#include "FileIO.h"
#include "ModelUtils.h"
#include "OnnxProvider.h"
#include "Phantom.h"

using namespace oculane;

namespace {

constexpr std::int64_t kSide = 640, kRows = 496, kWindow = 416;

const phantom::Phantom& bigPhantom() {
    static const phantom::Phantom p = phantom::makePhantom({.frames = kSide, .rows = kRows, .ascans = kSide, .seed = 5, .fluid = true});
    return p;
}

// What the model sees: every `step`-th frame and A-scan (nearest neighbour), scaled over the
// whole volume to [0, 1], rows cut to a 416-row window around the retina.
NdArray modelInput(std::int64_t step) {
    const phantom::Phantom& p = bigPhantom();
    const auto [lo, hi] = p.boundaries.minmax();
    const std::int64_t top = std::clamp<std::int64_t>(static_cast<std::int64_t>((lo + hi) / 2) - kWindow / 2, 0, kRows - kWindow);
    const std::int64_t F = kSide / step, A = kSide / step;
    NdArray out = NdArray::zeros(DType::Float32, {F, kWindow, A});
    const std::uint8_t* in = p.volume.data<std::uint8_t>();
    float* o = out.data<float>();
    for (std::int64_t f = 0; f < F; ++f)
        for (std::int64_t r = 0; r < kWindow; ++r)
            for (std::int64_t a = 0; a < A; ++a)
                o[(f * kWindow + r) * A + a] = in[((f * step) * kRows + top + r) * kSide + a * step] / 255.0f;
    return out;
}

// A session on a shipped model of the build's package tree, which lies beside the bench
// directory: the sparse file, or the full model's chunks in order. `threads` 0 leaves the
// runtime its own count.
std::unique_ptr<Ort::Session> shippedSession(bool full, int threads = 0) {
    const auto dir = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
                     "package/quorix_ext_oculane/model";
    std::vector<char> sealed;
    const auto append = [&](const std::filesystem::path& path) {
        std::ifstream file(path, std::ios::binary);
        sealed.insert(sealed.end(), std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };
    if (!full) append(dir / "layersegmodel_sparse.enc");
    for (int i = 0; full; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "chunks/layersegmodel.enc.part%03d", i);
        if (!std::filesystem::exists(dir / name)) break;
        append(dir / name);
    }
    const auto model = modelutils::decipherModel(sealed, "9073");
    Ort::SessionOptions options;
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_BASIC);
    if (threads > 0) options.SetIntraOpNumThreads(threads).SetInterOpNumThreads(threads);
    return std::make_unique<Ort::Session>(quorix::onnx::runtime_environment(), model.data(), model.size(), options);
}

void BM_Phantom640(benchmark::State& state) {
    for (auto _ : state) {
        auto p = phantom::makePhantom({.frames = kSide, .rows = kRows, .ascans = kSide, .seed = 6, .fluid = true});
        benchmark::DoNotOptimize(p.volume.data<std::uint8_t>());
    }
}
BENCHMARK(BM_Phantom640)->Unit(benchmark::kMillisecond)->Iterations(2);

// Args: lateral step (1 for the full 640 x 640, 2 for the halved input of the service) and
// the model's channels (1 sparse, 3 full).
void BM_RunModel(benchmark::State& state) {
    const NdArray input = modelInput(state.range(0));
    const std::int64_t channels = state.range(1);
    auto session = shippedSession(channels == 3);
    for (auto _ : state) {
        NdArray labels = modelutils::runModel(*session, input, {std::nullopt, std::nullopt, channels});
        benchmark::DoNotOptimize(labels.data<std::uint8_t>());
    }
    state.counters["voxels"] = static_cast<double>(input.size());
}
BENCHMARK(BM_RunModel)->Args({2, 1})->Args({2, 3})->Args({1, 1})->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_GenerateCurve(benchmark::State& state) {
    const NdArray input = modelInput(state.range(0));
    auto session = shippedSession(false);
    const NdArray labels = modelutils::runModel(*session, input, {std::nullopt, std::nullopt, 1});
    for (auto _ : state) {
        auto curves = modelutils::generateCurve(labels, "0,1,2", "None", 0.0, -1, false, 40);
        benchmark::DoNotOptimize(curves.curve_array.data<float>());
    }
}
BENCHMARK(BM_GenerateCurve)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// What every session request pays before the session is built: read and decipher.
void BM_LoadDLModel(benchmark::State& state) {
    const auto path = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
                      "package/quorix_ext_oculane/model/layersegmodel_sparse.enc";
    for (auto _ : state) benchmark::DoNotOptimize(modelutils::loadDLModel(path.string(), "9073").bytes.data());
}
BENCHMARK(BM_LoadDLModel)->Unit(benchmark::kMillisecond);

// A real B-scan (tests/fixtures/real-bscans/macular_line.npy, 496 x 768) scaled to [0, 1],
// through the sparse model and the boundary search on one core, as frames of a volume (eight
// copies, so that the buffers runModel reuses from frame to frame count as in a volume).
// "ms_per_bscan" is the wall time of one B-scan.
void BM_RealBscan(benchmark::State& state) {
    constexpr std::int64_t kFrames = 8;
    const NdArray raw = quorix::FileIO::read_npy(OCULANE_SOURCE_DIR "/tests/fixtures/real-bscans/macular_line.npy");
    const std::int64_t plane = raw.dim(1) * raw.dim(2);
    NdArray input = NdArray::zeros(DType::Float32, {kFrames, raw.dim(1), raw.dim(2)});
    const auto [lo, hi] = raw.minmax();
    const std::uint8_t* pixels = raw.data<std::uint8_t>();
    for (std::int64_t i = 0; i < kFrames * plane; ++i)
        input.data<float>()[i] = static_cast<float>((pixels[i % plane] - lo) / (hi - lo));
    auto session = shippedSession(false, 1);
    modelutils::runModel(*session, input, {std::nullopt, std::nullopt, 1});  // the runtime's first run sets up its memory
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        NdArray labels = modelutils::runModel(*session, input, {std::nullopt, std::nullopt, 1});
        benchmark::DoNotOptimize(labels.data<std::uint8_t>());
    }
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    state.counters["ms_per_bscan"] = elapsed.count() / static_cast<double>(state.iterations() * kFrames);
}
BENCHMARK(BM_RealBscan)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

}  // namespace
