/*
 * Tests the helpers that turn a frames-by-A-scans boundary array into depth curves and height
 * images. A record's permute string and volume size give the reference value, and its flatten
 * offset gives the display offset. The curve functions add a scalar or same-shaped array offset to
 * depths, but only where the boundary holds more than zeros and ones. Bad permutes, offset shapes
 * and indexes are all expected to throw before any data is read.
 */
#include <gtest/gtest.h>

#include "BoundaryDepths.h"
#include "HostValue.h"
#include "NdArray.h"

using namespace oculane;
using namespace oculane::view;

namespace {

// Values fill frame by frame, so {50, 60, 70, 0, 1, 1} over 2 x 3 puts 50, 60, 70 in frame 0.
NdArray boundary(std::vector<double> values, std::int64_t frames, std::int64_t ascans) {
    return NdArray::fromVector(std::move(values), {frames, ascans});
}

// Copies the result out so whole curves can be compared with EXPECT_EQ.
std::vector<double> toVector(const NdArray& a) {
    auto v = a.values<double>();
    return {v.begin(), v.end()};
}

}  // namespace

TEST(BoundaryDepths, ReferenceValueFollowsTheFirstPermuteAxis) {
    CurveRecord record;
    record.volume_size = std::vector<std::int64_t>{79, 640, 768};
    record.permute = "1,0,2";
    // The first permute entry, 1, picks volume_size[1] = 640.
    EXPECT_EQ(referenceValue(record), 640.0);
    record.permute = "0,1,2";
    EXPECT_EQ(referenceValue(record), 79.0);
    // Spaces around the entries are accepted.
    record.permute = " 2, 0, 1";
    EXPECT_EQ(referenceValue(record), 768.0);
}

TEST(BoundaryDepths, ABadPermuteOrAMissingSizeFailsBeforeIndexing) {
    CurveRecord record;
    EXPECT_THROW(referenceValue(record), std::runtime_error);  // no "volume_size"
    record.volume_size = std::vector<std::int64_t>{79, 640, 768};
    // The cases are an axis past the three sizes, a negative axis, a non-number, an empty string
    // and an empty first entry.
    for (const char* permute : {"3,0,1", "-1,0,1", "x,0,1", "", ",1,2"}) {
        record.permute = permute;
        EXPECT_THROW(referenceValue(record), std::invalid_argument) << permute;
    }
}

TEST(BoundaryDepths, DisplayOffsetComesFromTheRecordOnlyWhileFlattened) {
    CurveRecord record;
    // Unflattened needs no flatten_offset, but flattened without one throws.
    EXPECT_EQ(std::get<double>(displayOffset(record, false)), 0.0);
    EXPECT_THROW(displayOffset(record, true), std::runtime_error);
    record.flatten_offset = FlattenOffset{12.0};
    EXPECT_EQ(std::get<double>(displayOffset(record, true)), 12.0);
    EXPECT_EQ(std::get<double>(displayOffset(record, false)), 0.0);
}

TEST(BoundaryDepths, BFrameATestsOnlyTheShownRow) {
    // Frame 0 holds depths, frame 1 only zeros and ones.
    const NdArray b = boundary({50, 60, 70, 0, 1, 1}, 2, 3);
    // Frame 0 holds depths, so 12 is added: 50 + 12 = 62. Frame 1, only zeros and ones, comes back
    // unchanged.
    EXPECT_EQ(toVector(bframeACurve(b, 0, 12.0)), (std::vector<double>{62, 72, 82}));
    EXPECT_EQ(toVector(bframeACurve(b, 1, 12.0)), (std::vector<double>{0, 1, 1}));
    // The fast B-frame B tests the whole boundary, so the same row takes the offset there.
    EXPECT_EQ(toVector(bframeBCurve(b, 1, 12.0, false)), (std::vector<double>{12, 13, 13}));

    const NdArray zeros = boundary({0, 0, 0, 0, 0, 0}, 2, 3);
    // An all-zero boundary never takes the offset.
    EXPECT_EQ(toVector(bframeBCurve(zeros, 0, 12.0, false)), (std::vector<double>{0, 0, 0}));
}

