#pragma once
// The data area of a plot: maps data coordinates onto its own rectangle, with an optional
// 1:1 aspect lock (kept through resizes), an optional downward y axis, auto-ranging to its
// items, panning with the left mouse button and zooming with the wheel.

#include <QGraphicsWidget>
#include <QRectF>

class QGraphicsSceneMouseEvent;
class QMenu;

namespace oculane::plot {

// Data items that report their extent for autoRange.
class DataBounds {
public:
    virtual ~DataBounds() = default;
    virtual QRectF dataBounds() const = 0;  // empty: nothing to fit
};

// Lets a plot take over mouse handling inside the view box (an editor, say). A press that
// viewPress accepts sends the moves and the release to the same handler instead of panning.
class ViewBoxInteraction {
public:
    virtual ~ViewBoxInteraction() = default;
    virtual bool viewPress(QPointF dataPos, QGraphicsSceneMouseEvent* event) = 0;
    virtual void viewMove(QPointF dataPos, QGraphicsSceneMouseEvent* event) = 0;
    virtual void viewRelease(QPointF dataPos, QGraphicsSceneMouseEvent* event) = 0;
    virtual QMenu* viewMenu() = 0;  // shown on a right click when not null
};

class ViewBox : public QGraphicsWidget {
    Q_OBJECT
public:
    explicit ViewBox(QGraphicsItem* parent = nullptr);

    // Data items live under this item; its transform is the data-to-box mapping.
    QGraphicsItem* childGroup() const { return childGroup_; }
    // Adds a data item above those added before; adding it again only shows it.
    void addItem(QGraphicsItem* item);

    void setAspectLocked(bool lock = true);
    bool aspectLocked() const { return aspectLocked_; }
    void invertY(bool inverted = true);
    bool yInverted() const { return yInverted_; }

    // Asks for a data rectangle to be shown; with the aspect locked, the visible range is
    // widened along one axis to fill the box.
    void setRange(const QRectF& dataRect);
    QRectF targetRange() const { return target_; }
    QRectF viewRange() const { return visible_; }
    // Fits the view to the visible items that report data bounds.
    void autoRange();
    QRectF childrenBounds() const;

    QPointF mapSceneToView(const QPointF& scenePos) const;
    QPointF mapViewToScene(const QPointF& dataPos) const;
    // Data units per device pixel along x and y.
    QSizeF pixelSize() const;

    void setInteraction(ViewBoxInteraction* interaction) { interaction_ = interaction; }

signals:
    void sigTransformChanged();

protected:
    void resizeEvent(QGraphicsSceneResizeEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void wheelEvent(QGraphicsSceneWheelEvent* event) override;
    void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override;

private:
    void updateTransform();

    QGraphicsItem* childGroup_;
    ViewBoxInteraction* interaction_ = nullptr;
    bool aspectLocked_ = false;
    bool yInverted_ = false;
    bool panning_ = false;
    bool interacting_ = false;
    QRectF target_{0, 0, 1, 1};
    QRectF visible_{0, 0, 1, 1};
    qreal nextZ_ = 0;
};

}  // namespace oculane::plot
