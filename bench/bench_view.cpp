// The layer view's display: the en-face slab image, the all-curves 3-D surfaces and (with the
// view) one light browse repaint.

#include "BenchApplication.h"
#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QImage>
#include <QPainter>
#include <QSpinBox>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BoundaryCatalogue.h"
#include "BoundaryDepths.h"
#include "EnfaceImages.h"
#include "FakeMainWindow.h"
#include "GraphicsLayoutWidget.h"
#include "NdArray.h"
#include "Panoquin.h"
#include "QuorixSdk.h"
#include "Stratelle.h"
#include "CurveEditorPlot.h"
#include "ColorBarItem.h"
#include "Viewkin.h"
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

// Slab image (R - D, mat2gray, x 255), as the en-face pane makes it (it draws it square
// without making the square): /79 is 79 frames of 768 A-scans, /1024 is 1024 x 1024.
static void BM_EnfaceSlab(benchmark::State& state) {
    const std::int64_t frames = state.range(0);
    const std::int64_t ascans = frames < 768 ? 768 : frames;
    const NdArray boundary = wavyBoundary(frames, ascans, 200.0);
    for (auto _ : state) benchmark::DoNotOptimize(view::enfaceSlabImage(boundary, 496.0, 0.0, false));
    state.counters["side"] = static_cast<double>(std::max(frames, ascans));
}
BENCHMARK(BM_EnfaceSlab)->Arg(79)->Arg(1024)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The all-curves 3-D pane with all fourteen boundaries shown: per boundary its height image
// (79 frames of 768 A-scans) and its VTK surface on the 768 x 768 square, all fourteen held at
// once as the mappers hold them, sharing one grid and built side by side, as the pane builds
// the surfaces of one record.
// peak_MB: growth of the resident high-water mark during one build of the fourteen.
static void BM_SurfaceBuild(benchmark::State& state) {
    const std::int64_t side = state.range(0);
    std::vector<NdArray> boundaries;
    for (int k = 0; k < 14; ++k) boundaries.push_back(wavyBoundary(79, side, 60.0 + 25.0 * k));
    double peak = 0;
    for (auto _ : state) {
        resetResidentPeak();
        const double before = residentPeakMB();
        SurfaceGrid grid;
        std::vector<std::function<NdArray()>> images;
        for (const NdArray& b : boundaries)
            images.push_back([&b] { return view::heightImage(b, 496.0, 0.0); });
        std::vector<vtkSmartPointer<vtkPolyData>> surfaces = createSquareSurfaces(images, grid);
        peak = std::max(peak, residentPeakMB() - before);
        benchmark::DoNotOptimize(surfaces.data());
    }
    state.counters["peak_MB"] = peak;
}
BENCHMARK(BM_SurfaceBuild)->Arg(768)->Unit(benchmark::kMillisecond)->Iterations(5);

// --- One light browse repaint ------------------------------------------------------------------
//
// Bytes allocated per repaint: the bytes asked of malloc, calloc and realloc (operator new goes
// through malloc) and of anonymous mmap (large array buffers bypass malloc), counted while a
// benchmark switches counting on. The counting functions replace the C library's for the whole
// benchmark program; other benchmarks pay one relaxed load per allocation.

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void __libc_free(void* p);
}

