#pragma once
// Geometry of a boundary surface: one vertex per element of a height image, one quadrilateral
// per grid square. The VTK side allocates its own arrays and lets this fill them, so a 768 x 768
// surface (0.6 M points, 2.4 M corner ids) is written once, not built and copied.
// The quadrilaterals depend on the grid's size alone, so surfaces of one size can share them:
// a surface is then its points and scalars.

#include <cstdint>
#include <span>
#include <vector>

#include "NdArray.h"

namespace oculane::view {

struct SurfaceSizes {
    std::int64_t rows = 0, cols = 0;
    std::int64_t points = 0;  // rows x cols
    std::int64_t quads = 0;   // (rows - 1) x (cols - 1)
};

// Fails for an image that is not 2-D or has no element.
SurfaceSizes surfaceSizes(const NdArray& heights);
// The sizes of a grid of `rows` x `cols` points.
SurfaceSizes gridSizes(std::int64_t rows, std::int64_t cols);
// Whether every height of the image is undefined (NaN), as those of a boundary missing in
// every frame (`null` depths): its surface has nothing to draw, and no bounds for a camera
// to fit.
bool holdsNoHeight(const NdArray& heights);

// The lines of a height image a surface draws along one axis: each at its place on the grid
// (increasing) and the image line whose heights it carries.
struct GridLines {
    std::vector<std::int64_t> at;
    std::vector<std::int64_t> source;
};
// Every one of n lines at its own place.
GridLines everyLine(std::int64_t n);
// The n lines of an image made square of `side`, without the lines the square repeats: of
// each line's run of repeats (squareRunEdges) the first and the last. Between those two the
// heights do not change, so one quadrilateral spans the run with the shape, the facet and the
// colours of the run's quadrilaterals together.
GridLines squareRunEnds(std::int64_t n, std::int64_t side);

// Fills, for a height image of R rows and C columns:
// - points: 3 doubles per point in row-major order, (row, column, the height as float32);
// - scalars: (h - min h) / (max h - min h + 1e-6) per point, computed in float32.
void buildSurfacePointsInto(const NdArray& heights, double* points, float* scalars);
// The same for the grid of the lines `rows` x `cols`: point (i, j) is at (rows.at[i], cols.at[j])
// with the height of image element (rows.source[i], cols.source[j]); min and max are those of
// the points drawn.
void buildSurfacePointsInto(const NdArray& heights, const GridLines& rows, const GridLines& cols, double* points,
                            float* scalars);

// Fills the cells of grid rows [firstRow, endRow) of an R x C grid, laid out as VTK keeps a
// cell array: quadrilateral q = r * (C - 1) + c has offsets[q] = 4q and its corners k, k + C,
// k + C + 1, k + 1 of k = r * C + c at connectivity[4q .. 4q + 3]; the range that reaches the
// last row also writes offsets[(R - 1) * (C - 1)], the end of the last cell. Disjoint row
// ranges write disjoint parts, so they can be filled side by side.
void buildGridCellsInto(const SurfaceSizes& sizes, std::int64_t firstRow, std::int64_t endRow, long long* offsets,
                        long long* connectivity);

// Both of the above for one height image, the cells of all rows: `offsets` holds quads + 1
// entries, `connectivity` 4 x quads.
void buildSurfaceInto(const NdArray& heights, double* points, float* scalars, long long* offsets,
                      long long* connectivity);

// --- Coarse copies, drawn while the camera moves --------------------------------------------

// The grid stride that brings `points` shown points to about `budget`: 1 (keep every line)
// when they fit.
std::int64_t coarseStride(std::int64_t points, std::int64_t budget);

// The lines of an n-line grid a coarse copy keeps: every `stride`-th from the first, and the
// last, so that the copy spans the same area.
std::vector<std::int64_t> keptGridLines(std::int64_t n, std::int64_t stride);

// Copies the points (3 doubles each) and scalars of the grid rows `rows` x columns `columns`
// of a surface of `cols` columns, row-major, into `outPoints` and `outScalars`.
void gatherGridPoints(const double* points, const float* scalars, std::int64_t cols, std::span<const std::int64_t> rows,
                      std::span<const std::int64_t> columns, double* outPoints, float* outScalars);

}  // namespace oculane::view
