#include "StratelleSurface.h"

#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkIdTypeArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkUnsignedCharArray.h>

#include <type_traits>

#include "SurfaceGeometry.h"

namespace oculane {

static_assert(std::is_same_v<vtkIdType, long long>, "connectivity is written as 64-bit ids");

vtkSmartPointer<vtkCellArray> SurfaceGrid::quads(std::int64_t rows, std::int64_t cols) {
    if (quads_ && rows == rows_ && cols == cols_) return quads_;
    view::SurfaceSizes sizes;
    sizes.rows = rows;
    sizes.cols = cols;
    sizes.points = rows * cols;
    sizes.quads = (rows - 1) * (cols - 1);
    auto ids = vtkSmartPointer<vtkIdTypeArray>::New();
    ids->SetNumberOfTuples(sizes.quads * 5);
    view::buildGridQuadsInto(sizes, ids->GetPointer(0));
    auto cells = vtkSmartPointer<vtkCellArray>::New();
    cells->SetCells(sizes.quads, ids);
    quads_ = cells;
    rows_ = rows;
    cols_ = cols;
    return quads_;
}

vtkSmartPointer<vtkPolyData> createSurfaceFromImage(const NdArray& img, SurfaceGrid& grid) {
    const view::SurfaceSizes sizes = view::surfaceSizes(img);

    auto coordinates = vtkSmartPointer<vtkDoubleArray>::New();
    coordinates->SetNumberOfComponents(3);
    coordinates->SetNumberOfTuples(sizes.points);
    auto intensity = vtkSmartPointer<vtkFloatArray>::New();
    intensity->SetName("Intensity");
    intensity->SetNumberOfComponents(1);
    intensity->SetNumberOfTuples(sizes.points);
    view::buildSurfacePointsInto(img, coordinates->GetPointer(0), intensity->GetPointer(0));

    auto points = vtkSmartPointer<vtkPoints>::New();
    points->SetData(coordinates);
    auto surface = vtkSmartPointer<vtkPolyData>::New();
    surface->SetPoints(points);
    surface->SetPolys(grid.quads(sizes.rows, sizes.cols));
    surface->GetPointData()->SetScalars(intensity);
    return surface;
}

vtkSmartPointer<vtkPolyData> createSurfaceFromImage(const NdArray& img) {
    SurfaceGrid own;
    return createSurfaceFromImage(img, own);
}

// --- Kept surfaces ---------------------------------------------------------------------------

namespace {

bool sameOffset(const FlattenOffset& a, const FlattenOffset& b) {
    if (a.index() != b.index()) return false;
    if (const double* number = std::get_if<double>(&a)) return *number == std::get<double>(b);
    return std::get<NdArray>(a).id() == std::get<NdArray>(b).id();
}

template <class T>
bool sameOwner(const std::weak_ptr<T>& a, const std::weak_ptr<T>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

bool SurfaceStore::sameAs(const Seen& seen) const {
    return seen_ && sameOwner(seen_->record, seen.record) && seen_->transposed == seen.transposed &&
           seen_->reference == seen.reference && sameOffset(seen_->offset, seen.offset);
}

vtkSmartPointer<vtkPolyData> SurfaceStore::surface(const Seen& seen, const std::string& key, const NdArray& boundary,
                                                   const std::function<NdArray()>& heights) {
    if (!sameAs(seen)) {
        clear();
        seen_ = seen;
    }
    const auto kept = kept_.find(key);
    if (kept != kept_.end() && kept->second.boundaryId == boundary.id()) return kept->second.surface;
    vtkSmartPointer<vtkPolyData> built = createSurfaceFromImage(heights(), grid_);
    kept_.insert_or_assign(key, Kept{boundary.id(), built});
    return built;
}

void SurfaceStore::clear() {
    kept_.clear();
    seen_.reset();
    grid_ = SurfaceGrid();
}

// --- Slab colours ----------------------------------------------------------------------------

vtkSmartPointer<vtkLookupTable> surfaceLookupTable(const plot::Lut& colours) {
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
    lut->SetTable(table);
    return lut;
}

}  // namespace oculane
