// The main window on screen with its view, as quorix-host shows it (needs OpenGL: Xvfb).
#include <gtest/gtest.h>

#include <QDir>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QStatusBar>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include "ModalSeam.h"
#include "VtkRenderWidget.h"
#include "WindowFixture.h"

using namespace oculane;
using namespace oculane::testing;

TEST(ShownMainWindow, ShowsTheViewBesideTheSidePanelAndTheGreenStatusBar) {
    HostContext host;
    Oculane w(nullptr, &host.context);
    ASSERT_NO_FATAL_FAILURE(showWithView(w));
    QTest::qWait(200);
    EXPECT_TRUE(w.Stratelle->isVisible());
    EXPECT_TRUE(w.Stratelle->LayerSegCtrlPanelWidget->isVisible());
    EXPECT_GT(w.Stratelle->x(), w.ui->widget_side_panel->x() + w.ui->widget_side_panel->width() - 1);
    const QImage shot = w.grab().toImage();
    const QPoint status = w.ui->statusbar->geometry().center();
    EXPECT_EQ(QColor(shot.pixel(status.x() / 2, status.y())).name(), "#16825d");
    EXPECT_TRUE(w.close());
}

// The 3-D pane takes no drops of its own: files dragged over it reach the window, which
// announces them and takes the OCT file into its field. Sent, as the window system sends a
// drag, to the top-level QWindow at the pane's position: Qt picks the widget there.
TEST(ShownMainWindow, FilesDroppedOnThe3DPaneReachTheWindow) {
    HostContext host;
    Oculane w(nullptr, &host.context);
    ASSERT_NO_FATAL_FAILURE(showWithView(w));
    QWidget* pane = w.Stratelle->glView;
    ASSERT_TRUE(pane->isVisible());
    EXPECT_FALSE(pane->acceptDrops());

    const QString path = QDir::temp().filePath(QStringLiteral("oculane-dropped-on-3d-%1.foct").arg(QCoreApplication::applicationPid()));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    QWindow* window = w.windowHandle();
    const QPoint at = pane->mapTo(&w, pane->rect().center());
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(w.ui->statusbar->currentMessage(), "Drop files here to load them");
    const modal::ScopedResponder answer([](const modal::Request& request) { return modal::defaultAnswer(request); });
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
    // The window took it and tried to load it: the file does not exist, and the status bar says so.
    EXPECT_TRUE(w.ui->statusbar->currentMessage().contains(path + " could not be read (no such file)"))
        << w.ui->statusbar->currentMessage().toStdString();
    EXPECT_TRUE(w.close());
}
