// The whole road of one AI run as a user takes it: data in the main window, the automatic ROI,
// "Run AI Segmentation" with the sparse or the full model, then an edit and an interpolation
// between edited frames, each stored in the record the main window holds, and the record saved
// through the window's "Save" to a ".qvz" file that the host's reader gives back equal.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include "BoundaryCatalogue.h"
#include "ChildProcess.h"
#include "CurveEditorPlot.h"
#include "FileIO.h"
#include "LogCapture.h"
#include "ModalSeam.h"
#include "ModelCipher.h"
#include "ModelRewrites.h"
#include "Phantom.h"
#include "Sidrevo.h"
#include "StratelleModelRoad.h"
#include "TinyOnnxModel.h"
#include "WindowFixture.h"

using namespace oculane;
using namespace oculane::testing;

namespace {

// Share of A-scans whose depth lies within `tolerance` rows of the truth, boundary `k`.
double shareWithin(const NdArray& found, const NdArray& truth, std::int64_t k, double tolerance) {
    std::int64_t good = 0;
    for (std::int64_t f = 0; f < truth.dim(1); ++f)
        for (std::int64_t a = 0; a < truth.dim(2); ++a)
            good += std::abs(found.value({f, a}) - truth.value({k, f, a})) <= tolerance;
    return static_cast<double>(good) / static_cast<double>(truth.dim(1) * truth.dim(2));
}

void expectSameArray(const NdArray& back, const NdArray& sent, const std::string& what) {
    ASSERT_EQ(back.dtype(), sent.dtype()) << what;
    ASSERT_EQ(back.shape(), sent.shape()) << what;
    const NdArray b = back.contiguous().reshape({back.size()}), s = sent.contiguous().reshape({sent.size()});
    std::int64_t differing = 0;
    for (std::int64_t i = 0; i < s.size(); ++i) {
        const double x = b.value({i}), y = s.value({i});
        differing += !(x == y || (std::isnan(x) && std::isnan(y)));
    }
    EXPECT_EQ(differing, 0) << what;
}

class AISegmentation : public ::testing::Test {
protected:
    void SetUp() override {
        w = std::make_unique<Oculane>(nullptr, &host.context, "dark", StratelleSeams{.modelRoad = road});
        turnEventLoop();
        ASSERT_NE(w->Stratelle, nullptr);
        view = w->Stratelle;
    }
    // What loading leaves, then the transform step with its automatic ROI.
    void load(const phantom::Phantom& p) {
        w->oct_data = w->oct_data_raw = p.volume;
        w->curve_data_dict = quorix::DataProcessing::create_zero_curve_dict(p.volume.dim(0), p.volume.dim(1), p.volume.dim(2));
        w->volume_size = p.volume.shape();
        w->onTransform_changed();
    }
    void segmentAndCheck(const phantom::Phantom& p, bool sparse, double tolerance) {
        load(p);
        const int top = w->ui->spinBox_roi_top->value(), bottom = w->ui->spinBox_roi_bot->value();
        ASSERT_GT(bottom, 0);  // the automatic ROI gives the crop
        if (view->controlPanel->checkBox_sparse->isChecked() != sparse) view->controlPanel->checkBox_sparse->click();
        view->on_AISeg();
        ASSERT_EQ(w->ui->statusbar->currentMessage(), QStringLiteral("Segmentation Done"));
        EXPECT_EQ(w->ui->spinBox_roi_top->value(), top);
        EXPECT_EQ(w->ui->spinBox_roi_bot->value(), bottom);
        const CurveRecord& record = *w->gCurve_data;
        EXPECT_EQ(w->curve_data_dict.at("None_012").get(), &record);
        ASSERT_EQ(record.curves.size(), kBoundaryCount);
        for (std::size_t k = 0; k < kBoundaryCount; ++k) {
            const char* key = boundaryCatalogue()[k].key;
            EXPECT_GE(shareWithin(record.curves.at(key), p.boundaries, static_cast<std::int64_t>(k), tolerance), 0.99)
                << key;
        }
        EXPECT_EQ(w->gRF_labelVolume.shape(), p.volume.shape());
        EXPECT_EQ(w->gRF_labelVolume.id(), view->all_fluid_data.id());
    }

