/*
 * Turns height images into VTK surfaces. The point and scalar blocks are allocated here, filled by
 * the view's geometry functions and handed to VTK without a copy. SurfaceGrid caches one
 * quadrilateral cell array for the last grid size asked for, and every surface of that size shares
 * it. GridSurface records a surface's grid sizes and takes its cell bounds from its points.
 * SurfaceStore keeps built surfaces by boundary key and clears them all when the viewing context
 * changes; it builds the missing ones through createSquareSurfaces, which fills arrays on helper
 * threads and makes the VTK objects on the calling thread. CoarseWhileMoving points actors at
 * mappers over thinned copies of those surfaces while the camera moves, then restores the full
 * mappers.
 */
#include "StratelleSurface.h"

#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkIdTypeArray.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkUnsignedCharArray.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>

#include "SurfaceGeometry.h"
#include "ShareOut.h"

namespace oculane {

// The cell builder is handed vtkIdType blocks as 64-bit ids, so the build stops here wherever
// vtkIdType is not long long.
static_assert(std::is_same_v<vtkIdType, long long>, "connectivity is written as 64-bit ids");

// This matches heapBlock's allocators: blocks from malloc and from aligned_alloc are both released
// with free().
void SurfaceArrays::Free::operator()(void* p) const { std::free(p); }

namespace {

// Most of a surface's cost is the first touch of its fresh memory. Blocks of 2 MiB and more
// start on a huge-page boundary and cover whole huge pages, with the advice to take them: one
// page fault per 2 MiB instead of one per 4 KiB. The advice changes nothing where huge pages
// are unavailable. VTK frees the blocks with free().
template <class T>
std::unique_ptr<T[], SurfaceArrays::Free> heapBlock(std::int64_t count) {
    constexpr std::size_t huge = std::size_t{2} << 20;
    // A count of zero or less still allocates one element, so malloc never receives zero bytes.
    std::size_t bytes = static_cast<std::size_t>(std::max<std::int64_t>(count, 1)) * sizeof(T);
    void* data = nullptr;
    if (bytes >= huge) {
        // aligned_alloc needs a size that is a multiple of its alignment. For example, 1,000,000
        // doubles take 8,000,000 bytes, which round up to 8,388,608, four whole huge pages.
        bytes = (bytes + huge - 1) & ~(huge - 1);
        data = std::aligned_alloc(huge, bytes);
        if (data) ::madvise(data, bytes, MADV_HUGEPAGE);
    } else {
        data = std::malloc(bytes);
    }
    if (!data) throw std::bad_alloc();
    return std::unique_ptr<T[], SurfaceArrays::Free>(static_cast<T*>(data));
}

// A height surface whose quadrilaterals have every point as a corner (a grid of two rows and
// two columns or more): the bounds of its cells are those of its points. VTK finds the bounds
// of the cells, which the camera reset asks for at every new surface, by marking each point
// of 2.4 M corner ids with an atomic store; the points' bounds take one pass over the
// coordinates.
class GridSurface : public vtkPolyData {
public:
    static GridSurface* New();
    vtkTypeMacro(GridSurface, vtkPolyData);

    // Once the points and the quadrilaterals are set.
    void takeCellsBoundsFromPoints() {
        if (GetNumberOfPolys() == 0) return;  // no cell: VTK's own rule
        // This writes vtkPolyData's cached cell bounds and stamps their time, so VTK takes them as
        // current instead of marking each corner id. That holds only because every point of the
        // grid is a corner.
        GetPoints()->GetBounds(CellsBounds);
        CellsBoundsTime.Modified();
    }

