// Reset for new data, close-down and progress dialogs of the view.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>

#include <vtkActor.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkSphereSource.h>

#include "CurveEditorPlot.h"
#include "GraphicsLayoutWidget.h"
#include "ImageItem.h"
#include "LogCapture.h"
#include "Sidrevo.h"
#include "ViewFixture.h"
#include "Viewkin.h"

using namespace oculane;
using namespace oculane::testing;

namespace {

// Exercises Stratelle's reset_state, its close path through closeEvent and release, and its
// progress-dialog helpers on a view built by ViewFixture. StratelleReset first fills the view with
// images, curves, sphere geometry and control states that contradict the flags, so each check
// after a reset shows a real change. Tests then read members, the hook points the view passed and
// the captured log. Setting hooks.failAt makes the named point throw, and the expected log texts
// show how each group reports it. kCategory is the category the view logs under.
const char* const kCategory = "quorix_ext_oculane.Stratelle.Stratelle";

// Icons are compared by their 32 by 32 renderings, so two icons count as equal when those images
// match pixel for pixel.
QImage iconImage(const QIcon& icon) { return icon.pixmap(32, 32).toImage(); }

// Keeps the captured lines of kCategory in capture order, so size checks count only the view's own
// messages.
std::vector<LogLine> viewLines(const LogCapture& log) {
    std::vector<LogLine> lines;
    for (const auto& line : log.lines())
        if (line.category == kCategory) lines.push_back(line);
    return lines;
}

// Update must run before GetOutput, or the output would hold no points; the returned smart pointer
// keeps the output alive after the source is destroyed at the end of the function.
vtkSmartPointer<vtkPolyData> sphere() {
    vtkNew<vtkSphereSource> source;
    source->Update();
    return source->GetOutput();
}

NdArray image(double value) { return NdArray::full(DType::Float64, {4, 6}, value); }

class StratelleReset : public ViewFixture {
protected:
    // build() comes first because every later line writes into the view it creates. Each value
    // below differs from what reset_state writes, for example flatten_baseline 120 where a reset
    // gives -1, and indicatorDirection 0 where it gives 1.
    void SetUp() override {
        build();
        // A view in use: images shown, interpolation on, transposed, caches filled.
        for (plot::ImageItem* item : {view->imgItem_bframe_oct_a, view->imgItem_bframe_octa_a, view->imgItem_bframe_oct_b,
                                      view->imgItem_enface, view->imgItem_enface_interp_line})
            item->setImage(image(7));
        const NdArray curve = NdArray::full(DType::Float64, {6}, 3);
        view->bframe_plot_a->set_curve({curve}, {quorix::CurveDisplayEntry{}});
        view->bframe_plot_b->set_curve({curve}, {quorix::CurveDisplayEntry{}});
        view->flatten_baseline = 120;
        view->indicatorDirection = 0;
        view->all_fluid_data = image(1);
        view->interp_key_curve_ranges = OrderedMap<std::string, NdArray>{{"ILM", image(0)}};
        view->enableInterpolation = true;
        view->isTranspose = true;
        view->_enface_indicator_ready = true;
        view->_enface_frame_scale = 2.5;
        view->_enface_display_side = 768;
        view->_cached_volume_key = 42;
        view->_last_browse_frame_idx = 5;
        view->bframe_b_type = "Slow";
        // Feeding the mappers a sphere gives them points, so a count of zero after reset proves
        // their input was emptied.
        view->curve_vtk_mapper->SetInputData(sphere());
        view->curve_interp_vtk_mapper->SetInputData(sphere());
        for (auto& [key, pair] : view->_multi_curve_vtk_actors) {
            pair.mapper->SetInputData(sphere());
            pair.actor->SetVisibility(true);
        }
        // The reset test expects this actor still hidden afterwards, which shows that reset_state
        // leaves its visibility alone.
        view->curve_vtk_actor->SetVisibility(false);
        // From here the controls show transpose and interpolation as ON, the restart button
        // enabled and the step spin box disabled, which is the opposite of what a reset should
        // leave.
        view->ui->pushButton_transp->setIcon(*Stratelle::getIcon("transpose-on"));
        view->ui->pushButton_transp->setToolTip("Transpose ON");
        view->controlPanel->pushButton_Switch_Interp->setText("Interpolation: ON");
        view->controlPanel->pushButton_Switch_Interp->setIcon(*Stratelle::getIcon("ON"));
        view->controlPanel->pushButton_Restart_Interp->setEnabled(true);
        view->controlPanel->pushButton_Restart_Interp->setIcon(*Stratelle::getIcon("run"));
        view->controlPanel->spinBox_Interp_step->setEnabled(false);
        // Points reached while building and filling the view are dropped, so hooks.seen in a test
        // sees only the test's own calls.
        hooks.points.clear();
    }