namespace {
std::atomic<bool> gCountBytes{false};
std::atomic<std::uint64_t> gBytes{0};
inline void countBytes(std::size_t n) {
    if (gCountBytes.load(std::memory_order_relaxed)) gBytes.fetch_add(n, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* malloc(std::size_t size) {
    countBytes(size);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    countBytes(count * size);
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    countBytes(size);
    return __libc_realloc(p, size);
}
void free(void* p) { __libc_free(p); }
void* mmap(void* addr, std::size_t length, int prot, int flags, int fd, off_t offset) {
    if (flags & MAP_ANONYMOUS) countBytes(length);
    return reinterpret_cast<void*>(::syscall(SYS_mmap, addr, length, prot, flags, fd, offset));
}
}

namespace {

using oculane::bench::application;

enum class Layout { Plain = 0, Flattened = 1, Permuted = 2 };

// An OCT-like volume of 128 frames x rows x 1024 A-scans. Permuted: stored as frames x
// A-scans x rows and shown through a transposed view, as a "0,2,1" permute shows it.
NdArray browseVolume(std::int64_t rows, DType dtype, Layout layout, int seed) {
    constexpr std::int64_t frames = 128, ascans = 1024;
    const bool permuted = layout == Layout::Permuted;
    NdArray v = NdArray::empty(dtype, permuted ? Shape{frames, ascans, rows} : Shape{frames, rows, ascans});
    visitDType(dtype, [&](auto tag) {
        using T = decltype(tag);
        T* p = v.data<T>();
        const std::int64_t n = v.size();
        for (std::int64_t i = 0; i < n; ++i) p[i] = static_cast<T>((i * 2654435761u + seed) % 251);
    });
    return permuted ? v.transpose({0, 2, 1}) : v;
}

std::shared_ptr<CurveRecord> browseRecord(std::int64_t rows, bool flattened) {
    auto record = std::make_shared<CurveRecord>();
    for (std::size_t k = 0; k < kBoundaryCount; ++k)
        record->curves.insert_or_assign(boundaryCatalogue()[k].key,
                                        wavyBoundary(128, 1024, 40.0 + double(k) * double(rows - 100) / kBoundaryCount));
    record->volume_size = std::vector<std::int64_t>{128, rows, 1024};
    if (flattened) record->flatten_offset = FlattenOffset{wavyBoundary(128, 1024, 3.0)};
    return record;
}

}  // namespace

// args: rows, element type (0 uint8, 1 float32), layout (0 plain, 1 flattened, 2 permuted).
static void BM_BrowseRepaint(benchmark::State& state) {
    application();
    const std::int64_t rows = state.range(0);
    const DType dtype = state.range(1) == 0 ? DType::UInt8 : DType::Float32;
    const auto layout = static_cast<Layout>(state.range(2));

    quorix::AppContext context("/tmp/oculane-bench");
    oculane::testing::FakeMainWindow window(&context);
    Stratelle* view = window.addView(&context);
    const NdArray oct = browseVolume(rows, dtype, layout, 1), octa = browseVolume(rows, dtype, layout, 7);
    if (layout == Layout::Flattened) {
        window.oct_data_flatten = oct;
        window.octa_data_flatten = octa;
        window.form.comboBox_flatten->setCurrentText("Fitting");
    } else {
        window.oct_data = oct;
        window.octa_data = octa;
    }
    window.gCurve_data = browseRecord(rows, layout == Layout::Flattened);
    window.form.spinBox_frameIdx->setMaximum(128);
    window.form.checkBox_OCTA->setChecked(true);
    // Not shown (the offscreen platform has no OpenGL for the 3-D pane): the canvases get the
    // size they would have in a 1600 x 1000 window.
    QWidget* canvases[3] = {view->imgView_bframe_a, view->imgView_bframe_b, view->imgView_enface};
    for (QWidget* canvas : canvases) canvas->resize(520, 420);
    view->onTabChanged(true, false);

    const auto canvasImage = [](QWidget* w) { return QImage(w->size(), QImage::Format_ARGB32_Premultiplied); };
    QImage images[3] = {canvasImage(canvases[0]), canvasImage(canvases[1]), canvasImage(canvases[2])};
    const auto repaint = [&](int frame) {
        window.form.spinBox_frameIdx->setValue(frame);
        view->_refreshBrowseFrame();
        for (int k = 0; k < 3; ++k) {
            QPainter painter(&images[k]);
            canvases[k]->render(&painter);
        }
    };
    for (int f = 1; f <= 4; ++f) repaint(f);  // buffers and caches in place

    std::vector<double> ms;
    std::uint64_t bytes = 0;
    int frame = 5;
    for (auto _ : state) {
        frame = frame % 128 + 1;
        gBytes.store(0);
        gCountBytes.store(true);
        const auto start = std::chrono::steady_clock::now();
        repaint(frame);
        const auto end = std::chrono::steady_clock::now();
        gCountBytes.store(false);
        bytes += gBytes.load();
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        state.SetIterationTime(ms.back() / 1000.0);
    }
    std::sort(ms.begin(), ms.end());
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, static_cast<std::size_t>(0.95 * ms.size()))];
    state.counters["alloc_MB_per_tick"] = double(bytes) / double(ms.size()) / (1024.0 * 1024.0);
    window.dropView();
}
BENCHMARK(BM_BrowseRepaint)
    ->ArgsProduct({{496, 640, 1024}, {0, 1}, {0, 1, 2}})
    ->UseManualTime()
    ->Iterations(150)
    ->Unit(benchmark::kMillisecond);

// --- Edits and colour changes on a full record ----------------------------------------------------

namespace {

double percentile95(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(0.95 * ms.size()))];
}

// The view on a 128 x 496 x 768 uint8 volume with all fourteen boundaries, all shown, its panes
// at the size they have in the window's default size, painted once; "All Curves" as asked.
struct RecordView {
    QApplication& app = application();  // before any widget
    quorix::AppContext context{"/tmp/oculane-bench"};
    oculane::testing::FakeMainWindow window{&context};
    Stratelle* view = nullptr;

