#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ByteFrames.h"
#include "ColorMap.h"
#include "EnfaceImages.h"
#include "ImageMapping.h"
#include "NdArray.h"
#include "OctaOverlay.h"

using namespace oculane;
using namespace oculane::view;

TEST(EnfaceSlabImage, ScalesTheHeightsAndSquaresThem) {
    // 2 frames of 4 A-scans: depths 10..80, reference 100 -> heights 90..20.
    const NdArray b = NdArray::fromVector(std::vector<double>{10, 20, 30, 40, 50, 60, 70, 80}, {2, 4});
    const NdArray img = enfaceSlabImage(b, 100.0, 0.0, false);
    ASSERT_EQ(img.shape(), (Shape{4, 4}));
    EXPECT_EQ(img.dtype(), DType::Float32);
    EXPECT_FLOAT_EQ(img.at<float>({0, 0}), 255.0f);  // the highest point
    EXPECT_FLOAT_EQ(img.at<float>({3, 3}), 0.0f);    // the deepest
    EXPECT_FLOAT_EQ(img.at<float>({0, 1}), 255.0f * 60.0f / 70.0f);
    EXPECT_FLOAT_EQ(img.at<float>({1, 0}), 255.0f);  // frame 0 repeated (1/3 rounds to 0)
    EXPECT_FLOAT_EQ(img.at<float>({2, 0}), 255.0f * 30.0f / 70.0f);

    const NdArray t = enfaceSlabImage(b, 100.0, 0.0, true);
    ASSERT_EQ(t.shape(), (Shape{4, 4}));
    EXPECT_FLOAT_EQ(t.at<float>({1, 0}), 255.0f * 60.0f / 70.0f);  // rows are A-scans now
    EXPECT_FLOAT_EQ(t.at<float>({0, 3}), 255.0f * 30.0f / 70.0f);  // column 3 is frame 1
}

TEST(EnfaceSlabImage, OffsetAppliesOnlyToSegmentedBoundaries) {
    const NdArray segmented = NdArray::fromVector(std::vector<double>{10, 20, 30, 40}, {2, 2});
    const NdArray offset = NdArray::fromVector(std::vector<double>{0, 0, 0, 100}, {2, 2});
    const NdArray img = enfaceSlabImage(segmented, 200.0, offset, false);
    // Heights 190, 180, 170, 60: the offset turned the last one into the deepest by far.
    EXPECT_FLOAT_EQ(img.at<float>({1, 0}), 255.0f * 110.0f / 130.0f);
    EXPECT_FLOAT_EQ(img.at<float>({1, 1}), 0.0f);

    const NdArray unsegmented = NdArray::fromVector(std::vector<double>{0, 1, 1, 0}, {2, 2});
    const NdArray flat = enfaceSlabImage(unsegmented, 200.0, offset, false);
    EXPECT_FLOAT_EQ(flat.at<float>({1, 1}), 255.0f);  // height 200, no offset added
}

