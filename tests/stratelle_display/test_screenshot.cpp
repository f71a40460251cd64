// The view on a phantom, drawn on an X display and read back: the boundary colours on the
// B-frame, a non-uniform en-face image, the surface (not only the background) in 3-D, and
// the room a hidden B-frame leaves to the other, the reset camera shown at once, one draw of
// the pane per edit, the coarse surface while a drag turns the camera and in passing pictures,
// failures of the pane's callbacks reported, picking never shown, and the orientation widget's corner through resizes.
#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QStatusBar>
#include <QTest>
#include <QWheelEvent>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include <vtkCamera.h>
#include <vtkCameraOrientationRepresentation.h>
#include <vtkCameraOrientationWidget.h>
#include <vtkCommand.h>
#include <vtkLookupTable.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkRendererCollection.h>

#include "ColorBarItem.h"
#include "ColorButton.h"
#include "ColorMap.h"
#include "CurveEditorPlot.h"
#include "ImageItem.h"
#include "MenuDriver.h"
#include "DisplayFixture.h"
#include "GraphicsLayoutWidget.h"
#include "LogCapture.h"
#include "Stratelle.h"
#include "Viewkin.h"
#include "VtkRenderWidget.h"

using namespace oculane;
using namespace oculane::testing;

namespace {

class Screenshot : public DisplayFixture {
protected:
    void SetUp() override {
        DisplayFixture::SetUp();
        window.resize(1500, 950);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        view->onTabChanged(true, false);
        QTest::qWait(200);
    }

    // A surface of 256 × 256 points (256 frames of 256 A-scans: nothing repeated): over the
    // size that is drawn coarse while it moves.
    void showLargeSurface() {
        const phantom::Phantom wide = phantom::makePhantom({.frames = 256, .rows = kRows, .ascans = 256, .seed = 2, .noise = 0});
        window.oct_data = wide.volume;
        window.octa_data = NdArray();
        window.gCurve_data = phantomRecord(wide);
        repaintAll();
        QApplication::processEvents();
    }

    // Input sent straight to the 3-D pane, so that no timer runs between the steps of a gesture.
    VtkRenderWidget& pane() { return *view->glView; }
    void move(QPoint at) {
        QMouseEvent event(QEvent::MouseMove, at, pane().mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&pane(), &event);
    }
    void button(QEvent::Type type, QPoint at) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, pane().mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(&pane(), &event);
    }
    void wheel(int notches) {
        const QPoint at = pane().rect().center();
        QWheelEvent event(at, pane().mapToGlobal(at), {}, QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&pane(), &event);
    }
    void key(Qt::Key key, const QString& text) {
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent event(type, key, Qt::NoModifier, text);
            QCoreApplication::sendEvent(&pane(), &event);
        }
    }
    // A few steps of a live resize of the pane, each painted.
    void liveResize() {
        const QSize start = pane().size();
        for (int step = 1; step <= 4; ++step) {
            pane().resize(start + QSize(8 * step, 6 * step));
            QApplication::processEvents();
        }
    }
    QPoint acrossWidget(int step) { return QPoint(pane().width() - 160 + 8 * step, 15 + 4 * step); }
    void hoverAcrossWidget() {
        for (int step = 0; step <= 20; ++step) move(acrossWidget(step));
    }
    // A point over one of the orientation widget's axis handles, the pointer left there.
    std::optional<QPoint> overAxisHandle() {
        auto* rep = vtkCameraOrientationRepresentation::SafeDownCast(view->cam_orient_manipulator->GetRepresentation());
        for (int step = 0; step <= 20; ++step) {
            move(acrossWidget(step));
            if (rep && rep->GetPickedAxis() >= 0) return acrossWidget(step);
        }
        return std::nullopt;
    }
    // Until the pane is at rest: a large surface drawn coarse in passing pictures has its full
    // mapper back, and the full picture drawn with it (a loaded machine may take a while).
    void untilAtRest() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->curve_vtk_actor->GetMapper() == view->curve_vtk_mapper.Get(); },
                                    10000));
    }
    // The pointer off the orientation widget, its highlight gone, and the pane at rest.
    void restOffTheWidget() {
        move(QPoint(10, pane().height() - 10));
        untilAtRest();
    }
};

