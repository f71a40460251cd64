#pragma once
// The OCTA overlay of B-frame A: the OCTA frame's grey levels pick a colour from the colour
// bar's 256-entry table and are themselves the opacity, so faint flow is nearly transparent.

#include <cstddef>

#include "ColorMap.h"

namespace oculane::view {

// For each grey g (0-255 scale) writes red, green, blue of table entry int(g) (the fraction
// dropped) and alpha g itself: four floats per pixel. Greys outside 0-255 use the nearest end
// entry; NaN uses the first entry and is fully transparent. The table must have 256 entries.
//
// In the same pass `pixels` (count of them) receive the picture of those colours as an image
// item shows them with levels [0, 255]: premultiplied, alpha the entry's index, since the
// clipped and truncated alpha always equals it. Returns whether every pixel is opaque.
bool octaOverlayInto(const float* grey, std::size_t count, const plot::Lut& table, float* rgba, QRgb* pixels);

}  // namespace oculane::view
