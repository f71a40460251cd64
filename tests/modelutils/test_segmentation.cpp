// The shipped models on the phantom, through the same steps the entry module takes: scale the
// whole volume to [0, 1], crop a window of rows around the retina, run, derive the curves.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "BoundaryCatalogue.h"
#include "ModelTestSupport.h"

using namespace oculane;
using namespace oculane::testing;
using oculane::modelutils::generateCurve;
using oculane::modelutils::runModel;

namespace {

constexpr std::uint64_t kSeeds = 10;  // phantoms 1 ... kSeeds of every size

struct Window {
    std::int64_t top, bottom;
};

// At least 416 rows around every boundary, as the host's automatic crop chooses them.
Window retinaWindow(const NdArray& truth, std::int64_t rows) {
    const auto [lo, hi] = truth.minmax();
    const std::int64_t centre = static_cast<std::int64_t>((lo + hi) / 2);
    const std::int64_t top = std::clamp<std::int64_t>(centre - 208, 0, rows - 416);
    EXPECT_LT(top + 10, lo);
    EXPECT_GT(top + 416 - 10, hi);
    return {top, top + 416};
}

struct Segmented {
    phantom::Phantom phantom;
    Window window;
    NdArray labels;
    modelutils::GeneratedCurves curves;
};

Segmented segment(Ort::Session& session, std::int64_t channels, const phantom::PhantomOptions& options) {
    Segmented s{phantom::makePhantom(options), {}, {}, {}};
    s.window = retinaWindow(s.phantom.boundaries, options.rows);
    const NdArray input = cropRows(mat2gray(s.phantom.volume), s.window.top, s.window.bottom);
    s.labels = runModel(session, input, {std::nullopt, std::nullopt, channels});
    s.curves = generateCurve(s.labels, "0,1,2", "None", 0.0, -1, false, s.window.top);
    return s;
}

// The fluid labels of the crop against the phantom's pocket, over the cropped rows.
std::pair<double, double> fluidOverlap(const Segmented& s) {
    const NdArray truth = cropRows(s.phantom.fluid, s.window.top, s.window.bottom);
    const auto found = s.curves.fluid_mask.values<std::uint8_t>();
    const auto expected = truth.values<std::uint8_t>();
    std::int64_t both = 0, onlyFound = 0, onlyExpected = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
        both += found[i] && expected[i];
        onlyFound += found[i] && !expected[i];
        onlyExpected += !found[i] && expected[i];
    }
    const double recall = static_cast<double>(both) / std::max<std::int64_t>(both + onlyExpected, 1);
    const double precision = static_cast<double>(both) / std::max<std::int64_t>(both + onlyFound, 1);
    return {recall, precision};
}

// The largest miss, in rows, of the boundaries around the pocket's layer on the A-scans that
// pass through the pocket.
double worstMissBesideThePocket(const Segmented& s) {
    const std::int64_t F = s.phantom.fluid.dim(0), R = s.phantom.fluid.dim(1), A = s.phantom.fluid.dim(2);
    double worst = 0.0;
    for (std::int64_t f = 0; f < F; ++f)
        for (std::int64_t a = 0; a < A; ++a) {
            bool throughPocket = false;
            for (std::int64_t r = 0; r < R && !throughPocket; ++r) throughPocket = s.phantom.fluid.value({f, r, a}) != 0;
            if (!throughPocket) continue;
            for (const std::int64_t k : {phantom::kFluidRegion - 1, phantom::kFluidRegion})
                worst = std::max(worst, std::abs(s.curves.curve_array.value({k, f, a}) - s.phantom.boundaries.value({k, f, a})));
        }
    return worst;
}

}  // namespace

// Every seed of a run of them, at two sizes: the lateral mean must hold on the steepest tilts
// of a narrow scan and at its edges, and the pocket must not drag the layers around it.
TEST(Segmentation, BothShippedModelsRecoverEveryBoundaryAndTheFluidPocketOnEveryPhantom) {
    const struct {
        const char* name;
        std::unique_ptr<Ort::Session> session;
        std::int64_t channels;
    } models[] = {
        {"sparse", sessionFor(modelutils::loadDLModel(sparseModelPath(), kModelKey)), 1},
        {"full", sessionFor(loadFullModel()), 3},
    };
    const Shape sizes[] = {{6, 496, 192}, {8, 496, 256}};
    for (const auto& m : models)
        for (const Shape& size : sizes)
            for (std::uint64_t seed = 1; seed <= kSeeds; ++seed) {
                SCOPED_TRACE(std::string(m.name) + " " + shapeText(size) + " seed " + std::to_string(seed));
                const Segmented s = segment(*m.session, m.channels,
                                            {.frames = size[0], .rows = size[1], .ascans = size[2], .seed = seed, .fluid = true});
                ASSERT_EQ(s.labels.shape(), (Shape{size[0], 416, size[2]}));
                ASSERT_EQ(s.curves.curve_array.shape(), (Shape{14, size[0], size[2]}));
                for (std::size_t k = 0; k < kBoundaryCount; ++k)
                    EXPECT_GE(withinRows(s.curves.curve_array, s.phantom.boundaries, k), 0.99) << boundaryCatalogue()[k].key;
                const auto [recall, precision] = fluidOverlap(s);
                EXPECT_GE(recall, 0.95);
                EXPECT_GE(precision, 0.95);
                EXPECT_LE(worstMissBesideThePocket(s), 1.5);
            }
}

