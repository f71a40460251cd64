// The view on screen (Xvfb with Mesa): its first show, the lighting once rendered, and what a
// user sees, read back from the pixels.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QStackedWidget>
#include <QTest>

#include <vtkCameraOrientationWidget.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkLightCollection.h>
#include <vtkRenderer.h>

#include "ColorMap.h"
#include "CurveEditorPlot.h"
#include "GraphicsLayoutWidget.h"
#include "ImageItem.h"
#include "IndicatorPlot.h"
#include "ViewFixture.h"
#include "VtkMessages.h"
#include "Viewkin.h"
#include "VtkRenderWidget.h"

using namespace oculane;
using namespace oculane::testing;

namespace {

// Shows the fixture's main window on a real display and checks what Stratelle renders. The tests
// cover the single first-show render that enables the camera orientation widget, its retry after a
// failure, the lights VTK adds, rendering after release, and the pixels of the B-frame, en face,
// 3-D and side panes. near compares colours channel by channel within a tolerance. differing
// counts the pixels in a rectangle that stray from a colour, which is how the orientation widget
// is found against kSceneBackground, where 0.17 × 255 ≈ 43 per channel.
const QColor kSceneBackground(43, 43, 43);  // (0.17, 0.17, 0.17)

// Channels are compared one by one within an inclusive tolerance, and alpha is ignored.
bool near(const QColor& a, const QColor& b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Prints a colour as (r, g, b) for failure messages.
std::string describe(const QColor& c) {
    return QString("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue()).toStdString();
}

class StratelleOnScreen : public ViewFixture {
protected:
    // Any text collected in messages by the end of the test fails it.
    void TearDown() override { EXPECT_EQ(messages.text(), ""); }

    // A fixed size gives every pane room, and the 50 ms wait lets queued paints run after
    // exposure. An ASSERT here returns only from this helper, not from the test.
    void showWindow() {
        window.resize(1600, 1000);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(50);
    }

    // Count of pixels in a rectangle that differ from `colour`.
    static int differing(const QImage& image, const QRect& rect, const QColor& colour) {
        int n = 0;
        // QRect's bottom and right are the last row and column inside it, hence the inclusive
        // loops.
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x) n += near(image.pixelColor(x, y), colour) ? 0 : 1;
        return n;
    }

    VtkMessages messages;
};

}  // namespace

// The first show renders once and enables the orientation widget; a second show, after
// _cam_orient_needs_init was cleared, does not render again.
TEST_F(StratelleOnScreen, FirstShowRendersOnceAndSwitchesTheOrientationWidgetOn) {
    build();
    EXPECT_FALSE(view->cam_orient_manipulator->GetEnabled());
    showWindow();
    EXPECT_EQ(hooks.count("showEvent.render"), 1);
    EXPECT_TRUE(view->cam_orient_manipulator->GetEnabled());
    EXPECT_FALSE(view->_cam_orient_needs_init);

    window.hide();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(hooks.count("showEvent.render"), 1);

    // The orientation widget stands in the pane's upper right corner.
    const QImage frame = view->glView->grabFramebuffer();
    // More than 100 changed pixels in the top-right 60 by 60 square show the widget is drawn
    // there, while the centre stays background.
    EXPECT_GT(differing(frame, QRect(frame.width() - 60, 0, 60, 60), kSceneBackground), 100);
    EXPECT_TRUE(near(frame.pixelColor(frame.width() / 2, frame.height() / 2), kSceneBackground));
}

// A render that fails at the first show leaves _cam_orient_needs_init set and the widget off, so
// the next show does the work again.
TEST_F(StratelleOnScreen, AFailedFirstShowIsRetriedAtTheNextShow) {
    build();
    hooks.failAt = "showEvent.render";
    showWindow();
    EXPECT_TRUE(view->_cam_orient_needs_init);
    EXPECT_FALSE(view->cam_orient_manipulator->GetEnabled());
    hooks.failAt.clear();
    window.hide();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(view->_cam_orient_needs_init);
    EXPECT_TRUE(view->cam_orient_manipulator->GetEnabled());
}

TEST_F(StratelleOnScreen, AnUnknownPresetLeavesOnlyTheLightVtkAddsAtRender) {
    build();
    showWindow();
    view->_on_3d_mode_changed("studio");
    // VTK lights an unlit scene with a headlight of its own when it renders.
    EXPECT_EQ(view->vtkRender->GetLights()->GetNumberOfItems(), 1);
    // The known preset still sets its three lights after an unknown one.
    view->ui->comboBox_3d_mode->setCurrentText("Three Lights");
    EXPECT_EQ(view->vtkRender->GetLights()->GetNumberOfItems(), 3);
}

// After release, handlers that render still run without VTK messages, which TearDown checks, and
// the Ambient preset leaves one light.
TEST_F(StratelleOnScreen, RenderRequestsAfterCloseDoNotTouchTheReleasedContext) {
    build();
    showWindow();
    view->release();
    view->_on_3d_mode_changed("Ambient");  // renders
    view->reset_state();                   // renders
    EXPECT_EQ(view->vtkRender->GetLights()->GetNumberOfItems(), 1);
    // Shown again, the pane draws anew.
    view->glView->update();
    QTest::qWait(50);
    const QImage frame = view->glView->grabFramebuffer();
    EXPECT_TRUE(near(frame.pixelColor(frame.width() / 2, frame.height() / 2), kSceneBackground));
}

TEST_F(StratelleOnScreen, ShowsItsSidePanelThreeCanvasesAndThe3DPane) {
    build();
    // Recognisable pictures: white through the grey B-frame map, the top of turbo en face.
    const NdArray white = NdArray::full(DType::Float64, {40, 60}, 255);
    view->imgItem_bframe_oct_a->setImage(white, plot::Levels{0, 255});
    view->imgItem_bframe_oct_b->setImage(white, plot::Levels{0, 255});
    view->imgItem_enface->setImage(NdArray::full(DType::Float64, {50, 50}, 255), plot::Levels{0, 255});
    showWindow();
    // autoRange fits each image to its view box, so the pane centres fall on image pixels.
    for (plot::PlotItem* p : std::initializer_list<plot::PlotItem*>{view->bframe_plot_a, view->bframe_plot_b, view->enface_plot})
        p->vb()->autoRange();
    QTest::qWait(50);

    const QImage shot = window.grab().toImage();
    // Widget centres in window coordinates are scaled by the device pixel ratio to index the
    // grabbed image.
    const auto centreOf = [&](QWidget* w) { return w->mapTo(&window, w->rect().center()) * shot.devicePixelRatio(); };
    const QColor cetTop = plot::colorMap("CET-L1")->map(1.0);
    const QColor turboTop = plot::colorMap("turbo")->map(1.0);
    struct Pane {
        const char* name;
        QWidget* widget;
        QColor colour;
    };
    for (const Pane& pane : {Pane{"B-frame A", view->imgView_bframe_a, cetTop}, Pane{"B-frame B", view->imgView_bframe_b, cetTop},
                             Pane{"en face", view->imgView_enface, turboTop}}) {
        SCOPED_TRACE(pane.name);
        ASSERT_TRUE(pane.widget->isVisible());
        EXPECT_GT(pane.widget->width(), 100);
        EXPECT_GT(pane.widget->height(), 100);
        const QColor seen = shot.pixelColor(centreOf(pane.widget));
        EXPECT_TRUE(near(seen, pane.colour)) << describe(seen) << " expected " << describe(pane.colour);
    }

    // The 3-D pane: the scene's background with the orientation widget in its corner.
    QWidget* gl = view->glView;
    ASSERT_TRUE(gl->isVisible());
    EXPECT_GT(gl->height(), 100);
    const QColor sceneCentre = shot.pixelColor(centreOf(gl));
    EXPECT_TRUE(near(sceneCentre, kSceneBackground)) << describe(sceneCentre);
    // The 60 by 60 square at the top right of the 3-D pane, in the image's pixels.
    const QPoint glTopRight = gl->mapTo(&window, QPoint(gl->width() - 60, 0)) * shot.devicePixelRatio();
    EXPECT_GT(differing(shot, QRect(glTopRight, QSize(60, 60)), kSceneBackground), 100);

    // The side panel stands in the window's side stack with its buttons drawn.
    QWidget* panel = view->LayerSegCtrlPanelWidget;
    ASSERT_TRUE(panel->isVisible());
    EXPECT_EQ(window.form.stackedWidget->currentWidget(), panel);
    const QRect panelRect(panel->mapTo(&window, QPoint(0, 0)) * shot.devicePixelRatio(), panel->size() * shot.devicePixelRatio());
    ASSERT_TRUE(shot.rect().contains(panelRect.center()));
    // The panel's background is sampled two pixels inside its corner; more than 500 pixels of
    // another colour show that its buttons are drawn.
    const QColor panelBackground = shot.pixelColor(panelRect.topLeft() + QPoint(2, 2));
    EXPECT_GT(differing(shot, panelRect.intersected(shot.rect()), panelBackground), 500);
    // Side panel left of the view.
    EXPECT_LT(panelRect.right(), view->mapTo(&window, QPoint(0, 0)).x() * shot.devicePixelRatio() + 1);
}
