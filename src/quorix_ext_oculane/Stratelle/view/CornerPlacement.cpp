/*
 * Sizes the corner widget in pixels and turns that size into viewport fractions; a pane with no
 * area falls back to kCornerShare itself.
 */
#include "CornerPlacement.h"

#include <algorithm>
#include <cmath>

namespace oculane::view {

int cornerSide(int width, int height) {
    return std::max(1, static_cast<int>(std::lround(kCornerShare * std::min(width, height))));
}

std::array<double, 4> cornerViewport(int width, int height) {
    if (width <= 0 || height <= 0) return {1.0 - kCornerShare, 1.0 - kCornerShare, 1.0, 1.0};
    const double side = cornerSide(width, height);
    // An 800 x 600 pane gives a side of 120 and the viewport {0.85, 0.8, 1, 1}.
    return {1.0 - side / width, 1.0 - side / height, 1.0, 1.0};
}

}  // namespace oculane::view
