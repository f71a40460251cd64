#pragma once
// A plain axis: a base line with ticks at round steps and their values. It follows either
// a view box's visible range or a fixed value range (a colour bar's levels).

#include <QGraphicsWidget>

namespace oculane::plot {

class ViewBox;

class AxisItem : public QGraphicsWidget {
    Q_OBJECT
public:
    enum class Edge { Left, Bottom };
    explicit AxisItem(Edge edge, QGraphicsItem* parent = nullptr);

    void linkToView(ViewBox* view);
    void setRange(double low, double high);  // for an axis without a view
    Edge edge() const { return edge_; }

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    Edge edge_;
    ViewBox* view_ = nullptr;
    double low_ = 0, high_ = 1;
};

// A round tick spacing (1, 2 or 5 times a power of ten) giving about `count` ticks.
double tickSpacing(double span, int count);

}  // namespace oculane::plot
