/*
 * Exercises the frame interpolation of boundary curves. get_closest_within picks the marked frames
 * around an edited frame, the masks from makeInterpMasks record which frames and A-scans were
 * edited, and updateInterpRegions marks each edit and refills the frames between neighbouring
 * knots in every column. Tests make several edits in sequence on one record and mask set, so the
 * marks left by earlier calls become knots for later ones. Refusals are checked to leave both
 * depths and masks untouched. A randomized test compares fillBetweenMarkedFrames on a strided
 * array with a plain column-by-column PCHIP fill.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Interpolation.h"
#include "Pchip.h"

using namespace oculane;
using namespace oculane::stratelle;

namespace {

// Depths that differ in every frame and column, so a wrong frame or column shows.
NdArray depthField(DType dtype, std::int64_t frames, std::int64_t cols) {
    // Example: frame 2, column 5 holds 100 + 6 + 5 + 0.25 = 111.25; the c % 17 and c % 4 terms
    // keep neighbouring columns apart.
    NdArray a = NdArray::zeros(dtype, {frames, cols});
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::int64_t c = 0; c < cols; ++c) a.setValue({f, c}, 100 + 3 * f + (c % 17) + 0.25 * (c % 4));
    return a;
}

// RPEBM is added as a 1x1 array so the record carries a second boundary key; only ILM is edited by
// the tests.
CurveRecord recordWith(NdArray ilm) {
    CurveRecord record;
    record.curves.insert_or_assign("ILM", std::move(ilm));
    record.curves.insert_or_assign("RPEBM", NdArray::zeros(DType::Float32, {1, 1}));
    return record;
}

// Straight line from y0 at t = 0 to y1 at t = n, e.g. y0 40, y1 48, t 4, n 8 gives 44; the tests
// compare two-knot fills against it.
double lerp(double y0, double y1, std::int64_t t, std::int64_t n) { return y0 + (y1 - y0) * double(t) / double(n); }

// The fill done the plain way, column by column through get_closest_within and the PCHIP
// facility, writing both end frames: the reference the fast fill must agree with.
void referenceFill(NdArray& w, const NdArray& mask, std::int64_t frame, std::int64_t step) {
    for (std::int64_t c = 0; c < mask.dim(1); ++c) {
        std::vector<std::int64_t> keys;
        for (std::int64_t f = 0; f < mask.dim(0); ++f)
            if (mask.value({f, c}) > 0) keys.push_back(f);
        // l is sorted and always contains frame itself, plus the nearest marked frame within step
        // on each side, so a column with no marks yields no segment.
        const auto l = get_closest_within(keys, frame, step);
        // Each adjacent pair p, q is one segment; its end frames are rewritten too, which PCHIP
        // leaves at their own values.
        for (std::size_t k = 0; k + 1 < l.size(); ++k) {
            const std::int64_t p = l[k], q = l[k + 1];
            // Knots sit at 0 and q - p so the fill is evaluated at whole-frame offsets.
            const std::vector<double> x{0.0, double(q - p)}, y{w.value({p, c}), w.value({q, c})};
            std::vector<double> at;
            for (std::int64_t t = 0; t <= q - p; ++t) at.push_back(double(t));
            const auto v = plot::pchipInterpolate(x, y, at);
            for (std::int64_t t = 0; t <= q - p; ++t) w.setValue({p + t, c}, v[std::size_t(t)]);
        }
    }
}

}  // namespace

TEST(GetClosestWithin, Examples) {
    struct Case {
        std::vector<std::int64_t> arr;
        std::int64_t v, d;
        std::vector<std::int64_t> expected;
    };
    // The result is v plus the nearest value within d on each side, sorted and with repeats of v
    // collapsed; e.g. for v 15, d 10 the set {3, 12, 18, 25} keeps 12 and 18, while 25 is dropped
    // because 18 is nearer on that side.
    const std::vector<Case> cases = {
        {{3, 12, 18, 25}, 15, 10, {12, 15, 18}},
        {{25, 3, 18, 12}, 15, 10, {12, 15, 18}},  // order of the input does not matter
        {{15}, 15, 10, {15}},
        {{}, 15, 10, {15}},
        {{40}, 15, 10, {15}},
        {{5, 25}, 15, 10, {5, 15, 25}},  // the bound is inclusive
        {{4, 26}, 15, 10, {15}},
        {{5, 15, 15}, 15, 10, {5, 15}},
        {{16, 30}, 15, 10, {15, 16}},
    };
    for (const auto& c : cases) EXPECT_EQ(get_closest_within(c.arr, c.v, c.d), c.expected) << "v " << c.v;
}

TEST(InterpMasks, MadeZeroPerBoundaryAndRebuiltWhenTheRecordChanges) {
    CurveRecord record = recordWith(NdArray::zeros(DType::Float64, {30, 100}));
    InterpMasks masks = makeInterpMasks(record);
    // One mask per boundary key, so RPEBM gets one too, shaped like its curve.
    EXPECT_EQ(masks.keys(), (std::vector<std::string>{"ILM", "RPEBM"}));
    EXPECT_EQ(masks.at("ILM").shape(), (Shape{30, 100}));
    EXPECT_EQ(masks.at("ILM").dtype(), DType::UInt8);
    EXPECT_EQ(masks.at("ILM").minmax().second, 0.0);
    // A fit needs the same keys and the same shapes: a wider curve or an extra key both fail.
    EXPECT_TRUE(interpMasksFit(masks, record));

    CurveRecord wider = recordWith(NdArray::zeros(DType::Float64, {30, 120}));
    EXPECT_FALSE(interpMasksFit(masks, wider));
    CurveRecord moreKeys = recordWith(NdArray::zeros(DType::Float64, {30, 100}));
    moreKeys.curves.insert_or_assign("EZ", NdArray::zeros(DType::Float64, {30, 100}));
    EXPECT_FALSE(interpMasksFit(masks, moreKeys));

    // An edit against masks of the old record: the masks are made again for the new one,
    // earlier marks are gone and the new range is marked within bounds.
    std::optional<InterpMasks> held = masks;
    // Frame 5 is marked in the old masks to show the marks do not survive the rebuild.
    markInterpRange(held->at("ILM"), 5, 0, 100);
    // Columns 110..500 are clamped to the 120-wide record, so 110..119 are marked and 109 is not;
    // a single marked frame still reports Filled.
    EXPECT_EQ(updateInterpRegions(wider, held, {"ILM", 29, 110, 500}, 10, false), InterpOutcome::Filled);
    EXPECT_TRUE(interpMasksFit(*held, wider));
    EXPECT_EQ(held->at("ILM").value({5, 0}), 0.0);
    EXPECT_EQ(held->at("ILM").value({29, 119}), 1.0);
    EXPECT_EQ(held->at("ILM").value({29, 109}), 0.0);
}

TEST(MarkInterpRange, ClampsBoundsAndRefusesFramesOutside) {
    struct Case {
        std::int64_t low, high;
        std::int64_t firstMarked, endMarked;  // expected marked columns [first, end)
    };
    // Each case marks the half-open range [low, high) clamped to [0, 10); an empty or reversed
    // range marks nothing yet still succeeds, e.g. 7..99 marks 7..9 and -3..2 marks 0 and 1.
    for (const Case& c : std::vector<Case>{{2, 5, 2, 5}, {5, 5, 0, 0}, {6, 2, 0, 0}, {7, 99, 7, 10}, {-3, 2, 0, 2}}) {
        NdArray mask = NdArray::zeros(DType::UInt8, {4, 10});
        ASSERT_TRUE(markInterpRange(mask, 1, c.low, c.high));
        for (std::int64_t col = 0; col < 10; ++col)
            EXPECT_EQ(mask.value({1, col}), (col >= c.firstMarked && col < c.endMarked) ? 1.0 : 0.0)
                << c.low << ".." << c.high << " col " << col;
    }
    // Frames outside [0, 4) are refused with false and leave the mask all zero.
    NdArray mask = NdArray::zeros(DType::UInt8, {4, 10});
    EXPECT_FALSE(markInterpRange(mask, 4, 0, 10));
    EXPECT_FALSE(markInterpRange(mask, -1, 0, 10));
    EXPECT_EQ(mask.minmax().second, 0.0);
}

// Marks at 12 (columns 0-299) and 35 (column 150), then an edit of frame 20 over columns
// 100-199 with step 10: every column 0-299 is refilled between frames 12 and 20; frame 35
// is too far to take part; columns from 300 on and all other frames keep their depths.
TEST(UpdateInterpRegions, RefillsEveryMarkedColumnWithinTheStep) {
    CurveRecord record = recordWith(depthField(DType::Float64, 40, 400));
    const NdArray before = record.curves.at("ILM").copy();
    std::optional<InterpMasks> masks = makeInterpMasks(record);

    // Frame 12 has no other marked frame within 10 and frame 35 is 23 away, so neither call has a
    // second knot.
    EXPECT_EQ(updateInterpRegions(record, masks, {"ILM", 12, 0, 300}, 10, false), InterpOutcome::Filled);
    EXPECT_EQ(updateInterpRegions(record, masks, {"ILM", 35, 150, 151}, 10, false), InterpOutcome::Filled);
    const NdArray& ilm = record.curves.at("ILM");
    for (std::int64_t i = 0; i < ilm.size(); ++i)  // single marked frames fill nothing
        ASSERT_EQ(ilm.values<double>()[i], before.values<double>()[i]);

    // Frame 20 is always a knot, so every column marked at 12 gets a segment 12..20, even columns
    // 0..99 and 200..299 that this edit does not mark; frame 35 is 15 away and is skipped.
    EXPECT_EQ(updateInterpRegions(record, masks, {"ILM", 20, 100, 200}, 10, false), InterpOutcome::Filled);
    for (std::int64_t f = 0; f < 40; ++f) {
        for (std::int64_t c = 0; c < 400; ++c) {
            const double old = before.value({f, c});
            // Interior frames 13..19 lie on the line from frame 12 to frame 20, eight frames
            // apart.
            const double expected = (c < 300 && f > 12 && f < 20)
                                        ? lerp(before.value({12, c}), before.value({20, c}), f - 12, 8)
                                        : old;
            ASSERT_DOUBLE_EQ(ilm.value({f, c}), expected) << "frame " << f << " column " << c;
        }
    }
    EXPECT_EQ(masks->at("ILM").value({20, 100}), 1.0);
    EXPECT_EQ(masks->at("ILM").value({20, 199}), 1.0);
    EXPECT_EQ(masks->at("ILM").value({20, 200}), 0.0);
    EXPECT_EQ(masks->at("ILM").value({12, 0}), 1.0);  // earlier marks stay
}

TEST(UpdateInterpRegions, IntegerDepthsKeepTheIntegerPart) {
    NdArray ilm = NdArray::zeros(DType::Int32, {25, 2});
    ilm.setValue({12, 0}, 40);
    ilm.setValue({20, 0}, 48);
    ilm.setValue({12, 1}, 40);
    ilm.setValue({20, 1}, 47);
    CurveRecord record = recordWith(ilm);
    std::optional<InterpMasks> masks = makeInterpMasks(record);
    // The first edit only leaves marks at frame 12; its outcome does not matter here.
    updateInterpRegions(record, masks, {"ILM", 12, 0, 2}, 10, false);
    EXPECT_EQ(updateInterpRegions(record, masks, {"ILM", 20, 0, 2}, 10, false), InterpOutcome::Filled);
    // Column 0 rises by exactly one per frame, so frame 16 gets 40 + 4 = 44.
    EXPECT_EQ(ilm.at<std::int32_t>({16, 0}), 44);
    for (std::int64_t f = 13; f < 20; ++f) {
        EXPECT_EQ(ilm.at<std::int32_t>({f, 0}), 40 + (f - 12));
        EXPECT_EQ(ilm.at<std::int32_t>({f, 1}), std::int32_t(40 + 7.0 * double(f - 12) / 8.0));  // 40.875 -> 40
    }
    // Frame 21 lies outside the segment and keeps its zero.
    EXPECT_EQ(ilm.at<std::int32_t>({21, 0}), 0);
}

// Flattened display: straight in displayed depth, stored per frame and A-scan without the
// offset; the knot frames keep their stored depths exactly, even in an integer array whose
// offsets are fractional.
TEST(UpdateInterpRegions, FlattenedFillIsStraightInDisplayedDepth) {
    NdArray stored = NdArray::zeros(DType::Int16, {12, 3});
    NdArray offset = NdArray::zeros(DType::Float64, {12, 3});
    for (std::int64_t f = 0; f < 12; ++f)
        for (std::int64_t c = 0; c < 3; ++c) {
            stored.setValue({f, c}, 200 + 5 * c);
            // Offsets are fractional and vary by frame and column, so a fill done in stored depth
            // would differ from one done in displayed depth.
            offset.setValue({f, c}, 0.1 * double(f * 7 % 11) + 0.3 * double(c));
        }
    CurveRecord record = recordWith(stored);
    record.flatten_offset = offset;
    const NdArray before = stored.copy();
    std::optional<InterpMasks> masks = makeInterpMasks(record);
    // Step 8 puts frames 2 and 9, seven apart, within reach of each other.
    updateInterpRegions(record, masks, {"ILM", 2, 0, 3}, 8, true);
    EXPECT_EQ(updateInterpRegions(record, masks, {"ILM", 9, 0, 3}, 8, true), InterpOutcome::Filled);

    for (std::int64_t c = 0; c < 3; ++c) {
        // Knots are taken in displayed depth, stored plus offset. Example for column 0: 200.3 at
        // frame 2 and 200.8 at frame 9; frame 3 gets about 200.371 minus its offset 1.0, and
        // truncation stores 199.
        const double y0 = before.value({2, c}) + offset.value({2, c});
        const double y1 = before.value({9, c}) + offset.value({9, c});
        for (std::int64_t f = 3; f < 9; ++f)
            EXPECT_EQ(stored.value({f, c}), std::trunc(lerp(y0, y1, f - 2, 7) - offset.value({f, c})));
        // Knot frames are not rewritten through the offset round trip, so the integer depths stay
        // exact.
        for (std::int64_t f : {0, 1, 2, 9, 10, 11}) EXPECT_EQ(stored.value({f, c}), before.value({f, c}));
    }
}

TEST(UpdateInterpRegions, ScalarOffsetIsAddedAndTakenOff) {
    NdArray stored = NdArray::zeros(DType::Float32, {6, 1});
    stored.setValue({0, 0}, 10);
    stored.setValue({4, 0}, 30);
    CurveRecord record = recordWith(stored);
    // Knots become 12.5 and 32.5 in displayed depth; frame 2 is halfway at 22.5, and taking 2.5
    // off again gives 20.
    record.flatten_offset = 2.5;
    std::optional<InterpMasks> masks = makeInterpMasks(record);
    updateInterpRegions(record, masks, {"ILM", 0, 0, 1}, 10, true);
    updateInterpRegions(record, masks, {"ILM", 4, 0, 1}, 10, true);
    EXPECT_FLOAT_EQ(stored.at<float>({2, 0}), 20.0f);
    // Frame 5 lies outside the segment 0..4 and keeps its zero.
    EXPECT_FLOAT_EQ(stored.at<float>({5, 0}), 0.0f);
}

TEST(UpdateInterpRegions, RefusalsChangeNothing) {
    CurveRecord record = recordWith(depthField(DType::Float64, 10, 4));
    const NdArray before = record.curves.at("ILM").copy();
    std::optional<InterpMasks> none;
    // Without masks nothing is created: the optional stays empty.
    EXPECT_EQ(updateInterpRegions(record, none, {"ILM", 3, 0, 4}, 10, false), InterpOutcome::NoMasks);
    EXPECT_FALSE(none);

    std::optional<InterpMasks> masks = makeInterpMasks(record);
    // Checks are met one at a time: an unknown key, flattening without an offset, an offset of
    // shape 10x5 against a 10x4 curve, and frame 10 of 10 frames.
    EXPECT_EQ(updateInterpRegions(record, masks, {"EZ", 3, 0, 4}, 10, false), InterpOutcome::NoBoundary);
    EXPECT_EQ(updateInterpRegions(record, masks, {"ILM", 3, 0, 4}, 10, true), InterpOutcome::NoFlattenOffset);
    record.flatten_offset = NdArray::zeros(DType::Float64, {10, 5});
    EXPECT_EQ(updateInterpRegions(record, masks, {"ILM", 3, 0, 4}, 10, true), InterpOutcome::OffsetMismatch);
    EXPECT_EQ(updateInterpRegions(record, masks, {"ILM", 10, 0, 4}, 10, false), InterpOutcome::FrameOutside);
    // No refused call leaves a mark behind.
    EXPECT_EQ(masks->at("ILM").minmax().second, 0.0);
    for (std::int64_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(record.curves.at("ILM").values<double>()[i], before.values<double>()[i]);
}

TEST(UpdateInterpRegions, AnUnstorableFillWritesNothingButKeepsTheMark) {
    NdArray stored = NdArray::zeros(DType::UInt8, {5, 1});
    stored.setValue({0, 0}, 0);
    stored.setValue({4, 0}, 0);
    NdArray offset = NdArray::zeros(DType::Float64, {5, 1});
    offset.setValue({2, 0}, 50);  // frame 2 would have to store 0 - 50
    CurveRecord record = recordWith(stored);
    record.flatten_offset = offset;
    std::optional<InterpMasks> masks = makeInterpMasks(record);
    updateInterpRegions(record, masks, {"ILM", 0, 0, 1}, 10, true);
    // The whole fill is refused when any value cannot be stored, here -50 in an unsigned byte
    // array; since all depths are zero, a maximum of zero shows nothing was written.
    EXPECT_EQ(updateInterpRegions(record, masks, {"ILM", 4, 0, 1}, 10, true), InterpOutcome::Unrepresentable);
    EXPECT_EQ(stored.minmax().second, 0.0);
    EXPECT_EQ(masks->at("ILM").value({4, 0}), 1.0);
}

TEST(UpdateInterpRegions, MissingDepthsStayMissingInFloatArrays) {
    NdArray stored = NdArray::full(DType::Float64, {5, 2}, 10.0);
    stored.setValue({0, 0}, std::nan(""));
    CurveRecord record = recordWith(stored);
    std::optional<InterpMasks> masks = makeInterpMasks(record);
    updateInterpRegions(record, masks, {"ILM", 0, 0, 2}, 10, false);
    EXPECT_EQ(updateInterpRegions(record, masks, {"ILM", 4, 0, 2}, 10, false), InterpOutcome::Filled);
    // The NaN knot at frame 0 keeps column 0 missing along the segment, while column 1, with equal
    // knots, stays at 10.
    EXPECT_TRUE(std::isnan(stored.value({2, 0})));
    EXPECT_EQ(stored.value({2, 1}), 10.0);
}

// Random masks, edits and steps on a strided (transposed) array: the fast fill gives what
// the column-by-column fill through the PCHIP facility gives.
TEST(FillBetweenMarkedFrames, AgreesWithTheColumnByColumnFill) {
    // A fixed seed makes each round repeat exactly.
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        const std::int64_t frames = 5 + rng() % 40, cols = 1 + rng() % 30, step = 2 + rng() % 12;
        // Allocated as A-scans x frames, then transposed, so the frames x A-scans view used by the
        // fill is not contiguous.
        NdArray base = NdArray::zeros(DType::Float64, {cols, frames});
        for (double& v : base.values<double>()) v = double(rng() % 5000) / 10.0;
        NdArray fast = base.transpose({1, 0});  // frames x A-scans, non-contiguous
        NdArray slow = fast.copy();
        NdArray mask = NdArray::zeros(DType::UInt8, {frames, cols});
        // About one cell in six is marked before the edit.
        for (std::uint8_t& m : mask.values<std::uint8_t>()) m = (rng() % 6 == 0) ? 1 : 0;
        const std::int64_t frame = rng() % frames;
        // The edit marks from a random column through the last one.
        markInterpRange(mask, frame, rng() % cols, cols);

        // No offset is passed, so the fill works in stored depth, matching the reference fill.
        ASSERT_EQ(fillBetweenMarkedFrames(fast, mask, nullptr, frame, step), InterpOutcome::Filled);
        referenceFill(slow, mask, frame, step);
        for (std::int64_t f = 0; f < frames; ++f)
            for (std::int64_t c = 0; c < cols; ++c)
                ASSERT_NEAR(fast.value({f, c}), slow.value({f, c}), 1e-9) << "round " << round;
    }
}
