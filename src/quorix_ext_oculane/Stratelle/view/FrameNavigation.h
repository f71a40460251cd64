#pragma once
// Turning an en-face indicator position or an arrow key into a frame spin-box value.

#include <optional>

namespace oculane::view {

// The spin-box value (counted from 1) of an indicator position along the frame axis: the
// position divided by the display pixels per frame and rounded half to even, unless the scale
// is exactly 1.0; a fraction left is truncated toward zero. A position that is not finite, or
// whose value is no int, gives nothing. Values beyond the frame range are the spin box's to clamp.
std::optional<int> indicatorToFrame(double position, double frameScale);

// The spin-box value after an arrow key (a Qt::Key): Down and Up step by 1, Right and Left by
// `step`, held within [minimum, maximum]. Any other key gives nothing.
std::optional<int> arrowKeyFrame(int key, int value, int minimum, int maximum, int step);

}  // namespace oculane::view
