#pragma once
// Colour maps that are defined by their published 256-entry tables (RGB in [0, 1]).
#include <array>

namespace oculane::plot {

using ColorTable = std::array<std::array<double, 3>, 256>;

extern const ColorTable kTurbo;
extern const ColorTable kViridis;
extern const ColorTable kCetL1;

}  // namespace oculane::plot
