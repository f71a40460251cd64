#include "CurveItem.h"

#include <QPainter>
#include <cmath>

namespace oculane::plot {

QSizeF itemPixelSize(const QGraphicsItem* item) {
    const QTransform t = item->sceneTransform();
    const double sx = std::hypot(t.m11(), t.m12()), sy = std::hypot(t.m21(), t.m22());
    return {sx > 0 ? 1.0 / sx : 1.0, sy > 0 ? 1.0 / sy : 1.0};
}

CurveItem::CurveItem(QGraphicsItem* parent) : QGraphicsObject(parent), pen_(Qt::white, 1) { pen_.setCosmetic(true); }

void CurveItem::setData(std::vector<double> x, std::vector<double> y) {
    x_ = std::move(x);
    y_ = std::move(y);
    y_.resize(x_.size(), std::nan(""));
    rebuildPath();
}

void CurveItem::setData(std::vector<double> y) {
    std::vector<double> x(y.size());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = double(i);
    setData(std::move(x), std::move(y));
}

void CurveItem::setPen(const QColor& colour, int width, Qt::PenStyle style) {
    prepareGeometryChange();
    pen_ = QPen(colour, width, style, Qt::FlatCap, Qt::RoundJoin);
    pen_.setCosmetic(true);
    update();
}

void CurveItem::rebuildPath() {
    prepareGeometryChange();
    path_.clear();
    bool drawing = false;
    for (std::size_t i = 0; i < x_.size(); ++i) {
        if (!std::isfinite(x_[i]) || !std::isfinite(y_[i])) {
            drawing = false;
            continue;
        }
        if (drawing)
            path_.lineTo(x_[i], y_[i]);
        else
            path_.moveTo(x_[i], y_[i]);
        drawing = true;
    }
    update();
}

QRectF CurveItem::boundingRect() const {
    if (path_.isEmpty()) return {};
    // The pen is in pixels: widen by it (and the antialiasing fringe) in data units.
    const QSizeF px = itemPixelSize(this);
    const double m = pen_.widthF() / 2 + 2;
    return path_.boundingRect().adjusted(-m * px.width(), -m * px.height(), m * px.width(), m * px.height());
}

void CurveItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    painter->setPen(pen_);
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(path_);
}

}  // namespace oculane::plot