bool near(QRgb a, QColor b) {
    return std::abs(qRed(a) - b.red()) <= 12 && std::abs(qGreen(a) - b.green()) <= 12 && std::abs(qBlue(a) - b.blue()) <= 12;
}

int countNear(const QImage& image, QColor colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += near(image.pixel(x, y), colour);
    return n;
}

QImage rgb32(const QImage& image) { return image.convertToFormat(QImage::Format_RGB32); }

QSet<QRgb> colours(const QImage& image) {
    QSet<QRgb> set;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) set.insert(image.pixel(x, y));
    return set;
}

}  // namespace

TEST_F(Screenshot, BFrameShowsTheBoundaryColours) {
    const QImage shot = view->imgView_bframe_a->grab().toImage();
    int shown = 0;
    for (const char* key : {"ILM", "RPEBM", "CHOROID"}) {
        const QColor colour = view->curve_ui_mapping->at(key).color->color();
        const int n = countNear(shot, colour);
        EXPECT_GT(n, 20) << key << " " << qPrintable(colour.name());
        shown += n > 20;
    }
    EXPECT_EQ(shown, 3);
}

TEST_F(Screenshot, EnfaceImageIsNotUniform) {
    const QImage shot = view->imgView_enface->grab().toImage();
    EXPECT_GT(colours(shot).size(), 30);
}

TEST_F(Screenshot, SurfaceColoursTheThreeDPane) {
    const auto surfacePixels = [&] {
        const QImage frame = view->glView->grabFramebuffer();
        const QRgb background = frame.pixel(2, 2);
        int n = 0;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x) n += frame.pixel(x, y) != background;
        return std::pair<int, int>(n, frame.width() * frame.height());
    };
    const auto [slab, total] = surfacePixels();
    EXPECT_GT(slab, total / 20);

    view->ui->checkBox_all_curves_3d->setChecked(true);
    QTest::qWait(100);
    const QImage frame = view->glView->grabFramebuffer();
    // Lit in its boundary colour: some pixels carry the hue of a shown boundary.
    int tinted = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const QColor c = QColor(frame.pixel(x, y));
            tinted += c.saturation() > 60 && c.value() > 40;
        }
    EXPECT_GT(tinted, total / 50);
}

// Side by side and stacked, hiding either B-frame gives the other all the room: the spot where
// the hidden image stood shows the other image's own pixels, and a second click brings it back.
TEST_F(Screenshot, HidingAColumnGivesTheOtherAllTheRoomInBothLayouts) {
    struct Case {
        QPushButton* button;
        QWidget* hidden;
        QWidget* other;
    };
    const Case cases[] = {{view->ui->pushButton_hide_left, view->imgView_bframe_a, view->imgView_bframe_b},
                          {view->ui->pushButton_hide_right, view->imgView_bframe_b, view->imgView_bframe_a}};
    for (bool stacked : {false, true}) {
        if (stacked) QTest::mouseClick(view->ui->pushButton_layoutdirection, Qt::LeftButton);
        for (const Case& c : cases) {
            QApplication::processEvents();
            const QPoint spot = c.hidden->mapTo(view, c.hidden->rect().center());
            const QSize both = c.hidden->size() + c.other->size();
            QTest::mouseClick(c.button, Qt::LeftButton);
            QApplication::processEvents();
            ASSERT_TRUE(c.hidden->isHidden());
            if (stacked)
                EXPECT_GE(c.other->height(), both.height() - 60) << c.button->objectName().toStdString();
            else
                EXPECT_GE(c.other->width(), both.width() - 60) << c.button->objectName().toStdString();
            const QPoint inOther = c.other->mapFrom(view, spot);
            ASSERT_TRUE(c.other->rect().contains(inOther)) << stacked << c.button->objectName().toStdString();
            EXPECT_EQ(view->grab().toImage().pixel(spot), c.other->grab().toImage().pixel(inOther));
            QTest::mouseClick(c.button, Qt::LeftButton);
            EXPECT_FALSE(c.hidden->isHidden());
        }
    }
}

