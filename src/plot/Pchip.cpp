/*
 * Evaluates a monotone cubic through the knots: slopes() estimates one derivative per knot from
 * the secants, and pchipInterpolate() checks the knots, finds each query's interval and blends
 * that interval's end values and slopes with the cubic Hermite basis.
 */
#include "Pchip.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace oculane::plot {

namespace {

// Returns -1, 0 or 1 as a double, so a product of signs tells whether two secants agree.
double sign(double v) { return (v > 0) - (v < 0); }

// End slope from the first two intervals, kept monotone (SciPy's edge case).
double endSlope(double h0, double h1, double m0, double m1) {
    // Extends the first secant's trend using the second; a result against m0's sign is zeroed, and
    // where the secants turn it is capped at three times m0.
    double d = ((2 * h0 + h1) * m0 - h0 * m1) / (h0 + h1);
    if (sign(d) != sign(m0))
        d = 0;
    else if (sign(m0) != sign(m1) && std::abs(d) > 3 * std::abs(m0))
        d = 3 * m0;
    return d;
}

std::vector<double> slopes(std::span<const double> x, std::span<const double> y) {
    const std::size_t n = x.size();
    std::vector<double> h(n - 1), m(n - 1), d(n);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        h[k] = x[k + 1] - x[k];
        m[k] = (y[k + 1] - y[k]) / h[k];
    }
    // Two knots give one interval and no second secant for endSlope, so both slopes are the secant
    // and the curve is the straight line.
    if (n == 2) {
        d[0] = d[1] = m[0];
        return d;
    }
    for (std::size_t k = 1; k + 1 < n; ++k) {
        // A zero or sign-changing pair of secants marks a local extremum, and a flat slope there
        // keeps the curve from overshooting it.
        if (sign(m[k - 1]) * sign(m[k]) <= 0) {
            d[k] = 0;
        } else {
            const double w1 = 2 * h[k] + h[k - 1], w2 = h[k] + 2 * h[k - 1];
            // A weighted harmonic mean of the two secants; with equal widths it is 2/(1/m0 +
            // 1/m1), so secants 1 and 3 give 1.5.
            d[k] = (w1 + w2) / (w1 / m[k - 1] + w2 / m[k]);
        }
    }
    d[0] = endSlope(h[0], h[1], m[0], m[1]);
    // With three knots h[n-3] is h[0], so both end slopes use the same two intervals in opposite
    // order.
    d[n - 1] = endSlope(h[n - 2], h[n - 3], m[n - 2], m[n - 3]);
    return d;
}

}  // namespace

std::vector<double> pchipInterpolate(std::span<const double> x, std::span<const double> y,
                                     std::span<const double> at) {
    if (x.empty() || x.size() != y.size()) throw std::invalid_argument("pchip: need as many ordinates as abscissae");
    for (std::size_t k = 1; k < x.size(); ++k)
        if (!(x[k] > x[k - 1])) throw std::invalid_argument("pchip: abscissae must be strictly ascending");
    std::vector<double> out(at.size());
    if (x.size() == 1) {
        std::fill(out.begin(), out.end(), y[0]);
        return out;
    }
    const std::vector<double> d = slopes(x, y);
    for (std::size_t i = 0; i < at.size(); ++i) {
        const double v = at[i];
        // Searching only x[1]..x[n-2] keeps k in 0..n-2: with x = {0, 1, 2}, v = 1.5 and v = 5
        // give k = 1 and v = -1 gives k = 0, so outside values extend the end pieces.
        auto it = std::upper_bound(x.begin() + 1, x.end() - 1, v);
        const std::size_t k = std::size_t(it - x.begin()) - 1;
        const double h = x[k + 1] - x[k], t = (v - x[k]) / h;
        const double t2 = t * t, t3 = t2 * t;
        out[i] = (2 * t3 - 3 * t2 + 1) * y[k] + (t3 - 2 * t2 + t) * h * d[k] + (-2 * t3 + 3 * t2) * y[k + 1] +
                 (t3 - t2) * h * d[k + 1];
    }
    return out;
}

}  // namespace oculane::plot
