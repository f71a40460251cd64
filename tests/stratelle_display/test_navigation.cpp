// Frame navigation, colour limits and maps, layout, transpose and boundary visibility.
#include <QKeyEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

#include "ColorBarItem.h"
#include "ColorMap.h"
#include "CurveEditorPlot.h"
#include "DisplayFixture.h"
#include "GraphicsLayoutWidget.h"
#include "ImageItem.h"
#include "IndicatorPlot.h"
#include "LogCapture.h"
#include "Sidrevo.h"
#include "Stratelle.h"

using namespace oculane;
using namespace oculane::testing;

namespace {

class Navigation : public DisplayFixture {
protected:
    // Both counts read the view's recorded hook points: repaints counts full _refreshGUI passes,
    // and painted counts the repaints of one named pane.
    int repaints() const { return hooks.count("_refreshGUI"); }
    int painted(std::string_view pane) const { return hooks.count(pane); }
};

}  // namespace

TEST_F(Navigation, BrowseRepaintSkipsTheFrameItShowedLast) {
    main().spinBox_frameIdx->setValue(2);
    // Cleared after the spin box change, so only the browse refreshes below are counted.
    hooks.points.clear();
    view->_refreshBrowseFrame();
    // The same frame again is skipped, so the repaint count stays at one.
    view->_refreshBrowseFrame();
    EXPECT_EQ(repaints(), 1);
    EXPECT_EQ(painted("bframeA_octa"), 1);  // the OCTA box is on
    // Browsing repaints the B-frame panes only; the en-face images are left as they are.
    EXPECT_EQ(painted("enfaceA_img"), 0);
    EXPECT_EQ(painted("enfaceB_img"), 0);
    // Forgetting the last shown frame forces the next browse refresh to repaint.
    view->_last_browse_frame_idx = -1;
    view->_refreshBrowseFrame();
    EXPECT_EQ(repaints(), 2);

    main().checkBox_OCTA->setChecked(false);
    main().spinBox_frameIdx->setValue(3);
    view->_refreshBrowseFrame();
    // With the OCTA box off, the overlay pane is still repainted on a new frame; the hooks were
    // not cleared, so its count goes from 1 to 2.
    EXPECT_EQ(painted("bframeA_octa"), 2);
}

TEST_F(Navigation, AFailedBrowseRepaintLeavesItsFrameUnshown) {
    main().spinBox_frameIdx->setValue(4);
    hooks.failAt = "bframeB_oct";
    EXPECT_THROW(view->_refreshBrowseFrame(), std::runtime_error);
    // The exception propagates and the frame is not recorded as shown, so a retry is not skipped.
    EXPECT_EQ(view->_last_browse_frame_idx, -1);
    hooks.failAt.clear();
    hooks.points.clear();
    view->_refreshBrowseFrame();
    EXPECT_EQ(repaints(), 1);
    // The spin box counts from 1: value 4 is frame index 3.
    EXPECT_EQ(view->_last_browse_frame_idx, 3);
}

TEST_F(Navigation, IndicatorFastPathOnlyInBrowseModeWhenReady) {
    view->_refreshBrowseFrame();  // not ready yet: full set-up
    EXPECT_TRUE(view->_enface_indicator_ready);
    // The full set-up applies the view's indicator direction, which is 1 here.
    EXPECT_EQ(view->enface_plot->direction(), 1);

    // The fast path moves the indicator only: the direction set meanwhile is not applied.
    view->indicatorDirection = 0;
    main().spinBox_frameIdx->setValue(5);
    view->_refreshBrowseFrame();
    EXPECT_EQ(view->enface_plot->direction(), 1);
    // The indicator stands at the spin value times the en-face frame scale: 5 * 40 / 6 ≈ 33.33.
    EXPECT_DOUBLE_EQ(view->enface_plot->indicatorPos()[1], 5 * view->_enface_frame_scale);

    // Without browse mode the full set-up runs again.
    view->_refreshGUI(UpdateUIItems({.enfaceA_indicators = true}));
    EXPECT_EQ(view->enface_plot->direction(), 0);

    view->reset_state();
    // reset_state drops readiness, so the next browse refresh runs the full set-up again.
    EXPECT_FALSE(view->_enface_indicator_ready);
}

TEST_F(Navigation, IndicatorMovesSetTheFrameSpinBox) {
    repaintAll();  // scale 40 / 6
    QSignalSpy changes(main().spinBox_frameIdx, &QSpinBox::valueChanged);
    emit view->enface_plot->sigIndicatorChanged({0.0, 26.0});  // 26 * 6 / 40 = 3.9 -> 4
    EXPECT_EQ(main().spinBox_frameIdx->value(), 4);
    // One valueChanged signal for the one changed value.
    EXPECT_EQ(changes.count(), 1);

    // Control held: written without signals and repainted through the browse timer.
    window.ctrlHeld = true;
    emit view->enface_plot->sigIndicatorChanged({0.0, 13.0});  // 1.95 -> 2
    EXPECT_EQ(main().spinBox_frameIdx->value(), 2);
    // The value goes from 4 to 2 while signals are blocked, so the spy still holds one; the
    // repaint is requested through the browse timer instead.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(window.browseRefreshes, 1);
    // Signals are unblocked again after the write.
    EXPECT_FALSE(main().spinBox_frameIdx->signalsBlocked());

    emit view->enface_plot->sigIndicatorChanged({0.0, 13.0});  // already shown: nothing
    EXPECT_EQ(window.browseRefreshes, 1);
    emit view->enface_plot->sigIndicatorChanged({0.0, std::nan("")});  // ignored
    EXPECT_EQ(main().spinBox_frameIdx->value(), 2);
}

