#pragma once
// The en-face pane's two images, both made square for the aspect-locked plot.

#include "HostValue.h"
#include "NdArray.h"

namespace oculane::view {

// The slab image of a boundary: mat2gray(R - D) x 255 as float32, transposed on request,
// then made square.
NdArray enfaceSlabImage(const NdArray& boundary, double reference, const FlattenOffset& offset, bool transpose);

// The interpolation overlay of a mask (1 where marked): rows x cols x 4 bytes, opaque magenta
// where marked and fully transparent elsewhere, transposed on request, then made square.
NdArray interpolationOverlay(const NdArray& mask, bool transpose);

}  // namespace oculane::view