TEST(BoundaryDepths, ArrayOffsetsAddTheShownFrameOrSection) {
    const NdArray b = boundary({50, 60, 70, 80, 90, 100}, 2, 3);
    const NdArray offset = boundary({1, 2, 3, 4, 5, 6}, 2, 3);
    // Frame 1 plus offset row 1: 80 + 4, 90 + 5, 100 + 6.
    EXPECT_EQ(toVector(bframeACurve(b, 1, offset)), (std::vector<double>{84, 95, 106}));
    EXPECT_EQ(toVector(bframeBCurve(b, 1, offset, false)), (std::vector<double>{84, 95, 106}));
    // Slow: the column at A-scan 2, one depth per frame.
    EXPECT_EQ(toVector(bframeBCurve(b, 2, offset, true)), (std::vector<double>{73, 106}));
    // Heights are the reference minus depth plus offset: 200 - (50 + 1) = 149 and 200 - (100 + 6)
    // = 94.
    EXPECT_EQ(toVector(heightImage(b, 200, offset)), (std::vector<double>{149, 138, 127, 116, 105, 94}));
}

TEST(BoundaryDepths, AnOffsetOfAnotherShapeFailsInsteadOfBroadcasting) {
    const NdArray b = boundary({50, 60, 70, 80, 90, 100}, 2, 3);
    const NdArray row = NdArray::fromVector(std::vector<double>{1, 2, 3}, {1, 3});
    // A 1 x 3 offset is not stretched over the 2 x 3 boundary.
    EXPECT_THROW(bframeACurve(b, 0, row), std::invalid_argument);
    EXPECT_THROW(bframeBCurve(b, 0, row, false), std::invalid_argument);
    EXPECT_THROW(heightImage(b, 200, row), std::invalid_argument);
}

TEST(BoundaryDepths, IndexesAreCheckedBeforeAnyRead) {
    const NdArray b = boundary({50, 60, 70, 80, 90, 100}, 2, 3);
    EXPECT_THROW(bframeACurve(b, 2, 0.0), std::out_of_range);
    EXPECT_THROW(bframeACurve(b, -1, 0.0), std::out_of_range);
    EXPECT_THROW(bframeBCurve(b, 2, 0.0, false), std::out_of_range);
    // In slow mode the index is an A-scan, so 2 is the last valid one.
    EXPECT_THROW(bframeBCurve(b, 3, 0.0, true), std::out_of_range);  // A-scan 3 of 3
    EXPECT_NO_THROW(bframeBCurve(b, 2, 0.0, true));
}

TEST(BoundaryDepths, InPlaceEditsAreSeenAtTheNextCall) {
    NdArray b = boundary({0, 0, 0, 0, 0, 0}, 2, 3);
    EXPECT_EQ(toVector(bframeBCurve(b, 0, 5.0, false)), (std::vector<double>{0, 0, 0}));
    // One nonzero depth makes the whole boundary count as segmented, so frame 0's zeros now take
    // the offset 5.
    b.at<double>({1, 1}) = 40;  // a boundary edit writes into the record's array
    EXPECT_EQ(toVector(bframeBCurve(b, 0, 5.0, false)), (std::vector<double>{5, 5, 5}));
    // 100 - (0 + 5) = 95 everywhere but the edited 40, which gives 100 - (40 + 5) = 55.
    EXPECT_EQ(toVector(heightImage(b, 100, 5.0)), (std::vector<double>{95, 95, 95, 95, 55, 95}));
}

TEST(BoundaryDepths, ReadsAnyElementTypeAndStridedViews) {
    const NdArray f32 = NdArray::fromVector(std::vector<float>{10, 20, 30, 40, 50, 60}, {2, 3});
    // The transposed float view is 3 x 2 and strided, so row 2 is {30, 60} and column 1 is {40,
    // 50, 60}.
    const NdArray t = f32.transpose({1, 0});  // 3 x 2
    EXPECT_EQ(toVector(bframeACurve(t, 2, 0.0)), (std::vector<double>{30, 60}));
    EXPECT_EQ(toVector(bframeBCurve(t, 1, 0.0, true)), (std::vector<double>{40, 50, 60}));
}
