// The AI run's data side: the overwrite test, down-sizing, crops and the results brought back
// to full size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "DataProcessing.h"
#include "NdArray.h"
#include "SegmentationData.h"

using namespace oculane;
using namespace oculane::stratelle;

namespace {

// uint8 volume whose voxel (f, r, c) is r, so a crop shows which rows it kept.
NdArray rowRamp(const Shape& shape) {
    // Index i runs frame by frame, then row by row, then across the A-scans, so i / shape[2]
    // counts whole rows and the remainder by shape[1] is the row: for shape {2, 4, 5}, i = 27
    // gives 5 and 5 % 4 = 1.
    NdArray v = NdArray::empty(DType::UInt8, shape);
    auto* d = v.data<std::uint8_t>();
    for (std::int64_t i = 0; i < v.size(); ++i) d[i] = static_cast<std::uint8_t>((i / shape[2]) % shape[1]);
    return v;
}

// Both curves are constant over the grid, RPEBM one below ILM, so resized copies keep their
// values; the shared pointer lets a test compare the returned record with this one.
std::shared_ptr<CurveRecord> recordOf(const Shape& frameByAscan, double depth) {
    auto r = std::make_shared<CurveRecord>();
    r->curves.insert_or_assign("ILM", NdArray::full(DType::Float32, frameByAscan, depth));
    r->curves.insert_or_assign("RPEBM", NdArray::full(DType::Float32, frameByAscan, depth + 1));
    return r;
}

}  // namespace

TEST(AnyBoundaryHoldsData, AnyBoundaryWithANonZeroDepthCounts) {
    CurveRecord r;
    EXPECT_FALSE(anyBoundaryHoldsData(r));
    r.curves.insert_or_assign("ILM", NdArray::zeros(DType::Float32, {2, 3}));
    r.curves.insert_or_assign("RPEBM", NdArray::zeros(DType::Int32, {2, 3}));
    r.curves.insert_or_assign("OPLONL", NdArray::zeros(DType::Float64, {2, 3}));
    EXPECT_FALSE(anyBoundaryHoldsData(r));
    r.curves.at("OPLONL").at<double>({1, 2}) = 0.5;  // an inner boundary alone
    EXPECT_TRUE(anyBoundaryHoldsData(r));
    // NaN compares unequal to zero, so a NaN depth counts as data just as 0.5 did.
    r.curves.at("OPLONL").at<double>({1, 2}) = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(anyBoundaryHoldsData(r));
    r.curves.at("OPLONL") = NdArray::zeros(DType::Float64, {2, 3}).flip(1);  // a view is read as it stands
    EXPECT_FALSE(anyBoundaryHoldsData(r));
}