    // The model cache, empty. The process keeps the cache folder it was given when it first
    // prepared the full model, so every test of this program is given the same one.
    static QString emptyModelCache() {
        static const QTemporaryDir cache;
        static const bool given = qputenv("QUORIX_EXT_MODEL_CACHE_DIR", cache.path().toUtf8());
        EXPECT_TRUE(given);
        for (const auto& entry : std::filesystem::directory_iterator(cache.path().toStdString())) std::filesystem::remove_all(entry);
        return cache.path();
    }

    HostContext host;
    std::shared_ptr<ModelRoad> road = std::make_shared<ModelRoad>(realModelRoad());
    std::unique_ptr<Oculane> w;
    Stratelle* view = nullptr;
};

}  // namespace

TEST_F(AISegmentation, SparseModelThenAnEditAndAnInterpolation) {
    const auto p = phantom::makePhantom({.frames = 8, .rows = 496, .ascans = 320, .seed = 4, .fluid = true});
    segmentAndCheck(p, true, 1.0);

    // Interpolation on, step 4; frame 2 and frame 6 of RPE-BM corrected by the user.
    view->controlPanel->spinBox_Interp_step->setValue(4);
    view->controlPanel->pushButton_Switch_Interp->click();
    const int rpebm = 11;
    const auto correct = [&](int frameIdx, double depth) {
        w->ui->spinBox_frameIdx->setValue(frameIdx + 1);
        emit view->bframe_plot_b->sigCurveChanged(rpebm, QList<double>(320, depth));
        emit view->bframe_plot_b->sigControlPointChanged(rpebm, QList<int>{0, 320});
    };
    correct(2, 400);
    correct(6, 420);
    const NdArray& stored = w->gCurve_data->curves.at("RPEBM");
    EXPECT_EQ(w->curve_data_dict.at("None_012")->curves.at("RPEBM").id(), stored.id());
    EXPECT_EQ(view->_get_slab_key(), "RPEBM");
    for (std::int64_t f = 2; f <= 6; ++f)
        for (std::int64_t a : {0, 160, 319}) EXPECT_FLOAT_EQ(static_cast<float>(stored.value({f, a})), 400.0f + 5.0f * (f - 2));
    // Frames outside the corrected span keep the model's boundary.
    EXPECT_GE(shareWithin(stored.slice(0, 7, 8), p.boundaries.slice(1, 7, 8), rpebm, 1.0), 0.99);

    // "Save", the picker answered with a name that gets ".qvz" appended.
    QTemporaryDir dir;
    std::vector<modal::Kind> asked;
    {
        modal::ScopedResponder answer([&](const modal::Request& r) -> std::optional<modal::Answer> {
            asked.push_back(r.kind);
            return modal::Answer::chosen(dir.filePath("edited"));
        });
        view->controlPanel->pushButton_save_to_file->click();
    }
    EXPECT_EQ(asked, std::vector<modal::Kind>{modal::Kind::SaveFile});
    const QString path = dir.filePath("edited.qvz");
    ASSERT_EQ(w->ui->statusbar->currentMessage(), "Data saved to " + path);

    const CurveRecord& sent = *w->gCurve_data;
    const CurveRecord back = quorix::FileIO::read_curve_qvz_file(path.toStdString());
    ASSERT_EQ(back.curves.keys(), sent.curves.keys());
    for (const auto& [key, curve] : sent.curves) expectSameArray(back.curves.at(key), curve, key);
    const NdArray& rpebmBack = back.curves.at("RPEBM");
    for (std::int64_t f = 2; f <= 6; ++f) EXPECT_EQ(rpebmBack.value({f, 160}), 400.0 + 5.0 * (f - 2)) << f;
    EXPECT_EQ(back.volume_size, sent.volume_size);
    EXPECT_EQ(back.volume_size, (std::vector<std::int64_t>{8, 496, 320}));
    EXPECT_EQ(back.permute, sent.permute);
    EXPECT_EQ(back.flip, sent.flip);
    ASSERT_TRUE(back.flatten_offset && sent.flatten_offset);
    EXPECT_EQ(std::get<double>(*back.flatten_offset), std::get<double>(*sent.flatten_offset));
    EXPECT_EQ(back.flatten_baseline, sent.flatten_baseline);
    EXPECT_EQ(back.flatten_permute, sent.flatten_permute);
    EXPECT_TRUE(back.extra.empty());
}

