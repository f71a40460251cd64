#pragma once
// A plot: a view box with a left and a bottom axis. Items added to it are drawn in the
// order they were added, each over the ones before.

#include <QGraphicsWidget>
#include <QString>

#include "AxisItem.h"
#include "ViewBox.h"

class QGraphicsGridLayout;

namespace oculane::plot {

class PlotItem : public QGraphicsWidget {
    Q_OBJECT
public:
    explicit PlotItem(QGraphicsItem* parent = nullptr);

    ViewBox* vb() const { return vb_; }
    void addItem(QGraphicsItem* item) { vb_->addItem(item); }
    // Hides every data item; the plot keeps them (and owns them) and shows an item again when
    // it is added again.
    virtual void clear();

    void setAspectLocked(bool lock = true) { vb_->setAspectLocked(lock); }
    void invertY(bool inverted = true) { vb_->invertY(inverted); }
    // "left" or "bottom"; a hidden axis takes no room. Unknown names are ignored.
    void hideAxis(const QString& name);
    void showAxis(const QString& name);
    AxisItem* getAxis(const QString& name) const;

private:
    void setAxisShown(const QString& name, bool shown);

    QGraphicsGridLayout* layout_;
    ViewBox* vb_;
    AxisItem* left_;
    AxisItem* bottom_;
};

}  // namespace oculane::plot
