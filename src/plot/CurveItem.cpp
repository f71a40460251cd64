/*
 * Holds a curve's points and draws them as a device-pixel path, rebuilt only when the data or the
 * world transform changes. setData recomputes the finite bounds and marks both the data-unit shape
 * and the device path stale. The shape is rebuilt when it is next requested, and the device path
 * during paint. The first curve that needs a rebuild at paint also rebuilds, in parallel, its
 * siblings that share its scene transform. Those siblings then find their paths current and only
 * draw them.
 */
#include "CurveItem.h"

#include <QPainter>
#include <cmath>

#include "ShareOut.h"

namespace oculane::plot {

namespace {

// How far (device pixels) a dropped point may lie from the line drawn: well below what an
// antialiased three-pixel pen shows.
constexpr double kThinningTolerancePx = 0.2;

// Calls piece(first, last) for each maximal run [first, last) of finite points.
template <class Piece>
void forEachFinitePiece(const std::vector<double>& x, const std::vector<double>& y, Piece&& piece) {
    const std::size_t n = x.size();
    // E.g. y = {1, NaN, 2, 3} gives the pieces [0, 1) and [2, 4); a single-point piece is passed
    // too.
    std::size_t i = 0;
    while (i < n) {
        while (i < n && !(std::isfinite(x[i]) && std::isfinite(y[i]))) ++i;
        const std::size_t first = i;
        while (i < n && std::isfinite(x[i]) && std::isfinite(y[i])) ++i;
        if (i > first) piece(first, i);
    }
}

}  // namespace

QSizeF itemPixelSize(const QGraphicsItem* item) {
    const QTransform t = item->sceneTransform();
    const double sx = std::hypot(t.m11(), t.m12()), sy = std::hypot(t.m21(), t.m22());
    // The transformed unit axes' lengths are pixels per data unit; their inverses are returned,
    // and a zero scale falls back to 1.
    return {sx > 0 ? 1.0 / sx : 1.0, sy > 0 ? 1.0 / sy : 1.0};
}

CurveItem::CurveItem(QGraphicsItem* parent) : QGraphicsObject(parent), pen_(Qt::white, 1) { pen_.setCosmetic(true); }

void CurveItem::setData(std::vector<double> x, std::vector<double> y) {
    x_ = std::move(x);
    y_ = std::move(y);
    // Missing y values are padded with NaN, which breaks the line there; surplus y values are
    // dropped.
    y_.resize(x_.size(), std::nan(""));
    dataChanged();
}

void CurveItem::setData(std::vector<double> y) {
    std::vector<double> x(y.size());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = double(i);
    setData(std::move(x), std::move(y));
}

void CurveItem::setPen(const QColor& colour, int width, Qt::PenStyle style) {
    QPen pen(colour, width, style, Qt::FlatCap, Qt::RoundJoin);
    pen.setCosmetic(true);
    if (pen == pen_) return;  // a plot sets every curve's pen at each repaint
    // The bounding rectangle's margin depends on the pen width, so the geometry change is
    // announced before the pen changes.
    prepareGeometryChange();
    pen_ = pen;
    update();
}

void CurveItem::dataChanged() {
    prepareGeometryChange();
    double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
    drawn_ = false;
    forEachFinitePiece(x_, y_, [&](std::size_t first, std::size_t last) {
        // Single-point pieces widen the bounds but draw nothing; only a piece of two or more
        // points marks the curve as drawn.
        drawn_ = drawn_ || last - first >= 2;
        for (std::size_t i = first; i < last; ++i) {
            left = std::min(left, x_[i]), right = std::max(right, x_[i]);
            top = std::min(top, y_[i]), bottom = std::max(bottom, y_[i]);
        }
    });
    // With no finite point, left stays at +infinity, above right, and the bounds become a null
    // rectangle.
    bounds_ = left <= right ? QRectF(QPointF(left, top), QPointF(right, bottom)) : QRectF();
    shapeStale_ = deviceStale_ = true;
    update();
}

QPainterPath CurveItem::shape() const {
    if (shapeStale_) {
        shape_.clear();
        forEachFinitePiece(x_, y_, [&](std::size_t first, std::size_t last) {
            shape_.moveTo(x_[first], y_[first]);
            for (std::size_t i = first + 1; i < last; ++i) shape_.lineTo(x_[i], y_[i]);
        });
        shapeStale_ = false;
    }
    return shape_;
}

QRectF CurveItem::boundingRect() const {
    if (!drawn_) return {};
    // The pen is in pixels: widen by it (and the antialiasing fringe) in data units.
    const QSizeF px = itemPixelSize(this);
    // E.g. a 3-pixel pen gives m = 3.5 pixels; at 2.56 data units per pixel that is about 9 units
    // on each side.
    const double m = pen_.widthF() / 2 + 2;
    return bounds_.adjusted(-m * px.width(), -m * px.height(), m * px.width(), m * px.height());
}

void CurveItem::rebuildDevicePath(const QTransform& toDevice) {
    devicePath_.clear();
    forEachFinitePiece(x_, y_, [&](std::size_t first, std::size_t last) {
        // piece_ and thinned_ are cleared rather than remade, so their capacity carries over
        // between pieces and repaints.
        piece_.clear();
        for (std::size_t i = first; i < last; ++i) piece_.push_back(toDevice.map(QPointF(x_[i], y_[i])));
        thinned_.clear();
        simplifier_.simplify(piece_.data(), piece_.size(), kThinningTolerancePx, thinned_);
        devicePath_.moveTo(thinned_.front());
        for (std::size_t i = 1; i < thinned_.size(); ++i) devicePath_.lineTo(thinned_[i]);
    });
    deviceTransform_ = toDevice;
    deviceStale_ = false;
}

bool CurveItem::needsDevicePath(const QTransform& toDevice) const {
    return drawn_ && (deviceStale_ || toDevice != deviceTransform_);
}

void CurveItem::buildDevicePaths(const QTransform& toDevice) {
    // Siblings with this scene transform get the same device transform, so the path built here is
    // the one each would build; each rebuild touches only its own curve's members, so the rebuilds
    // share no state.
    std::vector<CurveItem*> curves{this};
    if (QGraphicsItem* parent = parentItem()) {
        const QTransform own = sceneTransform();
        for (QGraphicsItem* sibling : parent->childItems()) {
            auto* curve = qobject_cast<CurveItem*>(sibling->toGraphicsObject());
            if (curve && curve != this && curve->isVisible() && curve->needsDevicePath(toDevice) &&
                curve->sceneTransform() == own)
                curves.push_back(curve);
        }
    }
    shareOut(int(curves.size()), shareOutHelpers(), [&](int k) { curves[std::size_t(k)]->rebuildDevicePath(toDevice); });
}

void CurveItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    if (!drawn_) return;
    const QTransform toDevice = painter->worldTransform();
    if (needsDevicePath(toDevice)) buildDevicePaths(toDevice);
    painter->save();
    // devicePath_ is already in device pixels, so it is drawn untransformed; restore brings the
    // world transform back.
    painter->resetTransform();
    painter->setPen(pen_);
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(devicePath_);
    painter->restore();
}

}  // namespace oculane::plot
