#pragma once
// A boundary's height image as a VTK surface: the geometry comes from the view's plain
// functions, written straight into the arrays VTK keeps. The quadrilaterals of a grid are the
// same for every surface of its size, so the surfaces of a record share one cell array, and
// the 3-D pane keeps each boundary's surface until that boundary or what it is seen through
// changes.

#include <vtkActor.h>
#include <vtkCellArray.h>
#include <vtkLookupTable.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkSmartPointer.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ColorMap.h"
#include "HostValue.h"
#include "NdArray.h"
#include "SurfaceGeometry.h"

namespace oculane {

// The quadrilaterals of the last grid size asked for, built once and shared by the surfaces
// of that size. Nobody changes a shared cell array: a surface of another size gets its own.
class SurfaceGrid {
public:
    vtkSmartPointer<vtkCellArray> quads(std::int64_t rows, std::int64_t cols);

private:
    std::int64_t rows_ = -1, cols_ = -1;
    vtkSmartPointer<vtkCellArray> quads_;
};

// One point per image element at (row, column, height), per-point scalars "Intensity" in
// [0, 1), one quadrilateral per grid square, the quadrilaterals taken from `grid`. Fails for
// an image that is not 2-D or is empty. An image whose heights are all undefined
// (view::holdsNoHeight) gives an empty vtkPolyData, with nothing to draw or bound, as do the
// square builders below.
vtkSmartPointer<vtkPolyData> createSurfaceFromImage(const NdArray& img, SurfaceGrid& grid);
// The same with quadrilaterals of its own.
vtkSmartPointer<vtkPolyData> createSurfaceFromImage(const NdArray& img);

// A surface's points (3 doubles each) and "Intensity" scalars before VTK holds them: made
// without VTK, so on any thread.
struct SurfaceArrays {
    struct Free {
        void operator()(void* p) const;
    };
    view::SurfaceSizes sizes;
    std::unique_ptr<double[], Free> points;
    std::unique_ptr<float[], Free> scalars;
};
// Arrays of no point (default ones) for an image that holds no height.
SurfaceArrays buildSurfaceArrays(const NdArray& img);
// A new surface over `arrays` (VTK takes the blocks, no copy), quadrilaterals from `grid`; an
// empty vtkPolyData for arrays of no point.
vtkSmartPointer<vtkPolyData> surfaceFromArrays(SurfaceArrays arrays, SurfaceGrid& grid);

// A height image's surface on the square grid the en-face pane shows (side = the larger of the
// image's rows and columns), as createSurfaceFromImage makes it from the image made square by
// view::_nearest_square_upsample, but without the grid lines the square repeats
// (view::squareRunEnds): the same shape, heights and colours from at most two lines per image
// line, so about 2 x rows x columns points whatever the image's shape.
SurfaceArrays buildSquareSurfaceArrays(const NdArray& heights);
vtkSmartPointer<vtkPolyData> createSquareSurface(const NdArray& heights, SurfaceGrid& grid);

// The square surfaces of several height images, made by `images`: the images and the arrays
// are built on several threads at once (most of a surface's cost is the first touch of its
// fresh memory, which spreads over cores), the VTK objects on the calling one. An image that
// fails gives a null surface; building it alone gives its failure.
std::vector<vtkSmartPointer<vtkPolyData>> createSquareSurfaces(const std::vector<std::function<NdArray()>>& images,
                                                               SurfaceGrid& grid);

// The 3-D pane's boundary surfaces, kept between its runs. A kept surface is the one a fresh
// build would give as long as its boundary array holds the same values and is seen the same
// way: the store is emptied when the record, the transpose, the flatten offset or the
// reference depth differ from those the surfaces were built under, a boundary replaced by
// another array is built again, and every writer that changes a boundary's values in place
// marks it changed.
class SurfaceStore {
public:
    struct Seen {
        std::weak_ptr<const CurveRecord> record;
        bool transposed = false;
        double reference = 0;
        FlattenOffset offset;  // an array offset is told by its identity
    };

    // The square surface (createSquareSurface) of boundary `key` (array `boundary`) seen as
    // `seen`; `heights` makes its height image when it has to be built.
    vtkSmartPointer<vtkPolyData> surface(const Seen& seen, const std::string& key, const NdArray& boundary,
                                         const std::function<NdArray()>& heights);
    // Builds at once, on several threads, the surfaces of the `boundaries` (key, array) that
    // are not kept; `heights` makes a boundary's height image. One that fails to build stays
    // missing, and surface() then builds it alone and gives its failure.
    using Boundaries = std::vector<std::pair<std::string, const NdArray*>>;
    void prepare(const Seen& seen, const Boundaries& boundaries,
                 const std::function<NdArray(const NdArray& boundary)>& heights);
    void markChanged(const std::string& key) { kept_.erase(key); }
    void clear();
    bool holds(const std::string& key) const { return kept_.count(key) != 0; }

private:
    bool sameAs(const Seen& seen) const;
    void follow(const Seen& seen);
    bool keeps(const std::string& key, const NdArray& boundary) const;

    struct Kept {
        std::uint64_t boundaryId = 0;
        vtkSmartPointer<vtkPolyData> surface;
    };
    std::optional<Seen> seen_;
    std::map<std::string, Kept> kept_;
    SurfaceGrid grid_;
};

// While the camera moves, surfaces too large to turn smoothly on a software rasteriser are
// drawn from a coarser grid of the same heights: every stride-th line of the grid they are
// drawn from at rest (a square one without its repeated lines) and the last, the
// stride bringing all shown surfaces together to about kPointBudget points. Each actor gets a
// second mapper for the coarse surface, so both keep their uploaded geometry, and its full
// mapper back at rest: what shows at rest never changes.
class CoarseWhileMoving {
public:
    static constexpr std::int64_t kPointBudget = 40000;

    // Swaps the mappers of the shown surfaces among `actors`; nothing when they fit the budget.
    void begin(const std::vector<vtkActor*>& actors);
    void end();
    bool active() const { return !swapped_.empty(); }

private:
    struct Coarse {
        vtkSmartPointer<vtkPolyDataMapper> mapper;
        vtkPolyData* source = nullptr;  // the full surface it was built from, compared only
        vtkMTimeType sourceTime = 0;
        std::int64_t stride = 0;
    };
    vtkPolyDataMapper* coarseMapper(vtkPolyDataMapper* full, std::int64_t stride);

    struct Swapped {
        vtkSmartPointer<vtkActor> actor;
        vtkSmartPointer<vtkMapper> full;
    };
    std::vector<Swapped> swapped_;
    std::map<vtkMapper*, Coarse> coarse_;  // by full mapper
    SurfaceGrid grid_;
};

// The slab surface's colour table: the 256 colours of the en-face colour map `colours`
// (red, green, blue, alpha), copied into a new lookup table.
vtkSmartPointer<vtkLookupTable> surfaceLookupTable(const plot::Lut& colours);

}  // namespace oculane
