/*
 * Builds a synthetic OCTA volume in the shape of a phantom's volume. Every voxel first gets a
 * Gaussian floor (mean 12, sd 4) clipped at zero. Then seven vessels drawn from the seed are
 * painted as discs in each frame's rows-by-A-scans plane. A vessel's lateral centre moves with the
 * frame by a linear drift plus a sine. Its row sits at a fixed fraction between boundaries 0 and 4
 * at that A-scan, so the tubes follow the layers. One mt19937_64 drives both the vessel draws and
 * the floor, so a seed fixes the whole output.
 */
#include "Angiography.h"

#include <cmath>
#include <random>
#include <vector>

namespace oculane::phantom {

namespace {

// One vessel: a meandering path across the frames at a fixed depth fraction between the
// inner boundaries, with its own radius.
struct Vessel {
    // Drawn as start in [0, A), drift within ±A/(2F) per frame, amplitude 4 to 14 A-scans,
    // wavelength 6 to 26 and phase 0 to 6.3. The sine's argument grows by 1/wavelength per frame.
    double start, drift, amplitude, wavelength, phase;  // in A-scans and frames
    // Drawn in 0.15 to 0.85, which keeps the centre row off both boundaries.
    double depthFraction;                               // 0: first boundary, 1: fifth
    double radius;                                      // rows and A-scans
};

}  // namespace

NdArray makeAngiography(const Phantom& phantom, std::uint64_t seed) {
    const Shape& shape = phantom.volume.shape();
    const std::int64_t F = shape[0], R = shape[1], A = shape[2];
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Vessel> vessels;
    // Braced initialisers are evaluated left to right, so the seven draws per vessel land in the
    // fields in a fixed order for a given seed.
    for (int v = 0; v < 7; ++v)
        vessels.push_back({A * unit(rng), (unit(rng) - 0.5) * A / std::max<double>(F, 1), 4 + 10 * unit(rng),
                           6 + 20 * unit(rng), 6.3 * unit(rng), 0.15 + 0.7 * unit(rng), 1.5 + 2.5 * unit(rng)});

    NdArray out = NdArray::zeros(DType::Float32, shape);
    float* data = out.data<float>();
    std::normal_distribution<double> floor(12.0, 4.0);
    for (std::int64_t i = 0; i < F * R * A; ++i) data[i] = static_cast<float>(std::max(0.0, floor(rng)));
    const float* depths = phantom.boundaries.data<float>();
    // Boundaries are stored boundary-major as (boundary, frame, A-scan).
    const auto depth = [&](std::int64_t boundary, std::int64_t f, std::int64_t a) { return depths[(boundary * F + f) * A + a]; };
    for (std::int64_t f = 0; f < F; ++f)
        for (const Vessel& v : vessels) {
            const double centre = v.start + v.drift * f + v.amplitude * std::sin(f / v.wavelength + v.phase);
            // Visits a box one step wider than the radius on each side, clipped to the volume. For
            // example, a centre of 10.3 with radius 2 visits A-scans 7 to 13. A centre far outside
            // the volume leaves the loop empty.
            for (std::int64_t a = std::max<std::int64_t>(0, std::int64_t(centre - v.radius) - 1);
                 a <= std::min<std::int64_t>(A - 1, std::int64_t(centre + v.radius) + 1); ++a) {
                const double top = depth(0, f, a), bottom = depth(4, f, a);
                const double row = top + v.depthFraction * (bottom - top);
                for (std::int64_t r = std::max<std::int64_t>(0, std::int64_t(row - v.radius) - 1);
                     r <= std::min<std::int64_t>(R - 1, std::int64_t(row + v.radius) + 1); ++r) {
                    const double d2 = (a - centre) * (a - centre) + (r - row) * (r - row);
                    if (d2 <= v.radius * v.radius)
                        data[(f * R + r) * A + a] = static_cast<float>(200.0 + 55.0 * (1.0 - d2 / (v.radius * v.radius)));
                }
            }
        }
    return out;
}

}  // namespace oculane::phantom
