// The dialog as the user sees it on an X server, listing a container our writer made; the
// picture is kept in the build tree for review.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QListView>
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

// At the dialog's own size, every column shows its lines whole, and the list's font (with its
// fallbacks) has the pictographs (a machine without a font for them draws empty boxes).
TEST(GroupDialogScreen, KeyTreeLinesShowWholeWithTheirPictographs) {
    QTemporaryDir dir;
    const QString qvz = dir.filePath("scan.qvz");
    quorix::FileIO::write_curve_qvz_file(qvz.toStdString(), oculane::fixtures::sampleRecord());
    LoadGroupDataClass dialog(nullptr, qvz);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::qWait(50);
    for (QListView* view : {dialog.ui->listView_source_oct, dialog.ui->listView_source_octa,
                            dialog.ui->listView_source_seg}) {
        const std::string name = view->objectName().toStdString();
        EXPECT_GE(view->viewport()->width(), view->sizeHintForColumn(0)) << name;
        const QFontMetrics metrics(view->font());
        for (char32_t pictograph : {U'\U0001F5C4', U'\U0001F522'})
            EXPECT_TRUE(metrics.inFontUcs4(pictograph)) << name << " U+" << std::hex << static_cast<unsigned>(pictograph);
    }
}
