// The ordered, smooth boundary search on evidence made by hand, the label volume painted from
// its boundaries, and models that give class scores instead of evidence.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>

#include "BoundaryCatalogue.h"
#include "BoundarySearch.h"
#include "ModelTestSupport.h"

using namespace oculane;
using namespace oculane::modelutils;
using namespace oculane::testing;

namespace {

constexpr std::int64_t K = kBoundaryCount;

// Evidence planes (14 x rows x ascans) of 0, with `peak` added on each boundary's own path.
std::vector<float> evidenceAlong(std::int64_t rows, std::int64_t ascans, const std::function<int(int, int)>& row,
                                 float peak = 1.0f) {
    std::vector<float> e(static_cast<std::size_t>(K * rows * ascans), 0.0f);
    for (int k = 0; k < K; ++k)
        for (int a = 0; a < ascans; ++a) e[(k * rows + row(k, a)) * ascans + a] += peak;
    return e;
}

int depth(const std::vector<int>& depths, std::int64_t ascans, int k, int a) { return depths[k * ascans + a]; }

void expectOrderedAndBounded(const std::vector<int>& depths, std::int64_t rows, std::int64_t ascans, int gap, int jump) {
    for (int a = 0; a < ascans; ++a)
        for (int k = 0; k < K; ++k) {
            const int d = depth(depths, ascans, k, a);
            EXPECT_GE(d, 0);
            EXPECT_LT(d, rows);
            if (k > 0) {
                EXPECT_GE(d - depth(depths, ascans, k - 1, a), gap) << "boundary " << k << " A-scan " << a;
            }
            if (a > 0) {
                EXPECT_LE(std::abs(d - depth(depths, ascans, k, a - 1)), jump) << "boundary " << k << " A-scan " << a;
            }
        }
}

}  // namespace

TEST(BoundarySearch, FollowsTiltedPathsOfItsOwnEvidence) {
    const std::int64_t R = 200, A = 60;
    const auto truth = [](int k, int a) { return 20 + 12 * k + a / 3; };  // a third of a row per A-scan
    SearchScratch scratch;
    std::vector<int> depths;
    searchBoundaries(evidenceAlong(R, A, truth).data(), R, A, depths, scratch);
    for (int k = 0; k < K; ++k)
        for (int a = 0; a < A; ++a) ASSERT_EQ(depth(depths, A, k, a), truth(k, a)) << k << " " << a;
}

// Evidence that would put boundaries out of order, or make them leap: the order holds, the
// path moves by at most maxJump rows per A-scan, and a one-A-scan spike of noise is ignored.
TEST(BoundarySearch, KeepsTheCatalogueOrderAndBoundsEveryJump) {
    const std::int64_t R = 300, A = 80;
    SearchOptions options;
    std::vector<float> e = evidenceAlong(R, A, [](int k, int) { return 40 + 15 * k; });
    // OPLONL's strongest evidence lies above ILM's path, and EZ's evidence jumps 40 rows down
    // (below EZIZ's) half-way across; ELM sees a lone bright pixel 20 rows off its path.
    for (int a = 0; a < A; ++a) e[(6 * R + 20) * A + a] = 5.0f;
    for (int a = A / 2; a < A; ++a) {
        e[(8 * R + 40 + 15 * 8) * A + a] = 0.0f;
        e[(8 * R + 40 + 15 * 8 + 40) * A + a] = 1.0f;
    }
    e[(7 * R + 40 + 15 * 7 + 20) * A + 10] = 3.0f;
    SearchScratch scratch;
    std::vector<int> depths;
    searchBoundaries(e.data(), R, A, depths, scratch, options);
    expectOrderedAndBounded(depths, R, A, options.minGap, options.maxJump);
    EXPECT_EQ(depth(depths, A, 6, 0), 40 + 15 * 6);
    EXPECT_EQ(depth(depths, A, 7, 10), 40 + 15 * 7);
    EXPECT_EQ(depth(depths, A, 8, 0), 40 + 15 * 8);
    EXPECT_EQ(depth(depths, A, 8, A - 1), 40 + 15 * 8 + 40);  // got there in steps of at most maxJump
    EXPECT_GT(depth(depths, A, 9, A - 1), depth(depths, A, 8, A - 1));  // EZIZ gives way

    // Too few rows for a gap between all fourteen: they touch, in order, inside the B-scan.
    for (const std::int64_t rows : {1, 5, 13}) {
        searchBoundaries(evidenceAlong(rows, 7, [&](int k, int) { return static_cast<int>(k * rows / K); }).data(), rows, 7,
                         depths, scratch);
        expectOrderedAndBounded(depths, rows, 7, 0, options.maxJump);
    }
}

