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

Segmented segment(const quorix::onnx::InMemoryModel& model, std::int64_t channels, const phantom::PhantomOptions& options) {
    Segmented s{phantom::makePhantom(options), {}, {}, {}};
    s.window = retinaWindow(s.phantom.boundaries, options.rows);
    const NdArray input = cropRows(mat2gray(s.phantom.volume), s.window.top, s.window.bottom);
    auto session = sessionFor(model);
    s.labels = runModel(*session, input, {std::nullopt, std::nullopt, channels});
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

}  // namespace

TEST(Segmentation, BothShippedModelsRecoverEveryBoundaryAndTheFluidPocket) {
    const struct {
        const char* name;
        quorix::onnx::InMemoryModel model;
        std::int64_t channels;
        std::uint64_t seed;
    } cases[] = {
        {"sparse", modelutils::loadDLModel(sparseModelPath(), kModelKey), 1, 3},
        {"full", loadFullModel(), 3, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Segmented s = segment(c.model, c.channels, {.frames = 8, .rows = 496, .ascans = 256, .seed = c.seed, .fluid = true});
        EXPECT_EQ(s.labels.shape(), (Shape{8, 416, 256}));
        EXPECT_EQ(s.curves.curve_array.shape(), (Shape{14, 8, 256}));
        for (std::size_t k = 0; k < kBoundaryCount; ++k) {
            const double share = withinOneRow(s.curves.curve_array, s.phantom.boundaries, k);
            EXPECT_GE(share, 0.99) << boundaryCatalogue()[k].key;
        }
        const auto [recall, precision] = fluidOverlap(s);
        EXPECT_GE(recall, 0.8);
        EXPECT_GE(precision, 0.8);
    }
}
