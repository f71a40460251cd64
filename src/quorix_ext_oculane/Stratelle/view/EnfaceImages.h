#pragma once
// The en-face pane's two images, both drawn square in the aspect-locked plot: each keeps the
// scan's shape and is drawn with its lines over the runs the square repeats them on.

#include "HostValue.h"
#include "ImageMapping.h"
#include "NdArray.h"

namespace oculane::view {

// The slab image of a boundary: mat2gray(R - D) x 255 as float32, transposed on request.
NdArray enfaceSlabImage(const NdArray& boundary, double reference, const FlattenOffset& offset, bool transpose);

// The interpolation overlay of a mask (1 where marked): rows x cols x 4 bytes, opaque magenta
// where marked and fully transparent elsewhere, transposed on request.
NdArray interpolationOverlay(const NdArray& mask, bool transpose);

// Where an image of `rows` x `cols` is drawn to show as _nearest_square_upsample would make it:
// the square of the larger side, each line over its run of repeats (squareRunEdges).
plot::PixelEdges squarePixelEdges(std::int64_t rows, std::int64_t cols);

}  // namespace oculane::view
