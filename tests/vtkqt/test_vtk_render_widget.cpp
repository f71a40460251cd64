#include "DrawnShare.h"
#include "VtkMessages.h"
#include "VtkRenderWidget.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkClearRGBPass.h>
#include <vtkCameraOrientationWidget.h>
#include <vtkCommand.h>
#include <vtkInteractorStyleTrackballCamera.h>
#include <vtkMath.h>
#include <vtkOpenGLRenderWindow.h>
#include <vtkOutputWindow.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderStepsPass.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>

using oculane::VtkRenderWidget;
using oculane::testing::VtkMessages;

namespace {

const QColor kSphere(255, 0, 0);
const QColor kBackground(43, 43, 43);  // (0.17, 0.17, 0.17), as the layer view uses

// A flat-coloured sphere in the middle of the view: ambient lighting only, so the centre
// pixel is exactly the sphere's colour.
struct SphereScene {
    vtkNew<vtkRenderer> renderer;
    vtkNew<vtkActor> actor;

    explicit SphereScene(VtkRenderWidget& widget) {
        vtkNew<vtkSphereSource> sphere;
        sphere->SetThetaResolution(48);
        sphere->SetPhiResolution(48);
        vtkNew<vtkPolyDataMapper> mapper;
        mapper->SetInputConnection(sphere->GetOutputPort());
        actor->SetMapper(mapper);
        actor->GetProperty()->SetColor(1, 0, 0);
        actor->GetProperty()->SetAmbient(1);
        actor->GetProperty()->SetDiffuse(0);
        actor->GetProperty()->SetSpecular(0);
        renderer->SetBackground(0.17, 0.17, 0.17);
        renderer->AddActor(actor);
        renderer->ResetCamera();
        widget.GetRenderWindow()->AddRenderer(renderer);
        widget.GetInteractor()->SetInteractorStyle(vtkNew<vtkInteractorStyleTrackballCamera>());
    }
    vtkCamera* camera() { return renderer->GetActiveCamera(); }
};

bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
           std::abs(a.blue() - b.blue()) <= 2;
}

std::string describe(const QColor& c) {
    return QString("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue()).toStdString();
}

void expectSphereOnBackground(VtkRenderWidget& widget) {
    const QImage image = widget.grabFramebuffer();
    ASSERT_EQ(image.size(), widget.size() * widget.devicePixelRatio());
    const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
    const QColor corner = image.pixelColor(2, 2);
    EXPECT_TRUE(near(centre, kSphere)) << "centre " << describe(centre);
    EXPECT_TRUE(near(corner, kBackground)) << "corner " << describe(corner);
}

double cameraDistance(vtkCamera* camera) {
    return std::sqrt(vtkMath::Distance2BetweenPoints(camera->GetPosition(), camera->GetFocalPoint()));
}

void sendWheel(QWidget& widget, int delta) {
    const QPointF pos(widget.width() / 2.0, widget.height() / 2.0);
    QWheelEvent event(pos, widget.mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&widget, &event);
}

// A widget on screen, initialised and started as the layer view does it.
class ShownWidget : public ::testing::Test {
protected:
    void SetUp() override {
        widget.resize(320, 240);
        widget.Initialize();
        widget.Start();
        widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
        widget.grabFramebuffer();
    }
    void TearDown() override { EXPECT_EQ(messages.text(), ""); }

    VtkMessages messages;
    VtkRenderWidget widget;
    SphereScene scene{widget};
};

}  // namespace

