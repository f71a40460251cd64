#pragma once
// Where the 3-D pane's camera-orientation widget stands: a square in the pane's upper right
// corner whose side is a fixed share of the pane's shorter side. The surface is fitted to the
// pane whatever its size, so the widget keeps one place relative to the surface through every
// resize (a maximise and a restore bring back the picture they started from).

#include <array>

namespace oculane::view {

// The widget's share of the pane's shorter side.
inline constexpr double kCornerShare = 0.2;

// The widget's viewport in the pane (x min, y min, x max, y max as fractions of the width and
// the height, y upwards) for a pane of `width` x `height` pixels.
std::array<double, 4> cornerViewport(int width, int height);

// The widget's side in pixels for that pane.
int cornerSide(int width, int height);

}  // namespace oculane::view