// The painted label volume gives generateCurve the search's boundaries back exactly, however
// much of it is fluid; fluid stays between ILM and RPEBM.
TEST(BoundarySearch, PaintedLabelsGiveTheBoundariesBack) {
    const std::int64_t R = 120, A = 16;
    std::vector<int> depths(static_cast<std::size_t>(K * A));
    for (int k = 0; k < K; ++k)
        for (int a = 0; a < A; ++a) depths[k * A + a] = 10 + 7 * k + (k == 5 ? a % 3 : 0) - (k == 6 && a == 3 ? 4 : 0);
    const std::vector<float> allFluid(static_cast<std::size_t>(R * A), 1.0f);
    NdArray labels = NdArray::zeros(DType::UInt8, {1, R, A});
    paintLabels(depths, allFluid.data(), R, A, labels.data<std::uint8_t>());
    const auto curves = generateCurve(labels);
    for (int k = 0; k < K; ++k)
        for (int a = 0; a < A; ++a) EXPECT_EQ(curves.curve_array.value({k, 0, a}), depths[k * A + a]) << k << " " << a;
    std::int64_t fluid = 0;
    for (std::int64_t r = 0; r < R; ++r)
        for (std::int64_t a = 0; a < A; ++a) {
            const bool wet = labels.value({0, r, a}) == kFluidLabel;
            fluid += wet;
            if (wet) {
                EXPECT_TRUE(r > depths[1 * A + a] && r < depths[11 * A + a] - 1) << r << " " << a;
            }
        }
    EXPECT_GT(fluid, 2 * A * 10);  // every region inside the retina is mostly fluid
}

namespace {

// The stand-in for a trained network, with metadata entries appended to its ModelProto
// (field 14, repeated key/value pairs: protobuf takes appended fields as part of the message).
quorix::onnx::InMemoryModel exampleModel(const std::string& file,
                                         const std::vector<std::pair<std::string, std::string>>& metadata) {
    std::ifstream in(OCULANE_SOURCE_DIR "/tests/fixtures/models/" + file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto field = [](int number, const std::string& value) {
        std::string out(1, static_cast<char>(number << 3 | 2));
        for (std::size_t n = value.size(); ; n >>= 7) {
            out += static_cast<char>((n & 0x7F) | (n >= 0x80 ? 0x80 : 0));
            if (n < 0x80) break;
        }
        return out + value;
    };
    for (const auto& [key, value] : metadata) {
        const std::string entry = field(14, field(1, key) + field(2, value));
        bytes.insert(bytes.end(), entry.begin(), entry.end());
    }
    return {bytes};
}

quorix::onnx::InMemoryModel classScoreModel(const std::vector<std::pair<std::string, std::string>>& metadata) {
    return exampleModel("class_scores_example.onnx", metadata);
}

}  // namespace

// Four classes scored by closeness to 0.1, 0.4, 0.7 and 0.95; the metadata maps them onto
// regions (here 0, 7, 14 and fluid).
TEST(RunModel, ClassScoresComeBackAsTheirRegionsByArgMax) {
    NdArray volume = NdArray::zeros(DType::Float32, {2, 8, 5});
    const float levels[] = {0.12f, 0.38f, 0.69f, 0.99f};
    for (std::int64_t f = 0; f < 2; ++f)
        for (std::int64_t r = 0; r < 8; ++r)
            for (std::int64_t a = 0; a < 5; ++a) volume.setValue({f, r, a}, levels[(r / 2 + f) % 4]);
    auto session = sessionFor(classScoreModel({{kModelOutputKey, kOutputClassScores}, {kClassRegionsKey, "0, 7,14,15"}}));
    const NdArray labels = runModel(*session, volume, {});
    const int regions[] = {0, 7, 14, 15};
    for (std::int64_t f = 0; f < 2; ++f)
        for (std::int64_t r = 0; r < 8; ++r) EXPECT_EQ(labels.value({f, r, 2}), regions[(r / 2 + f) % 4]) << f << " " << r;

    // What the metadata must say, and what it may not.
    const std::vector<std::vector<std::pair<std::string, std::string>>> refused = {
        {},                                                                  // float output, no entry
        {{kModelOutputKey, "probabilities"}},                                // unknown kind
        {{kModelOutputKey, kOutputClassScores}},                             // 4 classes, no map
        {{kModelOutputKey, kOutputClassScores}, {kClassRegionsKey, "0,7,14"}},      // 3 for 4
        {{kModelOutputKey, kOutputClassScores}, {kClassRegionsKey, "0,7,14,16"}},   // no region 16
        {{kModelOutputKey, kOutputClassScores}, {kClassRegionsKey, "0,7,x,15"}},
        {{kModelOutputKey, kOutputEvidence}},                                // 4 planes, not 15
    };
    for (const auto& metadata : refused) {
        auto other = sessionFor(classScoreModel(metadata));
        EXPECT_THROW(runModel(*other, volume, {}), std::invalid_argument) << (metadata.empty() ? "" : metadata.back().second);
    }
}

// A model that gives the labels themselves, with or without saying so.
TEST(RunModel, LabelsComeBackAsTheModelGivesThem) {
    NdArray volume = NdArray::zeros(DType::Float32, {1, 15, 3});
    for (std::int64_t r = 0; r < 15; ++r)
        for (std::int64_t a = 0; a < 3; ++a) volume.setValue({0, r, a}, r / 14.0);
    for (const auto& metadata : {std::vector<std::pair<std::string, std::string>>{},
                                 std::vector<std::pair<std::string, std::string>>{{kModelOutputKey, kOutputLabels}}}) {
        auto session = sessionFor(exampleModel("labels_example.onnx", metadata));
        const NdArray labels = runModel(*session, volume, {});
        for (std::int64_t r = 0; r < 15; ++r) EXPECT_EQ(labels.value({0, r, 1}), r);
    }
    auto mislabelled = sessionFor(exampleModel("labels_example.onnx", {{kModelOutputKey, kOutputClassScores}}));
    EXPECT_THROW(runModel(*mislabelled, volume, {}), std::invalid_argument);
}
