// The main window shown at its default size with its layer view: a plain frame change (wall
// time on the offscreen platform, process CPU time on an X display), a whole load from
// "Load Data" to the painted window, and on an X display a boundary edit, a rotation of the
// 3-D pane and a run of wheel notches over it.

#include "BenchApplication.h"
#include <benchmark/benchmark.h>

#include <matio.h>
#include <vtkActor.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <time.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include <vtkActor.h>
#include <vtkCommand.h>
#include <vtkOpenGLRenderWindow.h>
#include <vtkPolyDataMapper.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkRendererCollection.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Angiography.h"
#include "BoundaryDepths.h"
#include "BoundaryCatalogue.h"
#include "DrawnShare.h"
#include "CurveEditorPlot.h"
#include "ModalSeam.h"
#include "Oculane.h"
#include "Panoquin.h"
#include "Phantom.h"
#include "QuorixSdk.h"
#include "Sidrevo.h"
#include "SquareUpsample.h"
#include "Stratelle.h"
#include "Viewkin.h"
#include "VtkRenderWidget.h"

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

    // Events processed, then a synchronous repaint of the window.
    void paint() {
        QCoreApplication::processEvents();
        window.repaint();
    }

    VtkRenderWidget& pane() { return *window.Stratelle->glView; }
};

bool onXcb(benchmark::State& state) {
    if (QGuiApplication::platformName() == QLatin1String("xcb")) return true;
    state.SkipWithError("needs the xcb platform: run under xvfb-run with QT_QPA_PLATFORM=xcb");
    return false;
}

// The window shown with a 128 x 496 x `ascans` scan, every boundary row shown, "All Curves" as
// asked, painted.
bool showScan(benchmark::State& state, ShownWindow& shown, std::int64_t ascans, bool allCurves) {
    if (!shown.show()) {
        state.SkipWithError("the layer view was not built");
        return false;
    }
    shown.takeScan(ascans);
    Stratelle& view = *shown.window.Stratelle;
    for (auto& [key, row] : *view.curve_ui_mapping) row.visible->setChecked(true);
    view.ui->checkBox_all_curves_3d->setChecked(allCurves);
    shown.paint();
    return true;
}

// Renders of the pane's scene (picking passes aside) as they start, told apart by whether the
// boundary surfaces are drawn at full detail or coarse.
struct RenderKinds {
    Stratelle* view = nullptr;
    std::int64_t full = 0, coarse = 0;
    void onStart(vtkObject* caller, unsigned long, void*) {
        vtkRendererCollection* renderers = static_cast<vtkRenderWindow*>(caller)->GetRenderers();
        for (int i = 0; i < renderers->GetNumberOfItems(); ++i)
            if (vtkRenderer::SafeDownCast(renderers->GetItemAsObject(i))->GetSelector()) return;
        bool isFull = true;
        for (const auto& [key, pair] : view->_multi_curve_vtk_actors)
            if (pair.actor->GetVisibility() && pair.actor->GetMapper() != pair.mapper.Get()) isFull = false;
        ++(isFull ? full : coarse);
    }
};

// Process CPU time of one fresh render of the pane's scene as it stands, the median of `times`.
double bareRenderCpuSeconds(VtkRenderWidget& pane, int times = 5) {
    std::vector<double> cpu;
    for (int i = 0; i < times; ++i) {
        const double start = processCpuSeconds();
        pane.grabFramebuffer();
        cpu.push_back(processCpuSeconds() - start);
    }
    std::sort(cpu.begin(), cpu.end());
    return cpu[cpu.size() / 2];
}

// Share of the pixels of two pictures of one size that differ by more than 16 levels in a
// channel.
double shareDiffering(const QImage& a, const QImage& b) {
    std::int64_t n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            n += std::abs(qRed(p) - qRed(q)) > 16 || std::abs(qGreen(p) - qGreen(q)) > 16 ||
                 std::abs(qBlue(p) - qBlue(q)) > 16;
        }
    return static_cast<double>(n) / (static_cast<double>(a.width()) * a.height());
}

// Reports drawn_share; false, the benchmark stopped with an error, when the scene is not drawn.
bool reportDrawnShare(benchmark::State& state, VtkRenderWidget& pane) {
    const double share = bench::drawnShare(pane);
    state.counters["drawn_share"] = share;
    if (share >= bench::kSceneDrawn) return true;
    state.SkipWithError("the 3-D pane shows almost nothing of its scene: its scene is not drawn");
    return false;
}

// Until the pane's rest timer has long passed with nothing left to draw, within a minute.
void rest(VtkRenderWidget& pane) {
    QElapsedTimer clock;
    clock.start();
    std::int64_t renders = -1;
    while (renders != pane.frameCounts().renders && clock.elapsed() < 60000) {
        renders = pane.frameCounts().renders;
        QTest::qWait(500);
    }
}

