/*
 * Drives run_retinal_layer_segmentation and generate_curve through the fixture's entry(). Behind
 * them is a fake model: each test sets its behaviour in fakeState() (fluidMarkerRow, runFailure)
 * and reads back what it recorded, which is the shape and channel count the model saw and every
 * curve-generation call with its arguments. The tests follow a volume through resizing, cropping,
 * flattening and padding back. They also check that arguments reach curve generation unchanged,
 * that bad input is an invalid_argument with no log line, that a model failure is wrapped and
 * leaves the input untouched, and which log lines a run writes.
 */
#include <cstring>

#include "LogCapture.h"
#include "PortalisFixture.h"

using namespace oculane;
using oculane::testing::fakeState;
using oculane::testing::LogCapture;

namespace {

constexpr const char* kCategory = "quorix_ext_oculane.Portalis";

class SegmentationTest : public oculane::testing::PortalisTest {
protected:
    std::shared_ptr<Ort::Session> session_ = std::make_shared<Ort::Session>(nullptr);
};

// A uint8 volume with a bright band in the middle rows, so the automatic crop has a retina.
NdArray volume(std::int64_t frames, std::int64_t rows, std::int64_t ascans) {
    NdArray v = NdArray::zeros(DType::UInt8, {frames, rows, ascans});
    auto values = v.values<std::uint8_t>();
    // Rows from rows/3 up to 2*rows/3 are set to 200 in every frame: with 12 rows that is rows 4
    // to 7, and with 496 rows it is 165 to 330. Each memset fills one row of ascans contiguous
    // bytes starting at (f * rows + r) * ascans.
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::int64_t r = rows / 3; r < 2 * rows / 3; ++r)
            std::memset(values.data() + (f * rows + r) * ascans, 200, ascans);
    return v;
}

bool sameBytes(const NdArray& a, const NdArray& b) {
    return a.shape() == b.shape() &&
           std::memcmp(a.data<std::uint8_t>(), b.data<std::uint8_t>(), static_cast<std::size_t>(a.size())) == 0;
}

}  // namespace

TEST_F(SegmentationTest, LargeVolumesRunAtHalfLateralSizeAndComeBackWhole) {
    struct Case {
        Shape shape;
        Shape modelShape;  // what the model sees (all rows: shallower than the minimum crop)
    };
    // Frames and A-scans are halved only when both are at least 640, by integer division: 641 x
    // 700 becomes 320 x 350, while a volume with 639 frames or 639 A-scans stays whole.
    const std::vector<Case> cases = {
        {{640, 12, 640}, {320, 12, 320}},
        {{639, 12, 1024}, {639, 12, 1024}},
        {{1024, 12, 639}, {1024, 12, 639}},
        {{641, 12, 700}, {320, 12, 350}},
    };
    for (const auto& c : cases) {
        // The fake marks fluid on model row 3 before each run; the checks below find it on row 3
        // of the last frame and last A-scan after the mask is scaled back.
        fakeState().fluidMarkerRow = 3;
        const auto result = entry().run_retinal_layer_segmentation(session_, volume(c.shape[0], 12, c.shape[2]));
        EXPECT_EQ(fakeState().runShape, c.modelShape);
        EXPECT_EQ(result.layerSegMat.shape(), c.modelShape);
        EXPECT_EQ(result.fluid_mask.shape(), c.shape);
        EXPECT_EQ(result.fluid_mask.value({c.shape[0] - 1, 3, c.shape[2] - 1}), 1);
        // The curve data reports the caller's shape, not the halved one the model saw, and each
        // curve has one value per frame and A-scan.
        EXPECT_EQ(result.curve_data->volume_size, c.shape);
        EXPECT_EQ(result.curve_data->curves.at("ILM").shape(), (Shape{c.shape[0], c.shape[2]}));
    }
}

TEST_F(SegmentationTest, CallersCropIsSegmentedAndPaddedBack) {
    fakeState().fluidMarkerRow = 0;
    const auto result = entry().run_retinal_layer_segmentation(session_, volume(2, 496, 8), 3, "0,1,2",
                                                                         "None", 0, -1, false, 10, 200);
    // Rows 10 to 200 give the model 190 rows; the fake labels the crop's first row as fluid, which
    // lands on row 10 after padding back to 496.
    EXPECT_EQ(fakeState().runShape, (Shape{2, 190, 8}));
    EXPECT_EQ(fakeState().runChannels, 3);
    ASSERT_EQ(fakeState().curveCalls.size(), 1u);
    EXPECT_EQ(fakeState().curveCalls[0].crop_top, 10);
    EXPECT_EQ(result.fluid_mask.shape(), (Shape{2, 496, 8}));
    EXPECT_EQ(result.fluid_mask.value({1, 10, 7}), 1);  // the crop's first row, back in place
    EXPECT_EQ(result.fluid_mask.minmax().second, 1);
    EXPECT_EQ(result.curve_data->curves.at("PVD").value({0, 0}), 10.0);  // no shift applied afterwards
}

