/*
 * Puts a view box on a zero-spaced grid with a left axis beside it and a bottom axis below it,
 * links both axes to the view, and shows, hides or collapses the axes by name.
 */
#include "PlotItem.h"

#include <QGraphicsGridLayout>
#include <QWidget>

namespace oculane::plot {

PlotItem::PlotItem(QGraphicsItem* parent)
    : QGraphicsWidget(parent),
      layout_(new QGraphicsGridLayout),
      vb_(new ViewBox),
      left_(new AxisItem(AxisItem::Edge::Left)),
      bottom_(new AxisItem(AxisItem::Edge::Bottom)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    // Column 0 holds the left axis, column 1 the view over the bottom axis; cell (1, 0) stays
    // empty.
    layout_->addItem(left_, 0, 0);
    layout_->addItem(vb_, 0, 1);
    layout_->addItem(bottom_, 1, 1);
    setLayout(layout_);
    left_->linkToView(vb_);
    bottom_->linkToView(vb_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void PlotItem::clear() {
    // Hides every child of the view's child group, not only items added through addItem;
    // ViewBox::addItem shows them again.
    for (QGraphicsItem* item : vb_->childGroup()->childItems()) item->hide();
}

AxisItem* PlotItem::getAxis(const QString& name) const {
    if (name == QLatin1String("left")) return left_;
    if (name == QLatin1String("bottom")) return bottom_;
    return nullptr;
}

void PlotItem::hideAxis(const QString& name) { setAxisShown(name, false); }
void PlotItem::showAxis(const QString& name) { setAxisShown(name, true); }

void PlotItem::setAxisShown(const QString& name, bool shown) {
    AxisItem* axis = getAxis(name);
    if (!axis) return;
    axis->setVisible(shown);
    // A layout keeps room for hidden items; collapsing the axis gives it back to the view.
    if (axis->edge() == AxisItem::Edge::Left)
        axis->setMaximumWidth(shown ? QWIDGETSIZE_MAX : 0);
    else
        axis->setMaximumHeight(shown ? QWIDGETSIZE_MAX : 0);
    // Makes the layout recompute so the new maximum size takes effect.
    layout_->invalidate();
}

}  // namespace oculane::plot
