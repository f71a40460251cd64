#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "NdArray.h"
#include "CornerPlacement.h"
#include "SquareUpsample.h"
#include "SurfaceGeometry.h"

using namespace oculane;
using namespace oculane::view;

namespace {

struct Surface {
    SurfaceSizes sizes;
    std::vector<double> points;
    std::vector<float> scalars;
    std::vector<long long> connectivity;
};

Surface build(const NdArray& img) {
    Surface s;
    s.sizes = surfaceSizes(img);
    s.points.resize(s.sizes.points * 3);
    s.scalars.resize(s.sizes.points);
    std::vector<long long> offsets(s.sizes.quads + 1, -1), corners(s.sizes.quads * 4, -1);
    buildSurfaceInto(img, s.points.data(), s.scalars.data(), offsets.data(), corners.data());
    // Back to one flat array of cells, each its corner count then its corners.
    for (std::int64_t q = 0; q < s.sizes.quads; ++q) {
        s.connectivity.push_back(offsets[q + 1] - offsets[q]);
        s.connectivity.insert(s.connectivity.end(), corners.begin() + offsets[q], corners.begin() + offsets[q + 1]);
    }
    EXPECT_EQ(offsets.back(), s.sizes.quads * 4);
    return s;
}

// The normalisation the way the surface computes it: every step in float32.
float normalised(float h, float lo, float hi) { return (h - lo) / ((hi - lo) + 1e-6f); }

}  // namespace

TEST(SurfaceGeometry, TwoByTwo) {
    const Surface s = build(NdArray::fromVector(std::vector<double>{0, 1, 2, 3}, {2, 2}));
    EXPECT_EQ(s.points, (std::vector<double>{0, 0, 0, 0, 1, 1, 1, 0, 2, 1, 1, 3}));
    EXPECT_EQ(s.connectivity, (std::vector<long long>{4, 0, 2, 3, 1}));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(s.scalars[k], normalised(float(k), 0.0f, 3.0f)) << k;
    EXPECT_LT(s.scalars[3], 1.0f);
}

TEST(SurfaceGeometry, DegenerateImagesHaveNoPolygons) {
    const Surface one = build(NdArray::fromVector(std::vector<float>{7.5f}, {1, 1}));
    EXPECT_EQ(one.points, (std::vector<double>{0, 0, 7.5}));
    EXPECT_EQ(one.scalars, (std::vector<float>{0.0f}));
    EXPECT_TRUE(one.connectivity.empty());

    const Surface column = build(NdArray::zeros(DType::Float64, {4, 1}));
    EXPECT_EQ(column.sizes.points, 4);
    EXPECT_EQ(column.sizes.quads, 0);
    const Surface row = build(NdArray::zeros(DType::Float64, {1, 5}));
    EXPECT_EQ(row.sizes.points, 5);
    EXPECT_EQ(row.sizes.quads, 0);
}

TEST(SurfaceGeometry, ThreeByFourWindsEveryQuadFromItsFirstCorner) {
    const Surface s = build(NdArray::full(DType::Float64, {3, 4}, 42.0));
    EXPECT_EQ(s.sizes.points, 12);
    ASSERT_EQ(s.sizes.quads, 6);
    EXPECT_EQ(std::vector<long long>(s.connectivity.begin() + 5, s.connectivity.begin() + 10),
              (std::vector<long long>{4, 1, 5, 6, 2}));
    EXPECT_EQ(std::vector<long long>(s.connectivity.end() - 5, s.connectivity.end()),
              (std::vector<long long>{4, 6, 10, 11, 7}));
    for (std::size_t k = 0; k < 12; ++k) {
        EXPECT_EQ(s.scalars[k], 0.0f);  // equal heights
        EXPECT_EQ(s.points[k * 3 + 2], 42.0);
    }
}

TEST(SurfaceGeometry, HeightsAndScalarsAreFloat32) {
    // 0.1 is not a float32: z holds its float32 value, widened.
    const Surface s = build(NdArray::fromVector(std::vector<double>{0.1, 500.3, 250.0, 1000.7}, {2, 2}));
    EXPECT_EQ(s.points[2], static_cast<double>(0.1f));
    EXPECT_EQ(s.points[11], static_cast<double>(1000.7f));
    const float lo = 0.1f, hi = 1000.7f;
    EXPECT_EQ(s.scalars[1], normalised(500.3f, lo, hi));
    EXPECT_EQ(s.scalars[3], 1.0f);  // a large range leaves 1e-6 below float32 resolution

    const std::vector<std::uint16_t> u16{3, 900, 47, 12};
    const Surface a = build(NdArray::fromVector(u16, {2, 2}));
    const Surface b = build(NdArray::fromVector(std::vector<float>(u16.begin(), u16.end()), {2, 2}));
    EXPECT_EQ(a.points, b.points);
    EXPECT_EQ(a.scalars, b.scalars);
    EXPECT_EQ(a.connectivity, b.connectivity);
}

