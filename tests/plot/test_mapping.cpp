// Image mapping and colour maps: the pixels and tables an image item and a colour bar show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <QPainter>
#include <QTransform>

#include "ColorMap.h"
#include "ImageMapping.h"

using namespace oculane;
using namespace oculane::plot;

namespace {

// Entry i is (i, 255 - i, 7): every index is readable from the colour.
Lut rampLut() {
    Lut lut(256);
    for (int i = 0; i < 256; ++i) lut[i] = qRgb(i, 255 - i, 7);
    return lut;
}

std::vector<QRgb> row(const QImage& img, int r = 0) {
    std::vector<QRgb> out;
    for (int c = 0; c < img.width(); ++c) out.push_back(img.pixel(c, r));
    return out;
}

// The pixels as stored (premultiplied), which is what the painter draws.
std::vector<QRgb> storedRow(const QImage& img, int r = 0) {
    const auto* px = reinterpret_cast<const QRgb*>(img.constScanLine(r));
    return {px, px + img.width()};
}

}  // namespace

// Levels [10, 20] over 256 entries: index = floor((v - 10) * 25.6), clipped at both ends.
TEST(ImageMapping, LevelsAndLutGiveExactArgbWithClippingForEveryDtype) {
    const std::vector<double> values = {-3, 5, 10, 12.5, 15, 19.99, 20, 25, 1000};
    const std::vector<QRgb> expected = {qRgb(0, 255, 7),   qRgb(0, 255, 7),   qRgb(0, 255, 7),
                                        qRgb(64, 191, 7),  qRgb(128, 127, 7), qRgb(255, 0, 7),
                                        qRgb(255, 0, 7),   qRgb(255, 0, 7),   qRgb(255, 0, 7)};
    const Shape shape = {1, std::int64_t(values.size())};
    QImage out;
    mapImage(NdArray::fromVector(std::vector<float>(values.begin(), values.end()), shape), {10, 20}, rampLut(), out);
    EXPECT_EQ(out.format(), QImage::Format_RGB32);  // all opaque: drawn as a plain copy
    EXPECT_EQ(row(out), expected);
    mapImage(NdArray::fromVector(values, shape), {10, 20}, rampLut(), out);
    EXPECT_EQ(row(out), expected);

    // Integers: the same rule; the fractional 12.5 and 19.99 are not representable, so the
    // integer arrays use 12 (index 51) and 19 (index 230) instead.
    std::vector<QRgb> intExpected = expected;
    intExpected[3] = qRgb(51, 204, 7);
    intExpected[5] = qRgb(230, 25, 7);
    auto check = [&](auto tag) {
        using T = decltype(tag);
        std::vector<T> ints = {T(0), 5, 10, 12, 15, 19, 20, 25, T(200)};
        if constexpr (std::is_signed_v<T>) ints[0] = T(-3);
        mapImage(NdArray::fromVector(ints, shape), {10, 20}, rampLut(), out);
        EXPECT_EQ(row(out), intExpected) << dtypeName(DTypeOf<T>::value);
    };
    check(std::uint8_t{});
    check(std::uint16_t{});
    check(std::int16_t{});
    check(std::int32_t{});
}

TEST(ImageMapping, NanIsTransparentInfinitiesClipAndEqualLevelsThreshold) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    QImage out;
    mapImage(NdArray::fromVector<float>({-inf, inf}, {1, 2}), {0, 1}, rampLut(), out);
    EXPECT_EQ(row(out), (std::vector<QRgb>{qRgb(0, 255, 7), qRgb(255, 0, 7)}));
    mapImage(NdArray::fromVector<float>({nan, 4, 5, 6}, {1, 4}), {5, 5}, rampLut(), out);
    EXPECT_EQ(out.format(), QImage::Format_ARGB32_Premultiplied);  // the NaN hole needs alpha
    EXPECT_EQ(row(out), (std::vector<QRgb>{0u, qRgb(0, 255, 7), qRgb(255, 0, 7), qRgb(255, 0, 7)}));
}

