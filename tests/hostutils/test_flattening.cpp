/*
 * Tests flattening, transform views, curve caches, record validation, name cleaning and ROI
 * selection on small synthetic volumes. `bowl` makes a frames x cols depth map, and `curvedRetina`
 * draws a bright band whose bottom row follows that map. `bandBottom` finds the band again after a
 * volume has been shifted, and `identical` compares two arrays byte for byte. Each flattening test
 * builds a volume from a known map and then checks the offsets, the baseline and the round trip
 * against that map.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "DataProcessing.h"

namespace dp = quorix::DataProcessing;
using oculane::CurveCache;
using oculane::CurveRecord;
using oculane::DType;
using oculane::HostValue;
using oculane::NdArray;
using oculane::Shape;

namespace {

// uint8 volume with a dim background, a bright band of 6 rows whose bottom follows `rpe`
// (a frames x cols map of depths), and some texture so that every element differs a little.
NdArray curvedRetina(const NdArray& rpe, std::int64_t rows) {
    // Frames and columns come from the depth map; only the depth (row count) is chosen by the
    // caller.
    const std::int64_t frames = rpe.dim(0), cols = rpe.dim(1);
    NdArray v = NdArray::empty(DType::UInt8, {frames, rows, cols});
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::int64_t r = 0; r < rows; ++r)
            for (std::int64_t c = 0; c < cols; ++c) {
                const double d = rpe.value({f, c});
                // The band is the six rows ending at the depth, so a depth of 40 lights rows
                // 35..40.
                const bool band = r <= d && r > d - 6;
                // Band values fall in 200..249 and background values in 0..39, so `bandBottom`'s
                // threshold of 200 separates the two without ambiguity.
                v.at<std::uint8_t>({f, r, c}) = static_cast<std::uint8_t>(band ? 200 + (r + c) % 50 : (f + r * 7 + c) % 40);
            }
    return v;
}

// A bowl: depth 40 at the centre column, deeper towards both sides, a little per frame.
NdArray bowl(std::int64_t frames, std::int64_t cols) {
    NdArray m = NdArray::empty(DType::Float64, {frames, cols});
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::int64_t c = 0; c < cols; ++c) {
            // x runs from -1 at the first column to +1 at the last. For 33 columns, column 16
            // gives x=0 and depth 40, and column 0 gives 52; each frame adds 1, and rounding keeps
            // band bottoms on whole rows.
            const double x = (c - (cols - 1) / 2.0) / ((cols - 1) / 2.0);
            m.at<double>({f, c}) = std::round(40 + 12 * x * x + f);
        }
    return m;
}

bool identical(const NdArray& a, const NdArray& b) {
    if (a.shape() != b.shape() || a.dtype() != b.dtype()) return false;
    // Both arrays are made contiguous so that memcmp compares elements in logical order, whatever
    // their strides; the shape and dtype check above guarantees equal sizes.
    const NdArray ca = a.contiguous(), cb = b.contiguous();
    return oculane::visitDType(a.dtype(), [&](auto tag) {
        using T = decltype(tag);
        return std::memcmp(ca.data<T>(), cb.data<T>(), a.size() * sizeof(T)) == 0;
    });
}

// The row of the band's bottom (last bright row) in one A-scan.
std::int64_t bandBottom(const NdArray& v, std::int64_t f, std::int64_t c) {
    // Stays -1 when the A-scan has no bright row.
    std::int64_t last = -1;
    for (std::int64_t r = 0; r < v.dim(1); ++r)
        if (v.value({f, r, c}) >= 200) last = r;
    return last;
}

}  // namespace

TEST(Flatten, PutsACurvedRpeOnOneRowAndRollsBackBitExact) {
    // Depths run from 40 to 54 across three frames, well inside the 96 rows.
    const NdArray rpe = bowl(3, 33);
    const NdArray oct = curvedRetina(rpe, 96);
    // The OCTA copy holds the same values as float32, so the test can check that both volumes move
    // together and that OCTA keeps its dtype.
    const NdArray octa = oct.astype(DType::Float32);
    for (const char* method : {"RPE-BM", "Fitting"}) {
        SCOPED_TRACE(method);
        const auto result = dp::flatten_oct_octa(oct, octa, "auto", method, rpe);
        ASSERT_GE(result.baseline, 0);
        // Flattening here keeps the axes in their original order.
        EXPECT_EQ(result.permute, (std::array<int, 3>{0, 1, 2}));
        ASSERT_EQ(result.oct.shape(), oct.shape());
        ASSERT_EQ(result.octa.dtype(), DType::Float32);
        for (std::int64_t f = 0; f < 3; ++f)
            for (std::int64_t c = 0; c < 33; ++c)
                EXPECT_NEAR(bandBottom(result.oct, f, c), result.baseline, std::string(method) == "Fitting" ? 1 : 0)
                    << "frame " << f << " A-scan " << c;
        // Rolling back by the returned offset must restore both inputs bit for bit, so the shift
        // can neither drop nor alter any row.
        EXPECT_TRUE(identical(dp::roll_volume_inverse(result.oct, result.offset), oct));
        EXPECT_TRUE(identical(dp::roll_volume_inverse(result.octa, result.offset), octa));
    }
}

TEST(Flatten, FittingSmoothsANoisyReferenceAndFillsGaps) {
    NdArray rpe = bowl(2, 41);
    NdArray noisy = rpe.copy();
    // Column 20 is the centre column with true depth 40, so frame 0 now reads 55 there.
    noisy.at<double>({0, 20}) += 15;  // one A-scan far off its neighbours
    noisy.at<double>({1, 5}) = std::nan("");
    // The volume is drawn from the true map; only the reference handed to flattening is noisy.
    const NdArray oct = curvedRetina(rpe, 100);
    const auto fitted = dp::flatten_oct_octa(oct, {}, "auto", "Fitting", noisy);
    const NdArray& off = std::get<NdArray>(fitted.offset);
    // The outlier barely moves the fit: its neighbours' offsets stay close to the true ones.
    EXPECT_NEAR(off.value({0, 20}), fitted.baseline - rpe.value({0, 20}), 2);
    const auto followed = dp::flatten_oct_octa(oct, {}, "auto", "RPE-BM", noisy);
    const NdArray& follow = std::get<NdArray>(followed.offset);
    EXPECT_EQ(follow.value({0, 20}), followed.baseline - noisy.value({0, 20}));  // RPE-BM takes it as it is
    EXPECT_NEAR(follow.value({1, 5}), followed.baseline - rpe.value({1, 5}), 2);  // the gap comes from the fit
    // No OCTA was passed in, so none comes back.
    EXPECT_TRUE(followed.octa.isNull());
}

TEST(Flatten, RefusesWhatItCannotFlatten) {
    const NdArray rpe = bowl(2, 8);
    const NdArray oct = curvedRetina(rpe, 64);
    // Every depth is NaN, so the curve has the right shape but carries no usable value.
    const NdArray nanCurve = NdArray::full(DType::Float32, {2, 8}, std::nan(""));
    struct Case {
        const char* name;
        NdArray oct, octa, reference;
        // Every case uses RPE-BM except the last, which names an unknown method.
        std::string method = "RPE-BM";
    } cases[] = {
        {"no reference", oct, {}, {}},
        {"all-zero reference", oct, {}, NdArray::zeros(DType::Float32, {2, 8})},
        {"reference without any depth", oct, {}, nanCurve},
        {"reference of another size", oct, {}, bowl(2, 9)},
        {"OCT and OCTA of different sizes", oct, curvedRetina(rpe, 65), rpe},
        {"no volume", {}, {}, rpe},
        {"unknown method", oct, {}, rpe, "None"},
    };
    // Every case must be rejected with invalid_argument before any flattening happens.
    for (const auto& c : cases)
        EXPECT_THROW(dp::flatten_oct_octa(c.oct, c.octa, "auto", c.method, c.reference), std::invalid_argument) << c.name;
}

TEST(TransformView, AllEighteenViewsIndexTheSourceWithoutCopying) {
    NdArray v = NdArray::empty(DType::Int32, {3, 4, 5});
    for (std::int64_t f = 0; f < 3; ++f)
        for (std::int64_t r = 0; r < 4; ++r)
            for (std::int64_t c = 0; c < 5; ++c) v.at<std::int32_t>({f, r, c}) = static_cast<std::int32_t>(f * 100 + r * 10 + c);
    for (const char* permute : dp::kPermuteTexts)
        for (const char* flip : dp::kFlipTexts) {
            SCOPED_TRACE(std::string(permute) + " " + flip);
            const NdArray t = dp::transform_view(v, permute, flip);
            // The view must index the source buffer rather than copy it.
            EXPECT_TRUE(t.sharesBufferWith(v));
            const auto P = dp::parse_permute(permute);
            // Result axis a takes its length from source axis P[a].
            ASSERT_EQ(t.shape(), (Shape{v.dim(P[0]), v.dim(P[1]), v.dim(P[2])}));
            for (std::int64_t i = 0; i < t.dim(0); ++i)
                for (std::int64_t j = 0; j < t.dim(1); ++j)
                    for (std::int64_t k = 0; k < t.dim(2); ++k) {
                        std::int64_t idx[3] = {i, j, k};
                        // Flips are applied in result axes, after the permute: Left-Right mirrors
                        // the last axis, so k=0 reads column t.dim(2)-1, and Up-Down mirrors the
                        // middle axis.
                        if (std::string(flip) == "Left-Right") idx[2] = t.dim(2) - 1 - k;
                        if (std::string(flip) == "Up-Down") idx[1] = t.dim(1) - 1 - j;
                        std::int64_t src[3];
                        // For permute "1,0,2", result (i, j, k) reads source (j, i, k).
                        for (int a = 0; a < 3; ++a) src[P[a]] = idx[a];  // result axis a is source axis P[a]
                        ASSERT_EQ(t.value({i, j, k}), v.value({src[0], src[1], src[2]}));
                    }
        }
    // The identity permute with no flip returns the very same array, not a new view.
    EXPECT_EQ(dp::transform_view(v, "0,1,2", "None").id(), v.id());
    // A null input stays null instead of throwing.
    EXPECT_TRUE(dp::transform_view(NdArray(), "1,0,2", "Up-Down").isNull());
    // In order, these are rejected for having too few axes, a repeated axis, an axis out of range,
    // no commas and a trailing comma.
    for (const char* bad : {"0,1", "0,1,1", "0,1,3", "012", "0,1,2,"}) EXPECT_THROW(dp::parse_permute(bad), std::invalid_argument) << bad;
}

TEST(FlattenParameters, EveryRecordGetsTheOffsetMapInItsOwnAxes) {
    const std::int64_t F = 3, R = 4, C = 5;
    NdArray map = NdArray::empty(DType::Int32, {F, C});
    for (std::int64_t f = 0; f < F; ++f)
        for (std::int64_t c = 0; c < C; ++c) map.at<std::int32_t>({f, c}) = static_cast<std::int32_t>(f * 10 + c);
    // A zero cache holds one record per permute/flip key, to be compared against the cache with
    // parameters added.
    const CurveCache zero = dp::create_zero_curve_dict(F, R, C);
    // Baseline 17 and the identity permute are stamped on every record of the copy.
    const CurveCache cache = dp::add_flatten_parameters_in_curve_dict(zero, map, 17, {0, 1, 2});
    ASSERT_EQ(cache.keys(), zero.keys());
    // The map of a record must be what slicing the map as a (F, 1, C) volume through the
    // record's transform gives, with the depth axis dropped.
    const NdArray asVolume = map.reshape({F, 1, C});
    for (const auto& [key, record] : cache) {
        SCOPED_TRACE(key);
        EXPECT_NE(record.get(), zero.at(key).get());       // a new record...
        EXPECT_TRUE(record->curves.at("RPEBM").sharesBufferWith(zero.at(key)->curves.at("RPEBM")));  // ...same curves
        EXPECT_EQ(record->flatten_baseline, 17);
        EXPECT_EQ(record->flatten_permute, "0,1,2");
        const NdArray laid = std::get<NdArray>(*record->flatten_offset);
        const NdArray t = dp::transform_view(asVolume, record->permute, record->flip);
        const auto P = dp::parse_permute(record->permute);
        // The depth axis is wherever source axis 1 landed: for "0,2,1" it is result axis 2.
        const int depthAxis = int(std::find(P.begin(), P.end(), 1) - P.begin());
        Shape expected;
        for (int a = 0; a < 3; ++a)
            if (a != depthAxis) expected.push_back(t.dim(a));
        ASSERT_EQ(laid.shape(), expected);
        for (std::int64_t i = 0; i < expected[0]; ++i)
            for (std::int64_t j = 0; j < expected[1]; ++j) {
                // The depth axis has length one, so each offset is read at index 0 along it.
                const double want = depthAxis == 0 ? t.value({0, i, j}) : depthAxis == 1 ? t.value({i, 0, j}) : t.value({i, j, 0});
                ASSERT_EQ(laid.value({i, j}), want);
            }
        EXPECT_FALSE(zero.at(key)->flatten_offset.has_value());  // the input cache stays as it was
    }
    // A scalar offset is stored as a double, not as a map.
    const CurveCache scalar = dp::add_flatten_parameters_in_curve_dict(zero, 0.0, 5, {0, 1, 2});
    EXPECT_EQ(std::get<double>(*scalar.at("None_012")->flatten_offset), 0.0);
}

TEST(ZeroCurves, EighteenRecordsSizedForTheirTransform) {
    const CurveCache cache = dp::create_zero_curve_dict(7, 50, 9);
    ASSERT_EQ(cache.size(), 18u);
    EXPECT_TRUE(cache.contains("None_012"));
    for (const auto& [key, record] : cache) {
        // Each key can be rebuilt from its record's own permute and flip.
        EXPECT_EQ(dp::generate_curve_dict_key(record->permute, record->flip), key);
        EXPECT_TRUE(dp::validate_curve(HostValue(record))) << key;
        const auto P = dp::parse_permute(record->permute);
        const Shape size{7, 50, 9};
        // The volume size is the source size in the record's axis order, so "1,0,2" gives {50, 7,
        // 9}.
        EXPECT_EQ(*record->volume_size, (std::vector<std::int64_t>{size[P[0]], size[P[1]], size[P[2]]}));
        EXPECT_EQ(record->curves.size(), 14u);
    }
    const auto one = dp::create_zero_curve(7, 50, 9);
    // Curves are frames x columns: one depth per A-scan.
    EXPECT_EQ(one->curves.at("ILM").shape(), (Shape{7, 9}));
    // Each curve has its own buffer, so writing one boundary cannot change another.
    EXPECT_FALSE(one->curves.at("ILM").sharesBufferWith(one->curves.at("ELM")));
    EXPECT_EQ(one->curves.at("ILM").minmax(), std::make_pair(0.0, 0.0));
}

TEST(ValidateCurve, AcceptsOnlyUsableRecords) {
    const auto good = dp::create_zero_curve(4, 20, 6);
    EXPECT_TRUE(dp::validate_curve(HostValue(good)));
    auto variant = [&](auto change) {
        // A deep copy lets each variant change its own record without touching `good`.
        auto r = std::make_shared<CurveRecord>(good->deepCopy());
        change(*r);
        return HostValue(r);
    };
    // The rejected inputs, in order, are an empty value, a bare array, a null record pointer, a
    // record with no volume size, one with no curves, one with a two-axis permute, one with an
    // unknown flip, and one whose ILM has 7 columns where the volume has 6.
    EXPECT_FALSE(dp::validate_curve(HostValue()));
    EXPECT_FALSE(dp::validate_curve(HostValue(NdArray::zeros(DType::Float32, {4, 6}))));
    EXPECT_FALSE(dp::validate_curve(HostValue(std::shared_ptr<CurveRecord>())));
    EXPECT_FALSE(dp::validate_curve(variant([](CurveRecord& r) { r.volume_size.reset(); })));
    EXPECT_FALSE(dp::validate_curve(variant([](CurveRecord& r) { r.curves.clear(); })));
    EXPECT_FALSE(dp::validate_curve(variant([](CurveRecord& r) { r.permute = "0,1"; })));
    EXPECT_FALSE(dp::validate_curve(variant([](CurveRecord& r) { r.flip = "Diagonal"; })));
    EXPECT_FALSE(dp::validate_curve(variant([](CurveRecord& r) { r.curves.at("ILM") = NdArray::zeros(DType::Float32, {4, 7}); })));
}

TEST(VariableName, CleansNamesAndIsIdempotent) {
    // An empty name takes the fallback. Spaces and punctuation become underscores, and a leading
    // digit gets an underscore in front. Names such as class and None get an underscore appended,
    // and each non-ASCII character becomes a single underscore.
    const std::pair<const char*, const char*> cases[] = {
        {"oct_data", "oct_data"}, {"", "seg_data"}, {"my volume", "my_volume"}, {"2nd", "_2nd"},
        {"a-b.c", "a_b_c"}, {"class", "class_"}, {"None", "None_"}, {"Größe", "Gr__e"}, {"_x9", "_x9"},
    };
    for (const auto& [in, want] : cases) {
        const std::string once = dp::validate_variable_name(in, "seg_data");
        EXPECT_EQ(once, want) << in;
        // Cleaning an already cleaned name must not change it.
        EXPECT_EQ(dp::validate_variable_name(once, "seg_data"), once) << in;
    }
}

TEST(CalculateRoi, HoldsTheRetinaAndLeavesTheModelEnoughRows) {
    // A flat depth of 300 in a 640-row volume puts the band at rows 295..300.
    const NdArray rpe = NdArray::full(DType::Float64, {4, 32}, 300);
    const NdArray deep = curvedRetina(rpe, 640);  // band at rows 295..300
    const auto [top, bottom] = dp::calculate_roi(deep);
    EXPECT_LE(top, 295);
    EXPECT_GT(bottom, 300);  // bottom row exclusive
    // A deep volume yields a window of exactly 416 rows.
    EXPECT_EQ(bottom - top, 416);
    const auto shallow = dp::calculate_roi(curvedRetina(NdArray::full(DType::Float64, {2, 16}, 60), 100));
    // A volume of only 100 rows, shorter than that window, is returned whole.
    EXPECT_EQ(shallow, std::make_pair(std::int64_t{0}, std::int64_t{100}));
    EXPECT_THROW(dp::calculate_roi(NdArray()), std::invalid_argument);
}

// MATLAB's files come back as column-major views: the same values give the same range,
// whatever the layout and the element type.
TEST(CalculateRoi, TheSameForEveryLayoutOfTheSameValues) {
    // Depths run from 250 up to 289.2, and the fractional ones exercise the band's rounding.
    NdArray rpe = NdArray::empty(DType::Float64, {70, 48});
    for (std::int64_t f = 0; f < 70; ++f)
        for (std::int64_t c = 0; c < 48; ++c) rpe.at<double>({f, c}) = 250 + 0.5 * f + 0.1 * c;
    const NdArray plain = curvedRetina(rpe, 496);
    // The same values are tried as uint8, float32 and uint16.
    for (const NdArray& volume : {plain, plain.astype(DType::Float32), plain.astype(DType::UInt16)}) {
        SCOPED_TRACE(dtypeName(volume.dtype()));
        const auto expected = dp::calculate_roi(volume);
        // Transposing, copying and transposing back gives the same logical array with column-major
        // strides.
        const NdArray columnMajor = volume.transpose({2, 1, 0}).contiguous().transpose({2, 1, 0});
        EXPECT_EQ(dp::calculate_roi(columnMajor), expected);
        // Flipping, copying and flipping back gives the same values with a negative stride on the
        // column axis.
        EXPECT_EQ(dp::calculate_roi(volume.flip(2).contiguous().flip(2)), expected);
    }
}
