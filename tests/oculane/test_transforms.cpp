// The transform step: flattening once per method, permute and flip as views, the curve
// record of the transform, frame and ROI limits, the automatic ROI and failed flattening.
#include <gtest/gtest.h>

#include <QStatusBar>

#include "CurveEditorPlot.h"
#include "LogCapture.h"
#include "WindowFixture.h"

using namespace oculane;
using namespace oculane::testing;

namespace dp = quorix::DataProcessing;

namespace {

class Transforms : public WindowWithView {
protected:
    void load(const Scan& scan, bool withOct = true, bool withOcta = true) {
        putScan(*w, scan, withOct, withOcta);
        w->onTransform_changed();
        w->calls.clear();
    }
};

}  // namespace

TEST_F(Transforms, UntransformedShowsTheLoadedObjectsAndSetsFramesAndRoi) {
    const Scan scan = makeScan(6, 480, 8, 200);
    load(scan);
    EXPECT_EQ(w->oct_data.id(), scan.oct.id());
    EXPECT_EQ(w->octa_data.id(), scan.octa.id());
    EXPECT_EQ(w->gCurve_data.get(), w->curve_data_dict.at("None_012").get());
    EXPECT_EQ(w->ui->lineEdit_totalFrame->text(), "6");
    EXPECT_EQ(w->ui->spinBox_frameIdx->maximum(), 6);
    EXPECT_EQ(w->ui->spinBox_roi_top->maximum(), 479);
    EXPECT_EQ(w->ui->spinBox_roi_bot->maximum(), 480);
    const auto [top, bottom] = dp::calculate_roi(scan.oct);
    EXPECT_EQ(w->ui->spinBox_roi_top->value(), top);
    EXPECT_EQ(w->ui->spinBox_roi_bot->value(), bottom);
    EXPECT_EQ(w->ui->statusbar->currentMessage(), "ROI updated");
}

TEST_F(Transforms, PermuteAndFlipAreViewsWithTheirOwnRecord) {
    const Scan scan = makeScan(6, 30, 8, 12);
    load(scan);
    w->ui->spinBox_roi_top->setMaximum(200);
    w->ui->spinBox_roi_bot->setMaximum(200);
    w->ui->spinBox_roi_top->setValue(120);
    w->ui->spinBox_roi_bot->setValue(130);
    w->ui->comboBox_permute->setCurrentText("1,0,2");  // frames become the 30 rows
    EXPECT_EQ(w->oct_data.shape(), (Shape{30, 6, 8}));
    EXPECT_TRUE(w->oct_data.sharesBufferWith(scan.oct));
    EXPECT_EQ(w->ui->lineEdit_totalFrame->text(), "30");
    EXPECT_EQ(w->ui->spinBox_roi_top->maximum(), 5);
    EXPECT_EQ(w->ui->spinBox_roi_bot->maximum(), 6);
    EXPECT_LE(w->ui->spinBox_roi_top->value(), 5);
    EXPECT_EQ(w->ui->spinBox_roi_bot->value(), 6);  // the automatic ROI over all of 6 rows
    EXPECT_EQ(w->gCurve_data.get(), w->curve_data_dict.at("None_102").get());

    w->ui->comboBox_flip->setCurrentText("Up-Down");  // rows reversed after the permutation
    EXPECT_EQ(w->oct_data.value({3, 0, 2}), scan.oct.value({5, 3, 2}));
    EXPECT_EQ(w->gCurve_data.get(), w->curve_data_dict.at("Up-Down_102").get());
    EXPECT_EQ(w->calls.back(), "onFlip_changed:Up-Down");

    w->ui->comboBox_permute->setCurrentText("0,1,2");
    w->ui->comboBox_flip->setCurrentText("None");
    EXPECT_EQ(w->oct_data.id(), scan.oct.id());  // the same objects again
}

TEST_F(Transforms, OnlyAnOctaVolumeLeavesFramesAndRoiAlone) {
    const Scan scan = makeScan(4, 40, 8, 20);
    w->ui->spinBox_roi_top->setValue(7);
    load(scan, false, true);
    EXPECT_TRUE(w->oct_data.isNull());
    EXPECT_EQ(w->octa_data.id(), scan.octa.id());
    EXPECT_EQ(w->ui->lineEdit_totalFrame->text(), "1");
    EXPECT_EQ(w->ui->spinBox_roi_top->value(), 7);
    w->ui->comboBox_permute->setCurrentText("2,0,1");
    EXPECT_EQ(w->octa_data.shape(), (Shape{8, 4, 40}));
    EXPECT_EQ(w->ui->spinBox_frameIdx->maximum(), 1);
}

