#pragma once
// Frames of 8-bit volumes shown through tables. Whatever the display derives from a voxel (its
// scaled grey, its overlay colour, the pixel an image item makes of them) depends on the byte
// alone, so the general path computes it once per byte value, on byteRamp(), and a frame is
// then looked up: the same numbers and pixels for a fraction of the work.

#include <QRgb>

#include <array>

#include "NdArray.h"

namespace oculane::view {

// Per byte value: its `Channels` floats and the premultiplied pixel shown for them.
template <int Channels>
struct ByteTable {
    std::array<float, 256 * Channels> values;
    std::array<QRgb, 256> pixels;
};

// The byte values 0 to 255 in order, a 1 x 256 uint8 array.
const NdArray& byteRamp();

// Looks up every voxel of `frame`, a uint8 view of one frame (1 x rows x cols, any strides):
// its floats go to `values` (rows x cols x Channels, in C order) and its pixel to `pixels`
// (rows x cols). Returns whether every pixel is opaque.
template <int Channels>
bool lookupFrame(const NdArray& frame, const ByteTable<Channels>& table, float* values, QRgb* pixels);

}  // namespace oculane::view
