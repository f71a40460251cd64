/*
 * Draws a plot axis on the left or bottom edge. The range comes from a linked view box when there
 * is one, else from setRange. paint picks a 1-2-5 tick step for about one tick per 60 pixels, then
 * draws the baseline, tick marks and labels.
 */
#include "AxisItem.h"

#include <QPainter>
#include <cmath>

#include "ViewBox.h"

namespace oculane::plot {

// Rounds span/count up to the next 1, 2 or 5 times a power of ten: span 7 and count 5 give raw
// 1.4, magnitude 1, step 2. A span that is not positive, or a count below 1, gives 1.
double tickSpacing(double span, int count) {
    if (!(span > 0) || count < 1) return 1;
    const double raw = span / count, magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (raw <= m * magnitude) return m * magnitude;
    return 10 * magnitude;
}

AxisItem::AxisItem(Edge edge, QGraphicsItem* parent) : QGraphicsWidget(parent), edge_(edge) {
    if (edge == Edge::Left) {
        setPreferredWidth(40);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    } else {
        setPreferredHeight(22);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
}

void AxisItem::linkToView(ViewBox* view) {
    view_ = view;
    // Repaints on every transform change, since paint reads the range from the view each time.
    connect(view, &ViewBox::sigTransformChanged, this, [this] { update(); });
}

void AxisItem::setRange(double low, double high) {
    low_ = low, high_ = high;
    update();
}

void AxisItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    const bool left = edge_ == Edge::Left;
    const QRectF r = rect();
    double low = low_, high = high_;
    if (view_) {
        const QRectF v = view_->viewRange();
        low = left ? v.top() : v.left();
        high = left ? v.bottom() : v.right();
    }
    // An empty, reversed or NaN range draws nothing, which also keeps the division in position
    // finite.
    if (!(high > low)) return;
    const double length = left ? r.height() : r.width();
    // Position of a value along the axis, honouring a view box whose y axis points down.
    auto position = [&](double value) {
        const double f = (value - low) / (high - low);
        if (!left) return r.left() + f * length;
        return (view_ && view_->yInverted()) ? r.top() + f * length : r.bottom() - f * length;
    };
    painter->setPen(QPen(QColor(150, 150, 150), 0));
    painter->setFont(QFont(painter->font().family(), 7));
    if (left)
        painter->drawLine(QLineF(r.topRight(), r.bottomRight()));
    else
        painter->drawLine(QLineF(r.topLeft(), r.topRight()));
    // At least two ticks even on a short axis; 300 pixels asks for 5.
    const double step = tickSpacing(high - low, std::max(2, int(length / 60)));
    // Starts at the first multiple of step not below low. The small slack keeps a last tick that
    // lands on high despite rounding.
    for (double v = std::ceil(low / step) * step; v <= high + step * 1e-9; v += step) {
        const double p = position(v);
        const QString text = QString::number(v, 'g', 6);
        if (left) {
            painter->drawLine(QLineF(r.right() - 4, p, r.right(), p));
            painter->drawText(QRectF(r.left(), p - 8, r.width() - 6, 16), Qt::AlignRight | Qt::AlignVCenter, text);
        } else {
            painter->drawLine(QLineF(p, r.top(), p, r.top() + 4));
            painter->drawText(QRectF(p - 30, r.top() + 4, 60, r.height() - 4), Qt::AlignHCenter | Qt::AlignTop, text);
        }
    }
}

}  // namespace oculane::plot
