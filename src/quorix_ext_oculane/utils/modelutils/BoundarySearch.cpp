#include "BoundarySearch.h"

#include <algorithm>
#include <array>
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

// The path of greatest evidence through plane (rows x ascans) with rows in [low, high] at
// every A-scan, by dynamic programming across the A-scans.
void bestPath(const float* plane, std::int64_t rows, std::int64_t ascans, SearchScratch& s, const SearchOptions& o,
              int* path) {
    s.score.assign(static_cast<std::size_t>(rows), kUnreachable);
    s.next.assign(static_cast<std::size_t>(rows), kUnreachable);
    s.from.resize(static_cast<std::size_t>(rows * ascans));
    for (int r = s.low[0]; r <= s.high[0]; ++r) s.score[r] = plane[r * ascans];
    for (std::int64_t a = 1; a < ascans; ++a) {
        const int lo = s.low[a], hi = s.high[a];
        const int prevLo = s.low[a - 1], prevHi = s.high[a - 1];
        std::int32_t* from = s.from.data() + a * rows;
        for (int r = lo; r <= hi; ++r) {
            float best = kUnreachable;
            int arg = std::clamp(r, prevLo, prevHi);
            const int first = std::max(prevLo, r - o.maxJump), last = std::min(prevHi, r + o.maxJump);
            for (int q = first; q <= last; ++q) {
                const float v = s.score[q] - o.jumpCost * static_cast<float>(q > r ? q - r : r - q);
                if (v > best) best = v, arg = q;
            }
            s.next[r] = best + plane[r * ascans + a];
            from[r] = arg;
        }
        std::fill(s.score.begin() + prevLo, s.score.begin() + prevHi + 1, kUnreachable);
        std::swap(s.score, s.next);
    }
    const std::int64_t end = ascans - 1;
    int at = s.low[end];
    for (int r = s.low[end]; r <= s.high[end]; ++r)
        if (s.score[r] > s.score[at]) at = r;
    for (std::int64_t a = end; a >= 0; --a) {
        path[a] = at;
        if (a > 0) at = s.from[a * rows + at];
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
        for (std::int64_t a = 0; a < ascans; ++a) {
            const int lo = above >= 0 ? depths[above * ascans + a] + gap * (k - above) : gap * k;
            const int hi = below < kBoundaries ? depths[below * ascans + a] - gap * (below - k)
                                               : last - gap * (kBoundaries - 1 - k);
            scratch.low[a] = std::clamp(lo, 0, last);
            scratch.high[a] = std::clamp(std::max(hi, lo), 0, last);
        }
        bestPath(evidence + k * rows * ascans, rows, ascans, scratch, options, depths.data() + k * ascans);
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
