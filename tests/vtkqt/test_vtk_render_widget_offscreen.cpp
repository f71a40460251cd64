// The widget where Qt can make no OpenGL context: Qt's offscreen platform without an X display
// (it makes GLX contexts when one is reachable, as under scripts/test). The pane shows its
// scene's background, VTK never renders and nothing complains.
#include "VtkLoopThreads.h"
#include "VtkMessages.h"
#include "VtkRenderWidget.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <QDir>
#include <QImage>
#include <QTest>
#include <QVBoxLayout>

#include <vtkDoubleArray.h>
#include <vtkNew.h>
#include <vtkRenderer.h>

using oculane::VtkRenderWidget;
using oculane::testing::VtkMessages;

namespace {
// Before main makes the application: the offscreen platform of a headless machine.
[[maybe_unused]] const bool kHeadless = ::unsetenv("DISPLAY") == 0 && ::setenv("QT_QPA_PLATFORM", "offscreen", 1) == 0;

// The threads of this process, as the kernel lists them.
qsizetype threadCount() { return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); }
}  // namespace

TEST(VtkRenderWidgetWithoutOpenGL, ShowsTheBackgroundAndSkipsRenders) {
    VtkMessages messages;
    QWidget window;
    auto* widget = new VtkRenderWidget;
    (new QVBoxLayout(&window))->addWidget(widget);
    vtkNew<vtkRenderer> renderer;
    renderer->SetBackground(0.17, 0.17, 0.17);
    widget->GetRenderWindow()->AddRenderer(renderer);
    widget->Initialize();
    widget->Start();
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    widget->GetRenderWindow()->Render();
    EXPECT_FALSE(widget->GetRenderWindow()->GetReadyForRendering());
    EXPECT_TRUE(widget->grabFramebuffer().isNull());
    const QImage shot = window.grab().toImage();
    const QPoint centre = widget->mapTo(&window, widget->rect().center());
    EXPECT_EQ(shot.pixelColor(centre), QColor(43, 43, 43));
    widget->Finalize();
    EXPECT_EQ(messages.text(), "");
}

TEST(VtkImageFromOpenGL, TurnsBottomUpRgbaIntoAnOpaqueTopDownImage) {
    // Two rows of two pixels, bottom row first, alpha as VTK leaves it (zero).
    const unsigned char rgba[] = {10, 20, 30, 0, 40, 50, 60, 0,     // bottom row
                                  70, 80, 90, 0, 100, 110, 120, 0};  // top row
    const QImage image = oculane::imageFromBottomUpRgba(rgba, 2, 2);
    ASSERT_EQ(image.size(), QSize(2, 2));
    EXPECT_EQ(image.pixel(0, 0), qRgb(70, 80, 90));
    EXPECT_EQ(image.pixel(1, 0), qRgb(100, 110, 120));
    EXPECT_EQ(image.pixel(0, 1), qRgb(10, 20, 30));
    EXPECT_EQ(image.pixel(1, 1), qRgb(40, 50, 60));
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 255);
}

// A thread left running when the process ends runs on through its static destructors. The
// workers of VTK's parallel loops (here the range of a large array, as the bounds of a surface
// take it) are joined when the program's VtkLoopWorkers ends.
TEST(VtkLoopWorkers, TheirEndJoinsTheThreadsOfVtkLoops) {
    const qsizetype before = threadCount();
    {
        const oculane::VtkLoopWorkers workers;
        vtkNew<vtkDoubleArray> values;
        values->SetNumberOfValues(vtkIdType{1} << 22);
        for (vtkIdType i = 0; i < values->GetNumberOfValues(); ++i) values->SetValue(i, static_cast<double>(i % 1000));
        double range[2];
        values->GetRange(range);
        ASSERT_EQ(range[1], 999.0);
    }
    EXPECT_LE(threadCount(), before);
}
