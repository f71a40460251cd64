#pragma once
// Geometry of a boundary surface: one vertex per element of a height image, one quadrilateral
// per grid square. The VTK side allocates its own arrays and lets this fill them, so a 768 x 768
// surface (0.6 M points, 2.9 M connectivity entries) is written once, not built and copied.
// The quadrilaterals depend on the grid's size alone, so surfaces of one size can share them:
// a surface is then its points and scalars.

#include <cstdint>

#include "NdArray.h"

namespace oculane::view {

struct SurfaceSizes {
    std::int64_t rows = 0, cols = 0;
    std::int64_t points = 0;  // rows x cols
    std::int64_t quads = 0;   // (rows - 1) x (cols - 1)
};

// Fails for an image that is not 2-D or has no element.
SurfaceSizes surfaceSizes(const NdArray& heights);

// Fills, for a height image of R rows and C columns:
// - points: 3 doubles per point in row-major order, (row, column, the height as float32);
// - scalars: (h - min h) / (max h - min h + 1e-6) per point, computed in float32.
void buildSurfacePointsInto(const NdArray& heights, double* points, float* scalars);

// Fills the connectivity of an R x C grid: 5 ids per quadrilateral, 4 then the corners k, k + C,
// k + C + 1, k + 1 of k = r * C + c, quadrilaterals in row-major order of (r, c).
void buildGridQuadsInto(const SurfaceSizes& sizes, long long* connectivity);

// Both of the above for one height image.
void buildSurfaceInto(const NdArray& heights, double* points, float* scalars, long long* connectivity);

}  // namespace oculane::view