// The reset button shows the default camera at once: the pane's own picture is read back as it
// stands (a widget grab paints, but renders only what was asked to be drawn), with the pointer
// never over it. The screen itself is shared with the other tests' windows.
TEST_F(Screenshot, ResetCameraShowsTheDefaultViewAtOnce) {
    const auto painted = [&] { return view->glView->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    const auto differing = [](const QImage& a, const QImage& b) {
        int n = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
        return n;
    };
    QTest::qWait(300);
    const QImage initial = painted();
    const int total = initial.width() * initial.height();
    view->vtkRender->GetActiveCamera()->Azimuth(60);
    view->vtkRender->GetActiveCamera()->Elevation(30);
    view->glView->scheduleRender();
    // A loaded machine may take a while to draw: wait for the picture, within a bound.
    ASSERT_TRUE(QTest::qWaitFor([&] { return differing(initial, painted()) > total / 20; }, 10000));

    QTest::mouseClick(view->ui->pushButton_reset, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return differing(initial, painted()) < total / 100; }, 10000));
}

namespace {

// The holder widget of a colour bar, the canvas its scene is shown in.
QWidget* barCanvas(plot::ColorBarItem* bar) { return bar->scene()->views().first()->viewport(); }

// Opens the bar's menu with a click, as a user does, and picks `name` under "More".
void pickUnderMore(plot::ColorBarItem* bar, const QString& name) {
    QWidget* canvas = barCanvas(bar);
    clickThroughWindow(canvas, Qt::LeftButton, canvas->rect().center());
    ASSERT_TRUE(bar->colorMapMenu()->isVisible());
    clickMenuItem(bar->colorMapMenu(), "More");
    QMenu* more = menuAction(bar->colorMapMenu(), "More")->menu();
    QTRY_VERIFY(more->isVisible());
    clickMenuItem(more, name);
}

}  // namespace

// A map picked under "More" on the B-frame A bar colours the OCTA overlay with it; on the
// en-face bar, the en-face image and the 3-D surface, not the interpolation overlay.
TEST_F(Screenshot, MapsPickedWithTheMouseOnTheBFrameAAndEnfaceBarsApply) {
    const plot::Lut jet = plot::colorMap("jet")->getLookupTable(256);
    pickUnderMore(view->bframeA_cmpbar, "jet");
    EXPECT_EQ(view->bframeA_cmpbar->colorMap()->name(), "jet");
    const NdArray& rgba = view->imgItem_bframe_octa_a->image();
    int checked = 0;
    for (std::int64_t r = 0; r < rgba.dim(0); ++r)
        for (std::int64_t c = 0; c < rgba.dim(1); ++c) {
            const QRgb colour = jet[static_cast<int>(rgba.at<float>({r, c, 3}))];
            ASSERT_EQ(rgba.at<float>({r, c, 0}), qRed(colour));
            ASSERT_EQ(rgba.at<float>({r, c, 2}), qBlue(colour));
            ++checked;
        }
    EXPECT_GT(checked, 0);

    const plot::Lut overlayBefore = view->imgItem_enface_interp_line->lookupTable();
    pickUnderMore(view->enfaceA_cmpbar, "viridis");
    const plot::Lut viridis = plot::colorMap("viridis")->getLookupTable(256);
    EXPECT_EQ(view->enfaceA_cmpbar->colorMap()->name(), "viridis");
    EXPECT_EQ(view->imgItem_enface->lookupTable(), viridis);
    EXPECT_EQ(view->imgItem_enface_interp_line->lookupTable(), overlayBefore);
    auto* surfaceTable = vtkLookupTable::SafeDownCast(view->curve_vtk_mapper->GetLookupTable());
    ASSERT_TRUE(surfaceTable);
    for (int i : {0, 128, 255}) {
        double rgba3d[4];
        surfaceTable->GetTableValue(i, rgba3d);
        EXPECT_EQ(qRound(rgba3d[0] * 255), qRed(viridis[i])) << i;
        EXPECT_EQ(qRound(rgba3d[2] * 255), qBlue(viridis[i])) << i;
    }
}