// The layer view builds its scene, renders and initialises long before it is shown, and it
// may be built without a parent and placed later.
TEST(VtkRenderWidget, RendersTheSceneOnceShownWhereverItLives) {
    struct Case {
        const char* name;
        std::function<QWidget*(VtkRenderWidget*, std::unique_ptr<QWidget>&)> place;
    };
    const std::vector<Case> cases = {
        {"child of a window", [](VtkRenderWidget* w, std::unique_ptr<QWidget>& holder) {
             holder = std::make_unique<QWidget>();
             (new QVBoxLayout(holder.get()))->addWidget(w);
             return holder.get();
         }},
        {"parentless, shown as its own window", [](VtkRenderWidget* w, std::unique_ptr<QWidget>&) { return w; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VtkMessages messages;
        auto* widget = new VtkRenderWidget;
        std::unique_ptr<VtkRenderWidget> owned(widget);
        SphereScene scene(*widget);
        widget->GetRenderWindow()->Render();  // no context yet: skipped, no harm
        widget->Initialize();
        widget->Start();

        std::unique_ptr<QWidget> holder;
        QWidget* top = c.place(widget, holder);
        if (holder) owned.release();  // the holder owns it now
        top->resize(300, 200);
        top->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
        expectSphereOnBackground(*widget);

        top->resize(420, 260);
        QTest::qWait(20);
        expectSphereOnBackground(*widget);
        EXPECT_EQ(messages.text(), "");
        if (holder) holder.reset();
    }
}

TEST(VtkRenderWidget, WidgetMovedIntoAnotherWindowRendersThere) {
    VtkMessages messages;
    auto first = std::make_unique<QWidget>();
    auto* widget = new VtkRenderWidget(first.get());
    (new QVBoxLayout(first.get()))->addWidget(widget);
    SphereScene scene(*widget);
    widget->Initialize();
    first->resize(300, 200);
    first->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first.get()));
    expectSphereOnBackground(*widget);

    QWidget second;
    (new QVBoxLayout(&second))->addWidget(widget);
    first.reset();
    second.resize(300, 200);
    second.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
    expectSphereOnBackground(*widget);
    EXPECT_EQ(messages.text(), "");
}

TEST_F(ShownWidget, LeftDragRotatesTheCameraAroundItsFocalPoint) {
    vtkCamera* camera = scene.camera();
    const double distance = cameraDistance(camera);
    double before[3];
    camera->GetDirectionOfProjection(before);

    const QPoint start(widget.width() / 2, widget.height() / 2);
    QTest::mousePress(&widget, Qt::LeftButton, {}, start);
    for (int step = 1; step <= 5; ++step) QTest::mouseMove(&widget, start + QPoint(10 * step, 0));
    QTest::mouseRelease(&widget, Qt::LeftButton, {}, start + QPoint(50, 0));

    double after[3];
    camera->GetDirectionOfProjection(after);
    EXPECT_LT(vtkMath::Dot(before, after), 0.99) << "the view direction should have turned";
    EXPECT_NEAR(cameraDistance(camera), distance, 1e-6 * distance);
    expectSphereOnBackground(widget);  // a sphere looks the same from every side
}

TEST_F(ShownWidget, WheelZoomsOneStepPerNotch) {
    vtkCamera* camera = scene.camera();
    const double start = cameraDistance(camera);

    sendWheel(widget, 120);
    const double closer = cameraDistance(camera);
    EXPECT_LT(closer, start);

    sendWheel(widget, -60);  // half a notch: nothing yet
    EXPECT_DOUBLE_EQ(cameraDistance(camera), closer);
    sendWheel(widget, -60);
    EXPECT_NEAR(cameraDistance(camera), start, 1e-9 * start);
}

TEST_F(ShownWidget, KeysReachTheInteractorStyle) {
    widget.setFocus();
    QTest::keyClick(&widget, Qt::Key_W);  // the trackball style's wireframe key
    EXPECT_EQ(scene.actor->GetProperty()->GetRepresentation(), VTK_WIREFRAME);
    QTest::keyClick(&widget, Qt::Key_S);
    EXPECT_EQ(scene.actor->GetProperty()->GetRepresentation(), VTK_SURFACE);
}

// What the widget shows: the picture it paints, as the last render left it.
QColor shownPixel(VtkRenderWidget& widget, int x, int y) { return widget.grab().toImage().pixelColor(x, y); }