// Gives every shown boundary surface of the "All Curves" scene the full square grid it had
// before lines repeated by the square were left out: one point per square element.
void drawFromFullSquareGrids(Stratelle& view, const CurveRecord& record, bool flattened) {
    for (auto& [key, pair] : view._multi_curve_vtk_actors) {
        if (!pair.actor->GetVisibility()) continue;
        NdArray heights =
            view::heightImage(record.curves.at(key), view::referenceValue(record), view::displayOffset(record, flattened));
        if (view.isTranspose) heights = heights.transpose({1, 0});
        pair.mapper->SetInputData(Stratelle::_create_surface_from_image(view::_nearest_square_upsample(heights)));
    }
}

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

// One Liner edit of 200 A-scans on B-frame B, of a boundary that is not the en-face slab, in
// slab mode on a 128 x 496 x 768 record, handed to the view as the curve editor's release
// hands it, until the window is painted (xcb, Mesa's software rasteriser). The slab follows
// the edited boundary, so before each edit the slab is set back, untimed.
// Counters: renders (shown frames of the 3-D pane per edit), cpu_ms (process CPU per edit,
// all threads), render_cpu_ms (one bare render of the same scene), ratio_to_one_render and
// drawn_share (share of the pane's pixels that its scene changes, DrawnShare.h; under 0.05 the
// benchmark stops with an error, its scene not drawn).
static void BM_EditShown(benchmark::State& state) {
    application();
    if (!onXcb(state)) return;
    ShownWindow shown;
    if (!showScan(state, shown, state.range(0), false)) return;
    Stratelle& view = *shown.window.Stratelle;
    const std::string slab = view._get_slab_key();
    const std::string edited = "RPEBM";
    const auto& keys = shown.window.gCurve_data->curves.keys();
    const int idx = static_cast<int>(std::find(keys.begin(), keys.end(), edited) - keys.begin());
    const std::int64_t frame = shown.window.ui->spinBox_frameIdx->value() - 1;

    // The slab set back, then an edit lifting the 200 A-scans by `lift`, handed over.
    const auto editFromTheSlab = [&](double lift) {
        view._set_slab_by_key(slab);
        shown.paint();
        const NdArray& boundary = shown.window.gCurve_data->curves.at(edited);
        QList<double> curve;
        for (std::int64_t a = 0; a < boundary.dim(1); ++a) curve.append(boundary.value({frame, a}));
        for (std::int64_t a = 300; a < 500; ++a) curve[a] += lift;
        return [&view, idx, curve] { emit view.bframe_plot_b->sigCurveChanged(idx, curve); };
    };
    // Up and down again, so that the record stays put; the first pair untimed, buffers in place.
    editFromTheSlab(4.0)();
    shown.paint();
    editFromTheSlab(-4.0)();
    shown.paint();

    double cpu = 0;
    std::int64_t renders = 0, edits = 0;
    for (auto _ : state) {
        const auto edit = editFromTheSlab(edits % 2 == 0 ? 4.0 : -4.0);
        const std::int64_t rendersBefore = shown.pane().frameCounts().renders;
        const double start = processCpuSeconds();
        edit();
        shown.paint();
        cpu += processCpuSeconds() - start;
        renders += shown.pane().frameCounts().renders - rendersBefore;
        ++edits;
    }
    if (!reportDrawnShare(state, shown.pane())) return;
    const double renderCpu = bareRenderCpuSeconds(shown.pane());
    state.counters["renders"] = static_cast<double>(renders) / static_cast<double>(edits);
    state.counters["cpu_ms"] = cpu * 1000.0 / static_cast<double>(edits);
    state.counters["render_cpu_ms"] = renderCpu * 1000.0;
    state.counters["ratio_to_one_render"] = cpu / static_cast<double>(edits) / renderCpu;
}
BENCHMARK(BM_EditShown)->Arg(768)->Iterations(5)->Unit(benchmark::kMillisecond);