    // Reads the mapper's input on port 0, connection 0, as polydata and counts its points.
    static vtkIdType points(vtkPolyDataMapper* mapper) {
        return vtkPolyData::SafeDownCast(mapper->GetInputDataObject(0, 0))->GetNumberOfPoints();
    }
};

}  // namespace

// reset_state is checked in three parts: the members it must write, the members it must not touch,
// and the displays it must empty. One render and exactly one debug line are its trace.
TEST_F(StratelleReset, ResetsExactlyItsOwnStateAndEmptiesTheDisplay) {
    LogCapture log;
    view->reset_state();

    EXPECT_EQ(view->flatten_baseline, -1);
    EXPECT_EQ(view->indicatorDirection, 1);
    EXPECT_TRUE(view->all_fluid_data.isNull());
    EXPECT_FALSE(view->interp_key_curve_ranges);
    EXPECT_FALSE(view->enableInterpolation);
    EXPECT_FALSE(view->isTranspose);
    EXPECT_FALSE(view->_enface_indicator_ready);
    EXPECT_FALSE(view->_cached_volume_key);
    EXPECT_EQ(view->_last_browse_frame_idx, -1);
    // Left alone.
    EXPECT_EQ(view->_enface_frame_scale, 2.5);
    EXPECT_EQ(view->_enface_display_side, 768);
    EXPECT_EQ(view->bframe_b_type, "Slow");
    // curve_vtk_actor stays hidden and curve_interp_vtk_actor stays visible, unlike the
    // multi-curve actors below, which reset_state hides.
    EXPECT_FALSE(view->curve_vtk_actor->GetVisibility());
    EXPECT_TRUE(view->curve_interp_vtk_actor->GetVisibility());

    for (plot::ImageItem* item : {view->imgItem_bframe_oct_a, view->imgItem_bframe_octa_a, view->imgItem_bframe_oct_b,
                                  view->imgItem_enface, view->imgItem_enface_interp_line})
        EXPECT_FALSE(item->hasImage());
    EXPECT_TRUE(view->bframe_plot_a->curves().empty());
    EXPECT_TRUE(view->bframe_plot_b->curves().empty());
    EXPECT_EQ(points(view->curve_vtk_mapper), 0);
    EXPECT_EQ(points(view->curve_interp_vtk_mapper), 0);
    for (auto& [key, pair] : view->_multi_curve_vtk_actors) {
        EXPECT_EQ(points(pair.mapper), 0) << key;
        EXPECT_FALSE(pair.actor->GetVisibility()) << key;
    }
    // The reset.render point shows that reset_state asked for a render after clearing.
    EXPECT_TRUE(hooks.seen("reset.render"));
    // ASSERT_EQ ends the test before index 0 is read when the count is not one.
    ASSERT_EQ(viewLines(log).size(), 1u);
    EXPECT_EQ(viewLines(log)[0].type, QtDebugMsg);
    EXPECT_EQ(viewLines(log)[0].message, "Stratelle state reset complete.");
}

// After reset_state both flags are off, so the buttons must show the OFF tooltip, text and icons,
// and the restart button must be disabled with its disabled icon.
TEST_F(StratelleReset, ControlsNoLongerContradictTransposeAndInterpolation) {
    view->reset_state();
    EXPECT_EQ(view->ui->pushButton_transp->toolTip(), "Transpose OFF");
    EXPECT_EQ(iconImage(view->ui->pushButton_transp->icon()), iconImage(*Stratelle::getIcon("transpose-off")));
    EXPECT_EQ(view->controlPanel->pushButton_Switch_Interp->text(), "Interpolation: OFF");
    EXPECT_EQ(iconImage(view->controlPanel->pushButton_Switch_Interp->icon()), iconImage(*Stratelle::getIcon("OFF")));
    EXPECT_FALSE(view->controlPanel->pushButton_Restart_Interp->isEnabled());
    EXPECT_EQ(iconImage(view->controlPanel->pushButton_Restart_Interp->icon()),
              iconImage(*Stratelle::getIcon("run-disabled")));
    EXPECT_TRUE(view->controlPanel->spinBox_Interp_step->isEnabled());  // as built
}

