// Curves and fluid labels from label volumes whose boundaries are known exactly.

#include <gtest/gtest.h>

#include <functional>

#include "BoundaryCatalogue.h"
#include "ModelUtils.h"

using namespace oculane;
using oculane::modelutils::generateCurve;
using oculane::modelutils::kFluidLabel;

namespace {

// Three frames of 64 rows by 5 A-scans: the deepest boundary, depthOf(13, 2, 4) = 3 + 52 + 2 + 4 =
// 61, still lies inside the 64 rows.
constexpr std::int64_t F = 3, R = 64, A = 5;
constexpr std::int64_t K = static_cast<std::int64_t>(kBoundaryCount);

// Boundary k of A-scan (f, a) at row 3 + 4k + f + a: fourteen steps, all inside 64 rows.
std::int64_t depthOf(std::int64_t k, std::int64_t f, std::int64_t a) { return 3 + 4 * k + f + a; }

// Labels each pixel with the number of boundaries on or above its row, so region k begins exactly
// on boundary k - 1's row. For example, frame 0, A-scan 0, row 7 has boundaries at rows 3 and 7
// and gets label 2. Rows above boundary 0 get 0, and rows from boundary 13 down get 14.
NdArray stepLabels() {
    NdArray labels = NdArray::zeros(DType::UInt8, {F, R, A});
    for (std::int64_t f = 0; f < F; ++f)
        for (std::int64_t a = 0; a < A; ++a)
            for (std::int64_t r = 0; r < R; ++r) {
                std::uint8_t region = 0;
                while (region < K && depthOf(region, f, a) <= r) ++region;
                labels.at<std::uint8_t>({f, r, a}) = region;
            }
    return labels;
}

// The shape is checked with ASSERT so that a wrong shape ends the test before value() indexes past
// it; the depths must then match exactly.
void expectDepths(const modelutils::GeneratedCurves& out, const std::function<double(std::int64_t, std::int64_t, std::int64_t)>& expected) {
    ASSERT_EQ(out.curve_array.shape(), (Shape{K, F, A}));
    for (std::int64_t k = 0; k < K; ++k)
        for (std::int64_t f = 0; f < F; ++f)
            for (std::int64_t a = 0; a < A; ++a)
                ASSERT_EQ(out.curve_array.value({k, f, a}), expected(k, f, a)) << "k " << k << " f " << f << " a " << a;
}

}  // namespace

TEST(GenerateCurve, StepsComeBackAsTheirFirstRowPlusTheCropTop) {
    // The crop top is added to each first row, which gives depths in rows of the uncropped volume.
    // With top 37 the deepest boundary comes back at 98, beyond the 64 label rows, and is not
    // clipped.
    for (std::int64_t top : {0, 37}) {
        SCOPED_TRACE(top);
        const auto out = generateCurve(stepLabels(), "0,1,2", "None", 0.0, -1, false, top);
        expectDepths(out, [&](auto k, auto f, auto a) { return depthOf(k, f, a) + top; });
    }
}

// A label 2 sits two rows into region 7, which is four rows thick; it must not pull boundaries 1
// or 2 down to it, so the expected depths stay those of stepLabels.
TEST(GenerateCurve, StrayLabelsMoveNoBoundaryAndFluidBecomesTheFluidLabels) {
    NdArray labels = stepLabels();
    // Strays in the middle of thick-enough regions, one per A-scan and frame...
    for (std::int64_t f = 0; f < F; ++f)
        for (std::int64_t a = 0; a < A; ++a) labels.at<std::uint8_t>({f, depthOf(6, f, a) + 2, a}) = 2;
    // ...and a fluid pocket inside region 9 of frame 1, A-scans 1 and 2.
    NdArray fluidTruth = NdArray::zeros(DType::UInt8, {F, R, A});
    // Boundaries 8 and 9 are four rows apart. Rows depthOf(8) + 1 and + 2 become fluid, while the
    // region's first and last rows keep label 9, so both boundaries can still be found.
    for (std::int64_t a = 1; a <= 2; ++a)
        for (std::int64_t r = depthOf(8, 1, a) + 1; r < depthOf(9, 1, a) - 1; ++r) {
            labels.at<std::uint8_t>({1, r, a}) = kFluidLabel;
            fluidTruth.at<std::uint8_t>({1, r, a}) = 1;
        }
    // A deep copy is taken before the call to show afterwards that generateCurve wrote nothing
    // into the caller's array.
    const NdArray before = labels.copy();
    const auto out = generateCurve(labels, "0,1,2", "None", 0.0, -1, false, 0);
    expectDepths(out, [](auto k, auto f, auto a) { return depthOf(k, f, a); });
    // The fluid mask has the labels' shape and holds 1 where a fluid label was and 0 elsewhere.
    ASSERT_EQ(out.fluid_mask.shape(), labels.shape());
    EXPECT_EQ(out.fluid_mask.dtype(), DType::UInt8);
    EXPECT_TRUE(std::equal(out.fluid_mask.values<std::uint8_t>().begin(), out.fluid_mask.values<std::uint8_t>().end(),
                           fluidTruth.values<std::uint8_t>().begin()));
    EXPECT_TRUE(std::equal(labels.values<std::uint8_t>().begin(), labels.values<std::uint8_t>().end(),
                           before.values<std::uint8_t>().begin()));  // the caller's labels untouched
}

