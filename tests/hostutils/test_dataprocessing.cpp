/*
 * Tests the volume helpers of the DataProcessing namespace on small hand-built arrays. They cover
 * nearest-neighbour resizing, grey scaling, row cropping and padding, placing a label band into
 * rows, the automatic crop around a bright band, resizing curve records, undoing a flattening roll
 * and building curve keys. The helpers below build the inputs (indexVolume, bandVolume) and
 * compare results, either byte for byte (sameContent) or by value across element types
 * (sameValues). Many tests pass transposed, flipped or sliced views and expect the same result as
 * for the view's contiguous copy.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>

#include "DataProcessing.h"

namespace dp = quorix::DataProcessing;
using oculane::CurveRecord;
using oculane::DType;
using oculane::NdArray;
using oculane::Shape;

namespace {

// A volume whose every element tells where it is: f * 10000 + r * 100 + c.
NdArray indexVolume(std::int64_t frames, std::int64_t rows, std::int64_t cols) {
    // Each element is unique while rows and cols stay below 100; for example, element {1, 2, 5}
    // holds 10205.
    std::vector<float> v;
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::int64_t r = 0; r < rows; ++r)
            for (std::int64_t c = 0; c < cols; ++c) v.push_back(static_cast<float>(f * 10000 + r * 100 + c));
    return NdArray::fromVector(v, {frames, rows, cols});
}

// Compares raw bytes, so a -0.0 differs from 0.0 and a NaN matches only an identical NaN, which
// the ResizeIntoRows test relies on.
bool sameContent(const NdArray& a, const NdArray& b) {
    if (a.shape() != b.shape() || a.dtype() != b.dtype()) return false;
    // Made contiguous first, so views are compared by what they show rather than by their memory
    // layout.
    const NdArray ca = a.contiguous(), cb = b.contiguous();
    return std::memcmp(ca.data<float>(), cb.data<float>(), a.size() * sizeof(float)) == 0;
}

// Same shape and the same values, whatever the element types and layouts.
bool sameValues(const NdArray& a, const NdArray& b) {
    if (a.shape() != b.shape()) return false;
    // Both are flattened to one dimension and compared through value(), so an Int32 array can
    // match a Float32 one.
    const NdArray ca = a.contiguous().reshape({a.size()}), cb = b.contiguous().reshape({b.size()});
    for (std::int64_t i = 0; i < a.size(); ++i)
        if (ca.value({i}) != cb.value({i})) return false;
    return true;
}

// A retina-like volume: dark background with a bright band of rows [top, bottom).
NdArray bandVolume(std::int64_t rows, std::int64_t top, std::int64_t bottom) {
    // The volume always has three frames and 16 columns, with a background of 0.05 and a band of
    // 0.8.
    NdArray v = NdArray::full(DType::Float32, {3, rows, 16}, 0.05);
    for (std::int64_t f = 0; f < 3; ++f)
        for (std::int64_t r = top; r < bottom; ++r)
            for (std::int64_t c = 0; c < 16; ++c) v.at<float>({f, r, c}) = 0.8f;
    return v;
}

}  // namespace

// The expectations fit a centre mapping, source = floor((i + 0.5) * in / out). For 8→4 frames,
// output 1 takes source 3; for 6→3 columns, output 2 takes source 5.
TEST(Resize3d, HalvesAndRestoresByNearestNeighbour) {
    const NdArray v = indexVolume(8, 5, 6);
    const NdArray half = dp::resize_3d(v, {4, 5, 3}, 0);
    ASSERT_EQ(half.shape(), (Shape{4, 5, 3}));
    EXPECT_EQ(half.value({1, 2, 2}), v.value({3, 2, 5}));  // centre of output 1 falls on source 3
    const NdArray back = dp::resize_3d(half, {8, 5, 6}, 0);
    ASSERT_EQ(back.shape(), (Shape{8, 5, 6}));
    // Going back from 4 to 8, outputs 2 and 3 both land on source 1 (2.5 * 0.5 = 1.25 and 3.5 *
    // 0.5 = 1.75), so they repeat one value.
    EXPECT_EQ(back.value({2, 4, 2}), half.value({1, 4, 1}));
    EXPECT_EQ(back.value({3, 4, 3}), half.value({1, 4, 1}));
}

TEST(Resize3d, ReadsViewsAnd2dArraysAndKeepsTheType) {
    const NdArray v = indexVolume(4, 3, 6);
    const NdArray view = v.transpose({2, 1, 0}).flip(0);
    // The view is 6×3×4, so resizing to its own shape must give its copy.
    const NdArray r = dp::resize_3d(view, {6, 3, 4}, 0);
    EXPECT_TRUE(sameContent(r, view.copy()));  // same size: an exact copy of the view
    const NdArray map = NdArray::fromVector<std::int32_t>({1, 2, 3, 4}, {2, 2});
    const NdArray up = dp::resize_3d(map, {4, 4}, 0);
    EXPECT_EQ(up.dtype(), DType::Int32);
    // Output row 3 of a 2→4 upsize comes from source row 1 (3.5 * 0.5 = 1.75), and column 0 comes
    // from column 0, so the value is 3.
    EXPECT_EQ(up.value({3, 0}), 3);
    // A shape of the wrong rank, or a last argument other than 0, is refused.
    EXPECT_THROW(dp::resize_3d(v, {4, 3}, 0), std::invalid_argument);
    EXPECT_THROW(dp::resize_3d(v, {4, 3, 6}, 1), std::invalid_argument);
}

TEST(Mat2gray, ScalesToTheUnitRangeAsFloat32) {
    const NdArray v = NdArray::fromVector<std::uint16_t>({10, 20, 30, 50}, {1, 2, 2});
    const NdArray g = dp::mat2gray(v);
    EXPECT_EQ(g.dtype(), DType::Float32);
    EXPECT_EQ(g.shape(), v.shape());
    EXPECT_FLOAT_EQ(g.value({0, 0, 0}), 0.f);
    // With min 10 and max 50, the value 20 scales to (20 − 10) / 40 = 0.25.
    EXPECT_FLOAT_EQ(g.value({0, 0, 1}), 0.25f);
    EXPECT_FLOAT_EQ(g.value({0, 1, 1}), 1.f);
    EXPECT_EQ(v.value({0, 1, 1}), 50);  // the input stays as it was

    // A constant volume has no range to scale by, so it comes out all zeros.
    const NdArray flat = dp::mat2gray(NdArray::full(DType::Float64, {2, 2, 2}, 7.0));
    EXPECT_EQ(flat.minmax(), (std::pair<double, double>{0.0, 0.0}));
}

TEST(Mat2gray, AGreyWindowClipsAndReadsViews) {
    const NdArray v = NdArray::fromVector(std::vector<std::uint8_t>{0, 50, 100, 150, 200, 250}, {2, 3});
    // Inside the window 50..150, 100 maps to 0.5; values at or below 50 become 0 and those at or
    // above 150 become 1.
    const NdArray g = dp::mat2gray(v, {50.0, 150.0});
    const std::vector<float> want{0.0f, 0.0f, 0.5f, 1.0f, 1.0f, 1.0f};
    EXPECT_EQ(std::vector<float>(g.values<float>().begin(), g.values<float>().end()), want);

    // A transposed float view, with NaN kept and infinities clipped.
    const float inf = INFINITY;
    // After the transpose, the elements read NaN, inf, 25, −inf, so the output follows the view's
    // order and not storage order.
    const NdArray f = NdArray::fromVector(std::vector<float>{NAN, 25.0f, inf, -inf}, {2, 2}).transpose({1, 0});
    std::vector<float> out(4);
    dp::mat2grayInto(f, {0.0, 100.0}, out.data());
    EXPECT_TRUE(std::isnan(out[0]));
    EXPECT_EQ(out[1], 1.0f);   // inf
    EXPECT_EQ(out[2], 0.25f);
    EXPECT_EQ(out[3], 0.0f);   // -inf

    // A frame of a permuted volume (rows contiguous, A-scans strided) reads like its copy.
    NdArray stored = NdArray::empty(DType::UInt8, {3, 37, 45});  // frames x A-scans x rows
    auto bytes = stored.values<std::uint8_t>();
    // The bytes are varied so a wrong stride would show up as a mismatch.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 % 253);
    // The transpose makes rows the middle axis, and the slice picks frame 1 alone, giving a
    // strided 1×45×37 view.
    const NdArray frame = stored.transpose({0, 2, 1}).slice(0, 1, 2);  // 1 x 45 rows x 37 A-scans
    std::vector<float> strided(frame.size()), copied(frame.size());
    dp::mat2grayInto(frame, {20.0, 200.0}, strided.data());
    dp::mat2grayInto(frame.copy(), {20.0, 200.0}, copied.data());
    EXPECT_EQ(strided, copied);

    // An empty window thresholds at its value.
    const NdArray t = dp::mat2gray(v, {100.0, 100.0});
    EXPECT_EQ(std::vector<float>(t.values<float>().begin(), t.values<float>().end()),
              (std::vector<float>{0, 0, 1, 1, 1, 1}));
}

TEST(CropAndPad, CutAndRestoreRows) {
    const NdArray v = indexVolume(2, 10, 3);
    // Rows 3..7 of 10 leave 4 rows.
    const NdArray c = dp::crop_rows(v, 3, 7);
    ASSERT_EQ(c.shape(), (Shape{2, 4, 3}));
    EXPECT_TRUE(c.sharesBufferWith(v));  // a view: cropping copies nothing
    EXPECT_EQ(c.value({1, 0, 2}), v.value({1, 3, 2}));
    // Padding 3 above and 3 below gives back 10 rows: rows 0–2 and 7–9 are zeros, and rows 3–6 are
    // the cropped ones.
    const NdArray p = dp::pad_rows(c, 3, 3);
    ASSERT_EQ(p.shape(), v.shape());
    EXPECT_EQ(p.value({1, 3, 2}), v.value({1, 3, 2}));
    EXPECT_EQ(p.value({1, 2, 2}), 0);
    EXPECT_EQ(p.value({0, 7, 0}), 0);
    // A flipped view is cut as it is seen.
    EXPECT_EQ(dp::crop_rows(v.flip(1), 0, 1).value({0, 0, 0}), v.value({0, 9, 0}));
}

TEST(CropAndPad, RowsOutsideTheVolumeAreRefused) {
    const NdArray v = indexVolume(1, 10, 2);
    // Refused ranges: a negative top, an empty range, a reversed range, and a bottom past the 10
    // rows. A bottom equal to the row count is allowed, as the {3, 7} crop and its bounds show.
    for (auto [top, bottom] : {std::pair{-1, 5}, {5, 5}, {6, 5}, {0, 11}})
        EXPECT_THROW(dp::crop_rows(v, top, bottom), std::invalid_argument) << top << "," << bottom;
    EXPECT_THROW(dp::pad_rows(v, -1, 0), std::invalid_argument);
}

TEST(ResizeIntoRows, GivesWhatPaddingThenResizingGives) {
    // Sparse labels: most rows zero, a few not; a -0.0 and a NaN must come through as stored.
    NdArray band = NdArray::zeros(DType::Float32, {5, 4, 7});
    band.at<float>({1, 2, 3}) = 2;
    band.at<float>({4, 0, 6}) = -0.0f;
    band.at<float>({3, 3, 0}) = std::nanf("");
    const NdArray dense = indexVolume(5, 4, 7);
    struct Case {
        NdArray band;
        Shape output;
        std::int64_t top;
    };
    const Case cases[] = {
        {band, {10, 9, 14}, 3},                  // up-sized, as a half-size run comes back
        {band, {5, 6, 7}, 2},                    // same lateral size: padding only
        {band, {3, 4, 4}, 0},                    // down-sized, no room left
        {dense.transpose({2, 1, 0}).flip(0), {14, 7, 10}, 1},  // a view, read as it stands
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.band.shapeText() + " -> " + oculane::shapeText(c.output));
        // The bottom pad fills the output's rows; in the first case 9 − 3 − 4 = 2 rows go below
        // the band.
        const NdArray padded = dp::pad_rows(c.band, c.top, c.output[1] - c.top - c.band.dim(1));
        const NdArray expected = dp::resize_3d(padded, c.output, 0);
        // resize_into_rows must match pad-then-resize bit for bit, including the -0.0 and the NaN.
        EXPECT_TRUE(sameContent(dp::resize_into_rows(c.band, c.output, c.top), expected));
    }
    const NdArray labels = NdArray::full(DType::UInt8, {2, 3, 2}, 7);
    // The 3 label rows go to rows 1..3 of 5, so rows 0 and 4 stay zero and the UInt8 type is kept.
    const NdArray placed = dp::resize_into_rows(labels, {4, 5, 4}, 1);
    EXPECT_EQ(placed.dtype(), DType::UInt8);
    EXPECT_EQ(placed.value({3, 0, 3}), 0);
    EXPECT_EQ(placed.value({3, 3, 3}), 7);
    EXPECT_EQ(placed.value({3, 4, 3}), 0);
}

TEST(ResizeIntoRows, RefusesABandThatDoesNotFit) {
    const NdArray band = NdArray::zeros(DType::UInt8, {2, 3, 2});
    // A top of 2 plus 3 band rows needs 5 rows, more than the 4 given.
    EXPECT_THROW(dp::resize_into_rows(band, {2, 4, 2}, 2), std::invalid_argument);
    EXPECT_THROW(dp::resize_into_rows(band, {2, 4, 2}, -1), std::invalid_argument);
    EXPECT_THROW(dp::resize_into_rows(band, {2, 4}, 0), std::invalid_argument);
    EXPECT_THROW(dp::resize_into_rows(NdArray::zeros(DType::UInt8, {0, 3, 2}), {2, 3, 2}, 0), std::invalid_argument);
    EXPECT_THROW(dp::resize_into_rows(NdArray::zeros(DType::UInt8, {3, 2}), {2, 3, 2}, 0), std::invalid_argument);
    // An output with zero frames is allowed and gives an empty array of that shape.
    EXPECT_EQ(dp::resize_into_rows(band, {0, 3, 2}, 0).shape(), (Shape{0, 3, 2}));
}

TEST(AutomaticCrop, HoldsTheRetinaInAtLeastMinHeightRows) {
    // The band is 180 rows, less than the 416-row minimum, so the crop must grow around it.
    const NdArray v = bandVolume(496, 150, 330);
    const auto crop = dp::cropping_data_for_layerSegment(v, 416);
    const auto [top, bottom] = crop.rows;
    EXPECT_GE(bottom - top, 416);
    EXPECT_LE(top, 150);
    EXPECT_GE(bottom, 330);
    EXPECT_EQ(crop.cropped.shape(), (Shape{3, bottom - top, 16}));
    // The crop is offset by top, so cropped row 150 − top is source row 150.
    EXPECT_EQ(crop.cropped.value({0, 150 - top, 0}), v.value({0, 150, 0}));
}

TEST(AutomaticCrop, TallRetinaGetsMoreRowsAndShallowVolumesKeepAll) {
    // A 600-row band exceeds 416, so the crop takes more rows than the minimum.
    const auto tall = dp::cropping_data_for_layerSegment(bandVolume(1024, 100, 700), 416);
    EXPECT_LE(tall.rows.first, 100);
    EXPECT_GE(tall.rows.second, 700);
    // A 300-row volume is shorter than 416, so all of its rows are kept.
    const auto shallow = dp::cropping_data_for_layerSegment(bandVolume(300, 100, 200), 416);
    EXPECT_EQ(shallow.rows, (std::pair<std::int64_t, std::int64_t>{0, 300}));
    EXPECT_EQ(shallow.cropped.shape(), (Shape{3, 300, 16}));
}

TEST(AutomaticCrop, AFlattenedVolumeKeepsItsBaseline) {
    const NdArray v = bandVolume(1024, 100, 300);
    // With these flattening arguments (900.0 as the baseline), the crop reaches past row 900
    // though the band ends at row 300.
    const auto crop = dp::cropping_data_for_layerSegment(v, 416, true, 900.0, 0.0);
    EXPECT_LE(crop.rows.first, 100);
    EXPECT_GT(crop.rows.second, 900);
}

TEST(ResizeCurveData, BringsCurvesToTheRawLateralSize) {
    CurveRecord r;
    r.curves["ILM"] = NdArray::full(DType::Float32, {2, 3}, 42.0);
    r.curves["RPEBM"] = NdArray::full(DType::Float32, {2, 3}, 80.0);
    r.volume_size = std::vector<std::int64_t>{2, 100, 3};
    r.flatten_offset = 5.0;
    // The curves take the output's frame and lateral sizes, 5×7, while its middle size only goes
    // into volume_size.
    const CurveRecord out = dp::resize_curve_data(r, {5, 100, 7});
    EXPECT_EQ(out.curves.keys(), r.curves.keys());
    EXPECT_EQ(out.curves.at("ILM").shape(), (Shape{5, 7}));
    EXPECT_EQ(out.curves.at("RPEBM").value({4, 6}), 80.0);
    EXPECT_EQ(out.volume_size, (std::vector<std::int64_t>{5, 100, 7}));
    EXPECT_EQ(std::get<double>(*out.flatten_offset), 5.0);
    EXPECT_EQ(r.curves.at("ILM").shape(), (Shape{2, 3}));  // the input record is untouched
}

TEST(ResizeCurveData, EveryCurveIsItsOwnWhateverItsTypeAndSize) {
    CurveRecord r;
    r.curves["ILM"] = indexVolume(1, 2, 3).reshape({2, 3});
    r.curves["OPLONL"] = NdArray::fromVector<std::int32_t>({1, 2, 3, 4, 5, 6}, {2, 3});
    // This curve already has the 4×5 target shape, so it is compared unresized but must still be a
    // separate buffer.
    r.curves["RPEBM"] = indexVolume(1, 4, 5).reshape({4, 5});  // already the raw lateral size
    r.curves["CHOROID"] = NdArray::full(DType::Float32, {2, 3}, 9.0).flip(1);
    auto map = std::make_shared<oculane::HostMapping>();
    map->insert_or_assign("note", oculane::HostValue(NdArray::full(DType::UInt8, {2}, 1)));
    r.extra.insert_or_assign("meta", oculane::HostValue(map));
    r.flatten_offset = NdArray::full(DType::Int32, {2, 3}, 2);

    CurveRecord out = dp::resize_curve_data(r, {4, 100, 5});
    ASSERT_EQ(out.curves.keys(), r.curves.keys());
    for (const auto& [key, curve] : r.curves) {
        SCOPED_TRACE(key);
        EXPECT_EQ(out.curves.at(key).dtype(), curve.dtype());
        EXPECT_TRUE(sameValues(out.curves.at(key), curve.shape() == Shape{4, 5} ? curve : dp::resize_3d(curve, {4, 5}, 0)));
        EXPECT_FALSE(out.curves.at(key).sharesBufferWith(curve));
    }
    // Writing one curve changes no other, and nothing of the input.
    out.curves.at("ILM").values<float>()[0] = -1;
    out.curves.at("CHOROID").setValue({3, 4}, -2);
    EXPECT_EQ(out.curves.at("ILM").value({0, 0}), -1);
    EXPECT_EQ(out.curves.at("CHOROID").value({0, 0}), 9);
    // Output {3, 4} takes source {1, 2}: rows 3.5 * 2 / 4 = 1.75 and columns 4.5 * 3 / 5 = 2.7,
    // both rounded down.
    EXPECT_EQ(out.curves.at("ILM").value({3, 4}), r.curves.at("ILM").value({1, 2}));
    EXPECT_EQ(r.curves.at("ILM").value({0, 0}), 0);
    // Array-valued offsets and arrays nested in extra mappings are copied too, not shared.
    EXPECT_FALSE(std::get<NdArray>(*out.flatten_offset).sharesBufferWith(std::get<NdArray>(*r.flatten_offset)));
    const auto& noteBack = out.extra.at("meta").mapping()->at("note").array();
    EXPECT_FALSE(noteBack.sharesBufferWith(map->at("note").array()));

    // One empty curve makes the whole call throw.
    r.curves["EMPTY"] = NdArray::zeros(DType::Float32, {0, 3});
    EXPECT_THROW(dp::resize_curve_data(r, {4, 100, 5}), std::invalid_argument);
}

TEST(RollVolumeInverse, UndoesAFlatteningShift) {
    // Flattening moved A-scan content down by the offset; rolling back moves it up again.
    NdArray flat = NdArray::zeros(DType::UInt8, {2, 10, 3});
    // The flattened row 6 minus an offset of 4 is row 2; row 1 minus 4 is −3, which wraps to row 7
    // of 10.
    flat.at<std::uint8_t>({0, 6, 0}) = 1;  // offset 4 -> original row 2
    flat.at<std::uint8_t>({1, 1, 2}) = 1;  // offset 4 wraps -> original row 7
    const NdArray scalar = dp::roll_volume_inverse(flat, 4.0);
    EXPECT_EQ(scalar.value({0, 2, 0}), 1);
    EXPECT_EQ(scalar.value({1, 7, 2}), 1);
    // A maximum of 1 over the volume means the roll only moves the two set elements and adds no
    // new value.
    EXPECT_EQ(scalar.minmax().second, 1);

    // The offsets are given per frame and A-scan, so the map must be 2×3; a 3×2 map is refused.
    NdArray map = NdArray::zeros(DType::Float64, {2, 3});
    map.setValue({0, 0}, 6.0);
    map.setValue({1, 2}, -2.0);
    const NdArray perScan = dp::roll_volume_inverse(flat, map);
    // An offset of 6 moves row 6 to 0, and an offset of −2 moves row 1 down to 3.
    EXPECT_EQ(perScan.value({0, 0, 0}), 1);
    EXPECT_EQ(perScan.value({1, 3, 2}), 1);
    EXPECT_THROW(dp::roll_volume_inverse(flat, NdArray::zeros(DType::Float64, {3, 2})), std::invalid_argument);
}

TEST(CurveDictKey, FlipThenPermuteDigits) {
    // The key is the flip text, an underscore, and the permute digits without their commas.
    EXPECT_EQ(dp::generate_curve_dict_key("0,1,2", "None"), "None_012");
    EXPECT_EQ(dp::generate_curve_dict_key("2,0,1", "Left-Right"), "Left-Right_201");
    EXPECT_EQ(dp::generate_curve_dict_key("1,0,2", "Up-Down"), "Up-Down_102");
}