TEST_F(Transforms, FlatteningRunsOncePerMethodAcrossPermuteAndFlip) {
    const Scan scan = makeScan(4, 60, 10, 30);
    load(scan);
    w->ui->comboBox_flatten->setCurrentText("Fitting");
    ASSERT_EQ(w->current_flatten_method, "Fitting");
    ASSERT_NE(w->flatten_baseline, -1);
    const auto firstId = w->oct_data_flatten_raw.id();
    EXPECT_EQ(w->oct_data_flatten.id(), firstId);
    EXPECT_TRUE(w->curve_data_dict.at("Up-Down_210")->flatten_offset.has_value());

    for (const char* permute : {"2,1,0", "1,0,2", "0,1,2"}) w->ui->comboBox_permute->setCurrentText(permute);
    for (const char* flip : {"Left-Right", "None"}) w->ui->comboBox_flip->setCurrentText(flip);
    w->ui->comboBox_flatten->setCurrentText("None");
    w->ui->comboBox_flatten->setCurrentText("Fitting");
    EXPECT_EQ(w->oct_data_flatten_raw.id(), firstId);  // never recomputed
    EXPECT_EQ(w->oct_data_flatten.id(), firstId);

    w->ui->comboBox_flatten->setCurrentText("RPE-BM");
    EXPECT_NE(w->oct_data_flatten_raw.id(), firstId);
    EXPECT_EQ(w->current_flatten_method, "RPE-BM");
    EXPECT_EQ(w->gCurve_data.get(), w->curve_data_dict.at("None_012").get());
    // The RPE-BM (the band's last row) lies on the baseline row of every A-scan.
    const std::int64_t base = static_cast<std::int64_t>(w->flatten_baseline);
    for (std::int64_t f = 0; f < 4; ++f)
        for (std::int64_t c = 0; c < 10; ++c) {
            EXPECT_EQ(w->oct_data_flatten.value({f, base, c}), 220) << f << "," << c;
            EXPECT_NE(w->oct_data_flatten.value({f, base + 1, c}), 220) << f << "," << c;
        }
    EXPECT_EQ(visibleProgressDialogs(w.get()), 0);
}

// While flattened, every permute and flip draws without a logged error. Permutes that move
// the depth axis off the middle have no per-A-scan row to shift: their curves are drawn as
// stored; the others take the record's offset.
TEST_F(Transforms, EveryPermuteAndFlipDrawsWhileFlattened) {
    const Scan scan = makeScan(4, 60, 10, 30);
    load(scan);
    w->ui->comboBox_flatten->setCurrentText("Fitting");
    ASSERT_NE(w->flatten_baseline, -1);
    for (auto& [key, record] : w->curve_data_dict)  // a segmented boundary everywhere, so a shift shows
        record->curves.at("ILM") = NdArray::full(DType::Float32, record->curves.at("ILM").shape(), 5);
    const std::size_t ilm = 1;  // catalogue order: PVD, ILM, ...
    for (const char* permute : {"0,1,2", "0,2,1", "1,0,2", "1,2,0", "2,0,1", "2,1,0"})
        for (const char* flip : {"None", "Left-Right", "Up-Down"}) {
            SCOPED_TRACE(std::string(permute) + " " + flip);
            LogCapture log;
            w->ui->comboBox_permute->setCurrentText(permute);
            w->ui->comboBox_flip->setCurrentText(flip);
            w->Stratelle->_refreshGUI(UpdateUIItems::everything());
            for (const LogLine& line : log.lines())
                EXPECT_TRUE(line.type == QtDebugMsg || line.type == QtInfoMsg) << line.category << ": " << line.message;
            const std::vector<double>& curve = w->Stratelle->bframe_plot_a->curves().at(ilm);
            const std::string p = permute;
            const bool depthStays = p == "0,1,2" || p == "2,1,0";
            const std::int64_t frame = w->ui->spinBox_frameIdx->value() - 1;
            for (std::size_t c = 0; c < curve.size(); ++c) {
                const double offset = depthStays
                    ? std::get<NdArray>(*w->gCurve_data->flatten_offset).value({frame, static_cast<std::int64_t>(c)})
                    : 0.0;
                EXPECT_EQ(curve[c], 5 + offset) << c;
            }
        }
}

