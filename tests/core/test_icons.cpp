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