// Shapes are frames x rows x A-scans; the frame and A-scan axes are halved only when both are at
// least 640 (641 also becomes 320), while one axis at 639 keeps both whatever the other.
TEST(PrepareSegmentationInput, DownsizesOnlyWhenBothLateralAxesReach640) {
    struct Case {
        Shape shape;
        bool downsized;
        Shape cropped;  // rows 1 .. 3 of the run volume
    };
    const Case cases[] = {
        {{640, 4, 640}, true, {320, 2, 320}},
        {{641, 4, 641}, true, {320, 2, 320}},
        {{639, 4, 2000}, false, {639, 2, 2000}},
        {{2000, 4, 639}, false, {2000, 2, 639}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(shapeText(c.shape));
        const NdArray volume = rowRamp(c.shape);
        // Crop rows are half open: CropRows{1, 3} keeps rows 1 and 2, so every cropped shape has 2
        // rows.
        const SegmentationInput in = prepareSegmentationInput(volume, 0.0, false, -1, CropRows{1, 3});
        EXPECT_EQ(in.downsized, c.downsized);
        EXPECT_EQ(in.sourceShape, c.shape);
        EXPECT_EQ(in.cropped.shape(), c.cropped);
        EXPECT_EQ(in.top, 1);
        EXPECT_EQ(in.bottom, 3);
        EXPECT_FALSE(in.automaticCrop);
        // Scaled to [0, 1] over the whole volume (rows 0..3), then rows 1 and 2 kept.
        EXPECT_FLOAT_EQ(static_cast<float>(in.cropped.value({0, 0, 0})), 1.0f / 3.0f);
        EXPECT_FLOAT_EQ(static_cast<float>(in.cropped.value({0, 1, 0})), 2.0f / 3.0f);
        EXPECT_DOUBLE_EQ(std::get<double>(in.offset), 0.0);  // a number is not resized
    }
}

// Frames and columns come in pairs of equal value, f / 2 % 3 + c / 2 % 2, so the halved map reads
// the same whichever member of a pair the down-sizing takes.
TEST(PrepareSegmentationInput, TheOffsetMapIsCopiedAndDownsizedNeverChanged) {
    NdArray offset = NdArray::empty(DType::Int32, {640, 640});
    for (std::int64_t f = 0; f < 640; ++f)
        for (std::int64_t c = 0; c < 640; ++c) offset.at<std::int32_t>({f, c}) = static_cast<std::int32_t>(f / 2 % 3 + c / 2 % 2);  // pairs alike
    const NdArray before = offset.copy();
    const SegmentationInput in = prepareSegmentationInput(rowRamp({640, 4, 640}), offset, true, 2, CropRows{0, 4});
    const NdArray& own = std::get<NdArray>(in.offset);
    EXPECT_EQ(own.shape(), (Shape{320, 320}));
    EXPECT_FALSE(own.sharesBufferWith(offset));
    // Halved point (5, 7) comes from frame 10 or 11 and column 14 or 15: 5 % 3 = 2 plus 7 % 2 = 1
    // gives 3.
    EXPECT_EQ(own.value({5, 7}), 3.0);
    // The caller's map keeps every value: 640 x 640 int32 elements of 4 bytes each.
    EXPECT_EQ(std::memcmp(offset.data<std::int32_t>(), before.data<std::int32_t>(), 640 * 640 * 4), 0);

    // Not down-sized: still a copy of its own.
    NdArray small = NdArray::full(DType::Int32, {2, 5}, 3);
    // At 2 x 5 the lateral axes are below 640, so the map keeps its size yet is still not shared.
    const SegmentationInput s = prepareSegmentationInput(rowRamp({2, 4, 5}), small, true, 2, CropRows{0, 4});
    EXPECT_FALSE(std::get<NdArray>(s.offset).sharesBufferWith(small));
    EXPECT_EQ(std::get<NdArray>(s.offset).value({1, 4}), 3.0);
}

TEST(PrepareSegmentationInput, RefusesCropsOutsideTheRowsAndOffsetsOfAnotherShape) {
    const NdArray volume = rowRamp({2, 10, 5});
    // Ten rows allow tops from 0 and bottoms up to 10 with top below bottom; these go negative,
    // make the pair equal or reversed, or pass the bottom.
    for (const CropRows& rows : {CropRows{-1, 5}, CropRows{5, 5}, CropRows{6, 5}, CropRows{0, 11}, CropRows{10, 12}}) {
        SCOPED_TRACE(std::to_string(rows.first) + ", " + std::to_string(rows.second));
        EXPECT_THROW(prepareSegmentationInput(volume, 0.0, false, -1, rows), std::invalid_argument);
    }
    EXPECT_NO_THROW(prepareSegmentationInput(volume, 0.0, false, -1, CropRows{0, 10}));
    // The map must be frames x A-scans, here 2 x 5, so 2 x 4 is refused.
    const NdArray wrongMap = NdArray::zeros(DType::Int32, {2, 4});
    EXPECT_THROW(prepareSegmentationInput(volume, wrongMap, true, 3, CropRows{0, 10}), std::invalid_argument);
    EXPECT_THROW(prepareSegmentationInput(NdArray(), 0.0, false, -1, CropRows{0, 1}), std::invalid_argument);
    EXPECT_THROW(prepareSegmentationInput(NdArray::zeros(DType::UInt8, {0, 10, 5}), 0.0, false, -1, std::nullopt),
                 std::invalid_argument);
}

TEST(PrepareSegmentationInput, AutomaticCropKeepsAtLeastTheMinimumHeight) {
    // With no rows given the crop is chosen automatically and flagged; the test only bounds it by
    // kMinCropHeight and the 496 rows.
    const SegmentationInput in = prepareSegmentationInput(rowRamp({2, 496, 8}), 0.0, false, -1, std::nullopt);
    EXPECT_TRUE(in.automaticCrop);
    EXPECT_GE(in.bottom - in.top, kMinCropHeight);
    EXPECT_LE(in.bottom, 496);
    EXPECT_EQ(in.cropped.shape(), (Shape{2, in.bottom - in.top, 8}));
}

TEST(RestoreSegmentationOutput, PadsRollsAndResizesToTheSource) {
    // Run at half size: 640 x 6 x 640 ran as 320 x 6 x 320 on rows 2 .. 4.
    const SegmentationInput in = prepareSegmentationInput(rowRamp({640, 6, 640}), 0.0, false, -1, CropRows{2, 5});
    // Run-side results: fluid of ones over the 3 cropped rows and curves at depth 3 on the halved
    // 320 x 320 grid.
    NdArray fluid = NdArray::full(DType::UInt8, {320, 3, 320}, 1);
    const auto generated = recordOf({320, 320}, 3);
    generated->flatten_offset = 0.0;
    const std::vector<std::int64_t> replacedSize{640, 6, 640};
    const NdArray fullOffset = NdArray::zeros(DType::Int32, {640, 640});
    // Not flattened, with a replacement size and the full-size offset to store in the record.
    const SegmentationOutput out = restoreSegmentationOutput(generated, fluid, in, false, replacedSize, fullOffset);
    EXPECT_EQ(out.fluid.shape(), (Shape{640, 6, 640}));
    // Rows outside the crop 2 .. 4 are padded with zeros, and corner 639 shows the resize reaches
    // the edge.
    for (std::int64_t r = 0; r < 6; ++r) EXPECT_EQ(out.fluid.value({639, r, 639}), r >= 2 && r < 5 ? 1.0 : 0.0) << r;
    EXPECT_EQ(out.record->curves.at("ILM").shape(), (Shape{640, 640}));
    EXPECT_EQ(out.record->curves.at("RPEBM").value({639, 1}), 4.0);
    EXPECT_EQ(out.record->volume_size, replacedSize);
    // The main window's full-size offset itself, not the run's copy.
    EXPECT_EQ(std::get<NdArray>(*out.record->flatten_offset).id(), fullOffset.id());
}

TEST(RestoreSegmentationOutput, FluidRollsBackWithTheRunsOffsetAndTheRecordIsKept) {
    // Flattened by 1 row everywhere: flattened row = row + 1. Ran on rows 1 .. 3 of 5.
    const NdArray offset = NdArray::full(DType::Int32, {1, 2}, 1);
    const SegmentationInput in = prepareSegmentationInput(rowRamp({1, 5, 2}), offset, true, 2, CropRows{1, 4});
    NdArray fluid = NdArray::zeros(DType::UInt8, {1, 3, 2});
    fluid.at<std::uint8_t>({0, 1, 0}) = 1;  // flattened row 2
    const auto generated = recordOf({1, 2}, 3);
    const SegmentationOutput out = restoreSegmentationOutput(generated, fluid, in, true, std::nullopt, offset);
    EXPECT_EQ(out.record.get(), generated.get());  // not down-sized: the record itself
    EXPECT_EQ(out.fluid.shape(), (Shape{1, 5, 2}));
    EXPECT_EQ(out.fluid.value({0, 1, 0}), 1.0);  // unflattened row 1
    EXPECT_EQ(out.fluid.value({0, 2, 0}), 0.0);
    EXPECT_FALSE(out.record->volume_size.has_value());

    // Results that do not fit the run are refused.
    EXPECT_THROW(restoreSegmentationOutput(generated, NdArray::zeros(DType::UInt8, {1, 4, 2}), in, true, std::nullopt, offset),
                 std::runtime_error);
    // A fluid of 4 rows where the run kept 3, and a missing record, both throw runtime_error
    // rather than invalid_argument.
    EXPECT_THROW(restoreSegmentationOutput(nullptr, fluid, in, true, std::nullopt, offset), std::runtime_error);
}

TEST(RestoreSegmentationOutput, FluidLabelsAreWhatPaddingRollingAndResizingGive) {
    // Sparse labels on rows 3 .. 7 of 10, with a per-A-scan flattening offset; each way of
    // running is checked against the steps done one after the other.
    namespace dp = quorix::DataProcessing;
    // One source down-sized and one not, each with and without flattening, so four paths through
    // the restore are compared with the separate steps.
    for (const Shape& source : {Shape{640, 10, 640}, Shape{6, 10, 5}}) {
        for (const bool flattened : {false, true}) {
            SCOPED_TRACE(shapeText(source) + (flattened ? " flattened" : ""));
            NdArray offset = NdArray::empty(DType::Int32, {source[0], source[2]});
            for (std::int64_t f = 0; f < source[0]; ++f)
                for (std::int64_t c = 0; c < source[2]; ++c) offset.at<std::int32_t>({f, c}) = static_cast<std::int32_t>((f + c) % 4);
            const SegmentationInput in =
                prepareSegmentationInput(rowRamp(source), flattened ? FlattenOffset(offset) : FlattenOffset(0.0), flattened, 2,
                                         CropRows{3, 8});
            NdArray fluid = NdArray::zeros(DType::UInt8, in.cropped.shape());
            // Labels on every other frame and every fifth A-scan from f % 3, at cropped row (f +
            // c) % 5, spreading over all 5 cropped rows.
            for (std::int64_t f = 0; f < fluid.dim(0); f += 2)
                for (std::int64_t c = f % 3; c < fluid.dim(2); c += 5) fluid.at<std::uint8_t>({f, (f + c) % 5, c}) = 1;

            // Padding 3 rows above and 2 below turns the 5 cropped rows back into 10.
            NdArray expected = dp::pad_rows(fluid, 3, 2);
            if (flattened) expected = dp::roll_volume_inverse(expected, in.offset);
            if (in.downsized) expected = dp::resize_3d(expected, source, 0);
            const SegmentationOutput out =
                restoreSegmentationOutput(recordOf({fluid.dim(0), fluid.dim(2)}, 3), fluid, in, flattened, std::nullopt, 0.0);
            ASSERT_EQ(out.fluid.shape(), source);
            ASSERT_EQ(out.fluid.dtype(), DType::UInt8);
            // For uint8 the element count equals the byte count, so memcmp covers the whole
            // volume.
            EXPECT_EQ(std::memcmp(out.fluid.data<std::uint8_t>(), expected.data<std::uint8_t>(), expected.size()), 0);
        }
    }
}