    // These are the grid's rows, columns and point count. coarseSurface reads them to thin the
    // grid, and CoarseWhileMoving::begin sums them against the point budget.
    view::SurfaceSizes sizes;
};
vtkStandardNewMacro(GridSurface);

// Arrays for a surface of `sizes`, not yet filled.
SurfaceArrays surfaceArraysOf(const view::SurfaceSizes& sizes) {
    SurfaceArrays arrays;
    arrays.sizes = sizes;
    // Each point gets three doubles, stored one point after another, plus one float scalar. The
    // blocks stay uninitialised until a builder writes them.
    arrays.points = heapBlock<double>(sizes.points * 3);
    arrays.scalars = heapBlock<float>(sizes.points);
    return arrays;
}

template <class Array>
vtkSmartPointer<Array> arrayOver(std::unique_ptr<typename Array::ValueType[], SurfaceArrays::Free>& block,
                                 std::int64_t tuples, int components) {
    auto array = vtkSmartPointer<Array>::New();
    array->SetNumberOfComponents(components);
    // release() hands the block to VTK, which frees it with free() and so matches heapBlock. The
    // caller's unique_ptr is null afterwards, so a block can be wrapped only once.
    array->SetArray(block.release(), tuples * components, 0, Array::VTK_DATA_ARRAY_FREE);
    return array;
}

}  // namespace

vtkSmartPointer<vtkCellArray> SurfaceGrid::quads(std::int64_t rows, std::int64_t cols) {
    // A repeat request for the same size returns the same array. A new size replaces the cache,
    // and surfaces holding the old array keep it through their own reference.
    if (quads_ && rows == rows_ && cols == cols_) return quads_;
    const view::SurfaceSizes sizes = view::gridSizes(rows, cols);
    auto offsets = heapBlock<vtkIdType>(sizes.quads + 1);
    auto connectivity = heapBlock<vtkIdType>(sizes.quads * 4);
    // Bands of grid rows are filled side by side.
    const std::int64_t quadRows = std::max<std::int64_t>(rows - 1, 0);
    // There are up to 64 bands of whole quad rows. With rows = 200, quadRows = 199 and bands = 64:
    // band 0 takes quad rows 0 to 2, and band 63 takes 195 to 198. A one-row grid gets a single
    // empty band.
    const std::int64_t bands = std::clamp<std::int64_t>(quadRows, 1, 64);
    shareOut(static_cast<int>(bands), bulkHelpers(), [&](int band) {
        view::buildGridCellsInto(sizes, band * quadRows / bands, (band + 1) * quadRows / bands, offsets.get(),
                                 connectivity.get());
    });
    auto cells = vtkSmartPointer<vtkCellArray>::New();
    cells->SetData(arrayOver<vtkIdTypeArray>(offsets, sizes.quads + 1, 1),
                   arrayOver<vtkIdTypeArray>(connectivity, sizes.quads * 4, 1));
    quads_ = cells;
    rows_ = rows;
    cols_ = cols;
    return quads_;
}

SurfaceArrays buildSurfaceArrays(const NdArray& img) {
    const view::SurfaceSizes sizes = view::surfaceSizes(img);
    if (view::holdsNoHeight(img)) return {};
    SurfaceArrays arrays = surfaceArraysOf(sizes);
    view::buildSurfacePointsInto(img, arrays.points.get(), arrays.scalars.get());
    return arrays;
}

SurfaceArrays buildSquareSurfaceArrays(const NdArray& heights) {
    const view::SurfaceSizes image = view::surfaceSizes(heights);
    if (view::holdsNoHeight(heights)) return {};
    const std::int64_t side = std::max(image.rows, image.cols);
    // The arrays are sized by the kept lines, rows.at.size() by cols.at.size() points, not by side
    // by side.
    const view::GridLines rows = view::squareRunEnds(image.rows, side), cols = view::squareRunEnds(image.cols, side);
    SurfaceArrays arrays = surfaceArraysOf(
        view::gridSizes(static_cast<std::int64_t>(rows.at.size()), static_cast<std::int64_t>(cols.at.size())));
    view::buildSurfacePointsInto(heights, rows, cols, arrays.points.get(), arrays.scalars.get());
    return arrays;
}

vtkSmartPointer<vtkPolyData> surfaceFromArrays(SurfaceArrays arrays, SurfaceGrid& grid) {
    // Points with no height give VTK bounds of no number, and the camera fitted to them a
    // position of none: the pane went dark. An empty surface has no bounds, so the camera
    // fits the other surfaces, or keeps its place when there are none.
    if (arrays.sizes.points == 0) return vtkSmartPointer<vtkPolyData>::New();
    auto points = vtkSmartPointer<vtkPoints>::New();
    points->SetData(arrayOver<vtkDoubleArray>(arrays.points, arrays.sizes.points, 3));
    vtkSmartPointer<vtkFloatArray> intensity = arrayOver<vtkFloatArray>(arrays.scalars, arrays.sizes.points, 1);
    intensity->SetName("Intensity");
    // A GridSurface, not a plain vtkPolyData, is what CoarseWhileMoving recognises. The empty
    // result above is plain and is never thinned.
    auto surface = vtkSmartPointer<GridSurface>::New();
    surface->SetPoints(points);
    surface->SetPolys(grid.quads(arrays.sizes.rows, arrays.sizes.cols));
    surface->GetPointData()->SetScalars(intensity);
    // This must come after SetPoints and SetPolys, because it reads the bounds of the points just
    // set.
    surface->takeCellsBoundsFromPoints();
    surface->sizes = arrays.sizes;
    return surface;
}

vtkSmartPointer<vtkPolyData> createSurfaceFromImage(const NdArray& img, SurfaceGrid& grid) {
    return surfaceFromArrays(buildSurfaceArrays(img), grid);
}

vtkSmartPointer<vtkPolyData> createSquareSurface(const NdArray& heights, SurfaceGrid& grid) {
    return surfaceFromArrays(buildSquareSurfaceArrays(heights), grid);
}

std::vector<vtkSmartPointer<vtkPolyData>> createSquareSurfaces(const std::vector<std::function<NdArray()>>& images,
                                                               SurfaceGrid& grid) {
    const auto n = static_cast<std::int64_t>(images.size());
    std::vector<std::optional<SurfaceArrays>> arrays(images.size());
    // Each task writes only its own slot, arrays[i], so tasks share no written state. The image
    // functions run on helper threads.
    shareOut(static_cast<int>(n), bulkHelpers(), [&](int i) {
        try {
            arrays[i] = buildSquareSurfaceArrays(images[i]());
        } catch (...) {
            // left unbuilt: the caller finds no surface for it
        }
    });
    std::vector<vtkSmartPointer<vtkPolyData>> surfaces(images.size());
    // VTK objects and the grid cache are touched only here, on the calling thread, one surface at
    // a time. A slot left empty by a failure becomes a null surface at the same index.
    for (std::size_t i = 0; i < arrays.size(); ++i)
        if (arrays[i]) surfaces[i] = surfaceFromArrays(std::move(*arrays[i]), grid);
    return surfaces;
}

vtkSmartPointer<vtkPolyData> createSurfaceFromImage(const NdArray& img) {
    // The local grid dies on return, but the surface holds the cell array by reference count.
    SurfaceGrid own;
    return createSurfaceFromImage(img, own);
}

// --- Kept surfaces ---------------------------------------------------------------------------

namespace {

bool sameOffset(const FlattenOffset& a, const FlattenOffset& b) {
    if (a.index() != b.index()) return false;
    if (const double* number = std::get_if<double>(&a)) return *number == std::get<double>(b);
    // A number offset matches by value and an array offset by identity, so an array changed in
    // place still counts as the same offset.
    return std::get<NdArray>(a).id() == std::get<NdArray>(b).id();
}

template <class T>
bool sameOwner(const std::weak_ptr<T>& a, const std::weak_ptr<T>& b) {
    // Neither pointer orders before the other exactly when both share one control block. This
    // holds even after the record has expired.
    return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

bool SurfaceStore::sameAs(const Seen& seen) const {
    // This is false before any Seen has been recorded, so the first follow() clears the store and
    // records.
    return seen_ && sameOwner(seen_->record, seen.record) && seen_->transposed == seen.transposed &&
           seen_->reference == seen.reference && sameOffset(seen_->offset, seen.offset);
}

void SurfaceStore::follow(const Seen& seen) {
    if (sameAs(seen)) return;
    clear();
    seen_ = seen;
}

bool SurfaceStore::keeps(const std::string& key, const NdArray& boundary) const {
    const auto kept = kept_.find(key);
    // A key stored under another array's id counts as not kept, so a replaced boundary is rebuilt.
    // In-place edits need markChanged().
    return kept != kept_.end() && kept->second.boundaryId == boundary.id();
}

vtkSmartPointer<vtkPolyData> SurfaceStore::surface(const Seen& seen, const std::string& key, const NdArray& boundary,
                                                   const std::function<NdArray()>& heights) {
    follow(seen);
    if (keeps(key, boundary)) return kept_.at(key).surface;
    // A throw from heights or from the builder leaves no entry added. insert_or_assign overwrites
    // an entry that has a stale id.
    vtkSmartPointer<vtkPolyData> built = createSquareSurface(heights(), grid_);
    kept_.insert_or_assign(key, Kept{boundary.id(), built});
    return built;
}

void SurfaceStore::prepare(const Seen& seen, const Boundaries& boundaries,
                           const std::function<NdArray(const NdArray& boundary)>& heights) {
    follow(seen);
    Boundaries missing;
    std::vector<std::function<NdArray()>> images;
    for (const auto& [key, boundary] : boundaries) {
        if (keeps(key, *boundary)) continue;
        missing.emplace_back(key, boundary);
        // heights is captured by reference and each boundary pointer by value. Both are used only
        // inside createSquareSurfaces, before prepare returns.
        images.push_back([&heights, boundary = boundary] { return heights(*boundary); });
    }
    if (missing.empty()) return;
    const std::vector<vtkSmartPointer<vtkPolyData>> built = createSquareSurfaces(images, grid_);
    for (std::size_t i = 0; i < missing.size(); ++i)
        if (built[i]) kept_.insert_or_assign(missing[i].first, Kept{missing[i].second->id(), built[i]});
}

void SurfaceStore::clear() {
    kept_.clear();
    seen_.reset();
    // A fresh SurfaceGrid drops the cached quads; surfaces already handed out keep theirs.
    grid_ = SurfaceGrid();
}

// --- Coarse surfaces while the camera moves -------------------------------------------------

namespace {

GridSurface* gridSurfaceOf(vtkActor* actor) {
    // Hidden actors, and inputs that are not a GridSurface, are skipped both when summing points
    // and when swapping.
    if (!actor->GetVisibility()) return nullptr;
    auto* mapper = vtkPolyDataMapper::SafeDownCast(actor->GetMapper());
    return mapper ? GridSurface::SafeDownCast(mapper->GetInput()) : nullptr;
}

vtkSmartPointer<vtkPolyData> coarseSurface(GridSurface& full, std::int64_t stride, SurfaceGrid& grid) {
    const std::vector<std::int64_t> rows = view::keptGridLines(full.sizes.rows, stride);
    const std::vector<std::int64_t> columns = view::keptGridLines(full.sizes.cols, stride);
    SurfaceArrays arrays = surfaceArraysOf(view::gridSizes(static_cast<std::int64_t>(rows.size()),
                                                           static_cast<std::int64_t>(columns.size())));
    // These are raw views of the double points and float scalars that surfaceFromArrays gave the
    // full surface. full.sizes.cols is that grid's row length.
    auto* points = static_cast<const double*>(full.GetPoints()->GetData()->GetVoidPointer(0));
    auto* scalars = static_cast<const float*>(full.GetPointData()->GetScalars()->GetVoidPointer(0));
    view::gatherGridPoints(points, scalars, full.sizes.cols, rows, columns, arrays.points.get(), arrays.scalars.get());
    // This uses CoarseWhileMoving's own grid, so coarse and full quads never evict each other from
    // a shared cache.
    return surfaceFromArrays(std::move(arrays), grid);
}

// The colouring of the full mapper, which the coarse one follows.
void copyColouring(vtkPolyDataMapper& from, vtkPolyDataMapper& to) {
    to.SetLookupTable(from.GetLookupTable());
    to.SetScalarVisibility(from.GetScalarVisibility());
    to.SetScalarRange(from.GetScalarRange());
    to.SetColorMode(from.GetColorMode());
    to.SetScalarMode(from.GetScalarMode());
    to.SetUseLookupTableScalarRange(from.GetUseLookupTableScalarRange());
    to.SetInterpolateScalarsBeforeMapping(from.GetInterpolateScalarsBeforeMapping());
}

}  // namespace

vtkPolyDataMapper* CoarseWhileMoving::coarseMapper(vtkPolyDataMapper* full, std::int64_t stride) {
    auto* source = GridSurface::SafeDownCast(full->GetInput());
    Coarse& coarse = coarse_[full];
    if (!coarse.mapper) coarse.mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    // The surface is rebuilt only for a new source object, a source modified since the last build,
    // or a new stride. Otherwise the mapper keeps its uploaded geometry.
    if (coarse.source != source || coarse.sourceTime != source->GetMTime() || coarse.stride != stride) {
        coarse.mapper->SetInputData(coarseSurface(*source, stride, grid_));
        coarse.source = source;
        coarse.sourceTime = source->GetMTime();
        coarse.stride = stride;
    }
    // Colouring is copied on every call, so changes to the full mapper's table or range also reach
    // the coarse mapper.
    copyColouring(*full, *coarse.mapper);
    return coarse.mapper;
}

void CoarseWhileMoving::begin(const std::vector<vtkActor*>& actors) {
    // Any earlier swap is undone first, so the actors hold their full mappers when their inputs
    // are read below.
    end();
    std::int64_t shown = 0;
    for (vtkActor* actor : actors)
        if (const GridSurface* surface = gridSurfaceOf(actor)) shown += surface->sizes.points;
    // For example, three shown surfaces of 100,000 points give shown = 300,000 against a budget of
    // 40,000. A stride of 1 or less means nothing is swapped.
    const std::int64_t stride = view::coarseStride(shown, kPointBudget);
    if (stride <= 1) return;
    for (vtkActor* actor : actors) {
        if (!gridSurfaceOf(actor)) continue;
        auto* full = vtkPolyDataMapper::SafeDownCast(actor->GetMapper());
        vtkPolyDataMapper* coarse = coarseMapper(full, stride);
        // The full mapper is kept alive here while the actor points at the coarse one, which lets
        // end() restore it.
        swapped_.push_back({actor, full});
        actor->SetMapper(coarse);
    }
}

void CoarseWhileMoving::end() {
    for (const Swapped& s : swapped_) s.actor->SetMapper(s.full);
    swapped_.clear();
}

// --- Slab colours ----------------------------------------------------------------------------

vtkSmartPointer<vtkLookupTable> surfaceLookupTable(const plot::Lut& colours) {
    // Any count other than 256 throws before anything is built.
    if (colours.size() != 256)
        throw std::invalid_argument("the surface colour table takes 256 colours, got " + std::to_string(colours.size()));
    auto table = vtkSmartPointer<vtkUnsignedCharArray>::New();
    table->SetNumberOfComponents(4);
    table->SetNumberOfTuples(256);
    unsigned char* rgba = table->GetPointer(0);
    for (int i = 0; i < 256; ++i) {
        const QRgb c = colours[i];
        rgba[i * 4 + 0] = static_cast<unsigned char>(qRed(c));
        rgba[i * 4 + 1] = static_cast<unsigned char>(qGreen(c));
        rgba[i * 4 + 2] = static_cast<unsigned char>(qBlue(c));
        rgba[i * 4 + 3] = static_cast<unsigned char>(qAlpha(c));
    }
    auto lut = vtkSmartPointer<vtkLookupTable>::New();
    lut->SetNumberOfTableValues(256);
    lut->Build();
    // SetTable after Build replaces the table Build made with these 256 colours.
    lut->SetTable(table);
    return lut;
}

}  // namespace oculane
