// The layer view's AI run ("Run AI Segmentation") on a 640 x 496 x 640 phantom with the sparse
// model, as on_AISeg runs it: session kept from an earlier run, automatic crop, write-back and
// the full repaint. "prep_share": everything but the model run, over the model run.

#include <benchmark/benchmark.h>

#include <QCheckBox>
#include <QSpinBox>

#include <chrono>

#include "BenchApplication.h"
#include "DataProcessing.h"
#include "FakeMainWindow.h"
#include "Panoquin.h"
#include "Phantom.h"
#include "QuorixSdk.h"
#include "Sidrevo.h"
#include "Stratelle.h"
#include "StratelleModelRoad.h"

using namespace oculane;

static void BM_ViewAISeg(benchmark::State& state) {
    bench::application();
    const phantom::Phantom p = phantom::makePhantom({.frames = 640, .rows = 496, .ascans = 640, .seed = 3});
    quorix::AppContext context("/tmp/oculane-bench");
    testing::FakeMainWindow window(&context);
    const auto road = std::make_shared<ModelRoad>(realModelRoad());
    Stratelle* view = window.addView(&context, "dark", {.modelRoad = road});
    window.oct_data = p.volume;
    window.curve_data_dict = quorix::DataProcessing::create_zero_curve_dict(640, 496, 640);
    window.form.spinBox_roi_top->setMaximum(495);
    window.form.spinBox_roi_bot->setMaximum(496);
    window.form.spinBox_frameIdx->setMaximum(640);
    view->controlPanel->checkBox_sparse->click();

    const auto realRun = road->runModel;
    double modelSeconds = 0;
    road->runModel = [&](Ort::Session& s, const NdArray& v, const modelutils::InputShape& shape) {
        const auto start = std::chrono::steady_clock::now();
        NdArray labels = realRun(s, v, shape);
        modelSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return labels;
    };
    // A fresh zero record each time, so no question is asked, and the automatic crop.
    const auto freshStart = [&] {
        window.gCurve_data = window.curve_data_dict.at("None_012") =
            quorix::DataProcessing::create_zero_curve(640, 496, 640);
        window.form.spinBox_roi_bot->setValue(0);
    };
    freshStart();
    view->on_AISeg();  // opens the session, kept from here on
    modelSeconds = 0;

    double totalSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        freshStart();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        view->on_AISeg();
        totalSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["model_s"] = modelSeconds / double(state.iterations());
    state.counters["prep_share"] = (totalSeconds - modelSeconds) / modelSeconds;
    window.dropView();
}
BENCHMARK(BM_ViewAISeg)->Iterations(2)->Unit(benchmark::kSecond);