// A left drag on the shown 3-D pane (press, 20 moves, release, as the widget tests turn it),
// on a 128 x 496 x 768 record; the moves run from the pane's centre across the orientation
// widget in its upper right corner (xcb, Mesa's software rasteriser). Events are processed
// after each, as the event loop would.
// Counters: cpu_ms_per_frame (process CPU from the press to the last move per shown frame),
// readbacks_per_render, still_equal (1 when the picture after the release equals a full render
// from the same camera, pixel for pixel), drawn_share. args: A-scans, 0 slab / 1 "All Curves".
static void BM_RotateShown(benchmark::State& state) {
    application();
    if (!onXcb(state)) return;
    ShownWindow shown;
    if (!showScan(state, shown, state.range(0), state.range(1) == 1)) return;
    VtkRenderWidget& pane = shown.pane();
    const QPoint centre = pane.rect().center();
    const QPoint across(pane.width() - 40, 40);  // past the orientation widget's middle

    double movingCpu = 0;
    std::int64_t movingFrames = 0, renders = 0, readBacks = 0;
    bool stillEqual = true;
    for (auto _ : state) {
        const VtkRenderWidget::FrameCounts before = pane.frameCounts();
        const double start = processCpuSeconds();
        QTest::mousePress(&pane, Qt::LeftButton, {}, centre);
        QCoreApplication::processEvents();
        QPoint at = centre;
        for (int step = 1; step <= 20; ++step) {
            at = centre + (across - centre) * step / 20;
            QTest::mouseMove(&pane, at);
            QCoreApplication::processEvents();
        }
        movingCpu += processCpuSeconds() - start;
        movingFrames += pane.frameCounts().renders - before.renders;
        QTest::mouseRelease(&pane, Qt::LeftButton, {}, at);
        shown.paint();
        renders += pane.frameCounts().renders - before.renders;
        readBacks += pane.frameCounts().readBacks - before.readBacks;
        const QImage picture = pane.grab().toImage().convertToFormat(QImage::Format_RGB32);
        stillEqual = stillEqual && picture == pane.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    }
    if (!reportDrawnShare(state, pane)) return;
    state.counters["cpu_ms_per_frame"] = movingFrames > 0 ? movingCpu * 1000.0 / static_cast<double>(movingFrames) : -1;
    state.counters["readbacks_per_render"] = renders > 0 ? static_cast<double>(readBacks) / static_cast<double>(renders) : -1;
    state.counters["still_equal"] = stillEqual ? 1 : 0;
}
BENCHMARK(BM_RotateShown)->Args({768, 0})->Args({768, 1})->Iterations(1)->Unit(benchmark::kMillisecond);

// "All Curves" ticked on a shown 128 x 496 x A-scans record, every boundary row shown, the
// pane at its size in the window at its default size (xcb, Mesa's software rasteriser).
// Counters: rest_cpu_ms (process CPU from the tick to the resting picture), rest_render_cpu_ms
// (one render of the resting scene), full_grid_cpu_ms (one render of the same scene drawn as
// before: from the full square grids, with VTK's default multisampling, same camera and pane),
// ratio_to_full_grid (the two renders' ratio), rest_diff (share of the pane's pixels that differ
// by more than 16 levels in a channel between those two pictures) and drawn_share.
static void BM_AllCurvesShown(benchmark::State& state) {
    application();
    if (!onXcb(state)) return;
    ShownWindow shown;
    if (!showScan(state, shown, state.range(0), false)) return;
    Stratelle& view = *shown.window.Stratelle;
    VtkRenderWidget& pane = shown.pane();
    double restCpu = 0;
    for (auto _ : state) {
        const double start = processCpuSeconds();
        view.ui->checkBox_all_curves_3d->setChecked(true);
        shown.paint();
        restCpu = processCpuSeconds() - start;
    }
    if (!reportDrawnShare(state, pane)) return;
    const QImage rest = pane.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    const double restRender = bareRenderCpuSeconds(pane);
    // The reference: the picture drawn from the full square grids with VTK's default
    // multisampling, whatever the pane itself draws with.
    vtkRenderWindow* window = pane.GetRenderWindow();
    const int samples = window->GetMultiSamples();
    window->SetMultiSamples(vtkOpenGLRenderWindow::GetGlobalMaximumNumberOfMultiSamples());
    drawFromFullSquareGrids(view, *shown.window.gCurve_data,
                            shown.window.ui->comboBox_flatten->currentText() != QLatin1String("None"));
    const QImage full = pane.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    const double fullRender = bareRenderCpuSeconds(pane, 3);
    window->SetMultiSamples(samples);
    state.counters["rest_cpu_ms"] = restCpu * 1000.0;
    state.counters["rest_render_cpu_ms"] = restRender * 1000.0;
    state.counters["full_grid_cpu_ms"] = fullRender * 1000.0;
    state.counters["ratio_to_full_grid"] = restRender / fullRender;
    state.counters["rest_diff"] = rest.size() == full.size() ? shareDiffering(rest, full) : 1.0;
}
BENCHMARK(BM_AllCurvesShown)->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond);

