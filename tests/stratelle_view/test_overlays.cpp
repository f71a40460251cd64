#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ColorMap.h"
#include "DataProcessing.h"
#include "EnfaceImages.h"
#include "FramePixels.h"
#include "ImageMapping.h"
#include "NdArray.h"
#include "OctaOverlay.h"

using namespace oculane;
using namespace oculane::view;

TEST(EnfaceSlabImage, ScalesTheHeightsAndKeepsTheScansShape) {
    // 2 frames of 4 A-scans: depths 10..80, reference 100 -> heights 90..20.
    const NdArray b = NdArray::fromVector(std::vector<double>{10, 20, 30, 40, 50, 60, 70, 80}, {2, 4});
    const NdArray img = enfaceSlabImage(b, 100.0, 0.0, false);
    ASSERT_EQ(img.shape(), (Shape{2, 4}));
    EXPECT_EQ(img.dtype(), DType::Float32);
    EXPECT_FLOAT_EQ(img.at<float>({0, 0}), 255.0f);  // the highest point
    EXPECT_FLOAT_EQ(img.at<float>({1, 3}), 0.0f);    // the deepest
    EXPECT_FLOAT_EQ(img.at<float>({0, 1}), 255.0f * 60.0f / 70.0f);
    EXPECT_FLOAT_EQ(img.at<float>({1, 0}), 255.0f * 30.0f / 70.0f);

    const NdArray t = enfaceSlabImage(b, 100.0, 0.0, true);
    ASSERT_EQ(t.shape(), (Shape{4, 2}));
    EXPECT_FLOAT_EQ(t.at<float>({1, 0}), 255.0f * 60.0f / 70.0f);  // rows are A-scans now
    EXPECT_FLOAT_EQ(t.at<float>({0, 1}), 255.0f * 30.0f / 70.0f);  // column 1 is frame 1
}

// The pane draws each image line over the run of square lines that repeat it: the edges are
// where the square up-sampling's runs begin.
TEST(SquarePixelEdges, PlaceEachLineOverItsRunOfRepeats) {
    // 2 frames of 4 A-scans: the square repeats frame 0 on rows 0-1 (1/3 rounds to 0) and
    // frame 1 on rows 2-3; the A-scans keep their columns.
    const plot::PixelEdges wide = squarePixelEdges(2, 4);
    EXPECT_EQ(wide.rows, (std::vector<double>{0, 2, 4}));
    EXPECT_EQ(wide.columns, (std::vector<double>{0, 1, 2, 3, 4}));
    const plot::PixelEdges tall = squarePixelEdges(3, 2);
    EXPECT_EQ(tall.rows, (std::vector<double>{0, 1, 2, 3}));
    EXPECT_EQ(tall.columns, (std::vector<double>{0, 2, 3}));  // 0.5 -> 0
    EXPECT_TRUE(squarePixelEdges(0, 5).rows.empty());         // nothing drawn, nothing placed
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
    ASSERT_EQ(overlay.shape(), (Shape{2, 3, 4}));
    EXPECT_EQ(overlay.dtype(), DType::UInt8);
    const auto px = [&](std::int64_t r, std::int64_t c) {
        return std::vector<int>{overlay.at<std::uint8_t>({r, c, 0}), overlay.at<std::uint8_t>({r, c, 1}),
                                overlay.at<std::uint8_t>({r, c, 2}), overlay.at<std::uint8_t>({r, c, 3})};
    };
    EXPECT_EQ(px(0, 0), (std::vector<int>{255, 0, 255, 255}));
    EXPECT_EQ(px(0, 1), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(px(1, 2), (std::vector<int>{255, 0, 255, 255}));

    const NdArray t = interpolationOverlay(mask, true);
    ASSERT_EQ(t.shape(), (Shape{3, 2, 4}));
    EXPECT_EQ(t.at<std::uint8_t>({2, 1, 3}), 255);  // A-scan 2 of frame 1
    EXPECT_EQ(t.at<std::uint8_t>({2, 0, 3}), 0);
}

TEST(OctaOverlay, TruncatedIndexAndFractionalAlpha) {
    plot::Lut lut(256);
    for (int i = 0; i < 256; ++i) lut[i] = qRgb(i, 255 - i, (i * 7) % 256);
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> grey{0.0f, 255.0f, 254.6f, 1.99f, std::nanf(""), inf, -inf, -3.0f, 300.0f};
    std::vector<float> rgba(grey.size() * 4, -1.0f);
    std::vector<QRgb> pixels(grey.size());
    const OctaOverlay overlay(lut);
    overlay.colours(grey.data(), grey.size(), rgba.data());
    EXPECT_FALSE(overlay.pixels(grey.data(), grey.size(), pixels.data()));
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
    EXPECT_THROW(OctaOverlay(plot::Lut(3)), std::invalid_argument);

    const std::vector<float> opaque{255.0f, inf, 400.0f};
    EXPECT_TRUE(overlay.pixels(opaque.data(), opaque.size(), pixels.data()));
}

// The pixels are the ones an image item maps from those colours, for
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
    const OctaOverlay overlay(lut);
    overlay.colours(grey.data(), grey.size(), rgba.data<float>());
    overlay.pixels(grey.data(), grey.size(), pixels.data());
    QImage mapped;
    plot::mapImage(rgba, {0, 255}, lut, mapped);
    const auto* want = reinterpret_cast<const QRgb*>(mapped.constScanLine(0));
    for (std::int64_t k = 0; k < n; ++k) ASSERT_EQ(pixels[std::size_t(k)], want[k]) << "grey " << grey[std::size_t(k)];
}

