/*
 * Data items are parented to an empty child group whose transform, rebuilt by updateTransform from
 * the target range, box size, aspect lock and y direction, maps data to box coordinates; visible_
 * holds the range that transform really shows. Panning and zooming feed new ranges back through
 * setRange, and a press goes first to the optional interaction, which then gets that press's moves
 * and release.
 */
#include "ViewBox.h"

#include <QGraphicsSceneMouseEvent>
#include <QGraphicsSceneWheelEvent>
#include <QMenu>
#include <QPainter>
#include <cmath>

namespace oculane::plot {

namespace {

// A transform-only parent for data items.
class ChildGroup : public QGraphicsItem {
public:
    using QGraphicsItem::QGraphicsItem;
    // An empty bounding rectangle and no painting leave children only the transform to inherit.
    QRectF boundingRect() const override { return {}; }
    void paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) override {}
};

}  // namespace

ViewBox::ViewBox(QGraphicsItem* parent) : QGraphicsWidget(parent), childGroup_(new ChildGroup(this)) {
    childGroup_->setFlag(QGraphicsItem::ItemHasNoContents);
    // Items under the child group are clipped to the box, so data outside the visible range is not
    // drawn beyond it.
    setFlag(QGraphicsItem::ItemClipsChildrenToShape);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ViewBox::addItem(QGraphicsItem* item) {
    if (item->parentItem() != childGroup_) {
        item->setParentItem(childGroup_);
        // The z value only grows, so each new item is drawn over earlier ones, and a re-added item
        // keeps its place.
        item->setZValue(nextZ_++);
    }
    item->show();
}

void ViewBox::setAspectLocked(bool lock) {
    aspectLocked_ = lock;
    updateTransform();
}

void ViewBox::invertY(bool inverted) {
    yInverted_ = inverted;
    updateTransform();
}

void ViewBox::setRange(const QRectF& dataRect) {
    QRectF r = dataRect.normalized();
    // A zero width or height would divide by zero in updateTransform, so it becomes one data unit.
    if (r.width() <= 0) r.setWidth(1);
    if (r.height() <= 0) r.setHeight(1);
    target_ = r;
    updateTransform();
}

QRectF ViewBox::childrenBounds() const {
    QRectF bounds;
    for (QGraphicsItem* child : childGroup_->childItems()) {
        const auto* data = dynamic_cast<const DataBounds*>(child);
        if (!data || !child->isVisible()) continue;
        const QRectF r = data->dataBounds();
        // mapRectToParent takes each item's bounds into the child group's data coordinates, the
        // ones setRange expects.
        if (!r.isEmpty()) bounds |= child->mapRectToParent(r);
    }
    return bounds;
}

void ViewBox::autoRange() {
    const QRectF bounds = childrenBounds();
    if (!bounds.isEmpty()) setRange(bounds);
}

QPointF ViewBox::mapSceneToView(const QPointF& scenePos) const { return childGroup_->mapFromScene(scenePos); }
QPointF ViewBox::mapViewToScene(const QPointF& dataPos) const { return childGroup_->mapToScene(dataPos); }

QSizeF ViewBox::pixelSize() const {
    const QTransform t = childGroup_->sceneTransform();
    // Reads only the scale terms of the scene transform; a zero scale gives 1.
    return {t.m11() != 0 ? 1.0 / std::abs(t.m11()) : 1.0, t.m22() != 0 ? 1.0 / std::abs(t.m22()) : 1.0};
}

void ViewBox::updateTransform() {
    const QSizeF box = size();
    // Before the first resize the box has no size; resizeEvent calls this again.
    if (box.width() <= 0 || box.height() <= 0) return;
    double sx = box.width() / target_.width(), sy = box.height() / target_.height();
    QRectF visible = target_;
    if (aspectLocked_) {
        // A 200 x 100 box and a 10 x 10 target give sx = 20 and sy = 10, both become 10, so 20 x
        // 10 data units are shown, centred on the target.
        sx = sy = std::min(sx, sy);
        visible.setSize({box.width() / sx, box.height() / sy});
        visible.moveCenter(target_.center());
    }
    visible_ = visible;
    const QTransform t = yInverted_ ? QTransform(sx, 0, 0, sy, -visible.left() * sx, -visible.top() * sy)
                                    : QTransform(sx, 0, 0, -sy, -visible.left() * sx, box.height() + visible.top() * sy);
    childGroup_->setTransform(t);
    emit sigTransformChanged();
}

void ViewBox::resizeEvent(QGraphicsSceneResizeEvent* event) {
    QGraphicsWidget::resizeEvent(event);
    updateTransform();
}

void ViewBox::mousePressEvent(QGraphicsSceneMouseEvent* event) {
    if (interaction_ && interaction_->viewPress(mapSceneToView(event->scenePos()), event)) {
        interacting_ = true;
        event->accept();
        return;
    }
    panning_ = event->button() == Qt::LeftButton;
    // Other buttons are ignored so the event can reach other items.
    panning_ ? event->accept() : event->ignore();
}

void ViewBox::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
    if (interacting_) {
        interaction_->viewMove(mapSceneToView(event->scenePos()), event);
        return;
    }
    if (!panning_) return;
    // Last minus current position in data units; shifting the visible range by it keeps the
    // grabbed data point under the cursor.
    const QPointF delta = mapSceneToView(event->lastScenePos()) - mapSceneToView(event->scenePos());
    setRange(visible_.translated(delta));
}

void ViewBox::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
    if (interacting_) {
        interacting_ = false;
        interaction_->viewRelease(mapSceneToView(event->scenePos()), event);
        return;
    }
    panning_ = false;
}

void ViewBox::wheelEvent(QGraphicsSceneWheelEvent* event) {
    // A delta of 120 gives 1.002^-120, about 0.79, so the range shrinks and the view zooms in;
    // negative deltas zoom out.
    const double factor = std::pow(1.002, -event->delta());
    const QPointF centre = mapSceneToView(event->scenePos());
    const QRectF v = visible_;
    // Scaling the corner's offset from the data point under the cursor keeps that point fixed on
    // screen.
    setRange(QRectF(centre + (v.topLeft() - centre) * factor, v.size() * factor));
    event->accept();
}

void ViewBox::contextMenuEvent(QGraphicsSceneContextMenuEvent* event) {
    QMenu* menu = interaction_ ? interaction_->viewMenu() : nullptr;
    if (!menu) {
        // Without a menu the event is ignored so it can propagate.
        event->ignore();
        return;
    }
    event->accept();
    menu->popup(event->screenPos());
}

}  // namespace oculane::plot
