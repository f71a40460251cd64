#include "StratelleSurface.h"

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkIdTypeArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>

#include <type_traits>

#include "SurfaceGeometry.h"

namespace oculane {

static_assert(std::is_same_v<vtkIdType, long long>, "connectivity is written as 64-bit ids");

vtkSmartPointer<vtkPolyData> createSurfaceFromImage(const NdArray& img) {
    const view::SurfaceSizes sizes = view::surfaceSizes(img);

    auto coordinates = vtkSmartPointer<vtkDoubleArray>::New();
    coordinates->SetNumberOfComponents(3);
    coordinates->SetNumberOfTuples(sizes.points);
    auto intensity = vtkSmartPointer<vtkFloatArray>::New();
    intensity->SetName("Intensity");
    intensity->SetNumberOfComponents(1);
    intensity->SetNumberOfTuples(sizes.points);
    auto ids = vtkSmartPointer<vtkIdTypeArray>::New();
    ids->SetNumberOfTuples(sizes.quads * 5);
    view::buildSurfaceInto(img, coordinates->GetPointer(0), intensity->GetPointer(0), ids->GetPointer(0));

    auto points = vtkSmartPointer<vtkPoints>::New();
    points->SetData(coordinates);
    auto polys = vtkSmartPointer<vtkCellArray>::New();
    polys->SetCells(sizes.quads, ids);

    auto surface = vtkSmartPointer<vtkPolyData>::New();
    surface->SetPoints(points);
    surface->SetPolys(polys);
    surface->GetPointData()->SetScalars(intensity);
    return surface;
}

}  // namespace oculane
