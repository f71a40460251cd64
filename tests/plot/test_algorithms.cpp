// PCHIP interpolation, livewire tracing and polyline thinning, without any widget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Livewire.h"
#include "Pchip.h"
#include "PolylineSimplifier.h"

using namespace oculane;
using namespace oculane::plot;

TEST(Pchip, TwoPointsGiveTheStraightLine) {
    const std::vector<double> x = {12, 20}, y = {40, 48}, at = {12, 14, 16, 20};
    EXPECT_EQ(pchipInterpolate(x, y, at), (std::vector<double>{40, 42, 44, 48}));
}

TEST(Pchip, MatchesFritschCarlsonSlopesAndKeepsShape) {
    // Slopes 1 and 3: interior derivative 1.5 (weighted harmonic mean), end derivative 0
    // (the three-point estimate), so f(0.5) = 0.3125.
    const std::vector<double> x = {0, 1, 2}, y = {0, 1, 4};
    EXPECT_NEAR(pchipInterpolate(x, y, std::vector<double>{0.5})[0], 0.3125, 1e-12);

    // Monotone data: no overshoot, a flat stretch stays flat, the knots are kept exactly.
    const std::vector<double> xs = {0, 2, 3, 5, 9}, ys = {10, 10, 20, 21, 40};
    std::vector<double> at;
    for (double t = 0; t <= 9; t += 0.25) at.push_back(t);
    const std::vector<double> v = pchipInterpolate(xs, ys, at);
    for (std::size_t i = 1; i < v.size(); ++i) EXPECT_GE(v[i], v[i - 1] - 1e-12) << at[i];
    for (std::size_t i = 0; i < at.size() && at[i] <= 2; ++i) EXPECT_DOUBLE_EQ(v[i], 10);
    EXPECT_EQ(pchipInterpolate(xs, ys, xs), ys);
}

TEST(Pchip, RejectsBadKnots) {
    const std::vector<double> at = {0};
    EXPECT_THROW(pchipInterpolate(std::vector<double>{}, std::vector<double>{}, at), std::invalid_argument);
    EXPECT_THROW(pchipInterpolate(std::vector<double>{0, 0}, std::vector<double>{1, 2}, at), std::invalid_argument);
    EXPECT_THROW(pchipInterpolate(std::vector<double>{0, 1}, std::vector<double>{1}, at), std::invalid_argument);
    EXPECT_EQ(pchipInterpolate(std::vector<double>{3}, std::vector<double>{7}, at), std::vector<double>{7});
}

namespace {

// Dark above, bright below a boundary at `edgeRow(col)`.
NdArray stepImage(int rows, int cols, int (*edgeRow)(int)) {
    NdArray img = NdArray::zeros(DType::Float32, {rows, cols});
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) img.setValue({r, c}, r >= edgeRow(c) ? 100 : 0);
    return img;
}

}  // namespace

TEST(Livewire, FollowsTheStrongestEdgeBetweenTheEndPoints) {
    const int rows = 40, cols = 60;
    const NdArray img = stepImage(rows, cols, [](int c) { return c < 30 ? 10 : 16; });
    const std::vector<float> cost = edgeCost(img);
    const std::vector<int> path = livewirePath(cost, rows, cols, 5, 10, 55, 16);
    ASSERT_EQ(path.size(), 51u);
    EXPECT_EQ(path.front(), 10);
    EXPECT_EQ(path.back(), 16);
    for (int c = 5; c <= 27; ++c) EXPECT_TRUE(path[c - 5] == 9 || path[c - 5] == 10) << c;
    for (int c = 32; c <= 55; ++c) EXPECT_TRUE(path[c - 5] == 15 || path[c - 5] == 16) << c;
    // The same path whichever end is clicked first.
    EXPECT_EQ(livewirePath(cost, rows, cols, 55, 16, 5, 10), path);
}

TEST(Livewire, FlatImageGoesStraightAndFarEndsStayReachable) {
    const std::vector<float> cost = edgeCost(NdArray::zeros(DType::UInt8, {20, 10}));
    EXPECT_EQ(livewirePath(cost, 20, 10, 0, 7, 9, 7), std::vector<int>(10, 7));
    const std::vector<int> steep = livewirePath(cost, 20, 10, 0, 0, 1, 19);
    EXPECT_EQ(steep, (std::vector<int>{0, 19}));
    EXPECT_EQ(livewirePath(cost, 20, 10, 4, 3, 4, 8), std::vector<int>{8});
    // Points outside the image are clipped to it.
    const std::vector<int> clipped = livewirePath(cost, 20, 10, -5, -3, 50, 99);
    EXPECT_EQ(clipped.size(), 10u);
    EXPECT_EQ(clipped.front(), 0);
    EXPECT_EQ(clipped.back(), 19);
    EXPECT_THROW(livewirePath(cost, 21, 10, 0, 0, 1, 1), std::invalid_argument);
}

namespace {
// Distance from p to the polyline `line`.
double distanceToPolyline(QPointF p, const std::vector<QPointF>& line) {
    double best = INFINITY;
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        const QPointF a = line[i], b = line[i + 1], d = b - a;
        const double len2 = QPointF::dotProduct(d, d);
        const double t = len2 > 0 ? std::clamp(QPointF::dotProduct(p - a, d) / len2, 0.0, 1.0) : 0.0;
        const QPointF e = p - (a + t * d);
        best = std::min(best, std::hypot(e.x(), e.y()));
    }
    return best;
}
}  // namespace

TEST(PolylineSimplifier, KeepsEndsAndSpikesAndStaysWithinTolerance) {
    oculane::plot::PolylineSimplifier simplifier;
    std::vector<QPointF> out;
    // A straight run collapses to its ends.
    std::vector<QPointF> straight;
    for (int i = 0; i < 100; ++i) straight.emplace_back(i * 0.4, 3 + i * 0.2);
    simplifier.simplify(straight.data(), straight.size(), 0.2, out);
    EXPECT_EQ(out, (std::vector<QPointF>{straight.front(), straight.back()}));

    // A wavy line with a one-point spike and a point doubling back along the chord: the spike and
    // the turn stay, and no dropped point is farther than the tolerance from what is drawn.
    std::vector<QPointF> wavy;
    for (int i = 0; i < 1024; ++i) wavy.emplace_back(i * 0.41, 50 + 8 * std::sin(i * 0.01) + 0.1 * std::sin(i * 1.7));
    wavy[500].ry() += 5;
    wavy.emplace_back(wavy[1000]);  // back to an earlier point
    out.clear();
    simplifier.simplify(wavy.data(), wavy.size(), 0.2, out);
    EXPECT_LT(out.size(), wavy.size() / 4);
    EXPECT_EQ(out.front(), wavy.front());
    EXPECT_EQ(out.back(), wavy.back());
    EXPECT_NE(std::find(out.begin(), out.end(), wavy[500]), out.end());
    EXPECT_NE(std::find(out.begin(), out.end(), wavy[1023]), out.end());
    for (const QPointF& p : wavy) ASSERT_LE(distanceToPolyline(p, out), 0.2 + 1e-9);

    // Two points or fewer pass through, appended after what `out` holds.
    simplifier.simplify(straight.data(), 1, 0.2, out);
    EXPECT_EQ(out.back(), straight.front());
}
