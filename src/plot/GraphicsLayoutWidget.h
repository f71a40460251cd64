#pragma once
// The canvas: a QGraphicsView whose scene holds one central layout item (`ci`) that
// arranges plots and colour bars in a grid and always fills the view.

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGraphicsWidget>
#include <QList>

class QAction;
class QGraphicsGridLayout;

namespace oculane::plot {

// Saves a picture of `widget` as the PNG file `path` through the configured file writer
// (PlotConfig.h); throws std::exception with the reason when it cannot.
void savePicture(QWidget* widget, const QString& path);

// A scene with a context menu of its own, shown where no item takes the right click.
// The first action is "Export...", which saves a picture of the view (savePicture); a failure
// is shown in a "Warning" box.
class GraphicsScene : public QGraphicsScene {
    Q_OBJECT
public:
    explicit GraphicsScene(QObject* parent = nullptr);
    // The menu's actions in order; hiding one removes it from the menu.
    const QList<QAction*>& contextMenuActions() const { return actions_; }

protected:
    void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override;

private:
    void exportView();
    QList<QAction*> actions_;
};

// A grid of graphics widgets; items go to the current row, nextRow starts another.
class GraphicsLayout : public QGraphicsWidget {
    Q_OBJECT
public:
    explicit GraphicsLayout(QGraphicsItem* parent = nullptr);
    void addItem(QGraphicsWidget* item, int row = -1, int col = -1, int rowSpan = 1, int colSpan = 1);
    void nextRow();
    void setContentsMargins(qreal left, qreal top, qreal right, qreal bottom);
    QMarginsF contentsMargins() const;
    QGraphicsGridLayout* gridLayout() const { return layout_; }

private:
    QGraphicsGridLayout* layout_;
    int row_ = 0, col_ = 0;
};

class GraphicsLayoutWidget : public QGraphicsView {
    Q_OBJECT
public:
    explicit GraphicsLayoutWidget(QWidget* parent = nullptr);
    GraphicsLayout* ci() const { return ci_; }
    GraphicsScene* graphicsScene() const { return scene_; }
    // Shortcut for ci()->addItem.
    void addItem(QGraphicsWidget* item, int row = -1, int col = -1, int rowSpan = 1, int colSpan = 1);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    GraphicsScene* scene_;
    GraphicsLayout* ci_;
};

}  // namespace oculane::plot