// reset_state clears in groups, logs one warning per failed group and skips only the rest of that
// group. A failure at imgItem_bframe_oct_a leaves octa_a and plot B untouched but still renders. A
// failure at bframe_plot_b comes after octa_a was cleared. A failure at reset.vtk comes after the
// whole image group ran, so plot B is empty, and the render, which belongs to the VTK group, is
// never reached.
TEST_F(StratelleReset, AFailureSkipsTheRestOfItsGroupOnly) {
    struct Case {
        const char* failAt;
        const char* warning;
        bool octaKeepsImage;
        bool plotBKeepsCurves;
        bool rendered;
    };
    const std::vector<Case> cases = {
        {"reset.clear:imgItem_bframe_oct_a", "Error clearing image plots in reset_state: boom", true, true, true},
        {"reset.clear:bframe_plot_b", "Error clearing image plots in reset_state: boom", false, true, true},
        {"reset.vtk", "Error resetting VTK renderer in reset_state: boom", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failAt);
        // SetUp runs again so each case starts from the filled view with no hook points recorded.
        SetUp();
        hooks.failAt = c.failAt;
        LogCapture log;
        view->reset_state();
        // Cleared at once so the next iteration's SetUp is not hit by the failure.
        hooks.failAt.clear();
        const auto lines = viewLines(log);
        // Every case logs two lines: the group's warning, then the completion message, which
        // reset_state logs even after a group failed.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].type, QtWarningMsg);
        EXPECT_EQ(lines[0].message, c.warning);
        EXPECT_EQ(lines[1].message, "Stratelle state reset complete.");
        EXPECT_EQ(view->imgItem_bframe_octa_a->hasImage(), c.octaKeepsImage);
        EXPECT_EQ(view->bframe_plot_b->curves().empty(), !c.plotBKeepsCurves);
        EXPECT_EQ(hooks.seen("reset.render"), c.rendered);
        // The flags are reset whichever group fails, so their writes lie outside the failing
        // groups.
        EXPECT_FALSE(view->isTranspose);
    }
}

// A failure in _invalidateVolumeCache is not caught the way group failures are. The runtime_error
// leaves reset_state, so the image clearing after it never runs and oct_a keeps its image.
TEST_F(StratelleReset, AFailingCacheInvalidationReachesTheCaller) {
    hooks.failAt = "reset._invalidateVolumeCache";
    EXPECT_THROW(view->reset_state(), std::runtime_error);
    EXPECT_TRUE(view->imgItem_bframe_oct_a->hasImage());
    EXPECT_EQ(view->flatten_baseline, -1);  // set before it
}

// withoutVtk has to be set before StratelleReset::SetUp, because that calls build(), which builds
// the view from it.
class StratelleResetWithoutVtk : public StratelleReset {
protected:
    void SetUp() override {
        withoutVtk = true;
        StratelleReset::SetUp();
    }
};

// Without VTK the reset.vtk point is never reached and the sphere stays in curve_vtk_mapper. The
// image group still clears and the completion message is still logged.
TEST_F(StratelleResetWithoutVtk, TheSceneIsLeftAlone) {
    LogCapture log;
    view->reset_state();
    EXPECT_FALSE(hooks.seen("reset.vtk"));
    EXPECT_GT(points(view->curve_vtk_mapper), 0);
    EXPECT_FALSE(view->imgItem_bframe_oct_a->hasImage());
    EXPECT_TRUE(log.contains(QtDebugMsg, "Stratelle state reset complete."));
}

TEST_F(StratelleReset, ResetLeavesTheSessionOpen) {
    // A non-null pointer under a deleter that does nothing, so the test can see whether
    // reset_state drops the session without any session being created or freed.
    view->ort_session = std::shared_ptr<Ort::Session>(reinterpret_cast<Ort::Session*>(0x1), [](Ort::Session*) {});
    view->reset_state();
    EXPECT_TRUE(view->ort_session);
    view->ort_session.reset();
}