// The item under the pointer shows the menu style's highlight, in the dark and the light theme.
TEST_F(Screenshot, TheColourMapItemUnderThePointerIsHighlightedInBothThemes) {
    for (const char* theme : {"dark", "light"}) {
        context.themeManager()->set_theme(theme);
        QWidget* canvas = barCanvas(view->bframeB_cmpbar);
        clickThroughWindow(canvas, Qt::LeftButton, canvas->rect().center());
        plot::ColorMapMenu* menu = view->bframeB_cmpbar->colorMapMenu();
        ASSERT_TRUE(menu->isVisible());
        hoverMenuItem(menu, "afmhot");
        QTRY_COMPARE(menu->activeAction(), menuAction(menu, "afmhot"));
        QTest::qWait(100);
        const QRect item = menu->actionGeometry(menuAction(menu, "afmhot"));
        const QRect other = menu->actionGeometry(menuAction(menu, "grey"));
        const QImage shot = menu->grab().toImage();
        const QPoint spot(item.right() - 4, item.center().y());
        EXPECT_EQ(QColor(shot.pixel(spot)), QColor(0, 120, 212)) << theme;
        EXPECT_NE(QColor(shot.pixel(other.right() - 4, other.center().y())), QColor(0, 120, 212)) << theme;
        menu->close();
    }
}

// An edit off the slab moves the slab (its own repaint of the en-face and 3-D views), then
// stores the boundary and repaints them again: the pane draws once, at its next paint.
TEST_F(Screenshot, AnEditThatMovesTheSlabDrawsThePaneOnce) {
    QApplication::processEvents();
    ASSERT_EQ(view->_get_slab_key(), "ILM");
    const int rpebm = 11;
    const std::int64_t before = view->glView->frameCounts().renders;
    emit view->bframe_plot_b->sigCurveChanged(rpebm, QList<double>(kAscans, 50.0));
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    EXPECT_EQ(view->_get_slab_key(), "RPEBM");
    EXPECT_EQ(view->glView->frameCounts().renders - before, 1);
    EXPECT_EQ(rgb32(view->glView->grab().toImage()), rgb32(view->glView->grabFramebuffer()));
}

// While a drag turns the camera, a surface too large to turn smoothly on a software
// rasteriser is drawn from a coarser grid of the same heights; at rest the full surface is
// back, and the picture is a full render's.
TEST_F(Screenshot, ADragDrawsALargeSurfaceCoarseAndTheFullOneAtRest) {
    showLargeSurface();
    vtkPolyData* full = view->curve_vtk_mapper->GetInput();
    ASSERT_EQ(full->GetNumberOfPoints(), 256 * 256);

    VtkRenderWidget& pane = *view->glView;
    const QPoint centre = pane.rect().center();
    QTest::mousePress(&pane, Qt::LeftButton, {}, centre);
    for (int step = 1; step <= 4; ++step) QTest::mouseMove(&pane, centre + QPoint(12 * step, 5 * step));
    auto* moving = vtkPolyDataMapper::SafeDownCast(view->curve_vtk_actor->GetMapper());
    ASSERT_NE(moving, nullptr);
    EXPECT_NE(moving, view->curve_vtk_mapper.Get());
    EXPECT_LT(moving->GetInput()->GetNumberOfPoints(), full->GetNumberOfPoints() / 3);
    EXPECT_EQ(moving->GetLookupTable(), view->curve_vtk_mapper->GetLookupTable());
    QTest::mouseRelease(&pane, Qt::LeftButton, {}, centre + QPoint(48, 20));

    EXPECT_EQ(view->curve_vtk_actor->GetMapper(), view->curve_vtk_mapper.Get());
    EXPECT_EQ(view->curve_vtk_mapper->GetInput(), full);
    EXPECT_EQ(rgb32(pane.grab().toImage()), rgb32(pane.grabFramebuffer()));
}
// Renders of the shown scene (picking passes aside), and those that drew the slab surface at
// full detail.
// `coarseDelay` makes every coarse picture that much slower, as a large scene on a loaded
// software rasteriser is.
struct RenderTally {
    Stratelle* view = nullptr;
    std::chrono::milliseconds coarseDelay{0};
    int renders = 0, full = 0;
    void onStart(vtkObject* caller, unsigned long, void*) {
        vtkRendererCollection* renderers = static_cast<vtkRenderWindow*>(caller)->GetRenderers();
        for (int i = 0; i < renderers->GetNumberOfItems(); ++i)
            if (vtkRenderer::SafeDownCast(renderers->GetItemAsObject(i))->GetSelector()) return;
        ++renders;
        const bool isFull = view->curve_vtk_actor->GetMapper() == view->curve_vtk_mapper.Get();
        full += isFull;
        if (!isFull) std::this_thread::sleep_for(coarseDelay);
    }
};

