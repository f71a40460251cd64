// The view's AI run on the stand-in main window with a counted road: the session cache, the
// device choice, the overwrite question, crops, failures and the write-back.
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include "CurveEditorPlot.h"
#include "LogCapture.h"
#include "SegmentationFixture.h"

using namespace oculane;
using namespace oculane::testing;

namespace {

// Runs Stratelle::on_AISeg against FakeMainWindow and the FakeRoad table prepared by
// SegmentationFixture, and checks what each run shows and writes back. ProgressAndStatus records
// the progress values and status messages a run shows. QuestionAnswerer answers the overwrite
// question and records how it was asked. road counts model-file requests, loads, decipherings,
// sessions and generate calls. The tests cover when the Ort session is reused or dropped, how the
// device combo maps to session settings, when the question appears, what failures leave behind,
// how crop rows are chosen and how the result is stored.
class AISeg : public SegmentationFixture {};

using Progress = std::vector<int>;
using Messages = std::vector<std::string>;

}  // namespace

TEST_F(AISeg, TheSessionIsKeptUntilTheDeviceOrTheSparseChoiceChanges) {
    QuestionAnswerer coverIt(QMessageBox::Yes);  // runs after the first find its boundaries
    ProgressAndStatus seen(form().statusbar);
    view->on_AISeg();
    // The 10 and the first two messages belong to the model load, which the second run skips.
    EXPECT_EQ(seen.values, (Progress{0, 10, 30, 40, 90, 100}));
    EXPECT_EQ(seen.messages, (Messages{"Loading AI model...", "AI model Loaded", "Runing...", "Segmentation Done"}));
    EXPECT_EQ(road.modelFileCalls, 1);
    // One request for the model file, one load and one deciphering, all of the full model, produce
    // the session kept in ort_session.
    EXPECT_EQ(road.loaded, (std::vector<std::string>{"/full/layersegmodel.enc|1234"}));
    EXPECT_EQ(road.deciphered, (std::vector<std::string>{"verified /full/layersegmodel.enc"}));
    ASSERT_TRUE(view->ort_session);
    // Kept to show that the second run uses the very same session object.
    const auto session = view->ort_session;

    // Second run: no model file, no loader, no session; the dialog goes from 0 straight to 30.
    seen.values.clear();
    seen.messages.clear();
    view->on_AISeg();
    EXPECT_EQ(seen.values, (Progress{0, 30, 40, 90, 100}));
    EXPECT_EQ(seen.messages, (Messages{"Runing...", "Segmentation Done"}));
    EXPECT_EQ(road.modelFileCalls, 1);
    EXPECT_EQ(road.loaded.size(), 1u);
    EXPECT_EQ(road.sessions.size(), 1u);
    EXPECT_EQ(view->ort_session, session);
    // Both full-model runs were given 3 channels.
    EXPECT_EQ(road.channels, (std::vector<std::optional<std::int64_t>>{3, 3}));

    // The sparse choice drops it; the next run loads the package's sparse model, one channel.
    view->controlPanel->checkBox_sparse->click();
    EXPECT_FALSE(view->ort_session);
    view->on_AISeg();
    EXPECT_EQ(road.modelFileCalls, 1);
    EXPECT_EQ(road.loaded.back(), "/package/model/layersegmodel_sparse.enc|1234");
    EXPECT_EQ(road.deciphered.size(), 1u) << "the sparse model is a package file, read as it is";
    // The sparse model gets 1 channel where the full model got 3, and modelFile is not asked for
    // again.
    EXPECT_EQ(road.channels.back(), 1);

    // A device change drops it too, and says so.
    LogCapture log;
    // Adding an item and selecting it changes the device choice, which drops the session and logs
    // the new name at info level.
    view->controlPanel->comboBox_gpu->addItem(QStringLiteral("Spare"));
    view->controlPanel->comboBox_gpu->setCurrentIndex(view->controlPanel->comboBox_gpu->count() - 1);
    EXPECT_FALSE(view->ort_session);
    EXPECT_TRUE(log.contains(QtInfoMsg, "Device selection changed to: Spare"));
    // No dialog is left behind by finished runs.
    EXPECT_EQ(visibleDialog(), nullptr);
}

