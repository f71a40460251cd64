// What a drop checks before it takes a part, and the host's conversion of layer labels.
#include <gtest/gtest.h>

#include <cmath>

#include "DataDict.h"
#include "DataProcessing.h"
#include "DropChecks.h"
#include "LoadChecks.h"

namespace oculane::window {
namespace {

namespace dp = quorix::DataProcessing;

// create_zero_curve_dict(3, 8, 5) yields records under transform keys such as "None_201" and
// "Left-Right_120", and recordRawSize undoes each record's permutation to get back the
// loaded-order shape.
TEST(DropChecks, RecordsAndCachesGiveTheVolumeTheyWereMadeFor) {
    const CurveCache cache = dp::create_zero_curve_dict(3, 8, 5);
    EXPECT_EQ(cacheVolumeSize(cache), (Shape{3, 8, 5}));
    // Every record, whatever its transform, leads back to the loaded-order size.
    for (const auto& [key, record] : cache) EXPECT_EQ(recordRawSize(*record), (Shape{3, 8, 5})) << key;
    // An empty cache has no volume to report.
    EXPECT_EQ(cacheVolumeSize(CurveCache{}), std::nullopt);
    CurveRecord bad = *cache.at("None_201");
    // "0,0,1" repeats an axis, so it is no permutation and no size can be derived from it.
    bad.permute = "0,0,1";
    EXPECT_EQ(recordRawSize(bad), std::nullopt);
    bad.permute = "0,1,2";
    // A volume size of only two entries cannot be mapped back onto three axes either.
    bad.volume_size = std::vector<std::int64_t>{3, 8};
    EXPECT_EQ(recordRawSize(bad), std::nullopt);
}

// A dropped shape is checked against the other loaded volume and then against the curves; a null
// volume and an empty cache leave nothing to check.
TEST(DropChecks, DroppedVolumesMustFitTheOtherVolumeAndTheCurves) {
    const CurveCache cache = dp::create_zero_curve_dict(3, 8, 5);
    EXPECT_EQ(droppedVolumeMismatch("OCT", {3, 8, 5}, NdArray::zeros(DType::UInt8, {3, 8, 5}), cache), std::nullopt);
    EXPECT_EQ(droppedVolumeMismatch("OCT", {3, 8, 5}, NdArray(), CurveCache{}), std::nullopt);
    // OCTA (3, 5, 8) against a loaded (3, 8, 5): the message names both shapes and ends with "not
    // loaded".
    EXPECT_EQ(droppedVolumeMismatch("OCTA", {3, 5, 8}, NdArray::zeros(DType::UInt8, {3, 8, 5}), cache),
              "OCTA volume (3, 5, 8) does not match the loaded volume (3, 8, 5): not loaded");
    // With no other volume loaded, (4, 8, 5) is compared with the curves' loaded-order size (3, 8,
    // 5) instead.
    EXPECT_EQ(droppedVolumeMismatch("OCT", {4, 8, 5}, NdArray(), cache),
              "OCT volume (4, 8, 5) does not match the curve data (3, 8, 5): not loaded");
}

TEST(DropChecks, RecordsAreComparedInTheLoadedOrder) {
    const CurveCache cache = dp::create_zero_curve_dict(3, 8, 5);
    // The "Left-Right_120" record is mapped back to loaded order before the comparison, so it fits
    // (3, 8, 5), while the untransformed record does not fit (3, 5, 8).
    EXPECT_EQ(curveMismatch(*cache.at("Left-Right_120"), {3, 8, 5}), std::nullopt);
    EXPECT_EQ(curveMismatch(*cache.at("None_012"), {3, 5, 8}),
              "Segmentation of size (3, 8, 5) does not fit the volume (3, 5, 8): not loaded");
}

TEST(DropChecks, GroupPicksMustBeThreeDimensionalArrays) {
    // An empty pick gives a null volume and leaves why empty; a 2-D array or a non-array also
    // gives null, and why names its shape or its type.
    QString why;
    EXPECT_TRUE(pickedVolume(HostValue(), "OCT", why).isNull());
    EXPECT_TRUE(why.isEmpty());
    EXPECT_EQ(pickedVolume(HostValue(NdArray::zeros(DType::Int16, {2, 3, 4})), "OCT", why).shape(), (Shape{2, 3, 4}));
    EXPECT_TRUE(pickedVolume(HostValue(NdArray::zeros(DType::Int16, {3, 4})), "OCTA", why).isNull());
    EXPECT_EQ(why, "The OCTA pick is (3, 4), not a 3-D volume: not loaded");
    EXPECT_TRUE(pickedVolume(HostValue(OtherValue{"str", "x"}), "OCT", why).isNull());
    EXPECT_EQ(why, "The OCT pick is str, not a 3-D volume: not loaded");
}

TEST(LabelConversion, BoundariesLieWhereTheLabelsStepPastThem) {
    // One frame, rows 0-1 above PVD (0), rows 2-3 label 2, a fluid row, rows 5+ below CHOROID.
    NdArray labels = NdArray::zeros(DType::UInt8, {1, 8, 2});
    const int column0[8] = {0, 0, 2, 2, 15, 14, 14, 14};
    for (std::int64_t r = 0; r < 8; ++r) {
        labels.setValue({0, r, 0}, column0[r]);
        labels.setValue({0, r, 1}, 0);
    }
    const auto record = dp::convert_array_to_curve_dict(labels, 1, 8, 2);
    EXPECT_TRUE(dp::validate_curve(HostValue(record)));
    const auto depth = [&](std::size_t k, std::int64_t col) { return record->curves.at(record->curves.keys()[k]).value({0, col}); };
    // In column 0, boundaries 0 and 1 both lie at row 2, where the labels first step past 0;
    // boundaries 2 and 13 lie at row 5, because row 4 holds label 15.
    EXPECT_EQ(depth(0, 0), 2);
    EXPECT_EQ(depth(1, 0), 2);
    EXPECT_EQ(depth(2, 0), 5);   // the fluid row belongs to neither side
    EXPECT_EQ(depth(13, 0), 5);
    EXPECT_TRUE(std::isnan(depth(0, 1)));  // all above: no boundary in this A-scan
    // Sizes (1, 2, 8) do not fit labels of shape (1, 8, 2).
    EXPECT_THROW(dp::convert_array_to_curve_dict(labels, 1, 2, 8), std::invalid_argument);
    // Under a transform the record follows it.
    const auto permuted = dp::convert_array_to_curve_dict(labels, 1, 8, 2, "0,2,1", "None");
    // Permute "0,2,1" swaps the last two axes, so (1, 8, 2) becomes (1, 2, 8).
    EXPECT_EQ(*permuted->volume_size, (std::vector<std::int64_t>{1, 2, 8}));
}

TEST(DataDict, BuildsARecordFromItsMappingForm) {
    auto curves = std::make_shared<HostMapping>();
    curves->insert_or_assign("ILM", HostValue(NdArray::zeros(DType::Float64, {2, 4})));
    HostMapping mapping;
    mapping.insert_or_assign("curves", HostValue(curves));
    mapping.insert_or_assign("volume_size", HostValue(NdArray::fromVector<double>({2, 6, 4}, {3})));
    const auto record = quorix::DataDict::from_dict(mapping);
    // A volume_size given as doubles comes back as integers.
    EXPECT_EQ(*record->volume_size, (std::vector<std::int64_t>{2, 6, 4}));
    EXPECT_TRUE(dp::validate_curve(HostValue(record)));
    // A mapping with neither curves nor volume_size cannot be turned into a record.
    EXPECT_ANY_THROW(quorix::DataDict::from_dict(HostMapping{}));
}

}  // namespace
}  // namespace oculane::window
