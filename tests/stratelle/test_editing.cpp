// Edits from the curve editor and the interpolation between edited frames, through the
// view's signals on the stand-in main window.
#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>

#include "BoundaryCatalogue.h"
#include "CurveEditorPlot.h"
#include "DataProcessing.h"
#include "Panoquin.h"
#include "Sidrevo.h"
#include "Viewkin.h"
#include "ViewFixture.h"

using namespace oculane;
using namespace oculane::testing;

namespace {

class Editing : public ViewFixture {
protected:
    static constexpr std::int64_t kFrames = 40, kAscans = 320;

    void SetUp() override {
        build();
        window.oct_data = NdArray::zeros(DType::UInt8, {kFrames, 60, kAscans});
        window.curve_data_dict = quorix::DataProcessing::create_zero_curve_dict(kFrames, 60, kAscans);
        window.gCurve_data = window.curve_data_dict.at("None_012");
        window.form.spinBox_frameIdx->setMaximum(static_cast<int>(kFrames));
        window.form.spinBox_frameIdx->setValue(1);
    }
    Ui_Oculane& form() { return window.form; }
    NdArray& boundary(const char* key) { return window.gCurve_data->curves.at(key); }
    void setFlatten(const QString& method) {
        if (form().comboBox_flatten->findText(method) < 0) form().comboBox_flatten->addItem(method);
        form().comboBox_flatten->setCurrentText(method);
    }
    void edit(int idx, const QList<double>& curve) { emit view->bframe_plot_b->sigCurveChanged(idx, curve); }
    void editRange(int low, int high) { emit view->bframe_plot_b->sigControlPointChanged(0, QList<int>{low, high}); }
    static QList<double> ramp(double start) {
        QList<double> c;
        for (std::int64_t a = 0; a < kAscans; ++a) c.push_back(start + static_cast<double>(a) / 4.0);
        return c;
    }
};

}  // namespace

