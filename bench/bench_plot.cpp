#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "ColorMap.h"
#include "ImageItem.h"
#include "NdArray.h"

// Counts operator new calls made while a benchmark asks for it, to show that steady-state
// mapping allocates nothing. This replaces the global operator new of the whole benchmark
// program; counting is off unless a benchmark switches it on, so other benchmarks only pay a
// relaxed load.
namespace {
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
}  // namespace

void* operator new(std::size_t size) {
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using oculane::DType;
using oculane::NdArray;
using oculane::plot::ImageItem;

// One browse repaint of a B-frame pane: a float frame through levels and a 256-entry LUT
// into the item's image. Frames alternate so no work can be skipped.
static void BM_ImageItemMap(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    NdArray frames[2] = {NdArray::zeros(DType::Float32, {n, n}), NdArray::zeros(DType::Float32, {n, n})};
    for (int k = 0; k < 2; ++k) {
        float* v = frames[k].data<float>();
        for (std::int64_t i = 0; i < n * n; ++i) v[i] = float((i * 37 + k * 11) % 300) - 20.0f;
    }
    ImageItem item;
    item.setLookupTable(oculane::plot::colorMap("CET-L1")->getLookupTable(256));
    item.setImage(frames[0], oculane::plot::Levels{0, 255});  // warm-up: the image is made here
    const uchar* bits = item.qimage().constBits();

    long frame = 0;
    gAllocations = 0;
    gCounting = true;
    for (auto _ : state) {
        item.setImage(frames[frame++ & 1], oculane::plot::Levels{0, 255});
        benchmark::DoNotOptimize(item.qimage().constBits());
    }
    gCounting = false;
    state.counters["allocs_per_frame"] = double(gAllocations.load()) / double(std::max<long>(frame, 1));
    state.counters["image_reused"] = item.qimage().constBits() == bits ? 1 : 0;
    state.SetItemsProcessed(state.iterations() * n * n);
}
BENCHMARK(BM_ImageItemMap)->Arg(1024)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

// The OCTA overlay of a browse repaint: a float rows x cols x 4 colour array, alpha varying
// per pixel, through levels [0, 255] into the item's premultiplied image.
static void BM_ImageItemMapColour(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    NdArray frames[2] = {NdArray::zeros(DType::Float32, {n, n, 4}), NdArray::zeros(DType::Float32, {n, n, 4})};
    for (int k = 0; k < 2; ++k) {
        float* v = frames[k].data<float>();
        for (std::int64_t i = 0; i < n * n * 4; ++i) v[i] = float((i * 37 + k * 11) % 256) + 0.5f;
    }
    ImageItem item;
    item.setImage(frames[0], oculane::plot::Levels{0, 255});
    long frame = 0;
    for (auto _ : state) {
        item.setImage(frames[frame++ & 1], oculane::plot::Levels{0, 255});
        benchmark::DoNotOptimize(item.qimage().constBits());
    }
    state.SetItemsProcessed(state.iterations() * n * n);
}
BENCHMARK(BM_ImageItemMapColour)->Arg(1024)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