TEST(ImageMapping, TranslucentTablesAreStoredPremultiplied) {
    const Lut lut = {qRgba(200, 100, 50, 128), qRgba(10, 20, 30, 255)};
    QImage out;
    mapImage(NdArray::fromVector<float>({0, 1}, {1, 2}), {0, 2}, lut, out);
    EXPECT_EQ(out.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(storedRow(out), (std::vector<QRgb>{qPremultiply(lut[0]), lut[1]}));
}

TEST(ImageMapping, RowsAreImageRowsAndStridedViewsMapAsShown) {
    // 2 x 3, then its transpose (a non-contiguous view) as 3 x 2.
    const NdArray a = NdArray::fromVector<float>({0, 1, 2, 3, 4, 5}, {2, 3});
    QImage out;
    mapImage(a, {0, 256}, rampLut(), out);
    ASSERT_EQ(out.size(), QSize(3, 2));
    EXPECT_EQ(qRed(out.pixel(2, 0)), 2);
    EXPECT_EQ(qRed(out.pixel(0, 1)), 3);
    mapImage(a.transpose({1, 0}), {0, 256}, rampLut(), out);
    ASSERT_EQ(out.size(), QSize(2, 3));
    EXPECT_EQ(qRed(out.pixel(1, 0)), 3);
    EXPECT_EQ(qRed(out.pixel(0, 2)), 2);
}

// Rows longer than the mapping's inner runs, a NaN in each run, read in C order and as a
// transposed view: every pixel follows the rule, whatever run or stride it falls in.
TEST(ImageMapping, WideRowsFollowTheRuleAcrossRunsAndStrides) {
    constexpr std::int64_t kRows = 3, kCols = 700;
    std::vector<float> values(std::size_t(kRows * kCols));
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = i % 97 == 5 ? std::nanf("") : 10.0f + (float((i * 37) % 300) - 20.0f + 0.5f) / 25.6f;
    const NdArray a = NdArray::fromVector(values, {kRows, kCols});
    const auto expected = [&](float v) -> QRgb {
        if (std::isnan(v)) return 0u;
        return rampLut()[int(std::clamp(std::floor((v - 10.0f) * 25.6f), 0.0f, 255.0f))];
    };
    QImage out;
    mapImage(a, {10, 20}, rampLut(), out);
    EXPECT_EQ(out.format(), QImage::Format_ARGB32_Premultiplied);
    for (int r = 0; r < kRows; ++r) {
        const std::vector<QRgb> got = storedRow(out, r);
        for (int c = 0; c < kCols; ++c) ASSERT_EQ(got[std::size_t(c)], expected(values[std::size_t(r * kCols + c)])) << r << "," << c;
    }
    QImage transposed;
    mapImage(NdArray::fromVector(values, {kCols, kRows}).transpose({1, 0}), {10, 20}, rampLut(), transposed);
    for (int r = 0; r < kRows; ++r) {
        const std::vector<QRgb> got = storedRow(transposed, r);
        for (int c = 0; c < kCols; ++c) ASSERT_EQ(got[std::size_t(c)], expected(values[std::size_t(c * kRows + r)])) << r << "," << c;
    }
}

TEST(ImageMapping, ColourDataPassesThroughWithAlphaAndClips) {
    const NdArray rgba = NdArray::fromVector<float>({10, 20, 30, 40, -5, 300, 254.6f, 255}, {1, 2, 4});
    QImage out;
    mapImage(rgba, {0, 255}, rampLut(), out);
    EXPECT_EQ(out.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(storedRow(out), (std::vector<QRgb>{qPremultiply(qRgba(10, 20, 30, 40)), qRgba(0, 255, 254, 255)}));
    const NdArray rgb = NdArray::fromVector<std::uint8_t>({1, 2, 3}, {1, 1, 3});
    mapImage(rgb, {0, 255}, {}, out);
    EXPECT_EQ(out.format(), QImage::Format_RGB32);
    EXPECT_EQ(out.pixel(0, 0), qRgba(1, 2, 3, 255));
    // Channels as a strided view (planes, not interleaved) and other levels: the same rule.
    const NdArray planes =
        NdArray::fromVector<double>({0, 100, 510, 50, 300, 510, 255, 510}, {4, 1, 2}).transpose({1, 2, 0});
    mapImage(planes, {0, 510}, {}, out);
    EXPECT_EQ(storedRow(out), (std::vector<QRgb>{qPremultiply(qRgba(0, 255, 150, 127)), qRgba(50, 25, 255, 255)}));
}

TEST(ImageMapping, EmptyLutIsGreyAndBadShapesThrow) {
    QImage out;
    mapImage(NdArray::fromVector<float>({0, 128, 255}, {1, 3}), {0, 256}, {}, out);
    EXPECT_EQ(row(out), (std::vector<QRgb>{qRgb(0, 0, 0), qRgb(128, 128, 128), qRgb(255, 255, 255)}));
    EXPECT_THROW(mapImage(NdArray::zeros(DType::Float32, {3}), {0, 1}, {}, out), std::invalid_argument);
    EXPECT_THROW(mapImage(NdArray::zeros(DType::Float32, {2, 2, 2}), {0, 1}, {}, out), std::invalid_argument);
    EXPECT_THROW(mapImage(NdArray(), {0, 1}, {}, out), std::invalid_argument);
}

TEST(ImageMapping, TargetIsReusedWhileTheSizeStays) {
    QImage out;
    const NdArray a = NdArray::zeros(DType::Float32, {4, 5});
    mapImage(a, {0, 1}, rampLut(), out);
    const uchar* bits = out.constBits();
    mapImage(NdArray::full(DType::Float32, {4, 5}, 1), {0, 1}, rampLut(), out);
    EXPECT_EQ(out.constBits(), bits);
    EXPECT_EQ(out.pixel(0, 0), qRgb(255, 0, 7));
    // A hole (needing alpha) and back: the same buffer, only the format tag changes.
    mapImage(NdArray::full(DType::Float32, {4, 5}, std::nanf("")), {0, 1}, rampLut(), out);
    EXPECT_EQ(out.format(), QImage::Format_ARGB32_Premultiplied);
    mapImage(a, {0, 1}, rampLut(), out);
    EXPECT_EQ(out.format(), QImage::Format_RGB32);
    EXPECT_EQ(out.constBits(), bits);
    mapImage(NdArray::zeros(DType::Float32, {5, 4}), {0, 1}, rampLut(), out);
    EXPECT_EQ(out.size(), QSize(4, 5));
}

// Colour maps against their published definitions, at the ends and in between.
TEST(ColorMaps, PublishedPointsOfAfmhotCetL1AndGrey) {
    struct Case {
        const char* map;
        double t, r, g, b, tolerance;
    };
    const Case cases[] = {
        // afmhot (gnuplot 34, 35, 36): black, through dark red, orange and yellow, to white.
        {"afmhot", 0.0, 0, 0, 0, 1e-4},
        {"afmhot", 0.25, 0.5, 0, 0, 1e-4},
        {"afmhot", 0.5, 1, 0.5, 0, 1e-4},
        {"afmhot", 0.75, 1, 1, 0.5, 1e-4},
        {"afmhot", 1.0, 1, 1, 1, 1e-4},
        // CET-L1's published table: entries 0, 64, 255, and t = 0.5 halfway between 127 and 128.
        {"CET-L1", 0.0, 0, 0, 0, 1e-4},
        {"CET-L1", 64.0 / 255, 0.23332, 0.23337, 0.23336, 1e-4},
        {"CET-L1", 0.5, 0.46626, 0.46636, 0.466335, 1e-4},
        {"CET-L1", 1.0, 0.99986, 1, 1, 1e-4},
        {"grey", 0.5, 0.5, 0.5, 0.5, 1e-4},
        // viridis' published table: 0 (0.267, 0.005, 0.329), 0.5 (0.128, 0.567, 0.551), 1 (0.993, 0.906, 0.144).
        {"viridis", 0.0, 0.267004, 0.004874, 0.329415, 1e-4},
        {"viridis", 0.5, 0.128, 0.567, 0.551, 2e-3},
        {"viridis", 1.0, 0.993248, 0.906157, 0.143936, 1e-4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.map) + " at " + std::to_string(c.t));
        ColorMapPtr map = colorMap(c.map);
        ASSERT_TRUE(map);
        const QColor colour = map->map(c.t);
        EXPECT_NEAR(colour.redF(), c.r, c.tolerance);
        EXPECT_NEAR(colour.greenF(), c.g, c.tolerance);
        EXPECT_NEAR(colour.blueF(), c.b, c.tolerance);
    }
}

TEST(ColorMaps, TurboFollowsItsPublishedTable) {
    ColorMapPtr turbo = colorMap("turbo");
    ASSERT_TRUE(turbo);
    // Entries 0 and 255, and t = 0.5 halfway between entries 127 and 128.
    const QColor start = turbo->map(0), mid = turbo->map(0.5), end = turbo->map(1);
    EXPECT_NEAR(start.redF(), 0.18995, 1e-4);
    EXPECT_NEAR(start.greenF(), 0.07176, 1e-4);
    EXPECT_NEAR(start.blueF(), 0.23217, 1e-4);
    EXPECT_NEAR(mid.redF(), (0.63323 + 0.64362) / 2, 1e-4);
    EXPECT_NEAR(mid.greenF(), (0.99195 + 0.98999) / 2, 1e-4);
    EXPECT_NEAR(mid.blueF(), (0.23937 + 0.23356) / 2, 1e-4);
    EXPECT_NEAR(end.redF(), 0.47960, 1e-4);
    EXPECT_NEAR(end.greenF(), 0.01583, 1e-4);
    EXPECT_NEAR(end.blueF(), 0.01055, 1e-4);
    // The 256-entry lookup table is the published table itself, rounded to bytes.
    const Lut lut = turbo->getLookupTable(256);
    EXPECT_EQ(lut.first(), qRgb(48, 18, 59));
    EXPECT_EQ(lut.last(), qRgb(122, 4, 3));
}

TEST(ColorMaps, LookupTablesNamesAndIdentity) {
    const Lut lut = colorMap("afmhot")->getLookupTable(256);
    ASSERT_EQ(lut.size(), 256);
    EXPECT_EQ(lut.first(), qRgb(0, 0, 0));
    EXPECT_EQ(lut.last(), qRgb(255, 255, 255));
    EXPECT_EQ(lut[51], qRgb(102, 0, 0));  // t = 0.2: red 2t = 0.4, green and blue below 0
    const Lut grey = colorMap("grey")->getLookupTable(256);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(grey[i], qRgb(i, i, i));
    EXPECT_EQ(colorMap("gray"), colorMap("grey"));
    EXPECT_EQ(colorMap("turbo"), colorMap("turbo"));
    EXPECT_EQ(colorMap("no-such-map"), nullptr);
    EXPECT_EQ(colorMapNames(), (QStringList{"grey", "CET-L1", "afmhot", "turbo", "viridis", "jet"}));
    for (const QString& name : colorMapNames()) EXPECT_EQ(colorMap(name)->getLookupTable(256).size(), 256);
}

// Lines of one width go together into one block; no edges is one unit per line.
TEST(LineBlocks, LinesOfOneWidthShareABlock) {
    const auto blocks = [](const std::vector<double>& edges, int lines) {
        std::vector<std::vector<double>> out;
        for (const LineBlock& b : lineBlocks(edges, lines)) out.push_back({double(b.first), double(b.count), b.at, b.length});
        return out;
    };
    using Blocks = std::vector<std::vector<double>>;
    EXPECT_EQ(blocks({}, 5), (Blocks{{0, 5, 0, 5}}));
    EXPECT_EQ(blocks({0, 1, 2, 3}, 3), (Blocks{{0, 3, 0, 3}}));
    EXPECT_EQ(blocks({0, 4, 8, 11, 14, 18}, 5), (Blocks{{0, 2, 0, 8}, {2, 2, 8, 6}, {4, 1, 14, 4}}));
    EXPECT_EQ(blocks({0, 32767, 65535}, 2), (Blocks{{0, 1, 0, 32767}, {1, 1, 32767, 32768}}));
    EXPECT_TRUE(lineBlocks({}, 0).empty());
    EXPECT_THROW(lineBlocks({0, 1}, 2), std::invalid_argument);
    EXPECT_THROW(lineBlocks({0, 2, 1}, 2), std::invalid_argument);
}

// Where the raster engine puts an image's edges: a far edge on a half pixel goes the way the
// rounding errors take it (the scale 1.44375 with the near edge just under 20.5: 462 pixels
// upright, 463 turned a quarter; 20.5 itself gives 462 a pixel further). Each figure is also the
// one QPainter paints for a plain image.
TEST(DevicePixels, EdgesRoundAsTheRasterEngineDrawsAnImage) {
    struct Case {
        double sx, sy, dx, dy;
        bool turned;
        QRect pixels;
    };
    const Case cases[] = {
        {1.44375, 1.44375, 20.499999999999993, 0, false, QRect(20, 0, 462, 462)},
        {1.44375, 1.44375, 20.5, 0.5, false, QRect(21, 1, 462, 462)},
        {405.0 / 320, 405.0 / 320, 10.5, 10.5, false, QRect(11, 11, 405, 405)},
        {1.3, 1.3, 2.5, 2.5, false, QRect(3, 3, 416, 416)},
        {1.7, 1.7, 0.4, 0.6, false, QRect(0, 1, 544, 544)},
        {1.999, 1.999, 0.49, 0.51, false, QRect(0, 1, 640, 639)},
        {1.44375, -1.44375, 20.499999999999993, 600.5, false, QRect(20, 139, 462, 462)},
        {1.44375, 1.44375, 20.499999999999993, 10.5, true, QRect(20, 11, 463, 462)},
    };
    QImage plain(320, 320, QImage::Format_RGB32);
    plain.fill(Qt::white);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "scale " << c.sx << ", " << c.sy << " offset " << c.dx << ", " << c.dy
                                          << (c.turned ? ", turned" : ""));
        QTransform toDevice = QTransform::fromScale(c.sx, c.sy) * QTransform::fromTranslate(c.dx, c.dy);
        if (c.turned) toDevice = QTransform(0, 1, 1, 0, 0, 0) * toDevice;
        EXPECT_EQ(devicePixelsOf(QRectF(0, 0, 320, 320), toDevice, QRect(0, 0, 690, 690)), c.pixels);

        QImage picture(700, 700, QImage::Format_RGB32);  // as a window's backing store
        picture.fill(Qt::black);
        QPainter painter(&picture);
        painter.setClipRect(QRect(0, 0, 690, 690));  // as a view paints its items
        painter.setTransform(toDevice);
        painter.drawImage(QRectF(0, 0, 320, 320), plain, QRectF(0, 0, 320, 320));
        painter.end();
        QRect painted;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (picture.pixel(x, y) != qRgb(0, 0, 0)) painted |= QRect(x, y, 1, 1);
        EXPECT_EQ(painted, c.pixels) << "QPainter's own";
    }
}

