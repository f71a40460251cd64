#pragma once
// A curve through (x[i], y[i]) drawn with a cosmetic pen (width in screen pixels, colour
// with alpha, solid or dashed). A non-finite point breaks the line: the curve is drawn in
// finite pieces, as a boundary with gaps is.

#include <QGraphicsObject>
#include <QPainterPath>
#include <QPen>
#include <vector>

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
    QPainterPath shape() const override { return path_; }
    QRectF dataBounds() const override { return path_.boundingRect(); }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    void rebuildPath();

    std::vector<double> x_, y_;
    QPainterPath path_;
    QPen pen_;
};

// Data units per device pixel at an item, from its scene transform (the views show the scene
// unscaled).
QSizeF itemPixelSize(const QGraphicsItem* item);

}  // namespace oculane::plot