TEST_F(AISegmentation, FullModelThroughProvisioning) {
    emptyModelCache();
    const auto p = phantom::makePhantom({.frames = 8, .rows = 496, .ascans = 320, .seed = 9});
    segmentAndCheck(p, false, 1.0);
    EXPECT_TRUE(view->controlPanel->pushButton_ai_seg->isEnabled());
}

// "Run AI Segmentation" prepares the full model on the interface thread: behind another
// preparation, stopped while it holds the model cache, it gives up within seconds (well before
// the 60 s a command-line preparation waits), says why in the status bar and may be run again.
TEST_F(AISegmentation, FullModelBehindAStoppedPreparationGivesUpWithinSecondsAndSaysWhy) {
    const QDir cache(emptyModelCache());
    cache.mkpath("layersegmodel");
    StoppedLockHolder holder(cache.filePath("layersegmodel/layersegmodel.preparation.lock").toStdString());
    ASSERT_TRUE(holder.stopped());
    load(phantom::makePhantom({.frames = 8, .rows = 496, .ascans = 320, .seed = 9}));
    if (view->controlPanel->checkBox_sparse->isChecked()) view->controlPanel->checkBox_sparse->click();
    const auto started = std::chrono::steady_clock::now();
    view->on_AISeg();
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(w->ui->statusbar->currentMessage().startsWith(
        "Failed to load AI Model: Another preparation of the model is in progress: its cache " +
        cache.filePath("layersegmodel")))
        << w->ui->statusbar->currentMessage().toStdString();
    EXPECT_LT(waited, std::chrono::seconds(30));
    EXPECT_TRUE(view->controlPanel->pushButton_ai_seg->isEnabled()) << "it may be run again later";
}

// The model file rewritten in place once its digest has been checked, before the view makes its
// session (as another process could, between the path's hand-over and the load): no session is
// made from the new bytes, even a well-formed model enciphered with the package's key; the load
// fails and the log says why. Rewritten once the load has read it whole, the session is made
// from the bytes read and checked.
TEST_F(AISegmentation, AFullModelRewrittenAfterItsCheckNeverRuns) {
    emptyModelCache();
    int sessions = 0;
    const auto makeSession = road->create_onnx_session;
    road->create_onnx_session = [&](const quorix::onnx::InMemoryModel& model, int device, bool gpu,
                                    const std::string& level) {
        ++sessions;
        return makeSession(model, device, gpu, level);
    };
    const auto checked = road->get_model_file_path;
    const auto read = road->read_verified_model;
    load(phantom::makePhantom({.frames = 2, .rows = 496, .ascans = 64, .seed = 9}));
    if (view->controlPanel->checkBox_sparse->isChecked()) view->controlPanel->checkBox_sparse->click();
    for (const ModelRewrite& c : modelRewrites(road->modelKey)) {
        SCOPED_TRACE(c.name);
        road->get_model_file_path = rewrittenAfter(checked, c);
        road->read_verified_model = rewrittenOnceRead(read, c);
        LogCapture log;
        view->on_AISeg();
        if (c.mismatch.empty()) {
            EXPECT_EQ(sessions, 1) << "no session was made from the bytes read and checked";
            continue;
        }
        EXPECT_EQ(sessions, 0) << "a session was made from the rewritten file";
        EXPECT_EQ(w->ui->statusbar->currentMessage(), QStringLiteral("Failed to load AI Model"));
        const auto& lines = log.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const LogLine& line) {
            return line.type == QtWarningMsg && line.message.rfind("Failed to load AI model: ", 0) == 0 &&
                   line.message.find("does not match the package's model: " + c.mismatch) != std::string::npos;
        })) << "no warning names the mismatch";
    }
}

TEST_F(AISegmentation, LargeVolumesRunAtHalfSizeAndComeBackAtFullSize) {
    std::vector<Shape> modelInputs;
    const auto realRun = road->runModel;
    road->runModel = [&](Ort::Session& s, const NdArray& v, const modelutils::InputShape& shape) {
        modelInputs.push_back(v.shape());
        return realRun(s, v, shape);
    };
    const auto p = phantom::makePhantom({.frames = 640, .rows = 496, .ascans = 640, .seed = 6});
    segmentAndCheck(p, true, 2.0);
    ASSERT_EQ(modelInputs.size(), 1u);
    EXPECT_EQ(modelInputs[0][0], 320);
    EXPECT_EQ(modelInputs[0][2], 320);
    EXPECT_EQ(w->gCurve_data->curves.at("ILM").shape(), (Shape{640, 640}));
}
