/*
 * Checks the square up-sampling: the shorter of the first two axes is stretched to the longer by
 * nearest lookup, halves going to the even neighbour, and any further axis is kept as channels.
 * Inputs come from labelled, whose values name their source row and column, so each output element
 * can be traced back. squarePositions gives the source line of each output line, squareRunEdges
 * the boundaries of the runs those positions form, and one test checks the two agree;
 * enfaceSquareState gives the side and per-frame scale a shape implies.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "NdArray.h"
#include "SquareUpsample.h"

using namespace oculane;
using oculane::view::_nearest_square_upsample;
using oculane::view::enfaceSquareState;
using oculane::view::squarePositions;
using oculane::view::squareRunEdges;

namespace {

// rows x cols int32 array whose element (r, c) is r * 1000 + c, so a result names its source.
NdArray labelled(std::int64_t rows, std::int64_t cols) {
    // Decoding with / 1000 and % 1000 holds only while there are fewer than 1000 columns; the
    // widest here is 768.
    std::vector<std::int32_t> v(static_cast<std::size_t>(rows * cols));
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < cols; ++c) v[r * cols + c] = static_cast<std::int32_t>(r * 1000 + c);
    return NdArray::fromVector(std::move(v), {rows, cols});
}

std::int64_t sourceRow(const NdArray& a, std::int64_t r, std::int64_t c) { return a.at<std::int32_t>({r, c}) / 1000; }
std::int64_t sourceCol(const NdArray& a, std::int64_t r, std::int64_t c) { return a.at<std::int32_t>({r, c}) % 1000; }

}  // namespace

TEST(SquareUpsample, SeventyNineFramesBecomeSquareWithHalfToEvenRows) {
    const NdArray img = labelled(79, 768);
    const NdArray out = _nearest_square_upsample(img);
    ASSERT_EQ(out.shape(), (Shape{768, 768}));
    EXPECT_EQ(out.dtype(), DType::Int32);
    // The expected rows match source position i * 78 / 767 rounded half to even: i = 4 gives 0.41,
    // i = 5 gives 0.51 and i = 762 gives 77.49, so frame 0 fills 5 rows and frame 78 the last 5.
    for (std::int64_t i = 0; i <= 4; ++i) EXPECT_EQ(sourceRow(out, i, 0), 0) << i;
    for (std::int64_t i = 5; i <= 14; ++i) EXPECT_EQ(sourceRow(out, i, 0), 1) << i;
    for (std::int64_t i = 763; i < 768; ++i) EXPECT_EQ(sourceRow(out, i, 0), 78) << i;
    EXPECT_EQ(sourceRow(out, 762, 0), 77);
    for (std::int64_t c = 0; c < 768; ++c) ASSERT_EQ(sourceCol(out, 400, c), c);
}

TEST(SquareUpsample, HalvesGoToTheEvenNeighbour) {
    EXPECT_EQ(squarePositions(2, 3), (std::vector<std::int64_t>{0, 0, 1}));        // 0.5 -> 0
    EXPECT_EQ(squarePositions(3, 5), (std::vector<std::int64_t>{0, 0, 1, 2, 2}));  // 0.5 -> 0, 1.5 -> 2

    // Three rows and two columns: the columns are stretched, output column 1 sitting at 0.5 and
    // going to column 0.
    const NdArray wide = _nearest_square_upsample(labelled(3, 2));
    ASSERT_EQ(wide.shape(), (Shape{3, 3}));
    EXPECT_EQ(sourceCol(wide, 0, 0), 0);
    EXPECT_EQ(sourceCol(wide, 0, 1), 0);
    EXPECT_EQ(sourceCol(wide, 0, 2), 1);
    EXPECT_EQ(sourceRow(wide, 2, 0), 2);
}

// Frames outnumber A-scans here, so rows stay as they are and only the columns are stretched.
TEST(SquareUpsample, MoreFramesThanAScansResamplesTheAScans) {
    const NdArray out = _nearest_square_upsample(labelled(1024, 512));
    ASSERT_EQ(out.shape(), (Shape{1024, 1024}));
    EXPECT_EQ(sourceRow(out, 1023, 0), 1023);
    EXPECT_EQ(sourceCol(out, 0, 1023), 511);
    EXPECT_EQ(sourceCol(out, 0, 1), 0);  // 511/1023 rounds to 0
}

TEST(SquareUpsample, PassesThroughWhatItCannotOrNeedNotSquare) {
    const NdArray square = labelled(4, 4);
    const NdArray oneD = NdArray::zeros(DType::Float32, {7});
    const NdArray fourD = NdArray::zeros(DType::UInt8, {2, 3, 4, 5});
    const NdArray noRows = NdArray::zeros(DType::Float32, {0, 5});
    const NdArray noCols = NdArray::zeros(DType::Float32, {5, 0, 4});
    // Square input, one or four axes, or an empty first or second axis come back as the same
    // array.
    for (const NdArray* a : {&square, &oneD, &fourD, &noRows, &noCols}) {
        const NdArray out = _nearest_square_upsample(*a);
        EXPECT_EQ(out.id(), a->id()) << a->shapeText();  // the same array, not a copy
    }
}

TEST(SquareUpsample, KeepsChannelsAndReadsStridedViews) {
    NdArray rgba = NdArray::empty(DType::UInt8, {2, 4, 4});
    auto v = rgba.values<std::uint8_t>();
    std::iota(v.begin(), v.end(), 0);
    // The third axis is copied whole per pixel; output row 3 of 4 sits at 3 * 1 / 3 = 1 in the
    // source.
    const NdArray out = _nearest_square_upsample(rgba);
    ASSERT_EQ(out.shape(), (Shape{4, 4, 4}));
    for (int ch = 0; ch < 4; ++ch) {
        EXPECT_EQ(out.at<std::uint8_t>({3, 2, ch}), rgba.at<std::uint8_t>({1, 2, ch}));
        EXPECT_EQ(out.at<std::uint8_t>({0, 3, ch}), rgba.at<std::uint8_t>({0, 3, ch}));
    }

    // A transposed 768 x 79 view squares along its columns.
    const NdArray transposed = labelled(79, 768).transpose({1, 0});
    const NdArray t = _nearest_square_upsample(transposed);
    ASSERT_EQ(t.shape(), (Shape{768, 768}));
    EXPECT_EQ(sourceRow(t, 0, 4), 0);   // column 4 comes from frame 0
    EXPECT_EQ(sourceRow(t, 0, 5), 1);
    // Output row 700 reads transposed row 700, which is source column 700.
    EXPECT_EQ(sourceCol(t, 700, 767), 700);
}

TEST(SquareUpsample, SquareStateReadsFramesFromTheFirstAxis) {
    // Side is the longer axis, and frameScale is output rows per frame when frames are fewer, here
    // 768 / 79, otherwise 1.
    auto st = enfaceSquareState(NdArray::zeros(DType::Float64, {79, 768}));
    EXPECT_EQ(st.side, 768);
    EXPECT_DOUBLE_EQ(st.frameScale, 768.0 / 79.0);
    EXPECT_NEAR(1 * st.frameScale, 9.7215, 1e-4);
    EXPECT_DOUBLE_EQ(79 * st.frameScale, 768.0);

    st = enfaceSquareState(NdArray::zeros(DType::Float64, {1024, 512}));
    EXPECT_EQ(st.side, 1024);
    EXPECT_EQ(st.frameScale, 1.0);
    st = enfaceSquareState(NdArray::zeros(DType::Float64, {512, 512}));
    EXPECT_EQ(st.side, 512);
    EXPECT_EQ(st.frameScale, 1.0);
    // An empty axis gives side 1 and scale 1 rather than a zero size.
    for (const Shape& empty : {Shape{0, 768}, Shape{79, 0}}) {
        st = enfaceSquareState(NdArray::zeros(DType::Float64, empty));
        EXPECT_EQ(st.side, 1);
        EXPECT_EQ(st.frameScale, 1.0);
    }
}

// The runs the edges give are those of the square up-sampling, every line having one.
TEST(SquareRunEdges, AreTheRunsOfTheSquareUpsampling) {
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases{{1, 1}, {1, 9}, {2, 3}, {3, 5}, {79, 768},
                                                                   {512, 1024}, {6, 6}, {2, 65535}};
    // Each line k must own the non-empty range [edges[k], edges[k + 1]) of output lines, every
    // position in it being k, so the edges cover 0 .. side with no gap or overlap.
    for (const auto& [n, side] : cases) {
        const std::vector<std::int64_t> edges = squareRunEdges(n, side);
        const std::vector<std::int64_t> positions = squarePositions(n, side);
        ASSERT_EQ(edges.size(), static_cast<std::size_t>(n + 1)) << n << " of " << side;
        EXPECT_EQ(edges.front(), 0);
        EXPECT_EQ(edges.back(), side);
        for (std::int64_t k = 0; k < n; ++k) {
            ASSERT_LT(edges[k], edges[k + 1]) << n << " of " << side << ": line " << k;
            for (std::int64_t i = edges[k]; i < edges[k + 1]; ++i) ASSERT_EQ(positions[i], k) << n << " of " << side;
        }
    }
    EXPECT_EQ(squareRunEdges(2, 4), (std::vector<std::int64_t>{0, 2, 4}));
    EXPECT_EQ(squareRunEdges(3, 5), (std::vector<std::int64_t>{0, 2, 3, 5}));  // halves to even
    // Zero lines, or more lines than the side, are refused.
    EXPECT_THROW(squareRunEdges(0, 4), std::invalid_argument);
    EXPECT_THROW(squareRunEdges(5, 4), std::invalid_argument);
}
