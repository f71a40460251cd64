#include "BoundarySearch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "BoundaryCatalogue.h"
#include "ModelUtils.h"

namespace oculane::modelutils {
namespace {

constexpr int kBoundaries = static_cast<int>(kBoundaryCount);
constexpr int kIlm = 1, kRpeBm = 11;
// The two boundaries a scan shows best come first; every other one is then searched between
// the nearest ones found, top down inside the retina, then PVD above it and the choroid below.
constexpr std::array<int, kBoundaryCount> kSearchOrder{kIlm, kRpeBm, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13};
constexpr float kUnreachable = -std::numeric_limits<float>::infinity();
// Where each boundary between ILM and RPEBM usually lies, as shares of the span from ILM down
// to RPEBM: generous ranges, since the inner layers thin out into the foveal pit and thicken
// towards the disc. Without them the strong edges of the outer retina (EZ, RPE) would draw
// every inner boundary down to them.
constexpr std::array<std::array<float, 2>, kBoundaryCount> kUsualShare{{
    {0, 0}, {0, 0}, {0.00f, 0.45f}, {0.05f, 0.55f}, {0.15f, 0.65f}, {0.25f, 0.75f}, {0.35f, 0.85f},
    {0.55f, 0.95f}, {0.65f, 1.0f}, {0.70f, 1.0f}, {0.75f, 1.0f}, {0, 0}, {0, 0}, {0, 0}}};

// The path of greatest evidence through plane (rows x ascans) with rows in [low, high] at
// every A-scan, by dynamic programming across the A-scans. The running scores carry maxJump
// unreachable rows on either side, so that every move is read without a bounds check and the
// moves of one size run over a whole band at once; the way back is worked out again from the
// scores kept per A-scan, along the path only.
void bestPath(const float* plane, std::int64_t rows, std::int64_t ascans, SearchScratch& s, const SearchOptions& o,
              bool usual, int* path) {
    const int J = o.maxJump;
    // Evidence less the cost of lying outside the usual range, when the boundary has one.
    const auto outside = [&](int r, std::int64_t a) {
        return usual ? o.outsideCost * static_cast<float>(std::max({0, s.usualLow[a] - r, r - s.usualHigh[a]})) : 0.0f;
    };
    s.score.assign(static_cast<std::size_t>(rows + 2 * J), kUnreachable);
    s.next.assign(static_cast<std::size_t>(rows + 2 * J), kUnreachable);
    s.kept.resize(static_cast<std::size_t>(rows * ascans));
    float* score = s.score.data() + J;
    float* next = s.next.data() + J;
    const auto keep = [&](std::int64_t a, const float* values) {
        std::copy(values + s.low[a], values + s.high[a] + 1, s.kept.data() + a * rows + s.low[a]);
    };
    for (int r = s.low[0]; r <= s.high[0]; ++r) score[r] = plane[r * ascans] - outside(r, 0);
    keep(0, score);
    for (std::int64_t a = 1; a < ascans; ++a) {
        const int lo = s.low[a], hi = s.high[a];
        float* __restrict best = next;
        for (int r = lo; r <= hi; ++r) best[r] = score[r];
        for (int d = 1; d <= J; ++d) {
            const float cost = o.jumpCost * static_cast<float>(d);
            const float* __restrict up = score - d;
            const float* __restrict down = score + d;
            for (int r = lo; r <= hi; ++r) best[r] = std::max(best[r], std::max(up[r], down[r]) - cost);
        }
        for (int r = lo; r <= hi; ++r) best[r] += plane[r * ascans + a] - outside(r, a);
        keep(a, next);
        std::fill(score + s.low[a - 1], score + s.high[a - 1] + 1, kUnreachable);
        std::swap(score, next);
    }
    const std::int64_t end = ascans - 1;
    int at = s.low[end];
    for (int r = s.low[end]; r <= s.high[end]; ++r)
        if (score[r] > score[at]) at = r;
    path[end] = at;
    for (std::int64_t a = end; a > 0; --a) {
        // The best of the rows the step to `at` could have come from (the nearest wins a tie).
        const int lo = s.low[a - 1], hi = s.high[a - 1];
        const float* kept = s.kept.data() + (a - 1) * rows;
        int from = std::clamp(at, lo, hi);
        float best = from >= at - J && from <= at + J ? kept[from] - o.jumpCost * static_cast<float>(std::abs(from - at))
                                                      : kUnreachable;
        for (int q = std::max(lo, at - J); q <= std::min(hi, at + J); ++q) {
            const float v = kept[q] - o.jumpCost * static_cast<float>(std::abs(q - at));
            if (v > best || (v == best && std::abs(q - at) < std::abs(from - at))) best = v, from = q;
        }
        at = from;
        path[a - 1] = at;
    }
}

}  // namespace

void searchBoundaries(const float* evidence, std::int64_t rows, std::int64_t ascans, std::vector<int>& depths,
                      SearchScratch& scratch, const SearchOptions& options) {
    depths.assign(static_cast<std::size_t>(kBoundaries * ascans), 0);
    if (rows <= 0 || ascans <= 0) return;
    // A B-scan too short for the gaps lets the boundaries touch instead.
    const int gap = rows >= static_cast<std::int64_t>(kBoundaries) * options.minGap ? options.minGap : 0;
    const int last = static_cast<int>(rows - 1);
    std::array<bool, kBoundaryCount> found{};
    scratch.low.resize(static_cast<std::size_t>(ascans));
    scratch.high.resize(static_cast<std::size_t>(ascans));
    for (const int k : kSearchOrder) {
        int above = -1, below = kBoundaries;
        for (int j = k - 1; j >= 0 && above < 0; --j)
            if (found[j]) above = j;
        for (int j = k + 1; j < kBoundaries && below == kBoundaries; ++j)
            if (found[j]) below = j;
        const bool usual = kUsualShare[k][1] > 0 && found[kIlm] && found[kRpeBm];
        if (usual) {
            scratch.usualLow.resize(static_cast<std::size_t>(ascans));
            scratch.usualHigh.resize(static_cast<std::size_t>(ascans));
            for (std::int64_t a = 0; a < ascans; ++a) {
                const int ilm = depths[kIlm * ascans + a];
                const float span = static_cast<float>(depths[kRpeBm * ascans + a] - ilm);
                scratch.usualLow[a] = ilm + static_cast<int>(std::lround(kUsualShare[k][0] * span));
                scratch.usualHigh[a] = ilm + static_cast<int>(std::lround(kUsualShare[k][1] * span));
            }
        }
        for (std::int64_t a = 0; a < ascans; ++a) {
            const int lo = above >= 0 ? depths[above * ascans + a] + gap * (k - above) : gap * k;
            const int hi = below < kBoundaries ? depths[below * ascans + a] - gap * (below - k)
                                               : last - gap * (kBoundaries - 1 - k);
            scratch.low[a] = std::clamp(lo, 0, last);
            scratch.high[a] = std::clamp(std::max(hi, lo), 0, last);
        }
        bestPath(evidence + k * rows * ascans, rows, ascans, scratch, options, usual, depths.data() + k * ascans);
        found[k] = true;
    }
}

void paintLabels(const std::vector<int>& depths, const float* fluid, std::int64_t rows, std::int64_t ascans,
                 std::uint8_t* labels) {
    for (std::int64_t a = 0; a < ascans; ++a) {
        const std::int64_t top = depths[kIlm * ascans + a], bottom = depths[kRpeBm * ascans + a];
        std::int64_t r = 0;
        for (int k = 0; k <= kBoundaries; ++k) {
            const std::int64_t end = k < kBoundaries ? std::clamp<std::int64_t>(depths[k * ascans + a], r, rows) : rows;
            // Fluid keeps off a region's first and last rows: with them labelled, the step fit
            // of generateCurve finds every boundary where the search put it, fluid or not.
            const bool wet = fluid && k > kIlm && k <= kRpeBm;
            for (const std::int64_t begin = r; r < end; ++r) {
                const bool inside = r > begin && r + 1 < end && r >= top && r < bottom;
                labels[r * ascans + a] =
                    wet && inside && fluid[r * ascans + a] > 0.5f ? kFluidLabel : static_cast<std::uint8_t>(k);
            }
        }
    }
}

}  // namespace oculane::modelutils
