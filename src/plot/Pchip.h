#pragma once
// Monotone piecewise cubic Hermite interpolation (Fritsch and Carlson, with the
// shape-preserving three-point end slopes), the same curve as SciPy's PchipInterpolator.

#include <span>
#include <vector>

namespace oculane::plot {

// x strictly ascending, x.size() == y.size() >= 1. Abscissae outside [x.front(), x.back()]
// are extrapolated with the end pieces. Throws std::invalid_argument on bad knots.
std::vector<double> pchipInterpolate(std::span<const double> x, std::span<const double> y,
                                     std::span<const double> at);

}  // namespace oculane::plot