TEST_F(ShownWidget, RenderAskedForByTheApplicationReachesTheScreen) {
    scene.renderer->SetBackground(0, 0, 1);
    widget.GetRenderWindow()->Render();
    const QColor blue(0, 0, 255);
    EXPECT_TRUE(near(shownPixel(widget, 2, 2), blue)) << describe(shownPixel(widget, 2, 2));
    EXPECT_TRUE(near(shownPixel(widget, widget.width() / 2, widget.height() / 2), kSphere));
}

TEST_F(ShownWidget, TrackballDragShowsEachStepAsItGoes) {
    // The camera turns around a focal point beside the sphere, so the sphere travels.
    vtkCamera* camera = scene.camera();
    double focal[3], position[3];
    camera->GetFocalPoint(focal);
    camera->GetPosition(position);
    camera->SetFocalPoint(focal[0] + 1.2, focal[1], focal[2]);
    camera->SetPosition(position[0] + 1.2, position[1], position[2]);
    widget.GetRenderWindow()->Render();
    const QImage before = widget.grab().toImage();

    const QPoint centre(widget.width() / 2, widget.height() / 2);
    QTest::mousePress(&widget, Qt::LeftButton, {}, centre);
    for (int step = 1; step <= 8; ++step) QTest::mouseMove(&widget, centre + QPoint(12 * step, 0));
    QTest::mouseRelease(&widget, Qt::LeftButton, {}, centre + QPoint(96, 0));
    const QImage shown = widget.grab().toImage();
    EXPECT_NE(shown, before);
    EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32), widget.grabFramebuffer().convertToFormat(QImage::Format_RGB32));
}

// The window around the pane keeps Qt's raster back end: repaints of its other widgets never
// go through OpenGL, and a grab of the window holds the scene.
TEST(VtkRenderWidget, WindowAroundThePaneStaysRasterAndItsGrabHoldsTheScene) {
    VtkMessages messages;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QWidget;
    label->setMinimumHeight(40);
    layout->addWidget(label);
    auto* widget = new VtkRenderWidget;
    layout->addWidget(widget, 1);
    SphereScene scene(*widget);
    widget->Initialize();
    window.resize(300, 260);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_NE(window.windowHandle(), nullptr);
    EXPECT_EQ(window.windowHandle()->surfaceType(), QSurface::RasterSurface);

    const QImage shot = window.grab().toImage();
    const QPoint centre = widget->mapTo(&window, widget->rect().center());
    EXPECT_TRUE(near(shot.pixelColor(centre), kSphere)) << describe(shot.pixelColor(centre));
    const QPoint corner = widget->mapTo(&window, QPoint(2, 2));
    EXPECT_TRUE(near(shot.pixelColor(corner), kBackground)) << describe(shot.pixelColor(corner));
    EXPECT_EQ(messages.text(), "");
}

TEST_F(ShownWidget, CloseFinalizesAndAShowAfterwardsRendersAgain) {
    widget.close();
    EXPECT_FALSE(widget.GetRenderWindow()->GetReadyForRendering());
    widget.GetRenderWindow()->Render();  // finalised: skipped
    widget.Finalize();                   // twice is harmless

    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    expectSphereOnBackground(widget);
}

TEST(VtkRenderWidget, RenderWindowKeptBeyondTheWidgetStaysSafe) {
    VtkMessages messages;
    vtkSmartPointer<vtkRenderWindow> kept;
    {
        VtkRenderWidget widget;
        SphereScene scene(widget);
        widget.Initialize();
        widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
        widget.grabFramebuffer();
        kept = widget.GetRenderWindow();
    }
    kept->Render();
    EXPECT_EQ(messages.text(), "");
}

namespace {

// A sphere with a camera-orientation widget in the corner, on a layer of its own above the
// scene's, made as the layer view makes it.
class OrientedView : public QWidget {
public:
    OrientedView() : glView(new VtkRenderWidget(this)), scene(*glView) {
        (new QVBoxLayout(this))->addWidget(glView);
        orientation->SetParentRenderer(scene.renderer);
        glView->Initialize();
        glView->Start();
    }
    VtkRenderWidget* glView;
    SphereScene scene;
    vtkNew<vtkCameraOrientationWidget> orientation;

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        glView->GetRenderWindow()->Render();
        orientation->On();
    }
};

}  // namespace