// ---- Close -----------------------------------------------------------------------------------

using StratelleClose = ViewFixture;

// The event starts ignored, so isAccepted afterwards proves that closeEvent handed it on to the
// accepting base handler after the clean-up ran.
TEST_F(StratelleClose, WithAnEventTheBaseHandlerAcceptsItAfterTheCleanUp) {
    build();
    view->imgItem_bframe_oct_a->setImage(image(5));
    EXPECT_FALSE(view->imgView_bframe_a->isHidden());
    QCloseEvent event;
    event.ignore();
    view->closeEvent(&event);
    EXPECT_TRUE(event.isAccepted());
    EXPECT_TRUE(hooks.seen("close.Finalize"));
    // Cleared plots hide their items; closed canvases are hidden.
    EXPECT_FALSE(view->imgItem_bframe_oct_a->isVisible());
    EXPECT_TRUE(view->imgView_bframe_a->isHidden());
    EXPECT_TRUE(view->gr_wid_bf_b->isHidden());
}

// release runs the clean-up without an event. It clears the plots, then closes the canvases, then
// fetches, makes current and finalizes the render window, and each step leaves a hook point.
TEST_F(StratelleClose, WithoutAnEventEveryStepRunsInOrder) {
    build();
    // Points from build() are dropped so the list holds only the release steps.
    hooks.points.clear();
    view->release();
    const std::vector<std::string> expected = {
        "close.plots",           "close.clear:bframe_plot_a", "close.clear:bframe_plot_b", "close.clear:enface_plot",
        "close.widgets",         "close.close:imgView_bframe_a", "close.close:imgView_bframe_b",
        "close.close:imgView_enface", "close.close:gr_wid_bf_a", "close.close:gr_wid_bf_b",
        "close.GetRenderWindow", "close.MakeCurrent",        "close.Finalize",
    };
    EXPECT_EQ(hooks.points, expected);
    // A second close repeats the steps.
    hooks.points.clear();
    // The same thirteen points appear again, so a second release runs every step too.
    view->release();
    EXPECT_EQ(hooks.points, expected);
}

// Failures are handled at several levels. A failing single clear, close or MakeCurrent step is
// dropped without a log line and the next step still runs. A failing plots or widgets group logs
// one warning and the next group runs. A failing Finalize logs a warning. A failing
// GetRenderWindow is caught by closeEvent itself and logged as critical.
TEST_F(StratelleClose, FailuresAreDroppedOrLoggedByStep) {
    build();
    struct Case {
        const char* failAt;
        std::vector<std::pair<QtMsgType, std::string>> lines;
        const char* stillReached;
    };
    const std::vector<Case> cases = {
        {"close.clear:bframe_plot_a", {}, "close.clear:bframe_plot_b"},
        {"close.close:imgView_bframe_b", {}, "close.close:imgView_enface"},
        {"close.MakeCurrent", {}, "close.Finalize"},
        {"close.plots", {{QtWarningMsg, "Error clearing plot items in Stratelle: boom"}}, "close.widgets"},
        {"close.widgets", {{QtWarningMsg, "Error closing widgets in Stratelle: boom"}}, "close.GetRenderWindow"},
        {"close.Finalize", {{QtWarningMsg, "VTK finalization error in Stratelle: boom"}}, nullptr},
        {"close.GetRenderWindow", {{QtCriticalMsg, "Error during Stratelle closeEvent: boom"}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failAt);
        // The same view is closed case after case, which works because release repeats its steps,
        // as the test above shows.
        hooks.points.clear();
        hooks.failAt = c.failAt;
        LogCapture log;
        QCloseEvent event;
        event.ignore();
        view->closeEvent(&event);
        hooks.failAt.clear();
        std::vector<std::pair<QtMsgType, std::string>> lines;
        for (const auto& line : viewLines(log)) lines.emplace_back(line.type, line.message);
        EXPECT_EQ(lines, c.lines);
        if (c.stillReached) {
            EXPECT_TRUE(hooks.seen(c.stillReached));
        }
        // A failing GetRenderWindow ends the render-window steps before MakeCurrent.
        EXPECT_FALSE(hooks.seen("close.MakeCurrent") && std::string(c.failAt) == "close.GetRenderWindow");
        EXPECT_TRUE(event.isAccepted());  // the base handler runs whatever happened
    }
}

// release leaves members set and the theme subscription connected: a later theme change still
// reaches view->theme, and the side panel is not hidden.
TEST_F(StratelleClose, CloseKeepsTheViewSubscribedAndItsMembersSet) {
    build();
    view->release();
    EXPECT_NE(view->bframe_plot_a, nullptr);
    EXPECT_NE(view->glView, nullptr);
    context.themeManager()->set_theme("light");
    EXPECT_EQ(view->theme, "light");
    EXPECT_FALSE(view->LayerSegCtrlPanelWidget->isHidden());
}

// ---- Progress dialogs -----------------------------------------------------------------------

using StratelleProgress = ViewFixture;

TEST_F(StratelleProgress, ANewDialogIsShownModalAtZeroWithoutACancelButton) {
    build();
    QProgressDialog* dialog = view->_create_progress_dialog("Segmentation", "Loading AI model...");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), "Segmentation");
    EXPECT_EQ(dialog->labelText(), "Loading AI model...");
    EXPECT_EQ(dialog->value(), 0);
    EXPECT_EQ(dialog->minimum(), 0);
    EXPECT_EQ(dialog->maximum(), 100);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->parent(), view);
    // No QPushButton child means no cancel button was created for a dialog that is not cancelable.
    EXPECT_EQ(dialog->findChild<QPushButton*>(), nullptr);
}

