/*
 * Builds the vertex and quadrilateral arrays of a height-image surface into buffers the caller
 * allocates. surfaceSizes checks the image and derives the counts, and GridLines choose which
 * image lines become grid lines and where each one sits. buildSurfacePointsInto writes the points
 * and normalised scalars, and buildGridCellsInto writes the cell offsets and corner ids for a
 * range of rows; buildSurfaceInto runs both over the whole image. For coarse copies, coarseStride
 * picks a stride, keptGridLines picks the lines it keeps, and gatherGridPoints copies those points
 * out of a full surface.
 */
#include "SurfaceGeometry.h"

#include "SquareUpsample.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace oculane::view {

SurfaceSizes surfaceSizes(const NdArray& heights) {
    if (heights.isNull() || heights.ndim() != 2 || heights.size() == 0)
        throw std::invalid_argument("a surface needs a non-empty 2-D height image, got shape " +
                                    (heights.isNull() ? std::string("()") : heights.shapeText()));
    return gridSizes(heights.dim(0), heights.dim(1));
}

SurfaceSizes gridSizes(std::int64_t rows, std::int64_t cols) {
    SurfaceSizes s;
    s.rows = rows;
    s.cols = cols;
    s.points = rows * cols;
    // Example: 3 x 4 points give 12 points and 2 x 3 = 6 quads; a one-row or one-column image
    // gives 0 quads.
    s.quads = (rows - 1) * (cols - 1);
    return s;
}

bool holdsNoHeight(const NdArray& heights) { return std::isnan(heights.minmax().first); }

GridLines everyLine(std::int64_t n) {
    GridLines lines;
    // A negative n yields no lines. For n = 3, both `at` and `source` are {0, 1, 2}.
    lines.at.resize(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
    std::iota(lines.at.begin(), lines.at.end(), std::int64_t{0});
    lines.source = lines.at;
    return lines;
}

GridLines squareRunEnds(std::int64_t n, std::int64_t side) {
    const std::vector<std::int64_t> edges = squareRunEdges(n, side);
    GridLines lines;
    for (std::int64_t k = 0; k < n; ++k) {
        lines.at.push_back(edges[k]);
        lines.source.push_back(k);
        // Line k's run is [edges[k], edges[k + 1]), so edges[n] is read and edges needs n + 1
        // entries. Example: edges {0, 3, 4} gives at {0, 2, 3} with source {0, 0, 1}.
        if (edges[k + 1] - 1 == edges[k]) continue;  // a run of one line
        lines.at.push_back(edges[k + 1] - 1);
        lines.source.push_back(k);
    }
    return lines;
}

void buildSurfacePointsInto(const NdArray& heights, double* points, float* scalars) {
    const SurfaceSizes s = surfaceSizes(heights);
    buildSurfacePointsInto(heights, everyLine(s.rows), everyLine(s.cols), points, scalars);
}

void buildSurfacePointsInto(const NdArray& heights, const GridLines& rows, const GridLines& cols, double* points,
                            float* scalars) {
    // The call only checks the image and throws on a bad one; its result is not needed here.
    surfaceSizes(heights);  // a 2-D image with elements
    // With no lines on either axis nothing is written, and the buffers are left as they were.
    if (rows.at.empty() || cols.at.empty()) return;
    const auto nRows = static_cast<std::int64_t>(rows.at.size()), nCols = static_cast<std::int64_t>(cols.at.size());
    // The heights as float32, in row-major order, first into the scalar buffer, with their
    // range. The strides are copied out: writes through `scalars` could alias them otherwise.
    const std::int64_t rowStride = heights.strides()[0], colStride = heights.strides()[1];
    // The strides are applied to a T pointer, so they count elements rather than bytes; each
    // column's offset is worked out once, outside the row loop.
    std::vector<std::int64_t> colOffsets(cols.source.size());
    for (std::size_t j = 0; j < colOffsets.size(); ++j) colOffsets[j] = cols.source[j] * colStride;
    // Missing depths (NaN) span no colour: std::min and std::max keep the defined bound they
    // hold when compared with NaN, so the range is that of the defined heights wherever a NaN lies.
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    // The loop is built once for each element type T the tag names, so each height is converted to
    // float only as it is read.
    visitDType(heights.dtype(), [&](auto tag) {
        using T = decltype(tag);
        const T* src = heights.data<T>();
        for (std::int64_t r = 0; r < nRows; ++r) {
            const T* in = src + rows.source[r] * rowStride;
            float* out = scalars + r * nCols;
            for (std::int64_t c = 0; c < nCols; ++c) {
                const float h = static_cast<float>(in[colOffsets[c]]);
                out[c] = h;
                lo = std::min(lo, h);
                hi = std::max(hi, h);
            }
        }
    });
    // If every height is NaN, lo stays +inf and hi stays -inf; both are reset so the arithmetic
    // below stays finite, and every scalar comes out NaN.
    if (lo > hi) lo = hi = 0;  // no height defined
    // The epsilon keeps a flat surface from dividing by zero. If all heights are 5, every scalar
    // is 0. With lo = 2 and hi = 6, a height of 4 gives about 0.5.
    const float denominator = (hi - lo) + 1e-6f;
    for (std::int64_t r = 0; r < nRows; ++r) {
        double* p = points + r * nCols * 3;
        float* scalar = scalars + r * nCols;
        const auto row = static_cast<double>(rows.at[r]);
        for (std::int64_t c = 0; c < nCols; ++c) {
            p[c * 3 + 0] = row;
            p[c * 3 + 1] = static_cast<double>(cols.at[c]);
            // The raw height still sits in the scalar buffer from the first pass, so it has to be
            // read into z before the next line overwrites it with the normalised value.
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
            // Example with C = 4, r = 1, c = 2: k = 6 and q = 5, so offsets[5] = 20 and the
            // corners are 6, 10, 11, 7.
            const std::int64_t k = r * s.cols + c;
            offsets[q] = q * 4;
            id[0] = k;
            id[1] = k + s.cols;
            id[2] = k + s.cols + 1;
            id[3] = k + 1;
        }
    }
    // Only the range that covers the last quad row writes the closing offset, so `offsets` must
    // hold quads + 1 entries. With a single column, quads = 0 and this writes offsets[0] = 0.
    if (endRow >= s.rows - 1) offsets[s.quads] = s.quads * 4;
}

void buildSurfaceInto(const NdArray& heights, double* points, float* scalars, long long* offsets,
                      long long* connectivity) {
    buildSurfacePointsInto(heights, points, scalars);
    const SurfaceSizes s = surfaceSizes(heights);
    // Quad rows run from 0 to rows - 2, which makes the range [0, rows - 1).
    buildGridCellsInto(s, 0, std::max<std::int64_t>(s.rows - 1, 0), offsets, connectivity);
}

std::int64_t coarseStride(std::int64_t points, std::int64_t budget) {
    // A budget of zero or less means no limit. Example: 1,000,000 points against a budget of
    // 300,000 gives ceil(sqrt(3.33)) = 2, which keeps about a quarter of the points.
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
            // The indices refer to the full surface. The output buffers must hold rows.size() x
            // columns.size() points.
            const std::int64_t k = r * cols + c;
            std::copy_n(points + k * 3, 3, outPoints);
            outPoints += 3;
            *outScalars++ = scalars[k];
        }
    }
}

}  // namespace oculane::view