// The layer view switches its camera-orientation widget on in its own first showEvent, when
// its child render widget may not have an OpenGL context yet; the widget draws text labels,
// which need VTK's FreeType support.
TEST(VtkRenderWidget, CameraOrientationWidgetSwitchedOnAtTheParentsFirstShowAppears) {
    VtkMessages messages;
    OrientedView view;
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    const QImage image = view.glView->grabFramebuffer();
    int drawn = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = image.width() - 60; x < image.width(); ++x)
            drawn += near(image.pixelColor(x, y), kBackground) ? 0 : 1;
    EXPECT_GT(drawn, 100);
    EXPECT_TRUE(near(image.pixelColor(image.width() / 2, image.height() / 2), kSphere));
    EXPECT_EQ(messages.text(), "");
}

TEST(SoftwareRasteriser, IsToldByMesasRendererNames) {
    for (const char* name : {"llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Mesa X11 Software Rasterizer", "swrast"})
        EXPECT_TRUE(oculane::isSoftwareRasteriser(name)) << name;
    for (const char* name : {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "NVIDIA GeForce RTX 3060/PCIe/SSE2", "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)", ""})
        EXPECT_FALSE(oculane::isSoftwareRasteriser(name)) << name;
}

// On the software rasteriser (Xvfb's) the window draws without multisampling, its renderer
// supersampled: pixel for pixel the mean of each 2 x 2 block of the same scene drawn at twice the
// size (there by VTK's usual steps, given as the renderer's own pass, which the widget keeps).
TEST(SupersampledPass, DrawsTheMeanOfTwiceTheSizeWithoutMultisampling) {
    VtkMessages messages;
    const auto shown = [](VtkRenderWidget& widget, QSize size) {
        widget.resize(size);
        widget.Initialize();
        widget.Start();
        widget.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
        return widget.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    };
    VtkRenderWidget large;
    SphereScene largeScene(large);
    largeScene.actor->GetProperty()->SetDiffuse(0.6);  // shaded: every edge and slope counts
    largeScene.renderer->SetPass(vtkNew<vtkRenderStepsPass>());
    const QImage twice = shown(large, QSize(240, 160));
    ASSERT_EQ(large.GetRenderWindow()->GetMultiSamples(), 0) << "Xvfb's OpenGL is Mesa's llvmpipe";

    VtkRenderWidget widget;
    SphereScene scene(widget);
    scene.actor->GetProperty()->SetDiffuse(0.6);
    const QImage drawn = shown(widget, QSize(120, 80));
    ASSERT_EQ(drawn.size(), QSize(120, 80));
    int astray = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QRgb p[] = {twice.pixel(2 * x, 2 * y), twice.pixel(2 * x + 1, 2 * y), twice.pixel(2 * x, 2 * y + 1),
                              twice.pixel(2 * x + 1, 2 * y + 1)};
            const auto mean = [&](int (*channel)(QRgb)) {
                return (channel(p[0]) + channel(p[1]) + channel(p[2]) + channel(p[3])) / 4.0;
            };
            const QRgb q = drawn.pixel(x, y);
            astray += std::abs(qRed(q) - mean(qRed)) > 1.5 || std::abs(qGreen(q) - mean(qGreen)) > 1.5 ||
                      std::abs(qBlue(q) - mean(qBlue)) > 1.5;
        }
    EXPECT_EQ(astray, 0);
    EXPECT_EQ(messages.text(), "");
}