// canceled reaches the callback only when the dialog is cancelable and a callback is given. Two
// cases each lack one of these, and one case has both.
TEST_F(StratelleProgress, OnlyACancelableDialogWithACallbackConnectsIt) {
    build();
    struct Case {
        bool cancelable;
        bool withCallback;
        int calls;
    };
    for (const Case c : {Case{false, true, 0}, Case{true, true, 1}, Case{true, false, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.cancelable << c.withCallback);
        int calls = 0;
        QProgressDialog* dialog = view->_create_progress_dialog(
            "t", "x", c.cancelable, c.withCallback ? std::function<void()>([&] { ++calls; }) : std::function<void()>());
        // Emitting canceled directly triggers the same connection a press of the cancel button
        // would.
        emit dialog->canceled();
        EXPECT_EQ(calls, c.calls);
    }
    // A failing callback stays inside the view.
    QProgressDialog* dialog = view->_create_progress_dialog("t", "x", true, [] { throw std::runtime_error("no"); });
    // The callback's runtime_error is caught inside the view, so emit returns normally.
    EXPECT_NO_THROW(emit dialog->canceled());
}

TEST_F(StratelleProgress, OnlyAnUpdateTo100ClosesTheDialog) {
    build();
    struct Case {
        double value;
        int shown;
        bool open;
    };
    for (const Case c : {Case{99, 99, true}, Case{99.9, 99, true}, Case{101, 0, true}, Case{100, 100, false},
                         Case{100.7, 100, false}}) {
        SCOPED_TRACE(c.value);
        QProgressDialog* dialog = view->_create_progress_dialog("t", "label");
        view->_update_progress_dialog(dialog, c.value);
        EXPECT_EQ(dialog->isVisible(), c.open);
        EXPECT_EQ(dialog->labelText(), "label");
        // The shown value is not checked for 101, which lies outside the dialog's 0 to 100 range.
        if (c.open && c.value <= 100) {
            EXPECT_EQ(dialog->value(), c.shown);
        }
    }
    QProgressDialog* dialog = view->_create_progress_dialog("t", "label");
    // A given text replaces the label, and an empty QString replaces it too, while the calls above
    // with no text kept "label".
    view->_update_progress_dialog(dialog, 30, QString("Preparing data..."));
    EXPECT_EQ(dialog->labelText(), "Preparing data...");
    view->_update_progress_dialog(dialog, 40, QString(""));
    EXPECT_EQ(dialog->labelText(), "");
}

// A failure inside a handler is shown to the user as well as logged.
TEST_F(StratelleReset, AFailingHandlerSaysSoInTheStatusBar) {
    // With the hook failing inside the transpose handler, the click must still leave the failure's
    // text in the status bar.
    hooks.failAt = "onTranspose";
    QTest::mouseClick(view->ui->pushButton_transp, Qt::LeftButton);
    EXPECT_EQ(window.form.statusbar->currentMessage(), "Transpose failed: boom");
}