TEST_F(Navigation, ArrowKeysStepAndClampTheFrame) {
    // Start at the top frame with a step of 4: Up and Down move by one and Left and Right by the
    // step, clamped to 1..6; Left from 5 gives 1, and Right from 5 gives 9, clamped to 6.
    main().spinBox_frameIdx->setValue(6);
    view->controlPanel->spinBox_Interp_step->setValue(4);
    struct Step { Qt::Key key; int want; };
    const Step steps[] = {{Qt::Key_Down, 6}, {Qt::Key_Up, 5}, {Qt::Key_Left, 1}, {Qt::Key_Up, 1},
                          {Qt::Key_Right, 5}, {Qt::Key_Right, 6}, {Qt::Key_A, 6}};
    for (const Step& s : steps) {
        QKeyEvent release(QEvent::KeyRelease, s.key, Qt::ControlModifier);
        QCoreApplication::sendEvent(view, &release);
        // Every Control key release is accepted, including Key_A, which leaves the frame alone.
        EXPECT_TRUE(release.isAccepted());
        EXPECT_EQ(main().spinBox_frameIdx->value(), s.want) << s.key;
    }
}

TEST_F(Navigation, LimitFieldsStayOrderedWithANestedRepaint) {
    view->ui->doubleSpinBox_bframeB_cmbar_low->setValue(0.2);
    // Starts the B-frame B window at 0.2..0.5.
    view->ui->doubleSpinBox_bframeB_cmbar_high->setValue(0.5);
    hooks.points.clear();
    view->ui->doubleSpinBox_bframeB_cmbar_low->setValue(0.45);
    // A low limit below the high one is kept, and the change repaints the B-frame A image once.
    EXPECT_EQ(painted("bframeA_oct"), 1);
    view->ui->doubleSpinBox_bframeB_cmbar_low->setValue(0.5);
    // A low limit equal to the high one is pulled down to high - 0.001; setting the field again
    // causes a nested repaint, so each B-frame image pane reaches three: one for 0.45 and two for
    // 0.5 and its correction.
    EXPECT_DOUBLE_EQ(view->ui->doubleSpinBox_bframeB_cmbar_low->value(), 0.499);
    EXPECT_EQ(painted("bframeA_oct"), 3);
    EXPECT_EQ(painted("bframeB_oct"), 3);

    view->ui->doubleSpinBox_enfaceA_cmbar_low->setValue(0.3);
    view->ui->doubleSpinBox_enfaceA_cmbar_high->setValue(0.8);
    hooks.points.clear();
    view->ui->doubleSpinBox_enfaceA_cmbar_high->setValue(0.3);
    // A high limit equal to the low one is raised to low + 0.001.
    EXPECT_DOUBLE_EQ(view->ui->doubleSpinBox_enfaceA_cmbar_high->value(), 0.301);
    EXPECT_EQ(painted("enfaceA_img"), 2);
    EXPECT_EQ(painted("enfaceB_img"), 2);
    // The item's levels are the limits on the 0..255 scale: 0.3 * 255 = 76.5 and 0.301 * 255 =
    // 76.755.
    EXPECT_EQ(view->imgItem_enface->levels(), (plot::Levels{0.3 * 255, 0.301 * 255}));
}

TEST_F(Navigation, ColourMapChoicesRepaintWhatTheirBarColours) {
    LogCapture log;
    hooks.points.clear();
    view->bframeB_cmpbar->setColorMap(plot::colorMap("turbo"));
    view->onColormap_changed(view->bframeB_cmpbar);
    // A change to the B-frame B bar only logs the map name and repaints nothing.
    EXPECT_EQ(repaints(), 0);
    EXPECT_EQ(log.messages("quorix_ext_oculane.Stratelle.Stratelle"), (std::vector<std::string>{"BFrame A: turbo"}));
    view->onColormap_changed(view->bframeA_cmpbar);
    // The B-frame A bar colours the OCTA overlay and the en-face A bar colours the en-face B
    // image; each change costs one full repaint.
    EXPECT_EQ(painted("bframeA_octa"), 1);
    view->onColormap_changed(view->enfaceA_cmpbar);
    EXPECT_EQ(painted("enfaceB_img"), 1);
    EXPECT_EQ(repaints(), 2);
}