TEST_F(SegmentationTest, AutomaticCropDecidesTheRowsAndTheirFirstRowGoesOn) {
    const auto result = entry().run_retinal_layer_segmentation(session_, volume(2, 496, 8), 1, "0,1,2",
                                                                         "None", 0, -1, false, 25, 0);
    ASSERT_EQ(fakeState().curveCalls.size(), 1u);
    const auto& call = fakeState().curveCalls[0];
    // A crop_bottom of 0 asks for the automatic crop, and the top passed alongside it is not used.
    EXPECT_NE(call.crop_top, 25);
    EXPECT_GE(fakeState().runShape[1], 416);
    EXPECT_EQ(fakeState().runChannels, 1);
    EXPECT_EQ(result.fluid_mask.shape(), (Shape{2, 496, 8}));
    EXPECT_EQ(result.fluid_mask.value({0, call.crop_top, 0}), 1);
    // Defaults reach the curve generation as they are.
    EXPECT_EQ(call.permute, "0,1,2");
    EXPECT_EQ(call.flip, "None");
    EXPECT_EQ(call.offset, 0);
    EXPECT_EQ(call.baseline, -1);
    EXPECT_FALSE(call.is_flatten);
}

TEST_F(SegmentationTest, FlattenedInputGetsItsFluidLabelsRolledBack) {
    // Crop rows 10 to 200 with flattening by offset 5 against baseline 300: the fake's label on
    // crop row 0 sits on flattened row 10 and has to move back by 5.
    fakeState().fluidMarkerRow = 0;
    const auto result = entry().run_retinal_layer_segmentation(session_, volume(2, 496, 8), 3, "0,1,2",
                                                                         "None", 5, 300, true, 10, 200);
    const auto& call = fakeState().curveCalls.at(0);
    EXPECT_TRUE(call.is_flatten);
    EXPECT_EQ(call.offset, 5);
    EXPECT_EQ(call.baseline, 300);
    // Flattened row 10 is unflattened row 5.
    EXPECT_EQ(result.fluid_mask.value({0, 5, 0}), 1);
    EXPECT_EQ(result.fluid_mask.value({0, 10, 0}), 0);
    EXPECT_EQ(std::get<double>(*result.curve_data->flatten_offset), 5.0);
}

