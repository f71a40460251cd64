/*
 * Converts an en-face indicator position or an arrow key press into a frame spin-box value.
 */
#include "FrameNavigation.h"

#include <Qt>
#include <algorithm>
#include <climits>
#include <cmath>

namespace oculane::view {

std::optional<int> indicatorToFrame(double position, double frameScale) {
    double frame = position;
    // Under the default rounding mode, a position of 5.0 at scale 2.0 gives 2.5, which rounds to
    // 2. A scale of 0 makes the quotient infinite or NaN, which is refused below.
    if (frameScale != 1.0) frame = std::nearbyint(position / frameScale);  // half to even
    if (!std::isfinite(frame)) return std::nullopt;
    frame = std::trunc(frame);
    if (frame < static_cast<double>(INT_MIN) || frame > static_cast<double>(INT_MAX)) return std::nullopt;
    return static_cast<int>(frame);
}

std::optional<int> arrowKeyFrame(int key, int value, int minimum, int maximum, int step) {
    // The value is widened so that value + step cannot overflow int before the clamp.
    const long long v = value;
    switch (key) {
    case Qt::Key_Down: return static_cast<int>(std::min<long long>(v + 1, maximum));
    case Qt::Key_Up: return static_cast<int>(std::max<long long>(v - 1, minimum));
    case Qt::Key_Right: return static_cast<int>(std::min<long long>(v + step, maximum));
    case Qt::Key_Left: return static_cast<int>(std::max<long long>(v - step, minimum));
    default: return std::nullopt;
    }
}

}  // namespace oculane::view
