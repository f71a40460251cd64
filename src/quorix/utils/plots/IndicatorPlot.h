#pragma once
// The host's en-face plot: images with a frame indicator, a line across the image that the
// user drags along the frame axis.
//
// Coordinates are (x, y) data units of the plot: x runs along image columns, y along rows.
// The direction picks the frame axis: 1 (the default) is y, drawn as a horizontal line;
// 0 is x, a vertical line. The indicator position travels as [x, y]; only the element at
// the direction's index moves.

#include <QList>
#include <QPointer>
#include <QWidget>
#include <array>

#include "ImageItem.h"
#include "PlotItem.h"

namespace quorix {

class IndicatorLine;

class IndicatorPlot : public oculane::plot::PlotItem {
    Q_OBJECT
public:
    explicit IndicatorPlot(QWidget* parentWindow = nullptr, QGraphicsItem* parent = nullptr);

    QWidget* parentWindow() const { return parentWindow_; }

    // The image items the plot shows (added when new, shown again after clear).
    void set_added_items(const QList<oculane::plot::ImageItem*>& items);
    // [width, height] of the untransposed image, in data units; the indicator spans it.
    void setPlotSize(std::array<double, 2> size);
    // Moves the indicator; emits sigIndicatorChanged when the frame coordinate changes.
    void setIndicatorPos(std::array<double, 2> pos);
    std::array<double, 2> indicatorPos() const { return pos_; }
    // Transposed: the plot size is read as [height, width].
    void setTransposed(bool transposed);
    void setDirection(int direction);
    int direction() const { return direction_; }
    // Draws the indicator at the position last set.
    void plot();
    void clear() override;

    IndicatorLine* indicatorLine() const { return line_; }

signals:
    void sigIndicatorChanged(QList<double> pos);

private:
    void moveFrameCoordinate(double value);
    QSizeF extent() const;
    void placeLine();

    QPointer<QWidget> parentWindow_;
    IndicatorLine* line_;
    std::array<double, 2> size_{1, 1};
    std::array<double, 2> pos_{0, 0};
    bool transposed_ = false;
    int direction_ = 1;
};

// The draggable line. Its bounding box is a few pixels thick, so a move repaints only the
// strips it leaves and enters.
class IndicatorLine : public QGraphicsObject {
    Q_OBJECT
public:
    explicit IndicatorLine(QGraphicsItem* parent = nullptr);
    // Horizontal lines move along y, vertical ones along x; `length` spans the other axis.
    void setGeometry(Qt::Orientation orientation, double length, double limit);
    void setValue(double value);  // clipped to [0, limit]
    double value() const { return value_; }
    Qt::Orientation orientation() const { return orientation_; }
    void refreshScale();  // the view's scale changed: the thickness in data units follows

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

signals:
    void dragged(double value);

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;

private:
    Qt::Orientation orientation_ = Qt::Horizontal;
    double length_ = 1, limit_ = 1, value_ = 0;
    double halfThickness_ = 0.5;  // data units
};

}  // namespace quorix