// Passing pictures of a large surface (hover highlights, wheel notches, the orientation widget's
// click animation, the "f" key's flight, a live resize) are drawn coarse or not at all, never at full detail; the full picture comes
// once the pane is left alone, and is then what is shown.
TEST_F(Screenshot, PassingPicturesOfALargeSurfaceAreCoarseAndTheFullOneComesAtRest) {
    showLargeSurface();
    ASSERT_EQ(view->curve_vtk_mapper->GetInput()->GetNumberOfPoints(), 256 * 256);
    VtkRenderWidget& pane = this->pane();

    struct Gesture {
        const char* name;
        std::function<void()> run;
        bool draws;  // whether the picture changes at all
    };
    const Gesture gestures[] = {
        {"hover over the surface", [&] { for (int step = 0; step < 10; ++step) move(pane.rect().center() + QPoint(9 * step, 4 * step)); }, false},
        {"hover across the orientation widget", [&] { hoverAcrossWidget(); }, true},
        {"wheel notches", [&] { for (int notch = 0; notch < 4; ++notch) wheel(notch % 2 ? -1 : 1); }, true},
        {"the f key, flying to the point under the pointer", [&] {
             move(pane.rect().center());
             key(Qt::Key_F, QStringLiteral("f"));
         }, true},
        {"click on an axis of the orientation widget", [&] {
             const std::optional<QPoint> handle = overAxisHandle();
             ASSERT_TRUE(handle) << "no axis handle across the widget";
             button(QEvent::MouseButtonPress, *handle);
             button(QEvent::MouseButtonRelease, *handle);
         }, true},
        {"a live resize", [&] { liveResize(); }, true},
    };
    for (const Gesture& gesture : gestures) {
        SCOPED_TRACE(gesture.name);
        restOffTheWidget();
        RenderTally tally{view};
        const unsigned long tag = pane.GetRenderWindow()->AddObserver(vtkCommand::StartEvent, &tally, &RenderTally::onStart);
        gesture.run();
        const RenderTally during = tally;
        untilAtRest();
        pane.GetRenderWindow()->RemoveObserver(tag);

        EXPECT_EQ(during.full, 0);
        if (gesture.draws) {
            EXPECT_GT(during.renders, 0);
            EXPECT_EQ(tally.full, 1);
        } else {
            EXPECT_EQ(tally.renders, 0);
        }
        EXPECT_EQ(view->curve_vtk_actor->GetMapper(), view->curve_vtk_mapper.Get());
        EXPECT_EQ(rgb32(pane.grab().toImage()), rgb32(pane.grabFramebuffer()));
    }
}

// A coarse picture of a large scene may take longer than the pane's rest delay; the notches that
// came while it was drawn still find the pane moving, so a run of them ends in one full picture.
TEST_F(Screenshot, PassingPicturesSlowerThanTheRestDelayEndInOneFullPicture) {
    showLargeSurface();
    restOffTheWidget();
    RenderTally tally{view, std::chrono::milliseconds(200)};
    const unsigned long tag = pane().GetRenderWindow()->AddObserver(vtkCommand::StartEvent, &tally, &RenderTally::onStart);
    for (int notch = 0; notch < 4; ++notch) {
        wheel(notch % 2 ? -1 : 1);
        QCoreApplication::processEvents();  // what came in meanwhile, as the event loop takes it
    }
    const RenderTally during = tally;
    untilAtRest();
    pane().GetRenderWindow()->RemoveObserver(tag);

    EXPECT_EQ(during.full, 0);
    EXPECT_EQ(tally.full, 1);
    EXPECT_EQ(rgb32(pane().grab().toImage()), rgb32(pane().grabFramebuffer()));
}