// Missing depths (NaN) take no part in the range the colours span, wherever they lie: a
// boundary missing in its first A-scan is coloured as one missing elsewhere.
TEST(SurfaceGeometry, MissingHeightsLeaveTheRangeToTheDefinedOnes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::vector<float>> images = {{nan, 1, 2, 3}, {1, nan, 2, 3}, {1, 2, 3, nan}, {3, 2, nan, 1}};
    for (const std::vector<float>& heights : images) {
        const Surface s = build(NdArray::fromVector(heights, {2, 2}));
        for (std::size_t k = 0; k < heights.size(); ++k) {
            SCOPED_TRACE("NaN at " + std::to_string(std::find_if(heights.begin(), heights.end(), [](float h) {
                             return std::isnan(h);
                         }) - heights.begin()) + ", point " + std::to_string(k));
            if (std::isnan(heights[k]))
                EXPECT_TRUE(std::isnan(s.scalars[k]));
            else
                EXPECT_EQ(s.scalars[k], normalised(heights[k], 1.0f, 3.0f));
        }
    }
}

TEST(SurfaceGeometry, ReadsTransposedViews) {
    const NdArray img = NdArray::fromVector(std::vector<double>{0, 1, 2, 3, 4, 5}, {2, 3}).transpose({1, 0});
    const Surface s = build(img);  // 3 x 2: rows (0, 3), (1, 4), (2, 5)
    EXPECT_EQ(s.points[2], 0.0);
    EXPECT_EQ(s.points[5], 3.0);
    EXPECT_EQ(s.points[8], 1.0);
}

TEST(SurfaceGeometry, RefusesImagesThatAreNotTwoDimensionalOrEmpty) {
    EXPECT_THROW(surfaceSizes(NdArray::zeros(DType::Float32, {5})), std::invalid_argument);
    EXPECT_THROW(surfaceSizes(NdArray::zeros(DType::Float32, {0, 0})), std::invalid_argument);
    EXPECT_THROW(surfaceSizes(NdArray()), std::invalid_argument);
}

// Bands of grid rows filled apart, in any order, give the cells of the whole grid at once.
TEST(SurfaceGeometry, GridCellsFilledInBandsAreTheWholeGridsCells) {
    const SurfaceSizes sizes = surfaceSizes(NdArray::zeros(DType::Float32, {6, 5}));
    const auto cellsOf = [&](const std::vector<std::pair<std::int64_t, std::int64_t>>& bands) {
        std::vector<long long> offsets(sizes.quads + 1, -1), corners(sizes.quads * 4, -1);
        for (const auto& [first, end] : bands) buildGridCellsInto(sizes, first, end, offsets.data(), corners.data());
        offsets.insert(offsets.end(), corners.begin(), corners.end());
        return offsets;
    };
    const std::vector<long long> whole = cellsOf({{0, 5}});
    EXPECT_EQ(std::count(whole.begin(), whole.end(), -1), 0);
    EXPECT_EQ(whole[sizes.quads], sizes.quads * 4);
    const std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> splits = {
        {{0, 1}, {1, 5}}, {{3, 5}, {0, 3}}, {{4, 5}, {2, 4}, {1, 2}, {0, 1}}, {{0, 2}, {2, 2}, {2, 5}}};
    for (std::size_t i = 0; i < splits.size(); ++i) EXPECT_EQ(cellsOf(splits[i]), whole) << "split " << i;
}

// The coarse copy drawn while the camera moves: about the budget of points, over the same area.
TEST(SurfaceGeometry, CoarseStrideBringsThePointsToAboutTheBudget) {
    const struct {
        std::int64_t points, budget, stride;
    } cases[] = {
        {1000, 40000, 1},            // fits: every line kept
        {40000, 40000, 1},           //
        {768 * 768, 40000, 4},       // one 768 x 768 surface
        {14 * 768 * 768, 40000, 15}, // fourteen of them
        {100, 0, 1},                 // no budget: nothing thinned
    };
    for (const auto& c : cases) EXPECT_EQ(coarseStride(c.points, c.budget), c.stride) << c.points << " " << c.budget;
}

