#include "Phantom.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "BoundaryCatalogue.h"

namespace oculane::phantom {
namespace {

constexpr std::size_t kBoundaries = kBoundaryCount;
constexpr double kReferenceRows = 496.0;  // depths below are given for this many rows
// Mean depth of each boundary, and how far the foveal pit pushes it down.
constexpr std::array<double, kBoundaries> kBaseDepth{112, 140, 162, 182, 206, 230, 250,
                                                     292, 302, 311, 320, 332, 350, 392};
constexpr std::array<double, kBoundaries> kPitDepth{0, 12, 10, 8, 6, 4, 2, 0, 0, 0, 0, 0, 0, 0};
constexpr double kPitSigma = 0.18;      // in lateral units (the scan spans [0, 1])
constexpr double kPocketMargin = 8.0;   // rows kept between the pocket and its layer's boundaries

// The shape of one phantom, drawn from the seed.
struct Shape {
    double tiltU, tiltV, bowl;
    std::array<double, kBoundaries> phaseU, phaseV;
};

Shape drawShape(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Shape s{};
    s.tiltU = -12.0 + 24.0 * unit(rng);
    s.tiltV = -8.0 + 16.0 * unit(rng);
    s.bowl = 10.0 + 15.0 * unit(rng);
    for (std::size_t k = 0; k < kBoundaries; ++k) {
        s.phaseU[k] = unit(rng);
        s.phaseV[k] = unit(rng);
    }
    return s;
}

// Depth of boundary k at lateral position (u, v), both in [0, 1]; `scale` fits the depths to
// the phantom's rows.
double boundaryDepth(const Shape& s, std::size_t k, double u, double v, double scale) {
    const double du = u - 0.5, dv = v - 0.5;
    const double pit = kPitDepth[k] * std::exp(-(du * du + dv * dv) / (2 * kPitSigma * kPitSigma));
    const double bowl = -s.bowl * 2.0 * (du * du + dv * dv);
    const double wave = 1.5 * std::sin(2 * M_PI * (1.3 * u + s.phaseU[k])) * std::cos(2 * M_PI * (0.7 * v + s.phaseV[k]));
    return scale * (kBaseDepth[k] + pit + bowl + s.tiltU * du + s.tiltV * dv + wave);
}

// Inverse of the standard normal distribution at 65536 equally likely points, so that 16
// random bits give one Gaussian sample (tails cut at about 4.3 sigma).
const std::vector<float>& normalTable() {
    static const std::vector<float> table = [] {
        std::vector<float> t(65536);
        for (std::size_t i = 0; i < t.size(); ++i) {
            const double p = (static_cast<double>(i) + 0.5) / 65536.0;
            double lo = -10, hi = 10;
            for (int it = 0; it < 60; ++it) {
                const double mid = 0.5 * (lo + hi);
                (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p ? lo : hi) = mid;
            }
            t[i] = static_cast<float>(0.5 * (lo + hi));
        }
        return t;
    }();
    return table;
}

std::uint64_t mix64(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Grey levels of one A-scan, row by row: a row a boundary cuts takes the area-weighted mix.
void columnLevels(const double* b, std::int64_t rows, float* out, std::int64_t stride) {
    std::size_t k = 0;  // region of the depth being walked
    for (std::int64_t r = 0; r < rows; ++r) {
        const double top = static_cast<double>(r);
        while (k < kBoundaries && b[k] <= top) ++k;
        double level = 0.0, from = top;
        std::size_t j = k;
        for (; j < kBoundaries && b[j] < top + 1.0; ++j) {
            level += (b[j] - from) * regionLevel(static_cast<int>(j));
            from = b[j];
        }
        out[r * stride] = static_cast<float>(level + (top + 1.0 - from) * regionLevel(static_cast<int>(j)));
    }
}

struct Pocket {
    double top = 0, bottom = 0;  // depths; empty when bottom <= top
};

struct FrameJob {
    const PhantomOptions* opt;
    const float* depths;  // 14 x frames x A-scans
    Phantom* out;
};

// Clean levels A-scan by A-scan into `levels` (rows x A-scans), then speckle row by row.
void renderFrame(const FrameJob& job, std::int64_t f, const std::vector<Pocket>& pockets, std::vector<float>& levels) {
    const auto& opt = *job.opt;
    const std::int64_t A = opt.ascans, R = opt.rows, F = opt.frames;
    levels.resize(static_cast<std::size_t>(R * A));
    std::array<double, kBoundaries> b{};
    auto* fluid = job.out->fluid.data<std::uint8_t>() + f * R * A;
    for (std::int64_t a = 0; a < A; ++a) {
        for (std::size_t k = 0; k < kBoundaries; ++k) b[k] = job.depths[(k * F + f) * A + a];
        columnLevels(b.data(), R, levels.data() + a, A);
        const Pocket& p = pockets[a];
        for (std::int64_t r = std::max<std::int64_t>(0, static_cast<std::int64_t>(p.top));
             p.bottom > p.top && r < std::min<std::int64_t>(R, static_cast<std::int64_t>(p.bottom) + 1); ++r) {
            const double rr = static_cast<double>(r);
            const double cover = std::clamp(std::min(rr + 1.0, p.bottom) - std::max(rr, p.top), 0.0, 1.0);
            float& level = levels[r * A + a];
            level += static_cast<float>(cover * (kFluidLevel - level));
            fluid[r * A + a] = (rr + 0.5 >= p.top && rr + 0.5 < p.bottom) ? 1 : 0;
        }
    }
    const auto& table = normalTable();
    const float sigma = static_cast<float>(opt.noise);
    std::uint8_t* outU8 = opt.dtype == DType::UInt8 ? job.out->volume.data<std::uint8_t>() + f * R * A : nullptr;
    float* outF32 = opt.dtype == DType::Float32 ? job.out->volume.data<float>() + f * R * A : nullptr;
    for (std::int64_t r = 0; r < R; ++r) {
        std::uint64_t bits = 0;
        for (std::int64_t a = 0; a < A; ++a) {
            // Counter-based: the sample of a voxel depends on the seed and its index alone.
            if ((a & 3) == 0) bits = mix64(opt.seed * 0xD1B54A32D192ED03ull + static_cast<std::uint64_t>((f * R + r) * A + a));
            const float v = std::clamp(levels[r * A + a] + table[bits & 0xFFFF] * sigma, 0.0f, 255.0f);
            bits >>= 16;
            if (outU8) outU8[r * A + a] = static_cast<std::uint8_t>(v + 0.5f);
            else outF32[r * A + a] = v;
        }
    }
}

// The pocket's rows in every A-scan of frame f: an ellipsoid centred in its layer.
std::vector<Pocket> framePockets(const PhantomOptions& opt, const float* depths, std::int64_t f) {
    std::vector<Pocket> pockets(opt.ascans);
    if (!opt.fluid) return pockets;
    const std::int64_t A = opt.ascans, F = opt.frames;
    const double v = (f + 0.5) / F;
    const double rv = std::max(0.25, 1.5 / F);
    for (std::int64_t a = 0; a < A; ++a) {
        const double u = (a + 0.5) / A;
        const double e = std::pow((u - 0.3) / 0.1, 2) + std::pow((v - 0.5) / rv, 2);
        if (e >= 1.0) continue;
        const double above = depths[((kFluidRegion - 1) * F + f) * A + a];
        const double below = depths[(kFluidRegion * F + f) * A + a];
        const double margin = kPocketMargin * opt.rows / kReferenceRows;
        const double half = std::max(0.0, 0.5 * (below - above) - margin) * std::sqrt(1.0 - e);
        const double mid = 0.5 * (above + below);
        pockets[a] = {mid - half, mid + half};
    }
    return pockets;
}

}  // namespace

double regionLevel(int region) { return region * (255.0 / 14.0); }

Phantom makePhantom(const PhantomOptions& opt) {
    if (opt.frames < 1 || opt.rows < 1 || opt.ascans < 1)
        throw std::invalid_argument("makePhantom: every dimension must be positive");
    if (opt.dtype != DType::UInt8 && opt.dtype != DType::Float32)
        throw std::invalid_argument("makePhantom: dtype must be uint8 or float32");
    const std::int64_t F = opt.frames, R = opt.rows, A = opt.ascans;
    Phantom out;
    out.volume = NdArray::zeros(opt.dtype, {F, R, A});
    out.boundaries = NdArray::zeros(DType::Float32, {static_cast<std::int64_t>(kBoundaries), F, A});
    out.fluid = NdArray::zeros(DType::UInt8, {F, R, A});

    const Shape shape = drawShape(opt.seed);
    const double scale = static_cast<double>(R) / kReferenceRows;
    float* depths = out.boundaries.data<float>();
    for (std::int64_t f = 0; f < F; ++f) {
        const double v = (f + 0.5) / F;
        for (std::int64_t a = 0; a < A; ++a) {
            const double u = (a + 0.5) / A;
            double previous = -1e9;
            for (std::size_t k = 0; k < kBoundaries; ++k) {
                // The layers never cross; a gap of one row at least keeps each region present.
                const double d = std::max(boundaryDepth(shape, k, u, v, scale), previous + 1.0);
                depths[(k * F + f) * A + a] = static_cast<float>(d);
                previous = d;
            }
        }
    }

    normalTable();  // built once, before the workers share it
    const FrameJob job{&opt, depths, &out};
    const unsigned workers = std::max(1u, std::min(std::thread::hardware_concurrency(), 8u));
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
            std::vector<float> levels;
            for (std::int64_t f = w; f < F; f += workers) renderFrame(job, f, framePockets(opt, depths, f), levels);
        });
    for (auto& t : threads) t.join();
    return out;
}

}  // namespace oculane::phantom
