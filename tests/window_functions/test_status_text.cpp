/*
 * Tests elidePaths, which shortens a status message to a pixel width by cutting only the paths
 * inside it in their middle with an ellipsis (U+2026), while the words around them stay whole.
 * Widths come from the default font's metrics, so the checks compare measured advances rather than
 * character counts. Named paths that do not occur, empty names and texts without a path leave the
 * text alone.
 */
#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>

#include "StatusText.h"

using namespace oculane::window;

TEST(StatusText, OnlyThePathsGiveWayInTheirMiddle) {
    const QFontMetrics metrics{QFont()};
    const QString path = "/data/" + QString(80, 'd') + "/OD_macula_seg.json";
    const QString text = "Segmentation file " + path + " could not be read (Cannot open the file): not loaded";
    // With a width equal to the text's own advance, nothing is cut.
    EXPECT_EQ(elidePaths(text, {path}, metrics, metrics.horizontalAdvance(text)), text);  // it fits

    const int width = metrics.horizontalAdvance(text) / 2;
    // The empty name and the name not in the text must not disturb the result.
    const QString shown = elidePaths(text, {path, QString(), "/not/in/it"}, metrics, width);
    EXPECT_LE(metrics.horizontalAdvance(shown), width);
    EXPECT_TRUE(shown.startsWith("Segmentation file /data/")) << shown.toStdString();
    // The ".json" end of the file name and every word after it survive, so the cut lies inside the
    // path.
    EXPECT_TRUE(shown.endsWith(".json could not be read (Cannot open the file): not loaded")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));

    // Without a path in it, the text is left as it is, however long.
    const QString pathless = "Segmentation file " + QString(80, 'd') + ".json could not be read: not loaded";
    EXPECT_EQ(elidePaths(pathless, {"/elsewhere"}, metrics, width), pathless);
}

TEST(StatusText, EveryOccurrenceSharesTheRoomAndALongerPathIsTakenWhole) {
    const QFontMetrics metrics{QFont()};
    const QString folder = "/data/" + QString(60, 'f');
    const QString file = folder + "/scan.foct";
    const QString text = "cannot write " + file + ": no room in " + folder;
    const int width = metrics.horizontalAdvance(text) * 2 / 3;
    // The folder is a prefix of the file path. Taking the longer path whole gives one ellipsis in
    // the file occurrence and one in the trailing folder occurrence, two in all.
    const QString shown = elidePaths(text, {folder, file}, metrics, width);
    EXPECT_LE(metrics.horizontalAdvance(shown), width);
    EXPECT_EQ(shown.count(QChar(0x2026)), 2) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("cannot write /data/"));
    EXPECT_TRUE(shown.contains("scan.foct: no room in /data/")) << shown.toStdString();
}

// A path the caller did not name, as a writer's text names a folder, gives way as well; it
// ends before the punctuation that follows it.
TEST(StatusText, APathNobodyNamedGivesWayToo) {
    const QFontMetrics metrics{QFont()};
    const QString folder = "/data/" + QString(60, 'f') + "/locked_export_folder_fc";
    const QStringList texts = {"cannot write in directory " + folder + ": it is write-protected",
                               "cannot write (" + folder + ") it is write-protected"};
    for (const QString& text : texts) {
        const int width = metrics.horizontalAdvance(text) * 2 / 3;
        // No names are given, so the path is found in the text itself. It ends at the ":" or ")"
        // that follows it.
        const QString shown = elidePaths(text, {}, metrics, width);
        EXPECT_LE(metrics.horizontalAdvance(shown), width) << shown.toStdString();
        // Five characters past the first slash keep "/data" before the cut, and the "_fc" tail
        // with the words after it must survive.
        EXPECT_TRUE(shown.startsWith(text.left(text.indexOf('/') + 5))) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(text.mid(text.indexOf("_fc")))) << shown.toStdString();
        EXPECT_EQ(shown.count(QChar(0x2026)), 1) << shown.toStdString();
    }
}