TEST_F(Editing, TheStoredRowIsTheShownCurveLessTheOffset) {
    const QList<double> curve = ramp(30.5);
    struct Case {
        const char* name;
        QString flatten;
        std::optional<FlattenOffset> offset;
    };
    NdArray map = NdArray::empty(DType::Int32, {kFrames, kAscans});
    for (std::int64_t f = 0; f < kFrames; ++f)
        for (std::int64_t a = 0; a < kAscans; ++a) map.at<std::int32_t>({f, a}) = static_cast<std::int32_t>(f + a % 7);
    const Case cases[] = {
        {"not flattened", "None", FlattenOffset(5.0)},
        {"scalar offset", "RPE-BM", FlattenOffset(5.0)},
        {"offset per frame and A-scan", "RPE-BM", FlattenOffset(map)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.dropView();
        SetUp();
        setFlatten(c.flatten);
        window.gCurve_data->flatten_offset = c.offset;
        form().spinBox_frameIdx->setValue(4);
        const NdArray before = boundary("GCLIPL").copy();
        edit(3, curve);  // position 3 of the record's keys: GCLIPL
        for (std::int64_t a = 0; a < kAscans; a += 37) {
            double offset = 0;
            if (c.flatten != "None")
                offset = std::holds_alternative<double>(*c.offset) ? 5.0 : map.value({3, a});
            EXPECT_FLOAT_EQ(static_cast<float>(boundary("GCLIPL").value({3, a})), static_cast<float>(curve[a] - offset)) << a;
        }
        EXPECT_EQ(boundary("GCLIPL").value({2, 5}), before.value({2, 5}));  // other frames untouched
        EXPECT_EQ(boundary("GCLIPL").value({4, 5}), before.value({4, 5}));
        EXPECT_EQ(view->_get_slab_key(), "GCLIPL");
    }
}

TEST_F(Editing, TheSlabSwitchesBeforeTheWriteAndRefusedEditsChangeNothing) {
    form().spinBox_frameIdx->setValue(1);
    // The slab's repaint sees the row as it was: the write comes after the switch.
    std::vector<double> seenAtSwitch;
    hooks.onPoint = [&](Stratelle*, std::string_view point) {
        if (point == "onEnfaceA_Slab_changed") seenAtSwitch.push_back(boundary("ELM").value({0, 0}));
    };
    edit(7, ramp(12));
    EXPECT_EQ(seenAtSwitch, (std::vector<double>{0.0}));
    EXPECT_EQ(boundary("ELM").value({0, 0}), 12.0);
    edit(7, ramp(13));  // the boundary already shown: no slab repaint
    EXPECT_EQ(seenAtSwitch.size(), 1u);

    // Refused: an index past the keys, a negative one, a short curve, no offset when flattened.
    // Each says why on the status bar.
    const std::string slab = view->_get_slab_key();
    const NdArray before = boundary("PVD").copy();
    QStringList said;
    const auto editSaying = [&](int idx, const QList<double>& curve) {
        form().statusbar->clearMessage();
        edit(idx, curve);
        said << form().statusbar->currentMessage();
    };
    editSaying(static_cast<int>(kBoundaryCount), ramp(1));
    editSaying(-1, ramp(1));
    editSaying(0, QList<double>(kAscans - 1, 1.0));
    setFlatten(QStringLiteral("RPE-BM"));
    window.gCurve_data->flatten_offset.reset();
    editSaying(0, ramp(1));
    EXPECT_EQ(view->_get_slab_key(), slab);
    EXPECT_EQ(boundary("PVD").value({0, 0}), before.value({0, 0}));
    window.gCurve_data = nullptr;
    editSaying(0, ramp(1));  // no record: nothing at all
    const QStringList expected{"Edit not stored: the edited curve is no boundary of the segmentation",
                               "Edit not stored: the edited curve is no boundary of the segmentation",
                               "Edit not stored: the curve has not one depth per A-scan",
                               "Edit not stored: the segmentation has no flatten offset for the flattened view",
                               "Edit not stored: no segmentation is loaded"};
    EXPECT_EQ(said.join(" | ").toStdString(), expected.join(" | ").toStdString());
}

TEST_F(Editing, TheEditorTypeFollowsInBothDirections) {
    QComboBox* selector = view->controlPanel->comboBox_corrector;
    selector->setCurrentText(QStringLiteral("Liner"));
    EXPECT_EQ(view->bframe_plot_b->editorType(), QStringLiteral("Liner"));

    // From the plot, in any letter case: the selector follows and sends nothing back.
    QSignalSpy changes(selector, &QComboBox::currentTextChanged);
    emit view->bframe_plot_b->sigCurveEditorTypeChanged(QStringLiteral("anchors"));
    EXPECT_EQ(selector->currentText(), QStringLiteral("Anchors"));
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(view->bframe_plot_b->editorType(), QStringLiteral("Liner"));
    emit view->bframe_plot_b->sigCurveEditorTypeChanged(QStringLiteral("LIVEWIRE"));
    EXPECT_EQ(selector->currentText(), QStringLiteral("Livewire"));
    emit view->bframe_plot_b->sigCurveEditorTypeChanged(QStringLiteral("Spline"));  // no such item
    EXPECT_EQ(selector->currentText(), QStringLiteral("Livewire"));
}

TEST_F(Editing, SwitchAndRestartFollowTheStateTable) {
    auto* sw = view->controlPanel->pushButton_Switch_Interp;
    auto* restart = view->controlPanel->pushButton_Restart_Interp;
    auto* step = view->controlPanel->spinBox_Interp_step;
    const auto expectState = [&](bool on) {
        EXPECT_EQ(view->enableInterpolation, on);
        EXPECT_EQ(sw->text(), on ? QStringLiteral("Interpolation: ON") : QStringLiteral("Interpolation: OFF"));
        EXPECT_EQ(restart->isEnabled(), on);
        EXPECT_EQ(step->isEnabled(), !on);
    };
    expectState(false);
    EXPECT_FALSE(view->interp_key_curve_ranges);

    // Off: an edited range changes nothing; restart only repaints the overlay.
    editRange(0, 10);
    restart->setEnabled(true);
    restart->click();
    EXPECT_FALSE(view->interp_key_curve_ranges);
    restart->setEnabled(false);

    sw->click();
    expectState(true);
    ASSERT_TRUE(view->interp_key_curve_ranges);
    EXPECT_EQ(view->interp_key_curve_ranges->keys(), window.gCurve_data->curves.keys());
    form().spinBox_frameIdx->setValue(6);
    editRange(10, 20);  // goes to the slab boundary (ILM) and the shown frame, whatever idx says
    const NdArray& mask = view->interp_key_curve_ranges->at("ILM");
    EXPECT_EQ(mask.value({5, 10}), 1.0);
    EXPECT_EQ(mask.value({5, 19}), 1.0);
    EXPECT_EQ(mask.value({5, 20}), 0.0);
    emit view->bframe_plot_b->sigControlPointChanged(0, QList<int>{3});  // fewer than two bounds
    restart->click();  // on: every mark gone
    EXPECT_EQ(view->interp_key_curve_ranges->at("ILM").value({5, 10}), 0.0);

    editRange(10, 20);
    sw->click();  // off and on again: fresh masks each time
    expectState(false);
    EXPECT_EQ(view->interp_key_curve_ranges->at("ILM").value({5, 10}), 0.0);

    // Without a record the switch still switches and the masks stay.
    window.gCurve_data = nullptr;
    const NdArray kept = view->interp_key_curve_ranges->at("ILM");
    sw->click();
    expectState(true);
    EXPECT_EQ(view->interp_key_curve_ranges->at("ILM").id(), kept.id());

    view->reset_state();
    expectState(false);
    EXPECT_FALSE(view->interp_key_curve_ranges);
}

TEST_F(Editing, ThePartsExampleFillsFramesBetweenTheNearestMarks) {
    // Depth 40 on frame 12, 48 on frame 20, 100 on frame 35; 0 elsewhere.
    NdArray& ilm = boundary("ILM");
    for (std::int64_t a = 0; a < kAscans; ++a) {
        ilm.at<float>({12, a}) = 40;
        ilm.at<float>({20, a}) = 48;
        ilm.at<float>({35, a}) = 100;
    }
    view->controlPanel->spinBox_Interp_step->setValue(10);
    view->controlPanel->pushButton_Switch_Interp->click();
    form().spinBox_frameIdx->setValue(13);
    editRange(0, 300);  // frame 12, columns 0 .. 299: a single marked frame, nothing filled
    EXPECT_EQ(ilm.value({16, 0}), 0.0);
    form().spinBox_frameIdx->setValue(36);
    editRange(150, 151);  // frame 35: frame 20 is not marked, 12 is 23 away
    EXPECT_EQ(ilm.value({30, 150}), 0.0);

    form().spinBox_frameIdx->setValue(21);
    editRange(100, 200);  // frame 20
    for (std::int64_t a : {0, 100, 150, 299}) {
        SCOPED_TRACE(a);
        for (std::int64_t f = 13; f < 20; ++f) EXPECT_FLOAT_EQ(static_cast<float>(ilm.value({f, a})), 40.0f + (f - 12));
        EXPECT_EQ(ilm.value({12, a}), 40.0);
        EXPECT_EQ(ilm.value({20, a}), 48.0);
        EXPECT_EQ(ilm.value({27, a}), 0.0);  // frame 35 takes no part
    }
    EXPECT_EQ(ilm.value({16, 300}), 0.0);  // columns from 300 on do not change
    EXPECT_EQ(ilm.value({16, 319}), 0.0);
}

TEST_F(Editing, AnEditAndItsRangeFillInDisplayedDepthWhenFlattened) {
    setFlatten(QStringLiteral("RPE-BM"));
    NdArray map = NdArray::empty(DType::Int32, {kFrames, kAscans});
    for (std::int64_t f = 0; f < kFrames; ++f)
        for (std::int64_t a = 0; a < kAscans; ++a) map.at<std::int32_t>({f, a}) = static_cast<std::int32_t>(f % 4);
    window.gCurve_data->flatten_offset = FlattenOffset(map);
    view->controlPanel->spinBox_Interp_step->setValue(10);
    view->controlPanel->pushButton_Switch_Interp->click();

    // The plot sends the curve, then its range; the curve picks the slab boundary (RPEBM).
    const int rpebm = 11;
    form().spinBox_frameIdx->setValue(3);
    edit(rpebm, QList<double>(kAscans, 50.0));
    editRange(0, kAscans);
    form().spinBox_frameIdx->setValue(11);
    edit(rpebm, QList<double>(kAscans, 58.0));
    editRange(0, kAscans);
    NdArray& rpe = boundary("RPEBM");
    // Displayed depths 50 on frame 2 and 58 on frame 10: frame 6 shows 54, stores 54 - 2.
    EXPECT_FLOAT_EQ(static_cast<float>(rpe.value({6, 7})), 52.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(rpe.value({2, 7})), 48.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(rpe.value({10, 7})), 56.0f);
}

TEST_F(Editing, MasksFollowARecordOfAnotherShape) {
    view->controlPanel->pushButton_Switch_Interp->click();
    // The main window replaces its record with one of fewer frames and other keys.
    auto other = quorix::DataProcessing::create_zero_curve(5, 60, 16);
    other->curves.erase("PVD");
    window.gCurve_data = other;
    form().spinBox_frameIdx->setValue(5);
    editRange(0, 16);
    ASSERT_TRUE(view->interp_key_curve_ranges);
    EXPECT_EQ(view->interp_key_curve_ranges->keys(), other->curves.keys());
    EXPECT_EQ(view->interp_key_curve_ranges->at("ILM").shape(), (Shape{5, 16}));
    EXPECT_EQ(view->interp_key_curve_ranges->at("ILM").value({4, 15}), 1.0);
}

TEST(GetClosestWithin, TheViewsOperationGivesTheNeighboursWithinTheStep) {
    using V = std::vector<std::int64_t>;
    EXPECT_EQ(Stratelle::get_closest_within(V{3, 12, 18, 25}, 15, 10), (V{12, 15, 18}));
    EXPECT_EQ(Stratelle::get_closest_within(V{15}, 15, 10), (V{15}));
    EXPECT_EQ(Stratelle::get_closest_within(V{}, 15, 10), (V{15}));
    EXPECT_EQ(Stratelle::get_closest_within(V{40}, 15, 10), (V{15}));
    EXPECT_EQ(Stratelle::get_closest_within(V{5, 25}, 15, 10), (V{5, 15, 25}));
}

// The editor shows only the keys with a boundary row: its first curve is the first catalogue
// boundary even when a key outside the catalogue comes first in the record.
TEST_F(Editing, AnEditReachesTheShownBoundaryWhateverKeysTheRecordHoldsBeforeIt) {
    OrderedMap<std::string, NdArray> curves;
    curves.insert_or_assign("EXTRA", NdArray::zeros(DType::Float64, {kFrames, kAscans}));
    for (const auto& [key, b] : window.gCurve_data->curves) curves.insert_or_assign(key, b);
    window.gCurve_data->curves = curves;
    const std::string first = boundaryCatalogue()[0].key;
    edit(0, ramp(12));
    EXPECT_EQ(boundary(first.c_str()).value({0, 4}), 13);
    EXPECT_EQ(boundary("EXTRA").value({0, 4}), 0);
}

TEST_F(Editing, ARefusedFillRepaintsItsMarkAndSaysWhy) {
    // Stored depths at the top of int16 with no offset on the knots, but -10 on frame 6: the
    // depth frame 6 would store, 32767 + 10, does not fit, so the whole fill is refused.
    setFlatten(QStringLiteral("RPE-BM"));
    NdArray map = NdArray::zeros(DType::Int32, {kFrames, kAscans});
    for (std::int64_t a = 0; a < kAscans; ++a) map.at<std::int32_t>({6, a}) = -10;
    window.gCurve_data->flatten_offset = FlattenOffset(map);
    boundary("ILM") = NdArray::full(DType::Int16, {kFrames, kAscans}, 32767);
    view->controlPanel->spinBox_Interp_step->setValue(10);
    view->controlPanel->pushButton_Switch_Interp->click();
    form().spinBox_frameIdx->setValue(3);
    editRange(0, kAscans);
    form().spinBox_frameIdx->setValue(11);
    const int repaints = hooks.count("_refreshGUI");
    editRange(0, kAscans);
    EXPECT_EQ(boundary("ILM").value({6, 0}), 32767.0);  // nothing written
    EXPECT_GT(hooks.count("_refreshGUI"), repaints);    // the new mark is shown
    EXPECT_EQ(form().statusbar->currentMessage(),
              "Interpolation not applied: a filled depth does not fit the boundary's integer type");
}