// Index 0 of the device combo is AUTO, which gives device_id 0 and prefer_gpu true. Any index i
// above 0 takes devices[i - 1] with its own device_id, and prefer_gpu is true here only for the
// CUDA provider. For example, index 3 is devices[2], so device_id is 4 and prefer_gpu is false.
TEST(AISegDevices, TheSelectorPicksDeviceIdAndPreferGpu) {
    const std::vector<DeviceRecord> devices{{-1, "CPU", "CPUExecutionProvider"}, {1, "GPU 1", "CUDAExecutionProvider"},
                                            {4, "Second CPU", "CPUExecutionProvider"}};
    struct Case {
        int index;
        int device_id;
        bool prefer_gpu;
        std::string line;
    };
    const Case cases[] = {
        {0, 0, true, "Using AUTO device selection - best available device will be chosen"},
        {1, -1, false, "Using device: CPU (provider: CPUExecutionProvider, device_id: -1)"},
        {2, 1, true, "Using device: GPU 1 (provider: CUDAExecutionProvider, device_id: 1)"},
        {3, 4, false, "Using device: Second CPU (provider: CPUExecutionProvider, device_id: 4)"},
    };
    // This test builds its own window without the fixture so get_available_devices can return the
    // three records above.
    quorix::AppContext context("/tmp/quorix-root");
    FakeMainWindow window(&context);
    FakeRoad road;
    Stratelle* view =
        window.addView(&context, "dark", {.modelRoad = road.table, .get_available_devices = [&] { return devices; }});
    // A 1 by 4 by 2 volume with zero curves. The bottom ROI of 4 is non-zero, and the crop test
    // below shows that only a bottom of 0 makes the run choose its own crop.
    window.oct_data = NdArray::zeros(DType::UInt8, {1, 4, 2});
    window.curve_data_dict = quorix::DataProcessing::create_zero_curve_dict(1, 4, 2);
    window.form.spinBox_roi_bot->setValue(4);
    QuestionAnswerer coverIt(QMessageBox::Yes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        view->controlPanel->comboBox_gpu->setCurrentIndex(c.index);
        // Dropping the session each time makes every run create a session with the selected
        // device.
        view->ort_session.reset();
        LogCapture log;
        view->on_AISeg();
        ASSERT_FALSE(road.sessions.empty());
        EXPECT_EQ(road.sessions.back().device_id, c.device_id);
        EXPECT_EQ(road.sessions.back().prefer_gpu, c.prefer_gpu);
        // The optimization level is "basic" whichever device is chosen.
        EXPECT_EQ(road.sessions.back().optimization_level, "basic");
        EXPECT_TRUE(log.contains(QtInfoMsg, c.line));
    }
}

// The question is asked only when the current record has a non-zero value in some boundary. With
// all zeros, or with no current record, the run goes ahead unasked. Yes lets it run, while No or
// Escape ends on_AISeg before any dialog.
TEST_F(AISeg, TheQuestionComesWhenAnyBoundaryHoldsData) {
    struct Case {
        const char* boundary;  // nullptr: every boundary all zero
        bool recordPresent;
        QMessageBox::StandardButton answer;
        int asked;
        bool runs;
    };
    const Case cases[] = {
        {nullptr, true, QMessageBox::Yes, 0, true},     {nullptr, false, QMessageBox::Yes, 0, true},
        {"ILM", true, QMessageBox::Yes, 1, true},       {"RPEBM", true, QMessageBox::No, 1, false},
        {"OPLONL", true, QMessageBox::No, 1, false},    {"CHOROID", true, QMessageBox::Yes, 1, true},
        {"OPLONL", true, QMessageBox::Escape, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.boundary ? c.boundary : "none") + (c.recordPresent ? "" : " (no record)"));
        // A fresh all-zero cache for each case, so a value set in an earlier case does not carry
        // over.
        window.curve_data_dict = quorix::DataProcessing::create_zero_curve_dict(kFrames, kRows, kAscans);
        window.gCurve_data = c.recordPresent ? window.curve_data_dict.at("None_012") : nullptr;
        // One value at index {2, 7} of the chosen boundary is enough for the record to count as
        // holding data.
        if (c.boundary) window.gCurve_data->curves.at(c.boundary).at<float>({2, 7}) = 3.0f;
        const auto before = window.gCurve_data;
        const int runsBefore = road.generateCalls;
        ProgressAndStatus seen(form().statusbar);
        QuestionAnswerer answer(c.answer);
        view->on_AISeg();
        EXPECT_EQ(answer.asked, c.asked);
        if (c.asked) {
            EXPECT_EQ(answer.title, "AI Segmentation");
            EXPECT_EQ(answer.text, "Do you want to cover the current curve data?");
            // No is the default button, so accepting the default keeps the current curves.
            EXPECT_TRUE(answer.defaultIsNo);
        }
        EXPECT_EQ(road.generateCalls - runsBefore, c.runs ? 1 : 0);
        if (!c.runs) {
            EXPECT_EQ(window.gCurve_data, before);
            // The question comes before the progress dialog, so a declined run shows none.
            EXPECT_TRUE(seen.values.empty());  // no dialog at all
        }
    }
}