    explicit RecordView(bool allCurves) {
        constexpr std::int64_t frames = 128, rows = 496, ascans = 768;
        view = window.addView(&context);
        NdArray oct = NdArray::empty(DType::UInt8, {frames, rows, ascans});
        std::uint8_t* p = oct.data<std::uint8_t>();
        for (std::int64_t i = 0; i < oct.size(); ++i) p[i] = static_cast<std::uint8_t>((i * 2654435761u) % 251);
        window.oct_data = oct;
        auto record = std::make_shared<CurveRecord>();
        for (std::size_t k = 0; k < kBoundaryCount; ++k)
            record->curves.insert_or_assign(boundaryCatalogue()[k].key,
                                            wavyBoundary(frames, ascans, 40.0 + double(k) * 28.0));
        record->volume_size = std::vector<std::int64_t>{frames, rows, ascans};
        window.gCurve_data = record;
        window.form.spinBox_frameIdx->setMaximum(static_cast<int>(frames));
        window.form.spinBox_frameIdx->setValue(64);
        for (QWidget* canvas : {view->imgView_bframe_a, view->imgView_bframe_b, view->imgView_enface})
            canvas->resize(520, 420);
        for (auto& [key, row] : *view->curve_ui_mapping) row.visible->setChecked(true);
        view->ui->checkBox_all_curves_3d->setChecked(allCurves);
        view->onTabChanged(true, false);
    }
    ~RecordView() { window.dropView(); }
};

}  // namespace

// One Liner edit of the en-face slab's boundary across 200 A-scans of the shown frame, from
// the curve editor's change signal until the view's handler returns with the B-frames, the
// en-face image and the 3-D scene's data updated (the offscreen platform skips the GL draw).
// arg: 0 slab mode, 1 "All Curves".
static void BM_EditPropagation(benchmark::State& state) {
    RecordView setup(state.range(0) == 1);
    Stratelle* view = setup.view;
    const std::string slab = view->_get_slab_key();
    const auto& keys = setup.window.gCurve_data->curves.keys();
    const int idx = static_cast<int>(std::find(keys.begin(), keys.end(), slab) - keys.begin());
    const NdArray& boundary = setup.window.gCurve_data->curves.at(slab);
    const std::int64_t frame = setup.window.form.spinBox_frameIdx->value() - 1;

    std::vector<double> ms;
    int tick = 0;
    for (auto _ : state) {
        QList<double> curve;
        for (std::int64_t a = 0; a < boundary.dim(1); ++a) curve.append(boundary.value({frame, a}));
        const double lift = (tick++ % 2 == 0) ? 4.0 : -4.0;  // up and down again: the record stays put
        for (std::int64_t a = 300; a < 500; ++a) curve[a] += lift;
        const auto start = std::chrono::steady_clock::now();
        emit view->bframe_plot_b->sigCurveChanged(idx, curve);
        const auto end = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        state.SetIterationTime(ms.back() / 1000.0);
    }
    state.counters["p95_ms"] = percentile95(ms);
}
BENCHMARK(BM_EditPropagation)
    ->ArgNames({"768", "mode"})
    ->Args({768, 0})
    ->Args({768, 1})
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

// "All Curves" with all fourteen surfaces shown: one en-face limit step and one en-face colour
// map pick per iteration, each timed alone; neither shows new geometry.
static void BM_AllCurvesStyle(benchmark::State& state) {
    RecordView setup(true);
    Stratelle* view = setup.view;
    QDoubleSpinBox* low = view->ui->doubleSpinBox_enfaceA_cmbar_low;
    const plot::ColorMapPtr maps[2] = {plot::colorMap(QStringLiteral("viridis")), plot::colorMap(QStringLiteral("grey"))};
    std::vector<double> ms;
    int tick = 0;
    const auto timed = [&](const auto& action) {
        const auto start = std::chrono::steady_clock::now();
        action();
        const auto end = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        return std::chrono::duration<double>(end - start).count();
    };
    for (auto _ : state) {
        const bool up = tick++ % 2 == 0;
        double seconds = timed([&] { low->setValue(low->value() + (up ? 0.01 : -0.01)); });
        seconds += timed([&] { emit view->enfaceA_cmpbar->colorMapMenu()->sigColorMapTriggered(maps[up ? 0 : 1]); });
        state.SetIterationTime(seconds);
    }
    state.counters["p95_ms"] = percentile95(ms);
}
BENCHMARK(BM_AllCurvesStyle)->Arg(768)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
