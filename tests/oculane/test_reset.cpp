// The light reset, the full clean-up that replaces the view and its panel, and closing.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QLabel>
#include <QStackedWidget>
#include <QStatusBar>

#include "Guards.h"
#include "LogCapture.h"
#include "WindowFixture.h"

using namespace oculane;
using namespace oculane::testing;

namespace {

// Logging category whose last message shows that a light reset ran to its end.
constexpr const char* kCategory = "quorix_ext_oculane.Oculane";

// Fixture with a loaded 5-frame scan whose controls, paths and status are all moved off their
// defaults, so each test can tell what a reset puts back and what it keeps.
class Reset : public WindowWithView {
protected:
    void SetUp() override {
        WindowWithView::SetUp();
        if (HasFatalFailure()) return;
        putScan(*w, makeScan(5, 40, 8, 20));
        // The transform step runs once the scan is in place, as after a load, so the reset has
        // view data to clear.
        w->onTransform_changed();
        w->ui->comboBox_flatten->setCurrentText("Fitting");
        w->ui->comboBox_permute->setCurrentText("1,0,2");
        w->ui->spinBox_frameIdx->setValue(3);
        w->ui->lineEdit_OCTFilename->setText("/data/a.foct");
        w->ui->comboBox_OCT->addItems({"", "vol"});
        w->ui->comboBox_OCT->setCurrentIndex(1);
        w->status_data_shape->setText("(5, 40, 8)");
        w->last_opened_dir = "/data";
        // Cleared last so that handlers fired by the set-up changes above are not taken for
        // handlers run during a reset.
        w->calls.clear();
    }
    // State every reset must leave: frame 1 of at most 1, first entry in the flatten and permute
    // boxes, ROI 0 to 0, OCTA ticked, no status, no data or curves, baseline -1, method "None", a
    // 1x1x1 volume and a double offset.
    void expectResetState() {
        const Ui_Oculane& f = *w->ui;
        EXPECT_EQ(f.spinBox_frameIdx->value(), 1);
        EXPECT_EQ(f.spinBox_frameIdx->maximum(), 1);
        EXPECT_TRUE(f.lineEdit_totalFrame->text().isEmpty());
        EXPECT_EQ(f.comboBox_flatten->currentIndex(), 0);
        EXPECT_EQ(f.comboBox_permute->currentIndex(), 0);
        EXPECT_EQ(f.spinBox_roi_top->value(), 0);
        EXPECT_EQ(f.spinBox_roi_bot->value(), 0);
        EXPECT_TRUE(f.checkBox_OCTA->isChecked());
        EXPECT_TRUE(f.statusbar->currentMessage().isEmpty());
        EXPECT_TRUE(w->status_data_shape->text().isEmpty());
        EXPECT_TRUE(w->oct_data.isNull() && w->oct_data_raw.isNull() && w->oct_data_flatten_raw.isNull());
        EXPECT_TRUE(w->curve_data_dict.empty());
        EXPECT_EQ(w->gCurve_data, nullptr);
        EXPECT_EQ(w->flatten_baseline, -1);
        EXPECT_EQ(w->current_flatten_method, "None");
        EXPECT_EQ(w->volume_size, (Shape{1, 1, 1}));
        EXPECT_TRUE(std::holds_alternative<double>(w->flatten_offset));
    }
    // Controls whose signals the light reset blocks while it resets them; each test checks that
    // none stays blocked afterwards.
    std::vector<QWidget*> nineControls() const {
        const Ui_Oculane& f = *w->ui;
        return {f.comboBox_OCT, f.comboBox_OCTA, f.comboBox_Seg, f.comboBox_flatten, f.comboBox_permute, f.comboBox_flip,
                f.spinBox_frameIdx, f.spinBox_roi_top, f.spinBox_roi_bot};
    }
};

}  // namespace