TEST_F(SegmentationTest, BadVolumesAndCropsAreInvalidArgumentsWithNoLogLine) {
    struct Case {
        NdArray volume;
        std::int64_t top, bottom;
        std::string message;
    };
    // The volume checks come first, so their cases carry a zero crop that would itself break the
    // crop rule 0 <= crop_top < crop_bottom <= rows, yet their message is the volume one.
    const std::vector<Case> cases = {
        {NdArray(), 0, 0, "Input volume array cannot be None"},
        {NdArray::zeros(DType::UInt8, {4, 5}), 0, 0, "Input volume must be 3D, got shape: (4, 5)"},
        {NdArray::zeros(DType::UInt8, {1, 2, 3, 4}), 0, 0, "Input volume must be 3D, got shape: (1, 2, 3, 4)"},
        {NdArray::zeros(DType::UInt8, {2, 0, 64}), 0, 0,
         "Input volume must have at least one frame, row and A-scan, got shape: (2, 0, 64)"},
        {NdArray::zeros(DType::UInt8, {std::int64_t{1} << 40, 1, 0}), 0, 0,
         "Input volume must have at least one frame, row and A-scan, got shape: (1099511627776, 1, 0)"},
        {volume(1, 50, 4), -1, 10, "Crop rows must satisfy 0 <= crop_top < crop_bottom <= 50, got crop_top=-1, crop_bottom=10"},
        {volume(1, 50, 4), 10, 10, "Crop rows must satisfy 0 <= crop_top < crop_bottom <= 50, got crop_top=10, crop_bottom=10"},
        {volume(1, 50, 4), 0, 51, "Crop rows must satisfy 0 <= crop_top < crop_bottom <= 50, got crop_top=0, crop_bottom=51"},
        {volume(1, 50, 4), 0, -3, "Crop rows must satisfy 0 <= crop_top < crop_bottom <= 50, got crop_top=0, crop_bottom=-3"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        try {
            entry().run_retinal_layer_segmentation(session_, c.volume, 3, "0,1,2", "None", 0, -1, false, c.top,
                                                             c.bottom);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_TRUE(log.lines().empty()) << c.message;
    }
    for (const auto& [labels, message] :
         {std::pair{NdArray(), std::string("Layer segmentation matrix cannot be None")},
          std::pair{NdArray::zeros(DType::UInt8, {4, 5}), std::string("Layer segmentation matrix must be 3D, got shape: (4, 5)")}}) {
        LogCapture log;
        try {
            // generate_curve rejects a missing or non-3-D label matrix the same way, also without
            // logging.
            entry().generate_curve(labels);
            ADD_FAILURE() << "no error for " << message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST_F(SegmentationTest, ModelFailureIsWrappedAndTheVolumeStaysAsItWas) {
    // 640 x 20 x 640 takes the halving path, so the run works on a resized volume while the
    // caller's stays as given.
    const NdArray input = volume(640, 20, 640);
    const NdArray before = input.copy();
    entry().run_retinal_layer_segmentation(session_, input);
    EXPECT_TRUE(sameBytes(input, before));

    // The fake throws this text from inference; the error adds a prefix and keeps the original as
    // its cause.
    fakeState().runFailure = "model exploded";
    LogCapture log;
    try {
        entry().run_retinal_layer_segmentation(session_, input);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Layer segmentation failed: model exploded");
        EXPECT_EQ(oculane::testing::causeOf(e), "model exploded");
    }
    EXPECT_TRUE(sameBytes(input, before));
    EXPECT_EQ(log.messages(kCategory),
              (std::vector<std::string>{"Running layer segmentation on volume with shape: (640, 20, 640)",
                                        "Running model inference...", "Layer segmentation failed: model exploded"}));
    EXPECT_EQ(log.lines().back().type, QtCriticalMsg);
}

TEST_F(SegmentationTest, LogLinesOfASuccessfulRun) {
    LogCapture log;
    entry().run_retinal_layer_segmentation(session_, volume(2, 30, 4));
    // A successful run writes exactly these four lines, in this order, under the plugin's
    // category.
    EXPECT_EQ(log.messages(kCategory),
              (std::vector<std::string>{"Running layer segmentation on volume with shape: (2, 30, 4)",
                                        "Running model inference...", "Generating layer boundaries...",
                                        "Layer segmentation completed successfully"}));
}

TEST_F(SegmentationTest, GenerateCurvePassesItsArgumentsAndReturnsAllThree) {
    LogCapture log;
    // Every non-default argument is distinct, so each one can be traced to its own field of the
    // recorded call.
    const auto result = entry().generate_curve(NdArray::zeros(DType::UInt8, {2, 40, 3}), "0,2,1",
                                                         "Left-Right", 4, 250, true, 7);
    const auto& call = fakeState().curveCalls.at(0);
    EXPECT_EQ(call.permute, "0,2,1");
    EXPECT_EQ(call.flip, "Left-Right");
    EXPECT_EQ(call.offset, 4);
    EXPECT_EQ(call.baseline, 250);
    EXPECT_TRUE(call.is_flatten);
    EXPECT_EQ(call.crop_top, 7);
    EXPECT_EQ(result.fluid_mask.shape(), (Shape{2, 40, 3}));  // neither padded nor resized
    // The curve array is 14 x frames x A-scans for the 2 x 40 x 3 input.
    EXPECT_EQ(result.curve_array.shape(), (Shape{14, 2, 3}));
    EXPECT_FALSE(result.curve_data->volume_size);
    EXPECT_EQ(log.messages(kCategory),
              (std::vector<std::string>{"Generating curves from segmentation matrix with shape: (2, 40, 3)",
                                        "Curve generation completed successfully"}));

    // Without the utility bindings, curve generation fails, and rfind at position 0 checks only
    // that the message starts with the prefix.
    bindings_.utils = nullptr;
    try {
        entry().generate_curve(NdArray::zeros(DType::UInt8, {2, 40, 3}));
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Curve generation failed: ", 0), 0u);
    }
}
