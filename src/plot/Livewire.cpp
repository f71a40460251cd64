/*
 * Finds a cheap path that follows image edges. edgeCost turns a 2-D image into a row-major cost
 * per pixel that is low where the gradient is strong. livewirePath runs a column-by-column dynamic
 * programme over such a map and picks one row per column between two points. It checks only that
 * the map's size matches rows x cols.
 */
#include "Livewire.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace oculane::plot {

std::vector<float> edgeCost(const NdArray& image) {
    if (image.isNull() || image.ndim() != 2) throw std::invalid_argument("livewire: expected a 2-D image");
    const auto rows = int(image.dim(0)), cols = int(image.dim(1));
    std::vector<float> pixels(std::size_t(rows) * cols);
    visitDType(image.dtype(), [&](auto tag) {
        using T = decltype(tag);
        const T* base = image.data<T>();
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                pixels[std::size_t(r) * cols + c] = float(base[r * image.strides()[0] + c * image.strides()[1]]);
    });
    // Neighbours past the border repeat the edge pixel, so gradients at the border are one-sided
    // halves.
    auto at = [&](int r, int c) { return pixels[std::size_t(std::clamp(r, 0, rows - 1)) * cols + std::clamp(c, 0, cols - 1)]; };
    std::vector<float> cost(pixels.size());
    float gmax = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const float gx = (at(r, c + 1) - at(r, c - 1)) / 2, gy = (at(r + 1, c) - at(r - 1, c)) / 2;
            // A non-finite difference counts as no edge, so NaN or infinity never reaches gmax.
            const float g = std::isfinite(gx) && std::isfinite(gy) ? std::hypot(gx, gy) : 0.0f;
            cost[std::size_t(r) * cols + c] = g;
            gmax = std::max(gmax, g);
        }
    // Costs lie in [0.01, 1.01]: the strongest edge costs 0.01 and flat areas 1.01. With no
    // gradient anywhere, every pixel costs 1.01.
    for (float& c : cost) c = (gmax > 0 ? 1.0f - c / gmax : 1.0f) + 0.01f;
    return cost;
}

std::vector<int> livewirePath(const std::vector<float>& cost, int rows, int cols, int col0, int row0, int col1,
                              int row1, LivewireOptions options) {
    if (rows <= 0 || cols <= 0 || cost.size() != std::size_t(rows) * cols)
        throw std::invalid_argument("livewire: cost map does not match its size");
    // After the swap the returned rows belong to columns col0..col1 in order, starting at the
    // leftmost point.
    if (col0 > col1) {
        std::swap(col0, col1);
        std::swap(row0, row1);
    }
    col0 = std::clamp(col0, 0, cols - 1), col1 = std::clamp(col1, 0, cols - 1);
    row0 = std::clamp(row0, 0, rows - 1), row1 = std::clamp(row1, 0, rows - 1);
    const int span = col1 - col0;
    if (span == 0) return {row1};
    // For example, row0 = 0 and row1 = 10 over span 3 force step to be at least ceil(10/3) = 4, so
    // row1 stays reachable.
    const int step = std::max(options.maxStep, (std::abs(row1 - row0) + span - 1) / span);

    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> acc(rows, inf), next(rows);
    std::vector<int> from(std::size_t(span) * rows);  // predecessor row of each (column, row)
    acc[row0] = cost[std::size_t(row0) * cols + col0];
    for (int k = 1; k <= span; ++k) {
        const int c = col0 + k;
        for (int r = 0; r < rows; ++r) {
            double best = inf;
            int bestRow = r;
            for (int p = std::max(0, r - step); p <= std::min(rows - 1, r + step); ++p) {
                const double v = acc[p] + options.stepPenalty * std::abs(r - p);
                // Strict < keeps the lowest predecessor row on ties.
                if (v < best) best = v, bestRow = p;
            }
            next[r] = best + cost[std::size_t(r) * cols + c];
            from[std::size_t(k - 1) * rows + r] = bestRow;
        }
        acc.swap(next);
    }
    std::vector<int> path(span + 1);
    path[span] = row1;
    for (int k = span; k >= 1; --k) path[k - 1] = from[std::size_t(k - 1) * rows + path[k]];
    return path;
}

}  // namespace oculane::plot
