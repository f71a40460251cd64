#pragma once
// A boundary's height image as a VTK surface: the geometry comes from the view's plain
// functions, written straight into the arrays VTK keeps.

#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include "NdArray.h"

namespace oculane {

// One point per image element at (row, column, height), per-point scalars "Intensity" in
// [0, 1), one quadrilateral per grid square. Fails for an image that is not 2-D or is empty.
vtkSmartPointer<vtkPolyData> createSurfaceFromImage(const NdArray& img);

}  // namespace oculane