// The volume check comes first. With no OCT data the run only says so in the status bar; it asks
// nothing, even though ILM holds data, and never requests the model file.
TEST_F(AISeg, WithoutAVolumeOnlyTheStatusSpeaks) {
    window.oct_data = NdArray();
    window.gCurve_data->curves.at("ILM").at<float>({0, 0}) = 5.0f;
    ProgressAndStatus seen(form().statusbar);
    QuestionAnswerer answer(QMessageBox::Yes);
    view->on_AISeg();
    EXPECT_EQ(seen.messages, (Messages{"No OCT data to segment"}));
    EXPECT_TRUE(seen.values.empty());
    EXPECT_EQ(answer.asked, 0);
    EXPECT_EQ(road.modelFileCalls, 0);
}

// When the model file cannot be prepared, the run stops at 99 and leaves the dialog open with a
// changed label. It also disables the AI button and changes no data: the record, the cache entry,
// the labels and the ROI spin boxes stay as the fixture set them.
TEST_F(AISeg, AFailedModelLoadLeavesTheDialogAt99AndTheButtonDisabledForGood) {
    road.noModelFile = true;
    const auto record = window.gCurve_data;
    const NdArray labels = window.gRF_labelVolume;
    ProgressAndStatus seen(form().statusbar);
    LogCapture log;
    view->on_AISeg();
    EXPECT_EQ(seen.values, (Progress{0, 10, 99}));
    EXPECT_EQ(seen.messages, (Messages{"Loading AI model...", "Failed to load AI Model"}));
    QProgressDialog* dialog = visibleDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->value(), 99);
    EXPECT_EQ(dialog->labelText(), QStringLiteral("Load AI model failed!"));
    EXPECT_FALSE(view->ort_session);
    EXPECT_FALSE(view->controlPanel->pushButton_ai_seg->isEnabled());
    EXPECT_TRUE(road.loaded.empty());
    // Logged with its cause.
    EXPECT_TRUE(log.contains(QtWarningMsg, "Failed to load AI model: the full model file could not be prepared"));
    EXPECT_EQ(window.gCurve_data, record);
    EXPECT_EQ(window.curve_data_dict.at("None_012"), record);
    EXPECT_TRUE(window.gRF_labelVolume.isNull());
    EXPECT_EQ(form().spinBox_roi_top->value(), 4);
    EXPECT_EQ(form().spinBox_roi_bot->value(), 16);

    // Closing the dialog disposes of it; a device change does not enable the button again.
    dialog->close();
    // Closing only schedules the deletion; running the posted DeferredDelete events makes it
    // happen before the count.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view->findChildren<QProgressDialog*>().size(), 0);
    view->controlPanel->comboBox_gpu->addItem(QStringLiteral("Other"));
    // A device change after a failed load does not enable the button again.
    view->controlPanel->comboBox_gpu->setCurrentIndex(1);
    EXPECT_FALSE(view->controlPanel->pushButton_ai_seg->isEnabled());
}

