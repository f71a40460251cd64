/*
 * Tests the pure helpers behind frame navigation. One turns an indicator position and scale into a
 * spin-box frame. The other turns an arrow key into the next frame within the spin box's range.
 * Each case table lists the inputs and the expected result, where nullopt means the input is
 * rejected and the frame is left alone.
 */
#include <gtest/gtest.h>

#include <Qt>
#include <cmath>
#include <limits>

#include "FrameNavigation.h"

using namespace oculane::view;

TEST(FrameNavigation, IndicatorPositionsBecomeSpinBoxValues) {
    // The position is divided by the scale and rounded half to even.
    struct Case { double pos, scale; std::optional<int> frame; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {389.0, 768.0 / 79.0, 40},  // 389 * 79 / 768 = 40.01
        {768.0, 768.0 / 79.0, 79},
        {5.0, 2.0, 2},    // 2.5 -> 2
        {7.0, 2.0, 4},    // 3.5 -> 4
        {37.6, 1.0, 37},  // scale 1.0: no division, truncated
        {-0.7, 1.0, 0},   // truncated toward zero
        {500.0, 1.0, 500},  // beyond the frames: the spin box clamps
        {nan, 1.0, std::nullopt},
        {inf, 2.0, std::nullopt},
        {1e12, 1.0, std::nullopt},
        {5.0, 0.0, std::nullopt},  // a zero scale divides to infinity
    };
    for (const Case& c : cases) EXPECT_EQ(indicatorToFrame(c.pos, c.scale), c.frame) << c.pos << " / " << c.scale;
}

TEST(FrameNavigation, ArrowKeysStepWithinTheSpinBoxRange) {
    struct Case { int key, value, step; std::optional<int> frame; };
    // Down and Up move by one frame, Right and Left move by the step, and results are clamped to
    // 1..100. Any other key gives nullopt.
    const Case cases[] = {
        {Qt::Key_Down, 50, 10, 51},   {Qt::Key_Down, 100, 10, 100}, {Qt::Key_Up, 50, 10, 49},
        {Qt::Key_Up, 1, 10, 1},       {Qt::Key_Right, 95, 10, 100}, {Qt::Key_Left, 5, 10, 1},
        {Qt::Key_Right, 20, 10, 30},  {Qt::Key_Space, 20, 10, std::nullopt},
    };
    // The spin box range is fixed at 1 to 100 for every case.
    for (const Case& c : cases) EXPECT_EQ(arrowKeyFrame(c.key, c.value, 1, 100, c.step), c.frame) << c.key << " " << c.value;
}
