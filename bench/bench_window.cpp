#include "BenchApplication.h"
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "BoundaryCatalogue.h"
#include "DataProcessing.h"
#include "GraphicsLayoutWidget.h"
#include "Oculane.h"
#include "Panoquin.h"
#include "QuorixSdk.h"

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
NdArray scan(std::int64_t frames, std::int64_t rows, std::int64_t cols, int seed) {
    NdArray v = NdArray::empty(DType::UInt8, {frames, rows, cols});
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
    const NdArray oct = scan(n, 496, n, 1), octa = scan(n, 496, n, 2);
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

namespace {

using oculane::bench::application;

// The main window with Control held for the whole run. After every repaint toward the view it
// paints the three canvases, as the screen would show them, and notes which frame is on them
// and when the paint finished.
class BrowsingWindow : public oculane::Oculane {
public:
    using Oculane::Oculane;
    bool _isCtrlBrowseActive() const override { return true; }
    void _refreshFrameViews(bool browse_mode) override {
        Oculane::_refreshFrameViews(browse_mode);
        if (!Stratelle) return;
        oculane::plot::GraphicsLayoutWidget* canvases[3] = {Stratelle->imgView_bframe_a, Stratelle->imgView_bframe_b,
                                                            Stratelle->imgView_enface};
        for (int k = 0; k < 3; ++k) {
            if (images[k].size() != canvases[k]->size())
                images[k] = QImage(canvases[k]->size(), QImage::Format_ARGB32_Premultiplied);
            QPainter painter(&images[k]);
            canvases[k]->render(&painter);
        }
        paints.emplace_back(lastChange, clock.nsecsElapsed());
    }
    QImage images[3];
    QElapsedTimer clock;
    // The spin box always holds the latest change, so a paint shows every change up to it.
    int lastChange = -1;
    std::vector<std::pair<int, qint64>> paints;  // latest change shown, time the paint finished
};

std::shared_ptr<oculane::CurveRecord> smoothRecord(std::int64_t frames, std::int64_t rows, std::int64_t ascans) {
    auto record = quorix::DataProcessing::create_zero_curve(frames, rows, ascans);
    for (std::size_t k = 0; k < oculane::kBoundaryCount; ++k) {
        NdArray& curve = record->curves.at(oculane::boundaryCatalogue()[k].key);
        float* d = curve.data<float>();
        for (std::int64_t f = 0; f < frames; ++f)
            for (std::int64_t a = 0; a < ascans; ++a)
                d[f * ascans + a] = static_cast<float>(200 + 40 * k + 20 * std::sin(a * 0.01 + f * 0.05));
    }
    return record;
}

}  // namespace

// Control held on an arrow key: the key repeats at 60 Hz and each repeat steps the frame
// spin box of the window, with an OCT + OCTA pair of 128 frames x 1024 rows x 1024 A-scans
// loaded. p95_ms: from a spin-box change to the finished paint that first shows it or a later
// frame; repaints_per_s: light and regular repaints that reached the canvases.
static void BM_CtrlBrowse(benchmark::State& state) {
    application();
    const std::int64_t rows = state.range(0), frames = 128, ascans = 1024;
    quorix::AppContext context("/tmp/oculane-bench");
    BrowsingWindow window(nullptr, &context);
    QCoreApplication::processEvents();  // the view's tab
    if (!window.Stratelle) {
        state.SkipWithError("the layer view was not built");
        return;
    }
    for (QWidget* canvas : {static_cast<QWidget*>(window.Stratelle->imgView_bframe_a),
                            static_cast<QWidget*>(window.Stratelle->imgView_bframe_b),
                            static_cast<QWidget*>(window.Stratelle->imgView_enface)})
        canvas->resize(520, 420);  // not shown (no OpenGL offscreen): the size a 1600 x 1000 window gives
    const NdArray oct = scan(frames, rows, ascans, 1), octa = scan(frames, rows, ascans, 7);
    window.oct_data = window.oct_data_raw = oct;
    window.octa_data = window.octa_data_raw = octa;
    window.curve_data_dict.insert_or_assign("None_012", smoothRecord(frames, rows, ascans));
    window.onTransform_changed();

    constexpr int kRepeats = 240;         // four seconds of key repeat
    constexpr double kRepeatMs = 1000.0 / 60.0;
    std::vector<double> latencies;
    double repaintsPerSecond = 0;
    for (auto _ : state) {
        window.paints.clear();
        std::vector<qint64> changes;  // time of each change
        QEventLoop loop;
        QTimer keyRepeat;
        keyRepeat.setTimerType(Qt::PreciseTimer);
        keyRepeat.setSingleShot(true);
        QObject::connect(&keyRepeat, &QTimer::timeout, [&] {
            QSpinBox* frame = window.ui->spinBox_frameIdx;
            window.lastChange = static_cast<int>(changes.size());
            changes.push_back(window.clock.nsecsElapsed());
            frame->setValue(frame->value() % frame->maximum() + 1);
            if (static_cast<int>(changes.size()) == kRepeats) {
                QTimer::singleShot(100, &loop, &QEventLoop::quit);  // the last ticks
                return;
            }
            const qint64 due = static_cast<qint64>(changes.size() * kRepeatMs * 1e6);
            keyRepeat.start(static_cast<int>(std::max<qint64>(0, (due - window.clock.nsecsElapsed()) / 1000000)));
        });
        window.clock.start();
        keyRepeat.start(0);
        loop.exec();
        const double seconds = window.clock.nsecsElapsed() / 1e9;
        repaintsPerSecond = window.paints.size() / seconds;
        std::size_t p = 0;
        for (int i = 0; i < static_cast<int>(changes.size()); ++i) {
            while (p < window.paints.size() && window.paints[p].first < i) ++p;
            if (p < window.paints.size()) latencies.push_back((window.paints[p].second - changes[i]) / 1e6);
        }
        state.SetIterationTime(seconds);
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["p95_ms"] = latencies.empty() ? -1 : latencies[std::min(latencies.size() - 1, std::size_t(0.95 * latencies.size()))];
    state.counters["repaints_per_s"] = repaintsPerSecond;
}
BENCHMARK(BM_CtrlBrowse)->Arg(1024)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