// VTK calls the pane's camera, wheel, key, resize and hover callbacks and its rest timer from
// inside its own code: a failure there is reported as any handler's, and the pane goes on.
TEST_F(Screenshot, AFailingThreeDCallbackIsReportedAndThePaneGoesOn) {
    showLargeSurface();
    const QPoint centre = pane().rect().center();
    struct Case {
        const char* handler;
        const char* action;
        std::function<void()> gesture;
    };
    const Case cases[] = {
        {"onWheelNotch", "Zooming the 3-D view", [&] { wheel(1); }},
        {"onCameraMoveStarted", "Turning the 3-D view", [&] { wheel(-1); }},
        {"onCameraMoveEnded", "Turning the 3-D view", [&] {
             button(QEvent::MouseButtonPress, centre);
             QMouseEvent drag(QEvent::MouseMove, centre + QPoint(20, 8), pane().mapToGlobal(centre + QPoint(20, 8)),
                              Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
             QCoreApplication::sendEvent(&pane(), &drag);
             button(QEvent::MouseButtonRelease, centre + QPoint(20, 8));
         }},
        {"onOrientationTurnEnded", "Turning the 3-D view", [&] {
             const std::optional<QPoint> handle = overAxisHandle();
             ASSERT_TRUE(handle) << "no axis handle across the widget";
             button(QEvent::MouseButtonPress, *handle);
             button(QEvent::MouseButtonRelease, *handle);
         }},
        {"onHoverRender", "Highlighting the orientation widget", [&] { hoverAcrossWidget(); }},
        {"onKeyChar", "Flying to a point of the 3-D view", [&] {
             move(centre);
             key(Qt::Key_F, QStringLiteral("f"));
         }},
        {"onPaneResized", "Resizing the 3-D view", [&] { liveResize(); }},
        {"onRenderEnded", "Drawing the 3-D view", [&] { wheel(1); }},
        {"settleCamera", "Drawing the 3-D view at rest", [&] {
             wheel(1);
             EXPECT_TRUE(QTest::qWaitFor([&] { return !main().statusbar->currentMessage().isEmpty(); }, 10000));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handler);
        restOffTheWidget();
        main().statusbar->clearMessage();
        LogCapture log;
        hooks.failAt = c.handler;
        c.gesture();
        hooks.failAt.clear();
        EXPECT_TRUE(log.contains(QtCriticalMsg, std::string("Unhandled error in ") + c.handler + ": boom"));
        EXPECT_EQ(main().statusbar->currentMessage().toStdString(), std::string(c.action) + " failed: boom");

        // The pane still turns, and comes to rest at full detail.
        wheel(1);
        untilAtRest();
        EXPECT_EQ(view->curve_vtk_actor->GetMapper(), view->curve_vtk_mapper.Get());
        EXPECT_EQ(rgb32(pane().grab().toImage()), rgb32(pane().grabFramebuffer()));
    }
}

// The orientation widget picks under the pointer as it moves, rendering selection passes into
// the framebuffer the shown frames come from: the pane shows only the scene, and reads back
// only the frames it shows.
TEST_F(Screenshot, PickingPassesAreNeitherShownNorReadBack) {
    QApplication::processEvents();
    VtkRenderWidget& pane = *view->glView;
    const VtkRenderWidget::FrameCounts before = pane.frameCounts();
    // Across the widget in the upper right corner, from outside it to outside it.
    for (int step = 0; step <= 20; ++step) {
        // Sent to the pane itself: QTest moves a free pointer by warping the X server's one
        // pointer, which the other tests on the same server move too.
        const QPoint at(pane.width() - 160 + 8 * step, 15 + 4 * step);
        QMouseEvent move(QEvent::MouseMove, at, pane.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&pane, &move);
        QApplication::processEvents();
        ASSERT_EQ(rgb32(pane.grab().toImage()), rgb32(pane.grabFramebuffer())) << "after move " << step;
    }
    const VtkRenderWidget::FrameCounts& after = pane.frameCounts();
    EXPECT_GT(after.selectionPasses, before.selectionPasses);
    EXPECT_EQ(after.readBacks - before.readBacks, after.renders - before.renders);
}

// The scene is not drawn for the orientation widget's picking: its selection passes read only
// the widget's own renderer.
TEST_F(Screenshot, TheOrientationWidgetPicksWithoutDrawingTheScene) {
    showLargeSurface();
    VtkRenderWidget& pane = this->pane();
    struct SceneDraws {
        vtkRenderWindow* window = nullptr;
        int forPicking = 0, shown = 0;
        void onStart(vtkObject*, unsigned long, void*) {
            vtkRendererCollection* renderers = window->GetRenderers();
            bool picking = false;
            for (int i = 0; i < renderers->GetNumberOfItems(); ++i)
                picking = picking || vtkRenderer::SafeDownCast(renderers->GetItemAsObject(i))->GetSelector();
            ++(picking ? forPicking : shown);
        }
    } draws{pane.GetRenderWindow()};
    const unsigned long tag = view->vtkRender->AddObserver(vtkCommand::StartEvent, &draws, &SceneDraws::onStart);
    const std::int64_t passesBefore = pane.frameCounts().selectionPasses;
    hoverAcrossWidget();
    view->vtkRender->RemoveObserver(tag);
    EXPECT_GT(pane.frameCounts().selectionPasses, passesBefore);
    EXPECT_EQ(draws.forPicking, 0);
}

// The pointer's first moves over the pane after the scene changed (here "All Curves" ticked)
// light up no handle of the orientation widget: nothing is drawn.
TEST_F(Screenshot, ThePointersFirstEntryAfterASceneChangeDrawsNothing) {
    showLargeSurface();
    VtkRenderWidget& pane = this->pane();
    const std::int64_t rendered = pane.frameCounts().renders;
    view->ui->checkBox_all_curves_3d->setChecked(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.frameCounts().renders != rendered; }, 10000));
    const std::int64_t before = pane.frameCounts().renders;
    const QPoint at = pane.rect().center();
    QEnterEvent enter(at, at, pane.mapToGlobal(at));
    QCoreApplication::sendEvent(&pane, &enter);
    for (int step = 0; step < 10; ++step) move(at + QPoint(9 * step, 4 * step));
    // Long past the rest delay: a passing picture would have been followed by the full one.
    EXPECT_FALSE(QTest::qWaitFor([&] { return pane.frameCounts().renders != before; }, 1000));
}