// The offset, one number or a per-A-scan map, is subtracted after the crop top is added. For frame
// 2, A-scan 3, boundary 0: 8 + 7 - 17 = -2, so depths may fall above row 0 and are kept as they
// are.
TEST(GenerateCurve, FlattenedDepthsComeBackInUnflattenedRows) {
    NdArray map = NdArray::zeros(DType::Float32, {F, A});
    for (std::int64_t f = 0; f < F; ++f)
        for (std::int64_t a = 0; a < A; ++a) map.setValue({f, a}, 10 * f - a);
    const struct {
        const char* what;
        FlattenOffset offset;
        bool is_flatten;
        std::function<double(std::int64_t, std::int64_t)> shift;
    } cases[] = {
        {"number", 5.0, true, [](auto, auto) { return 5.0; }},
        {"map", map, true, [](auto f, auto a) { return 10.0 * f - a; }},
        {"not flattened: the offset plays no part", 5.0, false, [](auto, auto) { return 0.0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto out = generateCurve(stepLabels(), "0,1,2", "None", c.offset, 300, c.is_flatten, 7);
        expectDepths(out, [&](auto k, auto f, auto a) { return depthOf(k, f, a) + 7 - c.shift(f, a); });
        // The record stores the offset's kind and the baseline in every case, even when is_flatten
        // is false and the depths ignore them.
        ASSERT_TRUE(out.curve_data->flatten_offset.has_value());
        EXPECT_EQ(out.curve_data->flatten_offset->index(), c.offset.index());
        EXPECT_EQ(out.curve_data->flatten_baseline, 300);
    }
    // A map must be frames by A-scans; this one is 5 x 3 instead of 3 x 5.
    EXPECT_THROW(generateCurve(stepLabels(), "0,1,2", "None", NdArray::zeros(DType::Float32, {A, F}), 300, true, 0),
                 std::invalid_argument);
}

TEST(GenerateCurve, RecordNamesTheTransformAndHoldsItsOwnCurvesInCatalogueOrder) {
    const auto out = generateCurve(stepLabels(), "1,0,2", "Left-Right", 0.0, -1, false, 0);
    const CurveRecord& record = *out.curve_data;
    // Permute and flip strings are stored verbatim.
    EXPECT_EQ(record.permute, "1,0,2");
    EXPECT_EQ(record.flip, "Left-Right");
    EXPECT_FALSE(record.volume_size.has_value());  // the caller knows the uncropped volume
    ASSERT_EQ(record.curves.size(), kBoundaryCount);
    std::size_t k = 0;
    for (const auto& [key, curve] : record.curves) {
        EXPECT_EQ(key, boundaryCatalogue()[k].key);
        ASSERT_EQ(curve.shape(), (Shape{F, A}));
        // Each named curve is the matching slice of curve_array, in catalogue order, held in its
        // own buffer so that writing to one leaves the other unchanged.
        EXPECT_FALSE(curve.sharesBufferWith(out.curve_array));
        for (std::int64_t f = 0; f < F; ++f)
            for (std::int64_t a = 0; a < A; ++a)
                EXPECT_EQ(curve.value({f, a}), out.curve_array.value({static_cast<std::int64_t>(k), f, a}));
        ++k;
    }
}

TEST(GenerateCurve, TakesAnyLabelTypeAndViewsButOnlyThreeDimensions) {
    const NdArray labels = stepLabels();
    const auto expected = [](auto k, auto f, auto a) { return depthOf(k, f, a); };
    // Int32 labels must give the same depths as the UInt8 ones.
    expectDepths(generateCurve(labels.astype(DType::Int32)), expected);
    // A view flipped twice reads the same labels through negative strides.
    expectDepths(generateCurve(labels.flip(2).flip(2)), expected);
    // A column all above every boundary puts them at the bottom; one all below, at the top.
    NdArray extremes = NdArray::zeros(DType::UInt8, {1, R, 2});
    // Column 1 is all label 14, below every boundary, so each boundary sits on row 0. Column 0
    // stays 0, above them all, so each boundary is put at R, one past the last row.
    for (std::int64_t r = 0; r < R; ++r) extremes.at<std::uint8_t>({0, r, 1}) = 14;
    const auto out = generateCurve(extremes);
    for (std::int64_t k = 0; k < K; ++k) {
        EXPECT_EQ(out.curve_array.value({k, 0, 0}), R);
        EXPECT_EQ(out.curve_array.value({k, 0, 1}), 0);
    }
    // Only three-dimensional labels are accepted: two or four dimensions and an empty array are
    // refused.
    EXPECT_THROW(generateCurve(NdArray::zeros(DType::UInt8, {R, A})), std::invalid_argument);
    EXPECT_THROW(generateCurve(NdArray::zeros(DType::UInt8, {1, F, R, A})), std::invalid_argument);
    EXPECT_THROW(generateCurve(NdArray()), std::invalid_argument);
}
