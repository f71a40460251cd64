#pragma once
// The OCTA overlay of B-frame A: the OCTA frame's grey levels pick a colour from the colour
// bar's 256-entry table and are themselves the opacity, so faint flow is nearly transparent.

#include <array>
#include <cstddef>

#include "ColorMap.h"
#include "FramePixels.h"
#include "NdArray.h"

namespace oculane::view {

class OctaOverlay {
public:
    // The table must have 256 entries (std::invalid_argument otherwise).
    explicit OctaOverlay(const plot::Lut& table);

    // For each grey g (0-255 scale) writes red, green, blue of table entry int(g) (the
    // fraction dropped) and alpha g itself: four floats per pixel. Greys outside 0-255 use
    // the nearest end entry; NaN uses the first entry and is fully transparent.
    void colours(const float* grey, std::size_t count, float* rgba) const;

    // The picture of those colours as an image item shows them with levels [0, 255]:
    // premultiplied, alpha the entry's index, since the clipped and truncated alpha always
    // equals it. Returns whether every pixel is opaque.
    bool pixels(const float* grey, std::size_t count, QRgb* out) const;

private:
    std::array<float, 256 * 4> colour_;  // per entry, alpha left 0 (filled per pixel)
    std::array<QRgb, 256> stored_;       // per entry, its pixel
};

// The overlay's colour image of a section's scaled greys (see FramePixels.h): rows x cols x 4
// float32; its picture is `overlay.pixels` of those greys.
NdArray overlayColours(const NdArray& section, GreyWindow window, const OctaOverlay& overlay);

}  // namespace oculane::view