TEST(SurfaceGeometry, KeptGridLinesStartAtTheFirstAndEndAtTheLast) {
    const struct {
        std::int64_t n, stride;
        std::vector<std::int64_t> lines;
    } cases[] = {
        {9, 4, {0, 4, 8}},
        {10, 4, {0, 4, 8, 9}},
        {3, 1, {0, 1, 2}},
        {1, 5, {0}},
        {0, 3, {}},
        {5, 0, {0, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) EXPECT_EQ(keptGridLines(c.n, c.stride), c.lines) << c.n << " " << c.stride;
}

TEST(SurfaceGeometry, GatheredPointsAreTheFullSurfacesOwnPoints) {
    NdArray img = NdArray::empty(DType::Float32, {5, 7});
    for (std::int64_t r = 0; r < 5; ++r)
        for (std::int64_t c = 0; c < 7; ++c) img.at<float>({r, c}) = static_cast<float>(r * 10 + c * c);
    const Surface full = build(img);
    const std::vector<std::int64_t> rows = keptGridLines(5, 3), columns = keptGridLines(7, 3);
    std::vector<double> points(rows.size() * columns.size() * 3);
    std::vector<float> scalars(rows.size() * columns.size());
    gatherGridPoints(full.points.data(), full.scalars.data(), 7, rows, columns, points.data(), scalars.data());
    std::size_t i = 0;
    for (const std::int64_t r : rows)
        for (const std::int64_t c : columns) {
            const std::int64_t k = r * 7 + c;
            EXPECT_EQ(points[i * 3 + 0], static_cast<double>(r));
            EXPECT_EQ(points[i * 3 + 1], static_cast<double>(c));
            EXPECT_EQ(points[i * 3 + 2], full.points[k * 3 + 2]);
            EXPECT_EQ(scalars[i], full.scalars[k]);
            ++i;
        }
}

// Of each run of lines the square repeats, the first and the last, each with its image line.
TEST(SquareRunEnds, TheFirstAndLastLineOfEachRun) {
    const struct {
        std::int64_t n, side;
        std::vector<std::int64_t> at, source;
    } cases[] = {
        {2, 4, {0, 1, 2, 3}, {0, 0, 1, 1}},
        {2, 9, {0, 4, 5, 8}, {0, 0, 1, 1}},
        {3, 5, {0, 1, 2, 3, 4}, {0, 0, 1, 2, 2}},
        {4, 4, {0, 1, 2, 3}, {0, 1, 2, 3}},  // nothing repeats: every line
        {1, 6, {0, 5}, {0, 0}},
        {1, 1, {0}, {0}},
    };
    for (const auto& c : cases) {
        const GridLines lines = squareRunEnds(c.n, c.side);
        EXPECT_EQ(lines.at, c.at) << c.n << " of " << c.side;
        EXPECT_EQ(lines.source, c.source) << c.n << " of " << c.side;
    }
}

// The square surface without its repeated lines is the full square grid's surface at the kept
// lines, the same points and scalars; every line left out repeats the heights of the kept
// lines around it, so the quadrilaterals spanning a run are those of the full grid together.
TEST(SquareRunEnds, KeepTheFullSquareGridsPointsAndScalars) {
    const std::pair<std::int64_t, std::int64_t> shapes[] = {{5, 12}, {12, 5}, {1, 7}, {7, 1}, {6, 6}, {79, 96}, {2, 3}};
    for (const auto& [rows, cols] : shapes) {
        SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols));
        NdArray img = NdArray::empty(DType::Float64, {rows, cols});
        for (std::int64_t r = 0; r < rows; ++r)
            for (std::int64_t c = 0; c < cols; ++c) img.at<double>({r, c}) = std::sin(0.3 * r) * 40 + std::cos(0.11 * c) * 9 + r;
        const std::int64_t side = std::max(rows, cols);
        const Surface full = build(_nearest_square_upsample(img));
        const GridLines kept[2] = {squareRunEnds(rows, side), squareRunEnds(cols, side)};
        EXPECT_LE(kept[0].at.size() * kept[1].at.size(), static_cast<std::size_t>(4 * rows * cols));
        const std::size_t n = kept[0].at.size() * kept[1].at.size();
        std::vector<double> points(n * 3), expectedPoints(n * 3);
        std::vector<float> scalars(n), expectedScalars(n);
        buildSurfacePointsInto(img, kept[0], kept[1], points.data(), scalars.data());
        gatherGridPoints(full.points.data(), full.scalars.data(), side, kept[0].at, kept[1].at, expectedPoints.data(),
                         expectedScalars.data());
        EXPECT_EQ(points, expectedPoints);
        EXPECT_EQ(scalars, expectedScalars);
        // A square line left out has the heights of the kept line before it (same image line).
        const auto height = [&](std::int64_t r, std::int64_t c) { return full.points[(r * side + c) * 3 + 2]; };
        for (int axis = 0; axis < 2; ++axis)
            for (std::size_t i = 0; i + 1 < kept[axis].at.size(); ++i) {
                if (kept[axis].source[i] != kept[axis].source[i + 1]) continue;
                for (std::int64_t line = kept[axis].at[i] + 1; line < kept[axis].at[i + 1]; ++line)
                    for (std::int64_t other = 0; other < side; ++other)
                        ASSERT_EQ(axis == 0 ? height(line, other) : height(other, line),
                                  axis == 0 ? height(kept[axis].at[i], other) : height(other, kept[axis].at[i]));
            }
    }
}

// The orientation widget's corner: a square of a fifth of the shorter side, upper right.
TEST(CornerPlacement, ASquareOfAFifthOfTheShorterSideInTheUpperRightCorner) {
    const struct {
        int width, height, side;
    } cases[] = {{466, 436, 87}, {436, 466, 87}, {1000, 500, 100}, {3, 2, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(cornerSide(c.width, c.height), c.side) << c.width << "x" << c.height;
        const std::array<double, 4> v = cornerViewport(c.width, c.height);
        EXPECT_NEAR((v[2] - v[0]) * c.width, c.side, 1e-9);
        EXPECT_NEAR((v[3] - v[1]) * c.height, c.side, 1e-9);
        EXPECT_EQ(v[2], 1.0);
        EXPECT_EQ(v[3], 1.0);
    }
}
