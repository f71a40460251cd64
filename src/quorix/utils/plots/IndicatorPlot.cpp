/*
 * Draws one draggable line over a plot's images to mark one coordinate of a two-element position,
 * chosen by the direction. The plot's size, swapped when transposed, sets the line's length and
 * the range its value is clamped to. Every change of size, transposition or direction reapplies
 * that geometry. Dragging the line updates the tracked coordinate and emits sigIndicatorChanged
 * with the whole position, while zoom changes keep the line's grab band a fixed number of pixels
 * wide.
 */
#include "IndicatorPlot.h"

#include <QCursor>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <algorithm>

#include "CurveItem.h"

namespace quorix {

namespace {
const int kLineWidthPx = 2;
const QColor kLineColour(255, 255, 0, 220);
}  // namespace

IndicatorLine::IndicatorLine(QGraphicsItem* parent) : QGraphicsObject(parent) {
    setAcceptedMouseButtons(Qt::LeftButton);
    setCursor(Qt::SplitVCursor);
}

// Re-clamps the value against the new limit: a value of 400 falls to 300 when the limit shrinks to
// 300.
void IndicatorLine::setGeometry(Qt::Orientation orientation, double length, double limit) {
    prepareGeometryChange();
    orientation_ = orientation;
    length_ = length;
    limit_ = limit;
    setCursor(orientation == Qt::Horizontal ? Qt::SplitVCursor : Qt::SplitHCursor);
    setValue(value_);
}

void IndicatorLine::setValue(double value) {
    value_ = std::clamp(value, 0.0, std::max(limit_, 0.0));
    setPos(orientation_ == Qt::Horizontal ? QPointF(0, value_) : QPointF(value_, 0));
}

void IndicatorLine::refreshScale() {
    const QSizeF px = oculane::plot::itemPixelSize(this);
    // Half of a 2-pixel line plus 2 pixels gives 3 screen pixels, converted to item units across
    // the line, so the grab band stays 6 pixels wide at any zoom.
    const double half = (kLineWidthPx / 2.0 + 2) * (orientation_ == Qt::Horizontal ? px.height() : px.width());
    // Skipping an unchanged size avoids a needless geometry change.
    if (half == halfThickness_) return;
    prepareGeometryChange();
    halfThickness_ = half;
}

QRectF IndicatorLine::boundingRect() const {
    const double h = halfThickness_;
    return orientation_ == Qt::Horizontal ? QRectF(0, -h, length_, 2 * h) : QRectF(-h, 0, 2 * h, length_);
}

void IndicatorLine::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    QPen pen(kLineColour, kLineWidthPx);
    pen.setCosmetic(true);
    painter->setPen(pen);
    painter->drawLine(orientation_ == Qt::Horizontal ? QLineF(0, 0, length_, 0) : QLineF(0, 0, 0, length_));
}

// Accepting the press makes this item receive the drag's move events.
void IndicatorLine::mousePressEvent(QGraphicsSceneMouseEvent* event) { event->accept(); }

void IndicatorLine::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
    // The line's position is in its parent's coordinates, so the pointer is mapped there too.
    const QPointF p = parentItem() ? parentItem()->mapFromScene(event->scenePos()) : event->scenePos();
    const double before = value_;
    setValue(orientation_ == Qt::Horizontal ? p.y() : p.x());
    if (value_ != before) emit dragged(value_);
}

IndicatorPlot::IndicatorPlot(QWidget* parentWindow, QGraphicsItem* parent)
    : PlotItem(parent), parentWindow_(parentWindow), line_(new IndicatorLine) {
    vb()->addItem(line_);
    line_->setZValue(1e6);  // over every image added later
    line_->hide();
    connect(vb(), &oculane::plot::ViewBox::sigTransformChanged, line_, &IndicatorLine::refreshScale);
    connect(line_, &IndicatorLine::dragged, this, &IndicatorPlot::moveFrameCoordinate);
}

void IndicatorPlot::set_added_items(const QList<oculane::plot::ImageItem*>& items) {
    for (auto* item : items)
        if (item) addItem(item);
}

void IndicatorPlot::setPlotSize(std::array<double, 2> size) {
    size_ = size;
    placeLine();
}

void IndicatorPlot::setIndicatorPos(std::array<double, 2> pos) {
    const double before = pos_[direction_];
    pos_ = pos;
    // Emits only when the tracked coordinate changes; the line itself moves only at the next
    // plot().
    if (pos_[direction_] != before) emit sigIndicatorChanged({pos_[0], pos_[1]});
}

void IndicatorPlot::setTransposed(bool transposed) {
    transposed_ = transposed;
    placeLine();
}

void IndicatorPlot::setDirection(int direction) {
    // Any non-zero direction counts as 1.
    direction_ = direction == 0 ? 0 : 1;
    placeLine();
}

void IndicatorPlot::plot() {
    line_->setValue(pos_[direction_]);
    line_->show();
}

void IndicatorPlot::clear() { PlotItem::clear(); }

QSizeF IndicatorPlot::extent() const {
    return transposed_ ? QSizeF(size_[1], size_[0]) : QSizeF(size_[0], size_[1]);
}

void IndicatorPlot::placeLine() {
    const QSizeF e = extent();
    // Direction 1 draws a horizontal line across the width that is dragged over the height;
    // direction 0 draws a vertical line across the height that is dragged over the width.
    if (direction_ == 1)
        line_->setGeometry(Qt::Horizontal, e.width(), e.height());
    else
        line_->setGeometry(Qt::Vertical, e.height(), e.width());
    line_->refreshScale();
}

void IndicatorPlot::moveFrameCoordinate(double value) {
    pos_[direction_] = value;
    emit sigIndicatorChanged({pos_[0], pos_[1]});
}

}  // namespace quorix
