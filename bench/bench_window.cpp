#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <string>

#include "DataProcessing.h"

namespace dp = quorix::DataProcessing;
using oculane::DType;
using oculane::NdArray;

namespace {

// Resident-set peak of this process in MiB since the last reset (VmHWM).
double peakResidentMB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}
double residentMB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A volume with content in every page, as a loaded scan has, and a gently curved RPE-BM.
NdArray scan(std::int64_t frames, std::int64_t cols, int seed) {
    NdArray v = NdArray::empty(DType::UInt8, {frames, 496, cols});
    auto* p = v.data<std::uint8_t>();
    for (std::int64_t i = 0, n = v.size(); i < n; ++i) p[i] = static_cast<std::uint8_t>((static_cast<std::uint64_t>(i) * 2654435761u + seed) >> 24);
    return v;
}
NdArray curvedReference(std::int64_t frames, std::int64_t cols) {
    NdArray m = NdArray::empty(DType::Float32, {frames, cols});
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::int64_t c = 0; c < cols; ++c) {
            const double x = (c - cols / 2.0) / cols, y = (f - frames / 2.0) / frames;
            m.at<float>({f, c}) = static_cast<float>(300 + 80 * (x * x + y * y) + 3 * std::sin(c * 0.05));
        }
    return m;
}

}  // namespace

// The window's transform step on a frames x 496 x frames uint8 OCT + OCTA pair: permute and
// flip as views (counter `us`, per transformed volume, averaged over all 18 transforms), and
// flattening of the pair (the benchmark's time; `peak_MB` the resident peak it adds).
static void BM_Transform(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const NdArray oct = scan(n, n, 1), octa = scan(n, n, 2);
    const NdArray reference = curvedReference(n, n);
    double viewSeconds = 0, peak = 0;
    std::int64_t views = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const char* permute : dp::kPermuteTexts)
            for (const char* flip : dp::kFlipTexts) {
                benchmark::DoNotOptimize(dp::transform_view(oct, permute, flip));
                ++views;
            }
        viewSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        const double before = residentMB();
        resetPeakResident();
        const auto flattened = dp::flatten_oct_octa(oct, octa, "auto", "Fitting", reference);
        benchmark::DoNotOptimize(flattened.oct.data<std::uint8_t>());
        peak = std::max(peak, peakResidentMB() - before);
    }
    state.counters["us"] = viewSeconds * 1e6 / static_cast<double>(views);
    state.counters["peak_MB"] = peak;
}
BENCHMARK(BM_Transform)->Arg(640)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(3);