TEST_F(Reset, ALightResetBlocksTheNineControlsAndKeepsThePaths) {
    LogCapture log;
    std::vector<std::string> points;
    // Records each point the view reports, so the test can see that the view's own reset ran.
    viewHook = [&](Stratelle*, std::string_view point) { points.emplace_back(point); };
    // Unhooks at scope end, even when an assertion leaves early, so later tests keep no hook that
    // captures this test's locals.
    ScopeExit unhook([this] { viewHook = {}; });
    w->_reset_for_new_data();
    expectResetState();
    EXPECT_NE(std::find(points.begin(), points.end(), "reset._invalidateVolumeCache"), points.end());  // the view's reset ran
    EXPECT_TRUE(w->calls.empty());  // no handler of a blocked control ran
    EXPECT_EQ(w->ui->lineEdit_OCTFilename->text(), "/data/a.foct");
    EXPECT_EQ(w->ui->comboBox_OCT->currentIndex(), 1);
    EXPECT_EQ(w->last_opened_dir, "/data");
    EXPECT_EQ(log.messages(kCategory).back(), "Oculane state reset complete.");
    for (QWidget* c : nineControls()) EXPECT_FALSE(c->signalsBlocked()) << c->objectName().toStdString();
    // A change after the reset must reach its handler again, which shows that blocking was lifted.
    w->ui->comboBox_permute->setCurrentText("0,2,1");  // handlers run again afterwards
    EXPECT_EQ(w->calls.back(), "onPermute_changed:0,2,1");
}

TEST_F(Reset, AFailureWhileResettingTheControlsStillUnblocksAndResetsTheData) {
    LogCapture log;
    // Makes resetting the controls fail partway; the data must still be cleared and every control
    // unblocked.
    w->failControlReset = true;
    w->_reset_for_new_data();
    EXPECT_TRUE(log.contains(QtWarningMsg, "Error resetting UI elements in _reset_for_new_data: a control is gone"));
    EXPECT_EQ(log.messages(kCategory).back(), "Oculane state reset complete.");
    for (QWidget* c : nineControls()) EXPECT_FALSE(c->signalsBlocked()) << c->objectName().toStdString();
    EXPECT_TRUE(w->oct_data.isNull());
    EXPECT_TRUE(w->calls.empty());
}

TEST_F(Reset, TheCleanUpReplacesViewAndPanelAndDeletesTheOldOnes) {
    // QPointer turns null once its object is deleted, which later shows that the old view and
    // panel are gone.
    QPointer<Stratelle> oldView = w->Stratelle;
    QPointer<QWidget> oldPanel = w->Stratelle->LayerSegCtrlPanelWidget.data();
    w->cleanup();
    ASSERT_NE(w->Stratelle, nullptr);
    EXPECT_NE(w->Stratelle, oldView.data());
    EXPECT_EQ(w->ui->stackedWidget->count(), 1);
    EXPECT_EQ(w->ui->stackedWidget->widget(0), w->Stratelle->LayerSegCtrlPanelWidget.data());
    // The new view sits at index 1 of the layout, and the old one is no longer in it.
    EXPECT_EQ(w->ui->horizontalLayout_15->indexOf(w->Stratelle), 1);
    EXPECT_EQ(w->ui->horizontalLayout_15->indexOf(oldView), -1);
    EXPECT_TRUE(w->ui->lineEdit_OCTFilename->text().isEmpty());
    EXPECT_EQ(w->ui->comboBox_OCT->currentIndex(), 0);
    EXPECT_TRUE(w->last_opened_dir.isEmpty());
    EXPECT_EQ(w->ui->statusbar->currentMessage(), "Layer Segmentation reset successfully");
    // Until Qt deletes it, the old view already hears no theme change.
    const QString oldTheme = oldView->theme;
    host.context.themeManager()->set_theme(oldTheme == "light" ? "dark" : "light");
    EXPECT_EQ(oldView->theme, oldTheme);

    // Runs the pending deferred deletions, after which both guarded pointers read null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(oldView.isNull());
    EXPECT_TRUE(oldPanel.isNull());
    // The old view no longer hears the host's theme; the new one does.
    host.context.themeManager()->set_theme("light");
    EXPECT_EQ(w->Stratelle->theme, "light");
}

// A window never given a view: cleanup leaves the path and the status message as they were.
TEST_F(Reset, CleanUpWithoutAViewChangesNothing) {
    RecordingOculane bare;
    bare.last_opened_dir = "/x";
    bare.cleanup();
    EXPECT_EQ(bare.last_opened_dir, "/x");
    EXPECT_TRUE(bare.ui->statusbar->currentMessage().isEmpty());
}

// The first point the view reports during the window's close is "close.plots", so the view is
// closed before the window finishes closing.
TEST_F(Reset, ClosingClosesTheViewFirst) {
    std::vector<std::string> points;
    viewHook = [&](Stratelle*, std::string_view point) { points.emplace_back(point); };
    ScopeExit unhook([this] { viewHook = {}; });
    EXPECT_TRUE(w->close());
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(points.front(), "close.plots");
}