TEST(InterpolationOverlay, MagentaWhereMarkedTransparentElsewhere) {
    const NdArray mask = NdArray::fromVector(std::vector<std::uint8_t>{1, 0, 0, 0, 0, 1}, {2, 3});
    const NdArray overlay = interpolationOverlay(mask, false);
    ASSERT_EQ(overlay.shape(), (Shape{3, 3, 4}));
    EXPECT_EQ(overlay.dtype(), DType::UInt8);
    const auto px = [&](std::int64_t r, std::int64_t c) {
        return std::vector<int>{overlay.at<std::uint8_t>({r, c, 0}), overlay.at<std::uint8_t>({r, c, 1}),
                                overlay.at<std::uint8_t>({r, c, 2}), overlay.at<std::uint8_t>({r, c, 3})};
    };
    EXPECT_EQ(px(0, 0), (std::vector<int>{255, 0, 255, 255}));
    EXPECT_EQ(px(1, 0), (std::vector<int>{255, 0, 255, 255}));  // row 0 repeated (0.5 -> 0)
    EXPECT_EQ(px(0, 1), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(px(2, 2), (std::vector<int>{255, 0, 255, 255}));

    const NdArray t = interpolationOverlay(mask, true);
    ASSERT_EQ(t.shape(), (Shape{3, 3, 4}));
    EXPECT_EQ(t.at<std::uint8_t>({2, 2, 3}), 255);  // A-scan 2 of frame 1
    EXPECT_EQ(t.at<std::uint8_t>({2, 0, 3}), 0);
}

TEST(OctaOverlay, TruncatedIndexAndFractionalAlpha) {
    plot::Lut lut(256);
    for (int i = 0; i < 256; ++i) lut[i] = qRgb(i, 255 - i, (i * 7) % 256);
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> grey{0.0f, 255.0f, 254.6f, 1.99f, std::nanf(""), inf, -inf, -3.0f, 300.0f};
    std::vector<float> rgba(grey.size() * 4, -1.0f);
    std::vector<QRgb> pixels(grey.size());
    EXPECT_FALSE(octaOverlayInto(grey.data(), grey.size(), lut, rgba.data(), pixels.data()));
    struct Want { int index; float alpha; };
    const std::vector<Want> want{{0, 0.0f},   {255, 255.0f}, {254, 254.6f}, {1, 1.99f}, {0, 0.0f},
                                 {255, 255.0f}, {0, 0.0f},    {0, -3.0f},    {255, 300.0f}};
    for (std::size_t k = 0; k < grey.size(); ++k) {
        const QRgb c = lut[want[k].index];
        EXPECT_EQ(rgba[k * 4], qRed(c)) << k;
        EXPECT_EQ(rgba[k * 4 + 1], qGreen(c)) << k;
        EXPECT_EQ(rgba[k * 4 + 2], qBlue(c)) << k;
        EXPECT_FLOAT_EQ(rgba[k * 4 + 3], want[k].alpha) << k;
    }
    EXPECT_THROW(octaOverlayInto(grey.data(), 1, plot::Lut(3), rgba.data(), pixels.data()), std::invalid_argument);

    const std::vector<float> opaque{255.0f, inf, 400.0f};
    EXPECT_TRUE(octaOverlayInto(opaque.data(), opaque.size(), lut, rgba.data(), pixels.data()));
}

// The pixels written with the colours are the ones an image item maps from those colours, for
// every grey step and the odd values, over more than one run of the loop.
TEST(OctaOverlay, PixelsAreThoseTheImageItemMapsFromTheColours) {
    const plot::Lut lut = plot::colorMap("afmhot")->getLookupTable(256);
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> grey;
    for (int i = -40; i < 2200; ++i) grey.push_back(i * 0.1234f);
    for (float odd : {std::nanf(""), inf, -inf, 254.999f, 255.0f, 0.0f, -0.0f, 1e-30f, 1e30f}) grey.push_back(odd);
    const auto n = static_cast<std::int64_t>(grey.size());
    NdArray rgba = NdArray::empty(DType::Float32, {1, n, 4});
    std::vector<QRgb> pixels(grey.size());
    octaOverlayInto(grey.data(), grey.size(), lut, rgba.data<float>(), pixels.data());
    QImage mapped;
    plot::mapImage(rgba, {0, 255}, lut, mapped);
    const auto* want = reinterpret_cast<const QRgb*>(mapped.constScanLine(0));
    for (std::int64_t k = 0; k < n; ++k) ASSERT_EQ(pixels[std::size_t(k)], want[k]) << "grey " << grey[std::size_t(k)];
}

// A frame is looked up voxel by voxel whatever the view's strides: C order, a permuted volume
// (column-wise, wider than one band of the loop) and a flipped one.
TEST(ByteFrames, LookupFollowsTheViewsStridesAndReportsOpacity) {
    ByteTable<4> table;
    for (int b = 0; b < 256; ++b) {
        for (int k = 0; k < 4; ++k) table.values[std::size_t(b * 4 + k)] = float(b * 4 + k);
        table.pixels[std::size_t(b)] = qRgba(b, 0, 0, b < 200 ? 255 : 0);
    }
    constexpr std::int64_t kFrames = 3, kRows = 70, kCols = 150;
    NdArray stored = NdArray::empty(DType::UInt8, {kFrames, kCols, kRows});
    for (std::int64_t i = 0; i < stored.size(); ++i) stored.data<std::uint8_t>()[i] = std::uint8_t((i * 37) % 199);
    const NdArray permuted = stored.transpose({0, 2, 1});  // frames x rows x cols, column-wise
    const NdArray plain = permuted.copy(), flipped = permuted.flip(2);
    for (const NdArray& volume : {plain, permuted, flipped}) {
        const NdArray frame = volume.slice(0, 1, 2);
        std::vector<float> values(kRows * kCols * 4);
        std::vector<QRgb> pixels(kRows * kCols);
        EXPECT_TRUE(lookupFrame(frame, table, values.data(), pixels.data()));  // no byte reaches 200
        for (std::int64_t r = 0; r < kRows; ++r)
            for (std::int64_t c = 0; c < kCols; ++c) {
                const int b = frame.at<std::uint8_t>({0, r, c});
                const std::size_t k = std::size_t(r * kCols + c);
                ASSERT_EQ(pixels[k], table.pixels[std::size_t(b)]) << r << "," << c;
                ASSERT_EQ(values[k * 4 + 3], float(b * 4 + 3)) << r << "," << c;
            }
    }
    NdArray bright = NdArray::zeros(DType::UInt8, {1, 2, 2});
    bright.at<std::uint8_t>({0, 1, 0}) = 250;
    std::vector<float> values(16);
    std::vector<QRgb> pixels(4);
    EXPECT_FALSE(lookupFrame(bright, table, values.data(), pixels.data()));
    EXPECT_THROW(lookupFrame(NdArray::zeros(DType::Float32, {1, 2, 2}), table, values.data(), pixels.data()),
                 std::invalid_argument);
}
