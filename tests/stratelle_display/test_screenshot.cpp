// The view on a phantom, drawn on an X display and read back: the boundary colours on the
// B-frame, a non-uniform en-face image, the surface (not only the background) in 3-D, and
// the room a hidden B-frame leaves to the other, and the reset camera shown at once.
#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTest>

#include <vtkCamera.h>
#include <vtkRenderer.h>

#include "ColorButton.h"
#include "DisplayFixture.h"
#include "GraphicsLayoutWidget.h"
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

// The reset button shows the default camera at once: the pane on the screen is read back
// without asking the pane to draw, and without the pointer ever over it.
TEST_F(Screenshot, ResetCameraShowsTheDefaultViewAtOnce) {
    const auto onScreen = [&] {
        QTest::qWait(300);
        const QPoint at = view->glView->mapTo(&window, QPoint(0, 0));
        return window.screen()
            ->grabWindow(window.winId(), at.x(), at.y(), view->glView->width(), view->glView->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    const auto differing = [](const QImage& a, const QImage& b) {
        int n = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
        return n;
    };
    const QImage initial = onScreen();
    view->vtkRender->GetActiveCamera()->Azimuth(60);
    view->vtkRender->GetActiveCamera()->Elevation(30);
    view->glView->update();
    const QImage turned = onScreen();
    const int total = initial.width() * initial.height();
    ASSERT_GT(differing(initial, turned), total / 20);

    QTest::mouseClick(view->ui->pushButton_reset, Qt::LeftButton);
    const QImage reset = onScreen();
    EXPECT_LT(differing(initial, reset), total / 100);
}
