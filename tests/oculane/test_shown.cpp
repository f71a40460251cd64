// The main window on screen with its view, as quorix-host shows it (needs OpenGL: Xvfb).
#include <gtest/gtest.h>

#include <QStatusBar>
#include <QTest>

#include "WindowFixture.h"

using namespace oculane;
using namespace oculane::testing;

TEST(ShownMainWindow, ShowsTheViewBesideTheSidePanelAndTheGreenStatusBar) {
    HostContext host;
    Oculane w(nullptr, &host.context);
    w.resize(1600, 1000);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    turnEventLoop();
    ASSERT_NE(w.Stratelle, nullptr);
    QTest::qWait(200);
    EXPECT_TRUE(w.Stratelle->isVisible());
    EXPECT_TRUE(w.Stratelle->LayerSegCtrlPanelWidget->isVisible());
    EXPECT_GT(w.Stratelle->x(), w.ui->widget_side_panel->x() + w.ui->widget_side_panel->width() - 1);
    const QImage shot = w.grab().toImage();
    const QPoint status = w.ui->statusbar->geometry().center();
    EXPECT_EQ(QColor(shot.pixel(status.x() / 2, status.y())).name(), "#16825d");
    EXPECT_TRUE(w.close());
}
