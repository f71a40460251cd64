#pragma once
// A curve through (x[i], y[i]) drawn with a cosmetic pen (width in screen pixels, colour
// with alpha, solid or dashed). A non-finite point breaks the line: the curve is drawn in
// finite pieces, as a boundary with gaps is.
//
// Painting maps the points to device pixels once per data and transform and drops those that
// move the line by less than a fifth of a pixel, so the stroker's joins follow the screen's
// resolution, not the data's: a 1,024-point boundary shown 400 pixels wide costs the same
// as one of a few hundred points, and looks the same. The first curve of a plot painted after
// its data changed builds the paths of its sibling curves too, on several threads; each is
// painted as it would have built it itself.

#include <QGraphicsObject>
#include <QPainterPath>
#include <QPen>
#include <QTransform>
#include <vector>

#include "PolylineSimplifier.h"
#include "ViewBox.h"

namespace oculane::plot {

class CurveItem : public QGraphicsObject, public DataBounds {
    Q_OBJECT
public:
    explicit CurveItem(QGraphicsItem* parent = nullptr);

    void setData(std::vector<double> x, std::vector<double> y);
    // y against x = 0, 1, 2, ...
    void setData(std::vector<double> y);
    const std::vector<double>& xData() const { return x_; }
    const std::vector<double>& yData() const { return y_; }

    // colour (alpha kept), width in pixels, Qt::SolidLine or Qt::DashLine, ...
    void setPen(const QColor& colour, int width, Qt::PenStyle style = Qt::SolidLine);
    QPen pen() const { return pen_; }

    QRectF boundingRect() const override;
    // The finite pieces in data units, as given (built when first asked for).
    QPainterPath shape() const override;
    QRectF dataBounds() const override { return bounds_; }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    void dataChanged();
    bool needsDevicePath(const QTransform& toDevice) const;
    // This curve's device path and those of its visible sibling curves that have the same
    // scene transform and need one, all for `toDevice`, shared out between threads.
    void buildDevicePaths(const QTransform& toDevice);
    void rebuildDevicePath(const QTransform& toDevice);

    std::vector<double> x_, y_;
    QRectF bounds_;      // of the finite points; null when there are none
    bool drawn_ = false;  // at least one segment between finite points
    QPen pen_;
    mutable QPainterPath shape_;
    mutable bool shapeStale_ = true;
    // The device-pixel path last painted, and what it was built for.
    QPainterPath devicePath_;
    QTransform deviceTransform_;
    bool deviceStale_ = true;
    std::vector<QPointF> piece_, thinned_;
    PolylineSimplifier simplifier_;
};

// Data units per device pixel at an item, from its scene transform (the views show the scene
// unscaled).
QSizeF itemPixelSize(const QGraphicsItem* item);

}  // namespace oculane::plot
