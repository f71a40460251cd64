#pragma once
// Thinning a polyline to what a screen can show: a curve of a thousand points drawn across a
// few hundred pixels has many points that do not move the line by a visible amount, and the
// stroker pays a join for each of them.

#include <QPointF>
#include <cstddef>
#include <utility>
#include <vector>

namespace oculane::plot {

// Ramer-Douglas-Peucker: keeps the end points and, recursively, the point farthest from the
// segment between the kept neighbours while it lies more than `tolerance` away, so no
// dropped point is farther than `tolerance` from the line drawn. The work buffers are kept
// between calls.
class PolylineSimplifier {
public:
    // Appends the kept points of points[0, count) to `out`, in order.
    void simplify(const QPointF* points, std::size_t count, double tolerance, std::vector<QPointF>& out);

private:
    std::vector<std::pair<std::size_t, std::size_t>> spans_;
    std::vector<char> keep_;
};

}  // namespace oculane::plot
