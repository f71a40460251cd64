// The phantom's promises that the model and the accuracy tests rely on.

#include <gtest/gtest.h>

#include "Phantom.h"

using namespace oculane;
using namespace oculane::phantom;

// Equal options, seed included, give equal bytes, and seed 22 instead of 21 moves boundary 1 at
// frame 0, A-scan 0.
TEST(Phantom, SameSeedSameVolumeAndTheTruthIsConsistent) {
    const PhantomOptions options{.frames = 4, .rows = 496, .ascans = 96, .seed = 21, .fluid = true};
    const Phantom a = makePhantom(options);
    const Phantom b = makePhantom(options);
    const auto va = a.volume.values<std::uint8_t>(), vb = b.volume.values<std::uint8_t>();
    EXPECT_TRUE(std::equal(va.begin(), va.end(), vb.begin()));
    EXPECT_NE(makePhantom({.frames = 4, .rows = 496, .ascans = 96, .seed = 22}).boundaries.value({1, 0, 0}),
              a.boundaries.value({1, 0, 0}));
    // The full grey range, so that scaling to [0, 1] is the same for every phantom.
    EXPECT_EQ(a.volume.minmax(), (std::pair<double, double>{0, 255}));

    std::int64_t pocket = 0;
    for (std::int64_t f = 0; f < 4; ++f)
        for (std::int64_t s = 0; s < 96; ++s) {
            // Boundaries never cross or touch: each lies at least a row below the one before.
            for (std::int64_t k = 1; k < 14; ++k)
                EXPECT_GE(a.boundaries.value({k, f, s}) - a.boundaries.value({k - 1, f, s}), 1.0);
            for (std::int64_t r = 0; r < 496; ++r) {
                if (!a.fluid.value({f, r, s})) continue;
                ++pocket;
                // Inside its layer, well off both of its boundaries.
                EXPECT_GT(r, a.boundaries.value({kFluidRegion - 1, f, s}) + 4);
                EXPECT_LT(r, a.boundaries.value({kFluidRegion, f, s}) - 4);
            }
        }
    // More than 500 fluid pixels over 4 x 96 A-scans, while a phantom made without .fluid has no
    // fluid pixel at all.
    EXPECT_GT(pocket, 500);
    EXPECT_EQ(makePhantom({.frames = 2, .rows = 100, .ascans = 8}).fluid.minmax().second, 0);
}

TEST(Phantom, FloatVolumesCarryTheSameLevelsUnrounded) {
    const Phantom u8 = makePhantom({.frames = 2, .rows = 496, .ascans = 32, .seed = 4});
    const Phantom f32 = makePhantom({.frames = 2, .rows = 496, .ascans = 32, .seed = 4, .dtype = DType::Float32});
    ASSERT_EQ(f32.volume.dtype(), DType::Float32);
    // The UInt8 volume is the float one rounded, so each sampled pixel, every seventh row, differs
    // by at most half a level.
    for (std::int64_t r = 0; r < 496; r += 7)
        EXPECT_NEAR(f32.volume.value({1, r, 5}), u8.volume.value({1, r, 5}), 0.5);
    // Zero frames and an Int16 volume are refused.
    EXPECT_THROW(makePhantom({.frames = 0}), std::invalid_argument);
    EXPECT_THROW(makePhantom({.dtype = DType::Int16}), std::invalid_argument);
}
