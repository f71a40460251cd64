#include "StratelleSurface.h"

#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkIdTypeArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkUnsignedCharArray.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>

#include "SurfaceGeometry.h"
#include "Workers.h"

namespace oculane {

static_assert(std::is_same_v<vtkIdType, long long>, "connectivity is written as 64-bit ids");

namespace {

// The grid's id arrays are VTK's own heap blocks, written once right after they are made:
// huge-page advice first makes that one page fault per 2 MiB instead of one per 4 KiB.
// Advice only: without huge pages nothing changes.
void adviseHugePages(void* data, std::size_t bytes) {
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(huge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

vtkSmartPointer<vtkIdTypeArray> freshIds(std::int64_t count) {
    auto ids = vtkSmartPointer<vtkIdTypeArray>::New();
    ids->SetNumberOfValues(count);  // not cleared: every value is written next
    adviseHugePages(ids->GetPointer(0), static_cast<std::size_t>(count) * sizeof(vtkIdType));
    return ids;
}

}  // namespace

vtkSmartPointer<vtkCellArray> SurfaceGrid::quads(std::int64_t rows, std::int64_t cols) {
    if (quads_ && rows == rows_ && cols == cols_) return quads_;
    view::SurfaceSizes sizes;
    sizes.rows = rows;
    sizes.cols = cols;
    sizes.points = rows * cols;
    sizes.quads = (rows - 1) * (cols - 1);
    vtkSmartPointer<vtkIdTypeArray> offsets = freshIds(sizes.quads + 1);
    vtkSmartPointer<vtkIdTypeArray> connectivity = freshIds(sizes.quads * 4);
    // Bands of grid rows are filled side by side.
    const std::int64_t quadRows = std::max<std::int64_t>(rows - 1, 0);
    const std::int64_t bands = std::clamp<std::int64_t>(quadRows, 1, 64);
    forEachWorker(bands, [&](std::int64_t first, std::int64_t step) {
        for (std::int64_t band = first; band < bands; band += step)
            view::buildGridCellsInto(sizes, band * quadRows / bands, (band + 1) * quadRows / bands,
                                     offsets->GetPointer(0), connectivity->GetPointer(0));
    });
    auto cells = vtkSmartPointer<vtkCellArray>::New();
    cells->SetData(offsets, connectivity);
    quads_ = cells;
    rows_ = rows;
    cols_ = cols;
    return quads_;
}

namespace {

// VTK lets go of an array through a plain function of its pointer, so the NdArray owning each
// buffer handed to VTK is held here until then. Large NdArray buffers start on fresh huge
// pages: a surface's 14 MB of coordinates costs a few page faults instead of thousands, and
// the faults, not the arithmetic, are most of a surface's cost. Never destroyed: VTK arrays
// may be released during static destruction.
struct HeldBuffers {
    std::mutex mutex;
    std::unordered_map<const void*, NdArray> owners;
};
HeldBuffers& heldBuffers() {
    static auto* held = new HeldBuffers;
    return *held;
}

void releaseHeld(void* data) {
    NdArray owner;  // freed outside the lock
    HeldBuffers& held = heldBuffers();
    const std::lock_guard lock(held.mutex);
    const auto it = held.owners.find(data);
    if (it == held.owners.end()) return;
    owner = std::move(it->second);
    held.owners.erase(it);
}

template <class Array, class Value>
vtkSmartPointer<Array> arrayOver(const NdArray& buffer, int components) {
    Value* data = const_cast<Value*>(buffer.data<Value>());
    {
        HeldBuffers& held = heldBuffers();
        const std::lock_guard lock(held.mutex);
        held.owners.insert_or_assign(data, buffer);
    }
    auto array = vtkSmartPointer<Array>::New();
    array->SetNumberOfComponents(components);
    array->SetArray(data, buffer.size(), 0, Array::VTK_DATA_ARRAY_USER_DEFINED);
    array->SetArrayFreeFunction(&releaseHeld);
    return array;
}

}  // namespace

SurfaceArrays buildSurfaceArrays(const NdArray& img) {
    SurfaceArrays arrays;
    arrays.sizes = view::surfaceSizes(img);
    arrays.points = NdArray::empty(DType::Float64, {arrays.sizes.points, 3});
    arrays.scalars = NdArray::empty(DType::Float32, {arrays.sizes.points});
    view::buildSurfacePointsInto(img, arrays.points.data<double>(), arrays.scalars.data<float>());
    return arrays;
}

vtkSmartPointer<vtkPolyData> surfaceFromArrays(const SurfaceArrays& arrays, SurfaceGrid& grid) {
    auto points = vtkSmartPointer<vtkPoints>::New();
    points->SetData(arrayOver<vtkDoubleArray, double>(arrays.points, 3));
    vtkSmartPointer<vtkFloatArray> intensity = arrayOver<vtkFloatArray, float>(arrays.scalars, 1);
    intensity->SetName("Intensity");
    auto surface = vtkSmartPointer<vtkPolyData>::New();
    surface->SetPoints(points);
    surface->SetPolys(grid.quads(arrays.sizes.rows, arrays.sizes.cols));
    surface->GetPointData()->SetScalars(intensity);
    return surface;
}

vtkSmartPointer<vtkPolyData> createSurfaceFromImage(const NdArray& img, SurfaceGrid& grid) {
    return surfaceFromArrays(buildSurfaceArrays(img), grid);
}

std::vector<vtkSmartPointer<vtkPolyData>> createSurfacesFromImages(const std::vector<std::function<NdArray()>>& images,
                                                                   SurfaceGrid& grid) {
    const auto n = static_cast<std::int64_t>(images.size());
    std::vector<std::optional<SurfaceArrays>> arrays(images.size());
    forEachWorker(n, [&](std::int64_t first, std::int64_t step) {
        for (std::int64_t i = first; i < n; i += step) {
            try {
                arrays[i] = buildSurfaceArrays(images[i]());
            } catch (...) {
                // left unbuilt: the caller finds no surface for it
            }
        }
    });
    std::vector<vtkSmartPointer<vtkPolyData>> surfaces(images.size());
    for (std::size_t i = 0; i < arrays.size(); ++i)
        if (arrays[i]) surfaces[i] = surfaceFromArrays(*arrays[i], grid);
    return surfaces;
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

void SurfaceStore::follow(const Seen& seen) {
    if (sameAs(seen)) return;
    clear();
    seen_ = seen;
}

bool SurfaceStore::keeps(const std::string& key, const NdArray& boundary) const {
    const auto kept = kept_.find(key);
    return kept != kept_.end() && kept->second.boundaryId == boundary.id();
}

vtkSmartPointer<vtkPolyData> SurfaceStore::surface(const Seen& seen, const std::string& key, const NdArray& boundary,
                                                   const std::function<NdArray()>& heights) {
    follow(seen);
    if (keeps(key, boundary)) return kept_.at(key).surface;
    vtkSmartPointer<vtkPolyData> built = createSurfaceFromImage(heights(), grid_);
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
        images.push_back([&heights, boundary = boundary] { return heights(*boundary); });
    }
    if (missing.empty()) return;
    const std::vector<vtkSmartPointer<vtkPolyData>> built = createSurfacesFromImages(images, grid_);
    for (std::size_t i = 0; i < missing.size(); ++i)
        if (built[i]) kept_.insert_or_assign(missing[i].first, Kept{missing[i].second->id(), built[i]});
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