TEST_F(Transforms, AFailedFlatteningGoesBackToNoneAndKeepsTheKeptOne) {
    Scan scan = makeScan(4, 60, 10, 30);
    load(scan);
    w->ui->comboBox_flatten->setCurrentText("Fitting");
    const double baseline = w->flatten_baseline;
    const auto keptId = w->oct_data_flatten_raw.id();
    // The reference is gone (as after an AI run that found nothing): RPE-BM cannot flatten.
    w->curve_data_dict.at("None_012")->curves.at("RPEBM") = NdArray::zeros(DType::Float32, {4, 10});
    w->calls.clear();
    w->ui->comboBox_flatten->setCurrentText("RPE-BM");
    EXPECT_EQ(w->ui->comboBox_flatten->currentText(), "None");
    EXPECT_EQ(w->calls, std::vector<std::string>{"onTransform_changed"});  // set back with signals blocked
    EXPECT_EQ(w->current_flatten_method, "Fitting");
    EXPECT_EQ(w->flatten_baseline, baseline);
    EXPECT_EQ(w->oct_data_flatten_raw.id(), keptId);
    EXPECT_TRUE(w->ui->statusbar->currentMessage().startsWith("Flattening failed: ")) << w->ui->statusbar->currentMessage().toStdString();
    EXPECT_EQ(visibleProgressDialogs(w.get()), 0);
    EXPECT_EQ(w->oct_data.id(), scan.oct.id());  // the rest of the step ran

    // Volumes and curves of different sizes, and no untransformed record at all.
    w->curve_data_dict.at("None_012")->curves.at("RPEBM") = NdArray::full(DType::Float32, {4, 11}, 20);
    w->ui->comboBox_flatten->setCurrentText("RPE-BM");
    EXPECT_EQ(w->ui->comboBox_flatten->currentText(), "None");
    w->curve_data_dict.erase("None_012");
    w->ui->comboBox_flatten->setCurrentText("RPE-BM");
    EXPECT_EQ(w->ui->comboBox_flatten->currentText(), "None");
    EXPECT_EQ(w->current_flatten_method, "Fitting");
}

TEST_F(Transforms, AMissingTransformKeyChangesNothing) {
    const Scan scan = makeScan(4, 40, 8, 20);
    load(scan);
    w->curve_data_dict.erase("None_021");
    const auto record = w->gCurve_data;
    LogCapture log;
    w->ui->comboBox_permute->setCurrentText("0,2,1");
    EXPECT_EQ(w->oct_data.id(), scan.oct.id());
    EXPECT_EQ(w->gCurve_data, record);
    EXPECT_EQ(w->ui->lineEdit_totalFrame->text(), "4");
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Unhandled error in onTransform_changed: no such key"));
    EXPECT_TRUE(w->ui->statusbar->currentMessage().startsWith("Permute failed: no such key"))
        << w->ui->statusbar->currentMessage().toStdString();
}

// The step's own words for the event stay: a later failure of the same step does not cover them.
TEST_F(Transforms, AFailureDoesNotCoverTheStepsOwnMessage) {
    const Scan scan = makeScan(4, 40, 8, 20);
    load(scan);
    w->curve_data_dict.at("None_012")->curves.at("RPEBM") = NdArray::zeros(DType::Float32, {4, 8});
    w->curve_data_dict.erase("None_012");  // flattening cannot run, and the transform key is gone
    w->ui->comboBox_flatten->setCurrentText("RPE-BM");
    EXPECT_TRUE(w->ui->statusbar->currentMessage().startsWith("Flattening failed: "))
        << w->ui->statusbar->currentMessage().toStdString();
}

// "Computing ROI..." is progress, not an outcome: a failure after it replaces it, in the
// words of the button, and the log keeps the line the host's unattended run watches.
TEST_F(Transforms, AFailingAutoRoiSaysSoOverItsProgressText) {
    load(makeScan(4, 40, 8, 20));
    viewHook = [](Stratelle*, std::string_view point) {
        if (point == "_refreshGUI") throw std::runtime_error("boom");
    };
    std::vector<QString> shown;
    QObject::connect(w->ui->statusbar, &QStatusBar::messageChanged, [&](const QString& m) { shown.push_back(m); });
    LogCapture log;
    w->ui->pushButton_auto_roi->click();
    EXPECT_EQ(shown.front(), "Computing ROI...");
    EXPECT_EQ(w->ui->statusbar->currentMessage(), "Auto ROI failed: boom");
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Unhandled error in onAutoROI: boom"));
}

TEST_F(Transforms, AutoRoiWithoutDataOnlySaysSo) {
    w->ui->spinBox_roi_top->setValue(3);
    w->ui->pushButton_auto_roi->click();
    EXPECT_EQ(w->ui->statusbar->currentMessage(), "No data is loaded");
    EXPECT_EQ(w->ui->spinBox_roi_top->value(), 3);
    w->onTransform_changed();  // nothing loaded: nothing happens
    EXPECT_EQ(w->gCurve_data, nullptr);
}
