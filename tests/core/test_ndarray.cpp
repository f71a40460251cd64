/*
 * Checks that transpose, flip and slice return views over the source buffer whose element access,
 * frame reads and section reads agree with an index mapping written out by hand, and that
 * contiguous packs a view into a fresh buffer. The other tests cover minmax (which skips NaN and
 * must see only a view's own elements), object ids, shape text, argument errors, extent overflow,
 * astype, and zero-filled versus uninitialised allocation. The helper numbered builds a source
 * whose every element reveals its own index. The helper reference maps a view index back to a
 * source index without using NdArray's own stride logic.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "NdArray.h"

using namespace oculane;

namespace {

// All six orderings of three axes, so every possible transpose of a 3-D array is exercised.
const std::vector<std::vector<int>> kPermutations = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
// The value -1 fails the flipAxis >= 0 test in both the loop and reference, so it means no flip;
// axis 0 is never flipped in this list.
const std::vector<int> kFlips = {-1, 1, 2};  // none, up-down, left-right
const std::vector<DType> kDTypes = {DType::UInt8, DType::UInt16, DType::Int16,
                                    DType::Int32, DType::Float32, DType::Float64};

// A 3 x 4 x 5 array whose element (i, j, k) holds 100 i + 10 j + k (fits every dtype).
NdArray numbered(DType dtype) {
    // The largest element is 100·2 + 10·3 + 4 = 234, which still fits UInt8, so every listed dtype
    // stores the values exactly; the minmax test relies on that 234.
    NdArray a = NdArray::zeros(dtype, {3, 4, 5});
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 5; ++k) a.setValue({i, j, k}, 100 * i + 10 * j + k);
    return a;
}

// Naive reference: the source index of view index (a, b, c) after transpose(perm) then flip.
double reference(const NdArray& src, const std::vector<int>& perm, int flipAxis, const Shape& viewShape,
                 std::array<std::int64_t, 3> viewIndex) {
    // The flip is undone first because it was applied after the transpose, in the view's own axes;
    // for example, with viewShape[2] = 5, index 0 becomes 4.
    if (flipAxis >= 0) viewIndex[flipAxis] = viewShape[flipAxis] - 1 - viewIndex[flipAxis];
    std::array<std::int64_t, 3> srcIndex{};
    // View axis `axis` is source axis perm[axis]; with perm {1, 2, 0}, view index (a, b, c) reads
    // source element (c, a, b).
    for (int axis = 0; axis < 3; ++axis) srcIndex[perm[axis]] = viewIndex[axis];
    return src.value({srcIndex[0], srcIndex[1], srcIndex[2]});
}

}  // namespace

TEST(NdArray, PermuteAndFlipViewsMatchReferenceOnEveryDtypeWithoutCopying) {
    for (DType dtype : kDTypes) {
        const NdArray src = numbered(dtype);
        for (const auto& perm : kPermutations) {
            for (int flipAxis : kFlips) {
                SCOPED_TRACE(std::string(dtypeName(dtype)) + " flip " + std::to_string(flipAxis));
                NdArray view = src.transpose(perm);
                if (flipAxis >= 0) view = view.flip(flipAxis);
                // Neither transpose nor flip may copy, whatever the dtype.
                ASSERT_TRUE(view.sharesBufferWith(src));
                const Shape& s = view.shape();
                for (std::int64_t a = 0; a < s[0]; ++a)
                    for (std::int64_t b = 0; b < s[1]; ++b)
                        for (std::int64_t c = 0; c < s[2]; ++c)
                            ASSERT_EQ(view.value({a, b, c}), reference(src, perm, flipAxis, s, {a, b, c}));

                // Frames and sections read through the view agree with element access.
                std::vector<float> frame;
                // Reads the last index on view axis 0; the frame is laid out row-major over the
                // remaining two axes, so (b, c) sits at b·s[2] + c.
                view.frameInto(s[0] - 1, frame);
                for (std::int64_t b = 0; b < s[1]; ++b)
                    for (std::int64_t c = 0; c < s[2]; ++c)
                        ASSERT_EQ(frame[b * s[2] + c], view.value({s[0] - 1, b, c}));
                // Fixes index 1 on axis 1 and lays axes 0 and 2 out row-major into the reused
                // vector; every permuted shape has s[1] >= 3, so index 1 always exists.
                view.sectionInto(1, 1, frame);
                for (std::int64_t a = 0; a < s[0]; ++a)
                    for (std::int64_t c = 0; c < s[2]; ++c) ASSERT_EQ(frame[a * s[2] + c], view.value({a, 1, c}));
            }
        }
    }
}

TEST(NdArray, ContiguousRoundTripKeepsValuesAndOnlyCopiesViews) {
    const NdArray src = numbered(DType::Int16);
    EXPECT_TRUE(src.isContiguous());
    // Packing an array that is already contiguous hands back the same buffer instead of copying.
    EXPECT_TRUE(src.contiguous().sharesBufferWith(src));

    // Transposing {3, 4, 5} by {2, 0, 1} gives shape {5, 3, 4}; flipping axis 1 then leaves the
    // view non-contiguous.
    const NdArray view = src.transpose({2, 0, 1}).flip(1);
    EXPECT_FALSE(view.isContiguous());
    const NdArray packed = view.contiguous();
    EXPECT_TRUE(packed.isContiguous());
    EXPECT_FALSE(packed.sharesBufferWith(src));
    EXPECT_EQ(packed.shape(), (Shape{5, 3, 4}));
    // Undo the transform on the packed copy and we are back at the source values.
    const NdArray back = packed.flip(1).transpose({1, 2, 0}).contiguous();
    const auto a = back.values<std::int16_t>();
    const auto b = src.values<std::int16_t>();
    // Flat buffers are compared; that comparison means element order only because both arrays are
    // contiguous.
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end()));
}

TEST(NdArray, MinmaxOnEveryDtypeSkipsNaN) {
    for (DType dtype : kDTypes) {
        SCOPED_TRACE(dtypeName(dtype));
        // flip(0) makes a non-contiguous view, yet the extremes stay those of the source: 0 at (0,
        // 0, 0) and 234 at (2, 3, 4).
        const auto [lo, hi] = numbered(dtype).flip(0).minmax();
        EXPECT_EQ(lo, 0.0);
        EXPECT_EQ(hi, 234.0);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    NdArray withNaN = NdArray::fromVector<float>({NAN, -2.5f, NAN, 7.0f}, {2, 2});
    EXPECT_EQ(withNaN.minmax(), std::make_pair(-2.5, 7.0));

    // An all-NaN array and an empty array both give a NaN pair rather than infinities.
    const auto allNaN = NdArray::full(DType::Float64, {3}, nan).minmax();
    EXPECT_TRUE(std::isnan(allNaN.first) && std::isnan(allNaN.second));
    const auto empty = NdArray::zeros(DType::UInt8, {0, 4}).minmax();
    EXPECT_TRUE(std::isnan(empty.first) && std::isnan(empty.second));
    // Negative integers pass through the conversion to double unchanged.
    EXPECT_EQ(NdArray::fromVector<std::int16_t>({-300, 5}, {2}).minmax(), std::make_pair(-300.0, 5.0));
}

// Views read in memory order must still see exactly their own elements: a permuted or flipped
// whole array, a block of frames, and slices with gaps whose outside holds the extremes.
TEST(NdArray, MinmaxOfAViewSeesExactlyItsElements) {
    std::vector<float> values(4 * 5 * 6);
    std::vector<std::int16_t> integers(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Because 37 and 101 share no factor, i = 0..100 give distinct values, spread over
        // -50..50; the int16 copy holds the same integers.
        values[i] = static_cast<float>((i * 37) % 101) - 50.0f;
        integers[i] = static_cast<std::int16_t>(values[i]);
    }
    // Only the float array gets a NaN; integers[7] was taken before this line, so it keeps its
    // number.
    values[7] = NAN;
    struct Case {
        const char* name;
        NdArray (*view)(const NdArray&);
    };
    const Case cases[] = {
        {"permuted and flipped", [](const NdArray& a) { return a.transpose({2, 0, 1}).flip(1); }},
        {"column-major order", [](const NdArray& a) { return a.transpose({2, 1, 0}); }},
        {"frames 1-2", [](const NdArray& a) { return a.slice(0, 1, 3); }},
        {"rows 1-2", [](const NdArray& a) { return a.slice(1, 1, 3); }},
        {"A-scans 2-4 flipped", [](const NdArray& a) { return a.slice(2, 2, 5).flip(0); }},
        {"one row, permuted", [](const NdArray& a) { return a.slice(1, 3, 4).transpose({2, 1, 0}); }},
    };
    for (const NdArray& src : {NdArray::fromVector<float>(values, {4, 5, 6}), NdArray::fromVector<std::int16_t>(integers, {4, 5, 6})})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + dtypeName(src.dtype()));
            const NdArray view = c.view(src);
            // The expected bounds come from a packed Float64 copy, so they do not depend on the
            // way minmax walks the view's memory.
            const NdArray packed = view.astype(DType::Float64).contiguous();
            // Starting at ±infinity lets the first non-NaN value replace both bounds.
            double lo = INFINITY, hi = -INFINITY;
            for (const double v : packed.values<double>())
                if (!std::isnan(v)) lo = std::min(lo, v), hi = std::max(hi, v);
            EXPECT_EQ(view.minmax(), std::make_pair(lo, hi));
        }
}

TEST(NdArray, IdentityIsKeptByHandlesAndNewForViewsAndCopies) {
    const NdArray a = NdArray::zeros(DType::Float32, {2, 2, 2});
    // Copying the handle keeps the id, while each view or copy below gets a new one.
    const NdArray sameObject = a;
    EXPECT_EQ(sameObject.id(), a.id());
    EXPECT_NE(a.transpose({0, 1, 2}).id(), a.id());
    EXPECT_NE(a.flip(0).id(), a.id());
    EXPECT_NE(a.copy().id(), a.id());
    EXPECT_LT(a.id(), a.copy().id());  // monotonic
    // A default-constructed array reports id 0.
    EXPECT_EQ(NdArray().id(), 0u);
}

TEST(NdArray, ShapeTextAndBadArguments) {
    EXPECT_EQ(shapeText({640, 496, 640}), "(640, 496, 640)");
    // A one-element shape keeps a trailing comma, and an empty shape prints as empty parentheses.
    EXPECT_EQ(shapeText({5}), "(5,)");
    EXPECT_EQ(shapeText({}), "()");

    const NdArray a = NdArray::zeros(DType::UInt8, {2, 3});
    // Repeated axes and a wrong number of axes are both rejected.
    EXPECT_THROW(a.transpose({0, 0}), std::invalid_argument);
    EXPECT_THROW(a.transpose({0}), std::invalid_argument);
    EXPECT_THROW(a.flip(2), std::invalid_argument);
    EXPECT_THROW(a.value({2, 0}), std::out_of_range);
    // The element type requested must match the dtype, here UInt8 against float.
    EXPECT_THROW(a.data<float>(), std::invalid_argument);
    EXPECT_THROW(NdArray::fromVector<float>({1, 2, 3}, {2, 2}), std::invalid_argument);
    EXPECT_THROW(NdArray::zeros(DType::UInt8, {-1}), std::invalid_argument);
    // Reshape refuses a non-contiguous view with logic_error; the contiguous source on the next
    // line reshapes fine.
    EXPECT_THROW(a.transpose({1, 0}).reshape({6}), std::logic_error);
    EXPECT_EQ(a.reshape({3, 2}).shape(), (Shape{3, 2}));
}

// A zero extent empties the array, but the other extents still set its strides: they are
// checked whatever the zeros, and in bytes, so a count that fits cannot wrap its buffer size.
TEST(NdArray, ShapesAreCheckedForOverflowWhateverTheZeros) {
    // With 2^62, any two such extents multiply past the int64 range.
    constexpr std::int64_t big = std::int64_t{1} << 62;
    const struct {
        DType dtype;
        Shape shape;
        bool fits;
    } cases[] = {
        {DType::UInt8, {0, big, big}, false},
        {DType::UInt8, {big, big, 0}, false},
        {DType::UInt8, {big, 0, big}, false},
        {DType::Float64, {0, big / 2}, false},      // fits in elements, not in bytes
        {DType::Float64, {big / 2}, false},         // its byte count would wrap to nothing
        {DType::UInt8, {0, std::int64_t{1} << 40, 1}, true},
        {DType::Float32, {2, 0, 64}, true},
        {DType::UInt8, {0, INT64_MAX}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(shapeText(c.shape));
        // Both constructors must apply the same checks.
        for (const auto make : {&NdArray::zeros, &NdArray::empty}) {
            if (!c.fits) {
                EXPECT_THROW(make(c.dtype, c.shape), std::length_error);
                continue;
            }
            const NdArray a = make(c.dtype, c.shape);
            EXPECT_EQ(a.shape(), c.shape);
            EXPECT_EQ(a.size(), 0);
        }
    }
    // Strides count elements, not bytes (the Float32 axis 1 stride is 64, not 256); axis 0 gets 0
    // · 64 = 0.
    EXPECT_EQ(NdArray::zeros(DType::Float32, {2, 0, 64}).strides(), (Shape{0, 64, 1}));
    // Reshape applies the same overflow check, even though the element count (0) matches.
    EXPECT_THROW(NdArray::zeros(DType::UInt8, {0}).reshape({0, big, big}), std::length_error);
}

TEST(NdArray, AstypeConvertsThroughViews) {
    const NdArray src = NdArray::fromVector<std::uint8_t>({1, 2, 3, 4, 5, 6}, {2, 3});
    // flip(1) of [[1, 2, 3], [4, 5, 6]] shows [[3, 2, 1], [6, 5, 4]], so (0, 0) is 3 and (1, 2) is
    // 4.
    const NdArray f = src.flip(1).astype(DType::Float64);
    EXPECT_EQ(f.dtype(), DType::Float64);
    EXPECT_EQ(f.value({0, 0}), 3.0);
    EXPECT_EQ(f.value({1, 2}), 4.0);
}

TEST(NdArray, SliceIsAViewOfTheRangeOnAnyAxis) {
    const NdArray src = numbered(DType::Int32);
    // The range is half-open: rows 1 and 2 of axis 1, so view (2, 0, 4) reads source (2, 1, 4) =
    // 214.
    const NdArray rows = src.slice(1, 1, 3);
    EXPECT_TRUE(rows.sharesBufferWith(src));
    EXPECT_EQ(rows.shape(), (Shape{3, 2, 5}));
    EXPECT_EQ(rows.value({2, 0, 4}), 214);
    // Slicing a flipped view cuts what the view shows.
    const NdArray flipped = src.flip(2).slice(2, 0, 2);
    EXPECT_EQ(flipped.value({0, 0, 0}), 4);
    EXPECT_EQ(flipped.value({0, 0, 1}), 3);
    // start == stop == extent is allowed and yields an empty view.
    EXPECT_EQ(src.slice(0, 3, 3).size(), 0);
    // Stop beyond the extent (5 > 4) and start after stop raise out_of_range; a bad axis raises
    // invalid_argument.
    EXPECT_THROW(src.slice(1, 2, 5), std::out_of_range);
    EXPECT_THROW(src.slice(1, 3, 2), std::out_of_range);
    EXPECT_THROW(src.slice(3, 0, 1), std::invalid_argument);
}

TEST(NdArray, ZerosAreZeroAtEverySizeAndEmptyIsWritable) {
    // Small buffers come from the heap, large ones from fresh pages: both start at zero.
    for (std::int64_t n : {std::int64_t{7}, std::int64_t{3} << 20}) {
        const NdArray z = NdArray::zeros(DType::Float32, {n});
        const auto [lo, hi] = z.minmax();
        EXPECT_EQ(lo, 0.0);
        EXPECT_EQ(hi, 0.0);
        NdArray e = NdArray::empty(DType::UInt16, {n});
        // empty makes no promise about its contents, so the test fills the buffer before reading
        // it back.
        std::fill(e.values<std::uint16_t>().begin(), e.values<std::uint16_t>().end(), 9);
        EXPECT_EQ(e.minmax(), std::make_pair(9.0, 9.0));
    }
}
