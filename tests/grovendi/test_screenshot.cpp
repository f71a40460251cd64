// The dialog as the user sees it on an X server, listing a container our writer made; the
// picture is kept in the build tree for review.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include "ContainerFixtures.h"
#include "FileIO.h"
#include "Grovendi.h"

TEST(GroupDialogScreen, ShowsTheKeyTreeOfARealContainer) {
    QTemporaryDir dir;
    const QString qvz = dir.filePath("scan.qvz");
    quorix::FileIO::write_curve_qvz_file(qvz.toStdString(), oculane::fixtures::sampleRecord());
    LoadGroupDataClass dialog(nullptr, qvz);
    dialog.resize(900, 420);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    emit dialog.ui->listView_source_oct->clicked(dialog.ui->listView_source_oct->model()->index(1, 0));
    QTest::qWait(50);
    const QImage shot = dialog.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QStringLiteral(OCULANE_BUILD_DIR "/tests/grovendi_dialog.png")));

    // The list shows text: its rows hold pixels of more than the background's colour.
    QListView* view = dialog.ui->listView_source_oct;
    const QImage list = view->viewport()->grab().toImage();
    const QRect firstRow = view->visualRect(view->model()->index(0, 0));
    const QRgb background = list.pixel(list.width() - 2, list.height() - 2);
    int inked = 0;
    for (int y = firstRow.top(); y <= firstRow.bottom(); ++y)
        for (int x = 0; x < std::min(list.width(), 200); ++x) inked += list.pixel(x, y) != background;
    EXPECT_GT(inked, 20);
    EXPECT_EQ(dialog.ui->lineEdit_oct_field->text(), "curves.ILM");
}
