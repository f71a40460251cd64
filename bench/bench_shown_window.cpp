// The main window shown at its default size with its layer view: a plain frame change (wall
// time on the offscreen platform, process CPU time on an X display) and a whole load from
// "Load Data" to the painted window.

#include "BenchApplication.h"
#include <benchmark/benchmark.h>

#include <matio.h>
#include <time.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Angiography.h"
#include "BoundaryCatalogue.h"
#include "ModalSeam.h"
#include "Oculane.h"
#include "Panoquin.h"
#include "Phantom.h"
#include "QuorixSdk.h"

using namespace oculane;
using oculane::bench::application;

namespace {

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

double percentile95(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(0.95 * values.size()))];
}

std::shared_ptr<CurveRecord> recordOf(const phantom::Phantom& p) {
    auto record = std::make_shared<CurveRecord>();
    const std::int64_t F = p.volume.dim(0), A = p.volume.dim(2);
    for (std::size_t k = 0; k < kBoundaryCount; ++k) {
        NdArray curve = NdArray::empty(DType::Float32, {F, A});
        std::copy_n(p.boundaries.data<float>() + k * F * A, F * A, curve.data<float>());
        record->curves.insert_or_assign(boundaryCatalogue()[k].key, curve);
    }
    record->volume_size = std::vector<std::int64_t>(p.volume.shape().begin(), p.volume.shape().end());
    return record;
}

// The main window shown at its default size, once its layer view is in place.
struct ShownWindow {
    quorix::AppContext context{"/tmp/oculane-bench"};
    Oculane window{nullptr, &context};

    bool show() {
        window.show();
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000 && !(window.Stratelle && window.windowHandle() && window.windowHandle()->isExposed()))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return window.Stratelle != nullptr;
    }

    // A 128 x 496 x A-scans phantom pair with its full record, taken up as a load takes it up.
    void takeScan(std::int64_t ascans) {
        const phantom::Phantom p = phantom::makePhantom({.frames = 128, .rows = 496, .ascans = ascans});
        window.oct_data = window.oct_data_raw = p.volume;
        window.octa_data = window.octa_data_raw = phantom::makeAngiography(p);
        window.oct_data_range = {0, 255};
        window.octa_data_range = {0, 255};
        window.curve_data_dict.insert_or_assign("None_012", recordOf(p));
        window.ui->spinBox_frameIdx->setMaximum(128);
        window.onTransform_changed();
    }

    // A plain (no Control held) step to the next frame, drawn at once.
    void nextFrame() {
        QSpinBox* frame = window.ui->spinBox_frameIdx;
        frame->setValue(frame->value() % frame->maximum() + 1);
        window.repaint();
    }
};

}  // namespace

// A plain frame change of the shown window (offscreen platform) on a 128 x 496 x A-scans
// OCT + OCTA pair with its full record: from setting the frame box to the end of a synchronous
// repaint of the window. Counter p95_ms.
static void BM_FrameChange(benchmark::State& state) {
    application();
    ShownWindow shown;
    if (!shown.show()) {
        state.SkipWithError("the layer view was not built");
        return;
    }
    shown.takeScan(state.range(0));
    for (int i = 0; i < 4; ++i) shown.nextFrame();  // caches and buffers in place

    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        shown.nextFrame();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        state.SetIterationTime(ms.back() / 1000.0);
    }
    state.counters["p95_ms"] = percentile95(ms);
}
BENCHMARK(BM_FrameChange)->Arg(768)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

// The same frame change on an X display (run the program under xvfb-run with
// QT_QPA_PLATFORM=xcb), where OpenGL is Mesa's software rasteriser as on a machine without a
// GPU: cpu_ms is this process's CPU time (all its threads) per change, painted and flushed.
static void BM_FrameChangeCpu(benchmark::State& state) {
    application();
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        state.SkipWithError("needs the xcb platform: run under xvfb-run with QT_QPA_PLATFORM=xcb");
        return;
    }
    ShownWindow shown;
    if (!shown.show()) {
        state.SkipWithError("the layer view was not built");
        return;
    }
    shown.takeScan(state.range(0));
    for (int i = 0; i < 4; ++i) shown.nextFrame();

    double cpu = 0;
    std::int64_t changes = 0;
    for (auto _ : state) {
        const double start = processCpuSeconds();
        shown.nextFrame();
        cpu += processCpuSeconds() - start;
        ++changes;
    }
    state.counters["cpu_ms"] = cpu * 1000.0 / static_cast<double>(changes);
}
BENCHMARK(BM_FrameChangeCpu)->Arg(768)->Iterations(60)->Unit(benchmark::kMillisecond);

namespace {

// A frames x 496 x A-scans uint8 phantom as an uncompressed MATLAB v5 file, variable `oct`
// stored frames x rows x A-scans in MATLAB's column-major order. Written once per run.
std::string phantomMatFile(std::int64_t frames, std::int64_t ascans) {
    const std::string path =
        QDir::temp().filePath(QStringLiteral("oculane-bench-open-%1x%2.mat").arg(frames).arg(ascans)).toStdString();
    static std::vector<std::string> written;
    if (std::find(written.begin(), written.end(), path) != written.end()) return path;
    const phantom::Phantom p = phantom::makePhantom({.frames = frames, .rows = 496, .ascans = ascans});
    const NdArray columnMajor = p.volume.transpose({2, 1, 0}).copy();
    mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT5);
    if (!mat) return {};
    std::size_t dims[3] = {static_cast<std::size_t>(frames), 496, static_cast<std::size_t>(ascans)};
    matvar_t* var = Mat_VarCreate("oct", MAT_C_UINT8, MAT_T_UINT8, 3, dims,
                                  const_cast<std::uint8_t*>(columnMajor.data<std::uint8_t>()), MAT_F_DONT_COPY_DATA);
    const bool ok = var && Mat_VarWrite(mat, var, MAT_COMPRESSION_NONE) == 0;
    Mat_VarFree(var);
    Mat_Close(mat);
    if (!ok) return {};
    written.push_back(path);
    return path;
}

}  // namespace

// "Load Data" with a 384 x 496 x A-scans uint8 MATLAB v5 file in the OCT field and no
// segmentation, in the shown window at its default size, the resolution dialog answered at
// once: from the press to the end of a synchronous repaint of the window with every pane
// drawn. Counter s.
static void BM_OpenToPicture(benchmark::State& state) {
    application();
    const std::string path = phantomMatFile(384, state.range(0));
    if (path.empty()) {
        state.SkipWithError("cannot write the MATLAB file");
        return;
    }
    ShownWindow shown;
    if (!shown.show()) {
        state.SkipWithError("the layer view was not built");
        return;
    }
    const modal::ScopedResponder answerAtOnce([](const modal::Request& request) { return modal::defaultAnswer(request); });
    Ui_Oculane& f = *shown.window.ui;
    double seconds = 0;
    for (auto _ : state) {
        f.lineEdit_OCTFilename->setText(QString::fromStdString(path));
        f.lineEdit_OCTAFilename->clear();
        f.lineEdit_SegFilename->clear();
        const auto start = std::chrono::steady_clock::now();
        f.pushButton_loadData->click();
        QCoreApplication::processEvents();
        shown.window.repaint();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(s);
        seconds += s;
        if (f.spinBox_frameIdx->maximum() != 384) {
            state.SkipWithError("the file was not loaded");
            return;
        }
    }
    state.counters["s"] = seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OpenToPicture)->Arg(768)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