// After the model has loaded, each failure closes the dialog, reports "AI Segmentation failed: "
// and its reason in the status bar, and logs under the view's category. The cache, the record and
// the fluid labels stay as staged, and the AI button stays enabled. Only a ROI written by the
// automatic crop, which runs when the bottom spin box is 0, remains written.
TEST_F(AISeg, FailuresAfterTheLoadCloseTheDialogAndChangeNothingButTheAutomaticRoi) {
    struct Case {
        const char* name;
        std::function<void()> stage;
        bool roiWritten;
    };
    const Case cases[] = {
        {"model run", [this] { road.failModelRun = true; }, false},
        {"model run after the automatic crop",
         [this] {
             road.failModelRun = true;
             form().spinBox_roi_bot->setValue(0);
         },
         true},
        {"crop outside the rows", [this] { form().spinBox_roi_top->setValue(17); }, false},
        {"no record for the transform", [this] { window.curve_data_dict = CurveCache(); }, false},
        {"flatten offset of another shape",
         [this] {
             setFlatten(QStringLiteral("RPE-BM"));
             window.oct_data_flatten = window.oct_data;
             window.flatten_offset = NdArray::zeros(DType::Int32, {2, 2});
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // load() and the lines after it reset each case to the fixture's data, no flattening and a
        // working model run before the case's own change is staged.
        load();
        setFlatten(QStringLiteral("None"));
        window.flatten_offset = 0.0;
        road.failModelRun = false;
        c.stage();
        // Copies are taken after staging, so each comparison below is against what the case set
        // up.
        const CurveCache staged = window.curve_data_dict;
        const auto record = window.gCurve_data;
        std::vector<int> roiChanges;
        // Records any change to either ROI spin box during the run.
        QObject::connect(form().spinBox_roi_top, &QSpinBox::valueChanged, view, [&](int v) { roiChanges.push_back(v); });
        QObject::connect(form().spinBox_roi_bot, &QSpinBox::valueChanged, view, [&](int v) { roiChanges.push_back(v); });
        ProgressAndStatus seen(form().statusbar);
        LogCapture log;
        view->on_AISeg();
        EXPECT_EQ(visibleDialog(), nullptr);
        ASSERT_FALSE(seen.messages.empty());
        // rfind from position 0 returns 0 only when the message starts with the prefix.
        EXPECT_EQ(seen.messages.back().rfind("AI Segmentation failed: ", 0), 0u) << seen.messages.back();
        EXPECT_EQ(window.gCurve_data, record);
        EXPECT_EQ(window.curve_data_dict.keys(), staged.keys());
        for (const auto& [key, entry] : staged) EXPECT_EQ(window.curve_data_dict.at(key), entry);
        EXPECT_TRUE(window.gRF_labelVolume.isNull());
        EXPECT_TRUE(view->all_fluid_data.isNull());
        EXPECT_EQ(roiChanges.empty(), !c.roiWritten);
        EXPECT_TRUE(view->controlPanel->pushButton_ai_seg->isEnabled());
        EXPECT_FALSE(log.messages("quorix_ext_oculane.Stratelle.Stratelle").empty());
        // Disconnected before the next case, since the lambdas refer to this iteration's
        // roiChanges.
        QObject::disconnect(form().spinBox_roi_top, nullptr, view, nullptr);
        QObject::disconnect(form().spinBox_roi_bot, nullptr, view, nullptr);
    }
}

// With a bottom ROI above 0, the run crops to the spin boxes without writing them: top 4 and
// bottom 16 give 12 model rows starting at row 4. With the bottom at 0, the run picks the crop
// itself and writes the top before the bottom.
TEST_F(AISeg, TheManualCropKeepsTheSpinBoxesAndTheAutomaticCropWritesTopThenBottom) {
    QuestionAnswerer coverIt(QMessageBox::Yes);
    std::vector<std::string> changes;
    QObject::connect(form().spinBox_roi_top, &QSpinBox::valueChanged, view,
                     [&](int v) { changes.push_back("top " + std::to_string(v)); });
    QObject::connect(form().spinBox_roi_bot, &QSpinBox::valueChanged, view,
                     [&](int v) { changes.push_back("bottom " + std::to_string(v)); });
    view->on_AISeg();
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(road.modelInputs.back(), (Shape{kFrames, 12, kAscans}));  // rows 4 .. 15
    EXPECT_EQ(road.generateTops.back(), 4);

    // A deep volume for the automatic crop, with the bottom spin box at 0.
    window.oct_data = NdArray::full(DType::UInt8, {2, 496, 8}, 30);
    for (std::int64_t f = 0; f < 2; ++f)
        for (std::int64_t r = 200; r < 260; ++r)
            for (std::int64_t c = 0; c < 8; ++c) window.oct_data.at<std::uint8_t>({f, r, c}) = 220;
    window.curve_data_dict = quorix::DataProcessing::create_zero_curve_dict(2, 496, 8);
    window.gCurve_data = window.curve_data_dict.at("None_012");
    // The maxima are raised so the spin boxes hold rows of the deeper volume instead of clamping
    // them.
    form().spinBox_roi_top->setMaximum(495);
    form().spinBox_roi_bot->setMaximum(496);
    form().spinBox_roi_bot->setValue(0);
    changes.clear();
    view->on_AISeg();
    ASSERT_EQ(changes.size(), 2u);
    const int top = form().spinBox_roi_top->value(), bottom = form().spinBox_roi_bot->value();
    EXPECT_EQ(changes[0], "top " + std::to_string(top));
    EXPECT_EQ(changes[1], "bottom " + std::to_string(bottom));
    EXPECT_GE(bottom - top, 416);
    // The model input is exactly the written crop, and generate receives its top.
    EXPECT_EQ(road.modelInputs.back(), (Shape{2, bottom - top, 8}));
    EXPECT_EQ(road.generateTops.back(), top);

    // The next run finds a non-zero bottom and crops to what the first one wrote.
    changes.clear();
    view->on_AISeg();
    // This run's spin box values are the ones the previous run wrote, so nothing changes.
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(road.modelInputs.back(), (Shape{2, bottom - top, 8}));
}

// The new record is one object shared by gCurve_data and the cache entry. It holds every boundary
// at the model's depth and keeps volume_size. The fluid labels are one array shared by the window
// and the view, set to 1 on the cropped rows only.
TEST_F(AISeg, TheNewRecordIsTheCacheEntryAndTheFluidLabelsAreShared) {
    window.curve_data_dict.at("None_012")->volume_size = std::vector<std::int64_t>{kFrames, kRows, kAscans};
    window.curve_data_dict.at("None_012")->flatten_baseline.reset();  // optional in stored records
    view->on_AISeg();
    const auto& record = window.gCurve_data;
    ASSERT_TRUE(record);
    EXPECT_EQ(window.curve_data_dict.at("None_012"), record);
    EXPECT_EQ(record->curves.size(), kBoundaryCount);
    EXPECT_EQ(record->curves.at("ILM").value({2, 7}), road.depth);
    EXPECT_EQ(record->volume_size, (std::vector<std::int64_t>{kFrames, kRows, kAscans}));
    EXPECT_DOUBLE_EQ(std::get<double>(*record->flatten_offset), 0.0);
    EXPECT_DOUBLE_EQ(*record->flatten_baseline, -1.0);  // a missing baseline counts as -1
    // Equal ids show that gRF_labelVolume and all_fluid_data are the same array rather than two
    // copies.
    EXPECT_EQ(window.gRF_labelVolume.id(), view->all_fluid_data.id());
    ASSERT_EQ(view->all_fluid_data.shape(), (Shape{kFrames, kRows, kAscans}));
    // With the fixture's crop of top 4 and bottom 16, rows 4 to 15 hold 1 and every other row
    // holds 0, counted in full-volume rows.
    for (std::int64_t r = 0; r < kRows; ++r)
        EXPECT_EQ(view->all_fluid_data.value({1, r, 3}), r >= 4 && r < 16 ? 1.0 : 0.0) << r;

    // An edit through the current record reaches the cache entry: they are one object.
    form().spinBox_frameIdx->setValue(2);
    QList<double> curve(kAscans, 11.0);
    // A change made through bframe_plot_b shows up in the cache entry only because the record
    // behind the plot is that entry.
    emit view->bframe_plot_b->sigCurveChanged(1, curve);
    EXPECT_EQ(window.curve_data_dict.at("None_012")->curves.at("ILM").value({1, 0}), 11.0);
}

// With RPE-BM flattening, the model gets oct_data_flatten, the record stores the window's whole
// offset array, and the fluid labels are moved back by the offset.
TEST_F(AISeg, FlattenedRunsTakeTheFlattenedVolumeAndStoreTheFullOffset) {
    setFlatten(QStringLiteral("RPE-BM"));
    window.oct_data_flatten = NdArray::full(DType::UInt8, {kFrames, kRows, kAscans}, 50);
    window.oct_data_flatten.at<std::uint8_t>({0, 0, 0}) = 0;
    // A constant offset of 2 makes the shift the same in every column.
    const NdArray offset = NdArray::full(DType::Int32, {kFrames, kAscans}, 2);
    window.flatten_offset = offset;
    window.curve_data_dict.at("None_012")->flatten_baseline = 9;
    view->on_AISeg();
    ASSERT_TRUE(window.gCurve_data);
    // The same id shows that the stored offset is the array set on the window, not a copy.
    EXPECT_EQ(std::get<NdArray>(*window.gCurve_data->flatten_offset).id(), offset.id());
    // The fluid labels, found on flattened rows 4 .. 15, are back on rows 2 .. 13.
    for (std::int64_t r = 0; r < kRows; ++r)
        EXPECT_EQ(view->all_fluid_data.value({0, r, 0}), r >= 2 && r < 14 ? 1.0 : 0.0) << r;
}