// The orientation widget keeps its corner of the pane, a square of a fifth of the shorter side,
// from the first show and through a growth and a return of the window (a maximise and a
// restore): the picture comes back as it was.
TEST_F(Screenshot, OrientationWidgetKeepsItsCornerThroughAGrowthAndAReturn) {
    VtkRenderWidget& pane = *view->glView;
    const auto cornerPixels = [&] {
        double vp[4];
        view->cam_orient_manipulator->GetDefaultRenderer()->GetViewport(vp);
        const int* size = pane.GetRenderWindow()->GetSize();
        return QRect(QPoint(qRound(vp[0] * size[0]), qRound(vp[1] * size[1])),
                     QPoint(qRound(vp[2] * size[0]) - 1, qRound(vp[3] * size[1]) - 1));
    };
    QApplication::processEvents();
    const QSize shownSize = pane.size();
    const int* size = pane.GetRenderWindow()->GetSize();
    const int side = qRound(0.2 * std::min(size[0], size[1]));
    const QRect corner = cornerPixels();
    EXPECT_EQ(corner, QRect(size[0] - side, size[1] - side, side, side));
    const QImage before = rgb32(pane.grabFramebuffer());

    const QSize windowSize = window.size();
    window.resize(windowSize + QSize(400, 100));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.size() != shownSize; }, 5000));
    window.resize(windowSize);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.size() == shownSize; }, 5000));
    QApplication::processEvents();
    EXPECT_EQ(cornerPixels(), corner);
    EXPECT_EQ(rgb32(pane.grabFramebuffer()), before);
}