// The orientation widget's layer is drawn as the scene's is at rest: its spheres and shafts
// have the soft edges of the multisampled picture, not the stair steps of a layer drawn with
// neither multisampling nor supersampling. A hard edge jumps from one colour to the other
// between two pixels side by side; a soft one takes two steps or more.
TEST(SupersampledPass, TheLayerAboveTheSceneHasTheSoftEdgesOfTheMultisampledPicture) {
    VtkMessages messages;
    OrientedView view;
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    vtkRenderWindow* window = view.glView->GetRenderWindow();
    vtkRenderer* layer = view.orientation->GetDefaultRenderer();
    ASSERT_TRUE(layer && layer->Transparent());
    const auto picture = [&] { return view.glView->grabFramebuffer().convertToFormat(QImage::Format_RGB32); };
    const QImage shown = picture();
    window->SetMultiSamples(vtkOpenGLRenderWindow::GetGlobalMaximumNumberOfMultiSamples());
    const QImage multisampled = picture();
    window->SetMultiSamples(0);
    layer->SetPass(vtkNew<vtkRenderStepsPass>());  // VTK's usual steps, which the widget keeps
    const QImage aliased = picture();
    layer->SetPass(nullptr);

    // Pixels side by side in the layer's viewport whose channels differ by more than 240 in sum.
    const double* viewport = layer->GetViewport();
    const QRect corner(QPoint(int(viewport[0] * shown.width()), int((1 - viewport[3]) * shown.height())),
                       QPoint(int(viewport[2] * shown.width()) - 1, int((1 - viewport[1]) * shown.height()) - 1));
    const auto hardSteps = [&](const QImage& image) {
        const auto level = [&](int x, int y) {
            const QRgb p = image.pixel(x, y);
            return qRed(p) + qGreen(p) + qBlue(p);
        };
        int n = 0;
        for (int y = corner.top(); y <= corner.bottom(); ++y)
            for (int x = corner.left(); x <= corner.right(); ++x) {
                n += x < corner.right() && std::abs(level(x, y) - level(x + 1, y)) > 240;
                n += y < corner.bottom() && std::abs(level(x, y) - level(x, y + 1)) > 240;
            }
        return n;
    };
    const double reference = hardSteps(multisampled);
    std::cout << "hard steps in the corner: multisampled " << reference << ", shown " << hardSteps(shown)
              << ", aliased " << hardSteps(aliased) << "\n";
    EXPECT_GT(hardSteps(aliased), 1.2 * reference) << "the test tells stair steps from soft edges";
    EXPECT_LT(hardSteps(shown), 1.1 * reference);
    EXPECT_EQ(messages.text(), "");
}

// The benchmarks' drawn_share counts the scene: the pane showing its sphere passes; the pane with
// its scene hidden, and one drawn black whatever its scene (a black picture unlike the
// background everywhere), do not.
TEST_F(ShownWidget, DrawnShareCountsTheSceneNotWhatDiffersFromTheBackground) {
    using oculane::bench::drawnShare;
    using oculane::bench::kSceneDrawn;
    EXPECT_GE(drawnShare(widget), kSceneDrawn) << "the sphere";
    scene.actor->VisibilityOff();
    EXPECT_LT(drawnShare(widget), kSceneDrawn) << "the scene hidden";
    scene.actor->VisibilityOn();
    vtkNew<vtkClearRGBPass> black;
    black->SetBackground(0, 0, 0);
    scene.renderer->SetPass(black);
    widget.scheduleRender();
    ASSERT_EQ(widget.grab().toImage().pixelColor(widget.width() / 2, widget.height() / 2), QColor(Qt::black));
    EXPECT_LT(drawnShare(widget), kSceneDrawn) << "drawn black";
}

TEST(VtkKeySym, NamesKeysAsVtkInteractorStylesExpect) {
    const std::vector<std::tuple<int, QString, QByteArray>> cases = {
        {Qt::Key_Left, "", "Left"},        {Qt::Key_PageUp, "", "Prior"},  {Qt::Key_Return, "\r", "Return"},
        {Qt::Key_F5, "", "F5"},            {Qt::Key_A, "a", "a"},          {Qt::Key_A, "A", "A"},
        {Qt::Key_3, "3", "3"},             {Qt::Key_Space, " ", "space"},  {Qt::Key_Plus, "+", ""},
        {Qt::Key_Eacute, "\u00e9", ""},
    };
    for (const auto& [key, text, sym] : cases) EXPECT_EQ(oculane::vtkKeySym(key, text), sym) << key;
}