// A section's pixels, made a strip or a byte table at a time straight from the volume, are
// the ones an image item maps from the section's scaled greys (mat2gray over the window,
// times 255) and the overlay's colour image: for every element type, for sections of a plain,
// a permuted (column-wise, wider than a band of the loops), a flipped and a flattened-like
// (row-offset) volume, the slow direction, odd values and empty or out-of-range windows.
TEST(SectionPixels, AreTheItemsMappingOfTheScaledGreysForEveryLayout) {
    constexpr std::int64_t kFrames = 3, kRows = 70, kCols = 300;  // several strips and bands
    const plot::Lut octaLut = plot::colorMap("afmhot")->getLookupTable(256);
    const plot::Lut greyLut = plot::colorMap("viridis")->getLookupTable(256);
    const OctaOverlay overlay(octaLut);
    const struct {
        DType dtype;
        double scale;  // values reach 250 x scale
    } types[] = {{DType::UInt8, 1.0}, {DType::UInt16, 40.0}, {DType::Float32, 1.3}, {DType::Float64, 0.01}};
    const std::array<double, 2> windows[] = {{0.1 * 255, 0.8 * 255}, {0, 255}, {200, 200}, {-500, 5e4}, {0, 1}};
    for (const auto& type : types) {
        NdArray stored = NdArray::empty(type.dtype, {kFrames, kCols, kRows + 5});
        for (std::int64_t i = 0; i < stored.size(); ++i)
            stored.setValue({i / ((kRows + 5) * kCols), i / (kRows + 5) % kCols, i % (kRows + 5)},
                            double((i * 37) % 251) * type.scale);
        if (type.dtype == DType::Float32) {
            stored.setValue({1, 3, 4}, std::nan(""));
            stored.setValue({1, 5, 6}, INFINITY);
            stored.setValue({1, 7, 8}, -INFINITY);
        }
        const NdArray permuted = stored.transpose({0, 2, 1}).slice(1, 0, kRows);  // frames x rows x cols
        const NdArray plain = permuted.copy();
        const NdArray sections[] = {plain.slice(0, 1, 2), permuted.slice(0, 1, 2), plain.flip(2).slice(0, 1, 2),
                                    stored.transpose({0, 2, 1}).slice(1, 5, kRows + 5).slice(0, 1, 2),
                                    plain.slice(2, 9, 10).transpose({2, 1, 0})};
        for (const NdArray& section : sections)
            for (const auto& window : windows) {
                SCOPED_TRACE(section.shapeText() + " " + std::to_string(int(type.dtype)) + " window " +
                             std::to_string(window[0]) + ".." + std::to_string(window[1]));
                NdArray expected = quorix::DataProcessing::mat2gray(section, window);
                for (float& g : expected.values<float>()) g *= 255.0f;
                expected = expected.reshape({section.dim(1), section.dim(2)});
                const NdArray grey = scaledGrey(section, window);
                ASSERT_EQ(grey.shape(), expected.shape());
                for (std::int64_t i = 0; i < grey.size(); ++i) {
                    const float got = grey.data<float>()[i], want = expected.data<float>()[i];
                    ASSERT_TRUE(got == want || (std::isnan(got) && std::isnan(want))) << i;
                }

                const plot::ScalarMapping mapping({0, 255}, greyLut);
                const std::pair<QImage, GreyPixels> roads[] = {
                    {[&] {
                         QImage own;
                         plot::mapImage(expected, {0, 255}, greyLut, own);
                         return own;
                     }(),
                     [&](const float* g, int n, QRgb* px) { return mapping.mapRun(g, n, px); }},
                    {[&] {
                         QImage own;
                         plot::mapImage(overlayColours(section, window, overlay), {0, 255}, octaLut, own);
                         return own;
                     }(),
                     [&](const float* g, int n, QRgb* px) { return overlay.pixels(g, std::size_t(n), px); }}};
                for (const auto& [own, toPixels] : roads) {
                    QImage made(int(section.dim(2)), int(section.dim(1)), QImage::Format_ARGB32_Premultiplied);
                    const bool opaque =
                        sectionPixels(section, window, toPixels, reinterpret_cast<QRgb*>(made.bits()));
                    EXPECT_EQ(opaque, own.format() == QImage::Format_RGB32);
                    if (opaque) made.reinterpretAsFormat(QImage::Format_RGB32);
                    ASSERT_EQ(made, own);
                }
            }
    }
    EXPECT_THROW(scaledGrey(NdArray::zeros(DType::UInt8, {2, 2}), {0, 255}), std::invalid_argument);
    EXPECT_THROW(scaledGrey(NdArray::zeros(DType::UInt8, {2, 2, 2}), {0, 255}), std::invalid_argument);
}