// At a deep zoom (3e6 device pixels per image pixel: a row of 1024 pixels spans 3.072e9 device
// pixels, past the range of int) the image's edges beyond the margin around the exposed pixels
// are clamped there; an edge within it is placed as drawn.
TEST(DevicePixels, EdgesFarPastTheExposedPixelsAreClampedAtADeepZoom) {
    const QRect exposed(0, 0, 800, 600);
    const QRect within = marginAround(exposed);
    struct Case {
        double dx, dy;
        bool turned;
        QRect pixels;
    };
    const Case cases[] = {
        {-1.5e9, -1.5e9, false, within},
        {-1.5e9, -1.5e9, true, within},
        {100.4, -1.5e9, false, QRect(QPoint(100, within.top()), within.bottomRight())},
        {-3.072e9 + 100.4, -1.5e9, false, QRect(QPoint(within.left(), within.top()), QPoint(99, within.bottom()))},
        {100.4, 200.6, true, QRect(QPoint(100, 201), within.bottomRight())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "offset " << c.dx << ", " << c.dy << (c.turned ? ", turned" : ""));
        QTransform toDevice = QTransform::fromScale(3e6, 3e6) * QTransform::fromTranslate(c.dx, c.dy);
        if (c.turned) toDevice = QTransform(0, 1, 1, 0, 0, 0) * toDevice;
        EXPECT_EQ(devicePixelsOf(QRectF(0, 0, 1024, 1024), toDevice, exposed), c.pixels);
    }
}