TEST(RunModel, FeedsEveryLayoutAlikeAndLeavesTheVolumeAlone) {
    auto session = sessionFor(modelutils::loadDLModel(sparseModelPath(), kModelKey));
    const auto p = phantom::makePhantom({.frames = 2, .rows = 496, .ascans = 64, .seed = 9});
    const NdArray volume = cropRows(mat2gray(p.volume), 40, 456);
    const NdArray before = volume.copy();
    const NdArray labels = runModel(*session, volume, {std::nullopt, std::nullopt, 1});
    ASSERT_EQ(labels.shape(), volume.shape());
    ASSERT_EQ(labels.dtype(), DType::UInt8);
    EXPECT_TRUE(std::equal(before.values<float>().begin(), before.values<float>().end(), volume.values<float>().begin()));

    // The channel count may come from the model; other element types and views are copied in.
    for (const NdArray& other : {volume.astype(DType::Float64), volume.flip(1).flip(1)}) {
        const NdArray again = runModel(*session, other, {std::nullopt, std::nullopt, std::nullopt});
        EXPECT_TRUE(std::equal(labels.values<std::uint8_t>().begin(), labels.values<std::uint8_t>().end(),
                               again.values<std::uint8_t>().begin()));
    }
    EXPECT_EQ(runModel(*session, NdArray::zeros(DType::Float32, {0, 416, 64}), {}).shape(), (Shape{0, 416, 64}));
}

TEST(RunModel, RefusesWhatTheModelCannotTake) {
    auto session = sessionFor(modelutils::loadDLModel(sparseModelPath(), kModelKey));
    EXPECT_THROW(runModel(*session, NdArray::zeros(DType::Float32, {416, 64}), {}), std::invalid_argument);
    EXPECT_THROW(runModel(*session, NdArray(), {}), std::invalid_argument);
    EXPECT_THROW(runModel(*session, NdArray::zeros(DType::Float32, {1, 416, 64}), {std::nullopt, std::nullopt, 3}),
                 std::invalid_argument);
}

// A flattened volume (every A-scan rolled down by its offset, wrapping round, so that RPEBM
// lies on one row) gives curves back in the rows of the volume before flattening. Whole-row
// offsets move each A-scan up to half a row against its neighbours, which the model's lateral
// smoothing does not follow: half a row more is allowed.
TEST(Segmentation, FlattenedVolumeGivesCurvesInUnflattenedRows) {
    const auto p = phantom::makePhantom({.frames = 4, .rows = 496, .ascans = 128, .seed = 17, .fluid = true});
    const std::int64_t F = 4, R = 496, A = 128, baseline = 340;
    const std::size_t rpebm = *boundaryIndex("RPEBM");
    NdArray offset = NdArray::zeros(DType::Float32, {F, A});
    NdArray flat = NdArray::zeros(DType::UInt8, {F, R, A});
    NdArray flatTruth = p.boundaries.copy();
    for (std::int64_t f = 0; f < F; ++f)
        for (std::int64_t a = 0; a < A; ++a) {
            const auto shift = static_cast<std::int64_t>(std::lround(baseline - p.boundaries.value({static_cast<std::int64_t>(rpebm), f, a})));
            offset.setValue({f, a}, static_cast<double>(shift));
            for (std::int64_t r = 0; r < R; ++r)
                flat.at<std::uint8_t>({f, r, a}) = p.volume.at<std::uint8_t>({f, ((r - shift) % R + R) % R, a});
            for (std::int64_t k = 0; k < 14; ++k) flatTruth.setValue({k, f, a}, p.boundaries.value({k, f, a}) + shift);
        }
    const Window window = retinaWindow(flatTruth, R);
    auto session = sessionFor(modelutils::loadDLModel(sparseModelPath(), kModelKey));
    const NdArray labels = runModel(*session, cropRows(mat2gray(flat), window.top, window.bottom), {});
    const auto out = generateCurve(labels, "0,1,2", "None", offset, baseline, true, window.top);
    for (std::size_t k = 0; k < kBoundaryCount; ++k)
        EXPECT_GE(withinRows(out.curve_array, p.boundaries, k, 1.5), 0.99) << boundaryCatalogue()[k].key;
    // The fluid labels stay in the flattened rows of the crop.
    std::int64_t found = 0, inPocket = 0;
    for (std::int64_t f = 0; f < F; ++f)
        for (std::int64_t r = window.top; r < window.bottom; ++r)
            for (std::int64_t a = 0; a < A; ++a) {
                if (!out.fluid_mask.value({f, r - window.top, a})) continue;
                ++found;
                const auto shift = static_cast<std::int64_t>(offset.value({f, a}));
                inPocket += p.fluid.value({f, ((r - shift) % R + R) % R, a}) ? 1 : 0;
            }
    EXPECT_GT(found, 100);
    EXPECT_GE(static_cast<double>(inPocket) / found, 0.6);
}
