#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

#include "IconData.h"
#include "Icons.h"

using namespace oculane;

TEST(Icons, TableNamesSizesAndLookup) {
    const std::vector<std::string> names = {"windowIcon", "hlayout", "vlayout", "fast", "slow",
                                            "normalSize", "reset", "OFF", "ON", "run",
                                            "run-disabled", "transpose-on", "transpose-off", "expand", "collapse"};
    ASSERT_EQ(iconTable().size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(iconTable()[i].name, names[i]);
        const auto icon = getIcon(QString::fromStdString(names[i]));
        ASSERT_TRUE(icon && !icon->isNull()) << names[i];
        const QImage image = QImage::fromData(QByteArray::fromBase64(iconTable()[i].base64));
        const int expected = (names[i] == "reset" || names[i] == "OFF" || names[i] == "ON") ? 32 : 48;
        EXPECT_EQ(image.size(), QSize(expected, expected)) << names[i];
    }
    EXPECT_FALSE(getIcon("off"));
    EXPECT_FALSE(getIcon(""));
}

TEST(Icons, OffIsRedOnIsGreenAndEachCallIsANewIcon) {
    const QImage off = getIcon("OFF")->pixmap(32, 32).toImage();
    const QColor centreOff = off.pixelColor(16, 16);
    EXPECT_GT(centreOff.red(), 150);
    EXPECT_LT(centreOff.green(), 100);
    const QColor centreOn = getIcon("ON")->pixmap(32, 32).toImage().pixelColor(16, 16);
    EXPECT_GT(centreOn.green(), 150);
    EXPECT_LT(centreOn.red(), 100);

    const QIcon a = *getIcon("run");
    const QIcon b = *getIcon("run");
    EXPECT_NE(a.cacheKey(), b.cacheKey());
    EXPECT_EQ(a.pixmap(48, 48).toImage(), b.pixmap(48, 48).toImage());
}

TEST(Icons, BytesThatAreNoImageGiveANullIcon) {
    EXPECT_TRUE(iconFromBase64("bm90IGFuIGltYWdl").isNull());
}

namespace {

// Coverage (summed alpha) of an icon drawn at a tool button's 16 pixels, in the four corner
// squares of 5 pixels and in the middle square of 6.
struct Ink {
    int corners = 0, middle = 0;
};

Ink inkAtButtonSize(const char* name) {
    const QImage image = getIcon(name)->pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    Ink ink;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const int alpha = qAlpha(image.pixel(x, y));
            if ((x < 5 || x >= 11) && (y < 5 || y >= 11)) ink.corners += alpha;
            if (x >= 5 && x < 11 && y >= 5 && y < 11) ink.middle += alpha;
        }
    return ink;
}

}  // namespace

// The panel-hide buttons show one or the other: at button size "expand" has its weight in
// the corners (heads pointing outwards), "collapse" around the middle (heads pointing inwards).
TEST(Icons, ExpandAndCollapseDifferAtButtonSize) {
    const Ink expand = inkAtButtonSize("expand"), collapse = inkAtButtonSize("collapse");
    EXPECT_GT(expand.corners, 2 * collapse.corners);
    EXPECT_GT(collapse.middle, 2 * expand.middle);
    EXPECT_GT(expand.corners, expand.middle);
    EXPECT_GT(collapse.middle, collapse.corners);
}
