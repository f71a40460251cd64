#include "SurfaceGeometry.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace oculane::view {

SurfaceSizes surfaceSizes(const NdArray& heights) {
    if (heights.isNull() || heights.ndim() != 2 || heights.size() == 0)
        throw std::invalid_argument("a surface needs a non-empty 2-D height image, got shape " +
                                    (heights.isNull() ? std::string("()") : heights.shapeText()));
    SurfaceSizes s;
    s.rows = heights.dim(0);
    s.cols = heights.dim(1);
    s.points = s.rows * s.cols;
    s.quads = (s.rows - 1) * (s.cols - 1);
    return s;
}

void buildSurfacePointsInto(const NdArray& heights, double* points, float* scalars) {
    const SurfaceSizes s = surfaceSizes(heights);
    // The heights as float32, in row-major order, first into the scalar buffer, with their
    // range. The strides are copied out: writes through `scalars` could alias them otherwise.
    const std::int64_t rowStride = heights.strides()[0], colStride = heights.strides()[1];
    float lo = 0, hi = 0;
    visitDType(heights.dtype(), [&](auto tag) {
        using T = decltype(tag);
        const T* src = heights.data<T>();
        lo = hi = static_cast<float>(src[0]);
        for (std::int64_t r = 0; r < s.rows; ++r) {
            const T* in = src + r * rowStride;
            float* out = scalars + r * s.cols;
            for (std::int64_t c = 0; c < s.cols; ++c) {
                const float h = static_cast<float>(in[c * colStride]);
                out[c] = h;
                lo = std::min(lo, h);
                hi = std::max(hi, h);
            }
        }
    });
    const float denominator = (hi - lo) + 1e-6f;
    for (std::int64_t r = 0; r < s.rows; ++r) {
        double* p = points + r * s.cols * 3;
        float* scalar = scalars + r * s.cols;
        for (std::int64_t c = 0; c < s.cols; ++c) {
            p[c * 3 + 0] = static_cast<double>(r);
            p[c * 3 + 1] = static_cast<double>(c);
            p[c * 3 + 2] = static_cast<double>(scalar[c]);
            scalar[c] = (scalar[c] - lo) / denominator;
        }
    }
}

void buildGridCellsInto(const SurfaceSizes& s, std::int64_t firstRow, std::int64_t endRow, long long* offsets,
                        long long* connectivity) {
    static_assert(sizeof(long long) == 8, "connectivity holds 64-bit point ids");
    const std::int64_t quadCols = std::max<std::int64_t>(s.cols - 1, 0);
    for (std::int64_t r = firstRow; r < endRow; ++r) {
        std::int64_t q = r * quadCols;
        long long* id = connectivity + q * 4;
        for (std::int64_t c = 0; c < quadCols; ++c, ++q, id += 4) {
            const std::int64_t k = r * s.cols + c;
            offsets[q] = q * 4;
            id[0] = k;
            id[1] = k + s.cols;
            id[2] = k + s.cols + 1;
            id[3] = k + 1;
        }
    }
    if (endRow >= s.rows - 1) offsets[s.quads] = s.quads * 4;
}

void buildSurfaceInto(const NdArray& heights, double* points, float* scalars, long long* offsets,
                      long long* connectivity) {
    buildSurfacePointsInto(heights, points, scalars);
    const SurfaceSizes s = surfaceSizes(heights);
    buildGridCellsInto(s, 0, std::max<std::int64_t>(s.rows - 1, 0), offsets, connectivity);
}

std::int64_t coarseStride(std::int64_t points, std::int64_t budget) {
    if (budget <= 0 || points <= budget) return 1;
    // Both directions thin alike: the kept share is 1 / stride^2.
    return static_cast<std::int64_t>(std::ceil(std::sqrt(static_cast<double>(points) / static_cast<double>(budget))));
}

std::vector<std::int64_t> keptGridLines(std::int64_t n, std::int64_t stride) {
    std::vector<std::int64_t> lines;
    if (n <= 0) return lines;
    stride = std::max<std::int64_t>(stride, 1);
    for (std::int64_t i = 0; i < n; i += stride) lines.push_back(i);
    if (lines.back() != n - 1) lines.push_back(n - 1);
    return lines;
}

void gatherGridPoints(const double* points, const float* scalars, std::int64_t cols, std::span<const std::int64_t> rows,
                      std::span<const std::int64_t> columns, double* outPoints, float* outScalars) {
    for (const std::int64_t r : rows) {
        for (const std::int64_t c : columns) {
            const std::int64_t k = r * cols + c;
            std::copy_n(points + k * 3, 3, outPoints);
            outPoints += 3;
            *outScalars++ = scalars[k];
        }
    }
}

}  // namespace oculane::view