TEST_F(Navigation, SelectAllRepaintsOncePerBoxThatChanges) {
    int k = 0;
    // Checks the first nine rows and clears the rest.
    for (const auto& [key, row] : *view->curve_ui_mapping) row.visible->setChecked(k++ < 9);
    hooks.points.clear();
    view->controlPanel->checkBox_all->setChecked(true);
    // Select-all repaints once for each box it turns on; five repaints means the mapping holds 14
    // rows.
    EXPECT_EQ(repaints(), 5);
    EXPECT_EQ(painted("bframeA_curve"), 5);
    EXPECT_EQ(painted("bframeB_curve"), 5);
    view->controlPanel->checkBox_all->setChecked(false);
    // Clearing it turns all 14 boxes off, with one repaint each.
    EXPECT_EQ(repaints(), 5 + 14);
    for (const auto& [key, row] : *view->curve_ui_mapping) EXPECT_FALSE(row.visible->isChecked()) << key;
}

TEST_F(Navigation, TransposeSwapsTheEnfacePaneAndItsIndicatorAxis) {
    hooks.points.clear();
    // Transpose repaints only the en-face panes and switches the indicator to direction 0.
    view->onTranspose();
    EXPECT_TRUE(view->isTranspose);
    EXPECT_EQ(view->indicatorDirection, 0);
    EXPECT_EQ(view->ui->pushButton_transp->toolTip(), "Transpose ON");
    EXPECT_EQ(painted("enfaceA_img"), 1);
    EXPECT_EQ(painted("enfaceA_interp"), 1);
    EXPECT_EQ(painted("enfaceA_indicators"), 1);
    EXPECT_EQ(painted("enfaceB_img"), 1);
    EXPECT_EQ(view->enface_plot->direction(), 0);
    // The square state still reads frames from the untransposed boundary.
    EXPECT_DOUBLE_EQ(view->_enface_frame_scale, double(kAscans) / kFrames);
    const NdArray& img = view->imgItem_enface->image();
    ASSERT_EQ(img.shape(), (Shape{kAscans, kFrames}));  // rows are A-scans
    // The image is drawn on a 40 x 40 square whichever way it lies.
    EXPECT_EQ(view->imgItem_enface->boundingRect(), QRectF(0, 0, kAscans, kAscans));

    view->onTranspose();
    // A second transpose restores direction 1 and the OFF tooltip.
    EXPECT_EQ(view->indicatorDirection, 1);
    EXPECT_EQ(view->ui->pushButton_transp->toolTip(), "Transpose OFF");
}

TEST_F(Navigation, HidingAColumnHidesTheOtherHideButtonAndTwoClicksRestore) {
    // Shown so that isVisible reflects whether the colour bar is actually displayed.
    window.show();
    view->ui->pushButton_hide_left->click();
    EXPECT_TRUE(view->imgView_bframe_a->isHidden());
    EXPECT_TRUE(view->ui->pushButton_hide_right->isHidden());
    EXPECT_TRUE(view->ui->pushButton_layoutdirection->isHidden());
    EXPECT_FALSE(view->bframeA_cmpbar->isVisible());
    view->ui->pushButton_hide_left->click();
    EXPECT_FALSE(view->imgView_bframe_a->isHidden());
    EXPECT_FALSE(view->ui->pushButton_hide_right->isHidden());
    EXPECT_TRUE(view->bframeA_cmpbar->isVisible());

    hooks.points.clear();
    // Switching the layout direction rearranges the panes without any repaint.
    view->ui->pushButton_layoutdirection->click();
    EXPECT_EQ(view->ui->horizontalLayout_3->direction(), QBoxLayout::TopToBottom);
    EXPECT_EQ(view->ui->pushButton_layoutdirection->toolTip(), "Change to Horizontal Layout");
    EXPECT_EQ(repaints(), 0);
}

TEST_F(Navigation, SlowViewSwitchesTheCorrectorOff) {
    view->controlPanel->comboBox_corrector->setCurrentText("Livewire");
    // Slow view forces the corrector to None and disables it, together with B-frame B's editor and
    // its menu.
    view->onChangeBframeType();
    EXPECT_EQ(view->controlPanel->comboBox_corrector->currentText(), "None");
    EXPECT_FALSE(view->controlPanel->comboBox_corrector->isEnabled());
    EXPECT_EQ(view->bframe_plot_b->editorType(), "None");
    EXPECT_FALSE(view->bframe_plot_b->editorMenuEnabled());
    EXPECT_EQ(view->ui->pushButton_bframe_type->toolTip(), "Change to Fast Scan View");
    view->onChangeBframeType();
    // Back in fast view the combo box is enabled again, but the corrector stays None.
    EXPECT_TRUE(view->controlPanel->comboBox_corrector->isEnabled());
    EXPECT_EQ(view->controlPanel->comboBox_corrector->currentText(), "None");
    EXPECT_EQ(view->bframe_b_type, "Fast");
}

TEST_F(Navigation, TabRefreshPaintsEverythingOrOnlyTheRoiCurves) {
    hooks.points.clear();
    // The first call repaints only the curves and no image; the second repaints the images of
    // every pane.
    view->onTabChanged(false, true);
    EXPECT_EQ(painted("bframeA_curve"), 1);
    EXPECT_EQ(painted("bframeA_oct"), 0);
    view->onTabChanged(true, false);
    EXPECT_EQ(painted("bframeA_oct"), 1);
    EXPECT_EQ(painted("enfaceB_img"), 1);
}
