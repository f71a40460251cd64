/*
 * Marks kept points in keep_ and replaces recursion with a stack of index spans in spans_: each
 * popped span is split at its farthest point beyond tolerance and both halves are pushed, and a
 * final scan copies the marked points in input order.
 */
#include "PolylineSimplifier.h"

namespace oculane::plot {

namespace {

// Squared distance from p to the segment a-b (to a when the segment is a point).
double squaredSegmentDistance(QPointF p, QPointF a, QPointF b) {
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    const double length2 = dx * dx + dy * dy;
    double t = length2 > 0 ? ((p.x() - a.x()) * dx + (p.y() - a.y()) * dy) / length2 : 0.0;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    const double ex = p.x() - (a.x() + t * dx), ey = p.y() - (a.y() + t * dy);
    return ex * ex + ey * ey;
}

}  // namespace

void PolylineSimplifier::simplify(const QPointF* points, std::size_t count, double tolerance,
                                  std::vector<QPointF>& out) {
    // Zero, one or two points have nothing to drop and are copied as they are.
    if (count <= 2) {
        out.insert(out.end(), points, points + count);
        return;
    }
    keep_.assign(count, 0);
    keep_[0] = keep_[count - 1] = 1;
    const double tolerance2 = tolerance * tolerance;
    spans_.clear();
    spans_.emplace_back(0, count - 1);
    while (!spans_.empty()) {
        const auto [first, last] = spans_.back();
        spans_.pop_back();
        // Starting at the squared tolerance lets a point split only when strictly farther than
        // tolerance; comparing squares avoids a square root per point.
        double farthest = tolerance2;
        std::size_t split = 0;
        for (std::size_t i = first + 1; i < last; ++i) {
            const double d = squaredSegmentDistance(points[i], points[first], points[last]);
            if (d > farthest) farthest = d, split = i;
        }
        // split 0 is a sentinel: candidates start at first + 1, so index 0 is never chosen, and a
        // span with no point beyond tolerance is final.
        if (split == 0) continue;
        keep_[split] = 1;
        spans_.emplace_back(first, split);
        spans_.emplace_back(split, last);
    }
    for (std::size_t i = 0; i < count; ++i)
        if (keep_[i]) out.push_back(points[i]);
}

}  // namespace oculane::plot
