#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>

#include "StatusText.h"

using namespace oculane::window;

TEST(StatusText, OnlyThePathsGiveWayInTheirMiddle) {
    const QFontMetrics metrics{QFont()};
    const QString path = "/data/" + QString(80, 'd') + "/OD_macula_seg.json";
    const QString text = "Segmentation file " + path + " could not be read (Cannot open the file): not loaded";
    EXPECT_EQ(elidePaths(text, {path}, metrics, metrics.horizontalAdvance(text)), text);  // it fits

    const int width = metrics.horizontalAdvance(text) / 2;
    const QString shown = elidePaths(text, {path, QString(), "/not/in/it"}, metrics, width);
    EXPECT_LE(metrics.horizontalAdvance(shown), width);
    EXPECT_TRUE(shown.startsWith("Segmentation file /data/")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(".json could not be read (Cannot open the file): not loaded")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));

    // Without a path in it, the text is left as it is, however long.
    EXPECT_EQ(elidePaths(text, {"/elsewhere"}, metrics, width), text);
}

TEST(StatusText, EveryOccurrenceSharesTheRoomAndALongerPathIsTakenWhole) {
    const QFontMetrics metrics{QFont()};
    const QString folder = "/data/" + QString(60, 'f');
    const QString file = folder + "/scan.foct";
    const QString text = "cannot write " + file + ": no room in " + folder;
    const int width = metrics.horizontalAdvance(text) * 2 / 3;
    const QString shown = elidePaths(text, {folder, file}, metrics, width);
    EXPECT_LE(metrics.horizontalAdvance(shown), width);
    EXPECT_EQ(shown.count(QChar(0x2026)), 2) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("cannot write /data/"));
    EXPECT_TRUE(shown.contains("scan.foct: no room in /data/")) << shown.toStdString();
}
