#include "SurfaceGeometry.h"

#include <algorithm>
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
    // The heights as float32, in row-major order, first into the scalar buffer.
    const auto& st = heights.strides();
    visitDType(heights.dtype(), [&](auto tag) {
        using T = decltype(tag);
        const T* src = heights.data<T>();
        for (std::int64_t r = 0; r < s.rows; ++r)
            for (std::int64_t c = 0; c < s.cols; ++c)
                scalars[r * s.cols + c] = static_cast<float>(src[r * st[0] + c * st[1]]);
    });
    float lo = scalars[0], hi = scalars[0];
    for (std::int64_t k = 0; k < s.points; ++k) {
        lo = std::min(lo, scalars[k]);
        hi = std::max(hi, scalars[k]);
    }
    const float denominator = (hi - lo) + 1e-6f;
    for (std::int64_t r = 0; r < s.rows; ++r)
        for (std::int64_t c = 0; c < s.cols; ++c) {
            const std::int64_t k = r * s.cols + c;
            double* p = points + k * 3;
            p[0] = static_cast<double>(r);
            p[1] = static_cast<double>(c);
            p[2] = static_cast<double>(scalars[k]);
            scalars[k] = (scalars[k] - lo) / denominator;
        }
}

void buildGridQuadsInto(const SurfaceSizes& s, long long* connectivity) {
    static_assert(sizeof(long long) == 8, "connectivity holds 64-bit point ids");
    long long* id = connectivity;
    for (std::int64_t r = 0; r + 1 < s.rows; ++r)
        for (std::int64_t c = 0; c + 1 < s.cols; ++c) {
            const std::int64_t k = r * s.cols + c;
            id[0] = 4;
            id[1] = k;
            id[2] = k + s.cols;
            id[3] = k + s.cols + 1;
            id[4] = k + 1;
            id += 5;
        }
}

void buildSurfaceInto(const NdArray& heights, double* points, float* scalars, long long* connectivity) {
    buildSurfacePointsInto(heights, points, scalars);
    buildGridQuadsInto(surfaceSizes(heights), connectivity);
}

}  // namespace oculane::view
