/*
 * Sets up the canvas: a scene with its own right-click menu, a grid layout item, and a view that
 * keeps the scene rect and that item matched to its viewport. The scene's menu holds an Export
 * action. That action saves a PNG picture of the first view through savePicture and reports any
 * failure in a warning box.
 */
#include "GraphicsLayoutWidget.h"

#include <QAction>
#include <QBuffer>
#include <QFileDialog>
#include <QGraphicsGridLayout>
#include <QGraphicsSceneContextMenuEvent>
#include <QMenu>
#include <QMessageBox>
#include <QResizeEvent>

#include <stdexcept>

#include "PlotConfig.h"

namespace oculane::plot {

void savePicture(QWidget* widget, const QString& path) {
    // Encoded in memory, so that the writer alone decides how the file is written.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // grab renders the widget into a pixmap; a failed encode throws before the writer is called,
    // so no file is written.
    if (!widget->grab().save(&buffer, "PNG"))
        throw std::runtime_error("Cannot write " + path.toStdString() + ": the picture cannot be encoded as PNG");
    configFileWriter()(path, bytes);
}

GraphicsScene::GraphicsScene(QObject* parent) : QGraphicsScene(parent) {
    // Items are few and many move (curves while editing, the indicator): a spatial index
    // would cost more than it saves.
    setItemIndexMethod(QGraphicsScene::NoIndex);
    auto* exportAction = new QAction(tr("Export..."), this);
    connect(exportAction, &QAction::triggered, this, &GraphicsScene::exportView);
    actions_ << exportAction;
}

void GraphicsScene::contextMenuEvent(QGraphicsSceneContextMenuEvent* event) {
    QGraphicsScene::contextMenuEvent(event);  // items get the first say
    if (event->isAccepted()) return;
    QMenu menu;
    for (QAction* action : actions_)
        if (action->isVisible()) menu.addAction(action);
    // With every action hidden nothing is shown and the event stays unaccepted.
    if (menu.isEmpty()) return;
    event->accept();
    menu.exec(event->screenPos());
}

void GraphicsScene::exportView() {
    if (views().isEmpty()) return;
    QGraphicsView* view = views().first();
    const QString path = QFileDialog::getSaveFileName(view, tr("Export"), QString(), tr("PNG image (*.png)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty()) return;
    try {
        savePicture(view, path);
    } catch (const std::exception& e) {
        QMessageBox::warning(view, tr("Warning"), tr("Export failed: %1").arg(QString::fromUtf8(e.what())));
    }
}

GraphicsLayout::GraphicsLayout(QGraphicsItem* parent) : QGraphicsWidget(parent), layout_(new QGraphicsGridLayout) {
    setLayout(layout_);
}

void GraphicsLayout::addItem(QGraphicsWidget* item, int row, int col, int rowSpan, int colSpan) {
    // A negative row or column means the cursor's current position.
    if (row < 0) row = row_;
    if (col < 0) col = col_;
    layout_->addItem(item, row, col, rowSpan, colSpan);
    row_ = row;
    // The cursor moves past the span: adding at (0, 0) with colSpan 2 puts the next default item
    // at (0, 2).
    col_ = col + colSpan;
}

void GraphicsLayout::nextRow() {
    ++row_;
    col_ = 0;
}

void GraphicsLayout::setContentsMargins(qreal left, qreal top, qreal right, qreal bottom) {
    layout_->setContentsMargins(left, top, right, bottom);
}

QMarginsF GraphicsLayout::contentsMargins() const {
    qreal l, t, r, b;
    layout_->getContentsMargins(&l, &t, &r, &b);
    return {l, t, r, b};
}

GraphicsLayoutWidget::GraphicsLayoutWidget(QWidget* parent)
    : QGraphicsView(parent), scene_(new GraphicsScene(this)), ci_(new GraphicsLayout) {
    setScene(scene_);
    // The scene takes ownership of the parentless layout item.
    scene_->addItem(ci_);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // With no anchor and top-left alignment, the scene rect set in resizeEvent lines up with the
    // viewport from its top-left corner.
    setTransformationAnchor(QGraphicsView::NoAnchor);
    setViewportUpdateMode(QGraphicsView::MinimalViewportUpdate);
    setBackgroundBrush(configBackground());
    setRenderHint(QPainter::Antialiasing, true);
}

void GraphicsLayoutWidget::addItem(QGraphicsWidget* item, int row, int col, int rowSpan, int colSpan) {
    ci_->addItem(item, row, col, rowSpan, colSpan);
}

void GraphicsLayoutWidget::resizeEvent(QResizeEvent* event) {
    QGraphicsView::resizeEvent(event);
    const QRectF area(QPointF(0, 0), viewport()->size());
    // E.g. an 800 by 600 viewport gives both the scene rect and the layout geometry (0, 0, 800,
    // 600), so the grid fills the view.
    scene_->setSceneRect(area);
    ci_->setGeometry(area);
}

}  // namespace oculane::plot
