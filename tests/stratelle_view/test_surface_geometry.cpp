#include <gtest/gtest.h>

#include <cmath>

#include "NdArray.h"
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
    s.connectivity.resize(s.sizes.quads * 5);
    buildSurfaceInto(img, s.points.data(), s.scalars.data(), s.connectivity.data());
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