// Four wheel notches 20 ms apart over the shown 3-D pane, on a 128 x 496 x 768 record (xcb,
// Mesa's software rasteriser), each sent as the window system hands it and the event loop run
// between them, then the pane left alone until its picture at rest is drawn.
// Counters: full_renders and coarse_renders (renders of the scene per run of notches, the
// boundary surfaces at full detail or coarse; picking passes aside), cpu_ms (process CPU per
// run, all threads), drawn_share. args: A-scans, 0 slab / 1 "All Curves".
static void BM_WheelShown(benchmark::State& state) {
    application();
    if (!onXcb(state)) return;
    ShownWindow shown;
    if (!showScan(state, shown, state.range(0), state.range(1) == 1)) return;
    VtkRenderWidget& pane = shown.pane();
    const QPoint centre = pane.rect().center();
    const auto notch = [&](int direction) {
        QWheelEvent event(centre, pane.mapToGlobal(centre), {}, QPoint(0, 120 * direction), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&pane, &event);
    };
    rest(pane);

    RenderKinds kinds{shown.window.Stratelle};
    const unsigned long tag = pane.GetRenderWindow()->AddObserver(vtkCommand::StartEvent, &kinds, &RenderKinds::onStart);
    double cpu = 0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        const double start = processCpuSeconds();
        for (int i = 0; i < 4; ++i) {
            notch(runs % 2 == 0 ? 1 : -1);
            QTest::qWait(20);
        }
        rest(pane);
        cpu += processCpuSeconds() - start;
        ++runs;
    }
    pane.GetRenderWindow()->RemoveObserver(tag);
    if (!reportDrawnShare(state, pane)) return;
    state.counters["full_renders"] = static_cast<double>(kinds.full) / static_cast<double>(runs);
    state.counters["coarse_renders"] = static_cast<double>(kinds.coarse) / static_cast<double>(runs);
    state.counters["cpu_ms"] = cpu * 1000.0 / static_cast<double>(runs);
}
BENCHMARK(BM_WheelShown)->Args({768, 1})->Iterations(1)->Unit(benchmark::kMillisecond);

namespace {

// Five steps of a live resize of window `id`, 110 ms apart, asked of the X server from a
// connection of its own, as a window manager does while a user drags the window's border:
// they come whether or not the program is busy drawing.
void resizeLikeADrag(xcb_window_t id, QSize from, QSize by) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) == 0) {
        for (int step = 1; step <= 5; ++step) {
            const QSize size = from + by * step;
            const std::uint32_t values[] = {static_cast<std::uint32_t>(size.width()),
                                            static_cast<std::uint32_t>(size.height())};
            xcb_configure_window(connection, id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
            xcb_flush(connection);
            std::this_thread::sleep_for(std::chrono::milliseconds(110));
        }
    }
    xcb_disconnect(connection);
}

}  // namespace

// A live resize of the shown window with "All Curves" on, on a 128 x 496 x A-scans record
// (xcb, Mesa's software rasteriser): from the resting picture, five steps of 16 x 12 pixels
// 110 ms apart asked of the window system (growing, then shrinking back on the next run), the
// event loop running meanwhile, then the pane left alone until its picture at rest is drawn.
// Counters: full_renders and coarse_renders (renders of the scene per resize, the boundary
// surfaces at full detail or coarse; picking passes aside), cpu_ms (process CPU per resize, all
// threads) and drawn_share.
static void BM_ResizeShown(benchmark::State& state) {
    application();
    if (!onXcb(state)) return;
    ShownWindow shown;
    if (!showScan(state, shown, state.range(0), true)) return;
    VtkRenderWidget& pane = shown.pane();
    rest(pane);

    RenderKinds kinds{shown.window.Stratelle};
    const unsigned long tag = pane.GetRenderWindow()->AddObserver(vtkCommand::StartEvent, &kinds, &RenderKinds::onStart);
    const auto id = static_cast<xcb_window_t>(shown.window.winId());
    double cpu = 0;
    std::int64_t runs = 0;
    bool resized = true;
    for (auto _ : state) {
        const QSize paneBefore = pane.size();
        const QSize by = runs % 2 == 0 ? QSize(16, 12) : QSize(-16, -12);
        const double start = processCpuSeconds();
        std::atomic<bool> dragged = false;
        std::thread drag([&, from = shown.window.size()] {
            resizeLikeADrag(id, from, by);
            dragged = true;
        });
        while (!dragged) QTest::qWait(10);
        drag.join();
        rest(pane);
        cpu += processCpuSeconds() - start;
        resized = resized && pane.size() != paneBefore;
        ++runs;
    }
    pane.GetRenderWindow()->RemoveObserver(tag);
    if (!resized) {
        state.SkipWithError("the window system did not resize the window");
        return;
    }
    if (!reportDrawnShare(state, pane)) return;
    state.counters["full_renders"] = static_cast<double>(kinds.full) / static_cast<double>(runs);
    state.counters["coarse_renders"] = static_cast<double>(kinds.coarse) / static_cast<double>(runs);
    state.counters["cpu_ms"] = cpu * 1000.0 / static_cast<double>(runs);
}
BENCHMARK(BM_ResizeShown)->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond);
