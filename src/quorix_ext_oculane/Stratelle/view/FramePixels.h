#pragma once
// B-frame pictures straight from a volume. Each voxel of a section is scaled over a grey
// window to the 0-255 scale, as the displayed values are (mat2gray over the window, times
// 255), and its pixel is written at once: no array of the scaled values is made on the way.
// A voxel's pixel depends on the voxel alone, so an 8-bit section is looked up: the same road
// runs once over every byte value and the section's bytes pick from those 256 pixels.

#include <QRgb>

#include <array>
#include <functional>

#include "NdArray.h"

namespace oculane::view {

using GreyWindow = std::array<double, 2>;
// Writes the pixels of `count` greys (0-255 scale) and returns whether all are opaque.
using GreyPixels = std::function<bool(const float* grey, int count, QRgb* pixels)>;

// The scaled greys of `section`, a 1 x rows x cols view of any element type and strides (a
// frame of a volume, or a slow section turned that way): rows x cols float32, in C order.
NdArray scaledGrey(const NdArray& section, GreyWindow window);

// The pixels of those greys, `toPixels` of each, into `pixels` (rows x cols, C order); returns
// whether all are opaque. The same pixels as `toPixels` of scaledGrey, for every element type.
bool sectionPixels(const NdArray& section, GreyWindow window, const GreyPixels& toPixels, QRgb* pixels);

}  // namespace oculane::view
