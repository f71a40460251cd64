/*
 * Shows every workspace variable as a row of name, kind and shape text, and rebuilds all rows from
 * the manager's data each time it emits workspaceChanged. Drags out offer only plain text, the
 * first dragged row's name behind "ws.", and always as a copy.
 */
#include "WorkspacePanel.h"

#include <QMimeData>

#include "TextForms.h"

namespace quorix {

QString workspaceShapeText(const HostValue& value) {
    if (value.isArray()) return QString::fromStdString(value.array().shapeText());
    // A record shows a shape only when it carries a volume size; a record without one, and any
    // other kind of value, leaves the column empty.
    if (value.isRecord() && value.record() && value.record()->volume_size) {
        const auto& size = *value.record()->volume_size;
        return QString::fromStdString(oculane::shapeText(oculane::Shape(size.begin(), size.end())));
    }
    if (value.isMapping() && value.mapping()) return QStringLiteral("%1 entries").arg(value.mapping()->size());
    return {};
}

QString workspaceDragText(const QString& name) { return QStringLiteral("ws.") + name; }

WorkspacePanel::WorkspacePanel(WorkspaceManager& workspace, QWidget* parent) : QTreeWidget(parent), workspace_(workspace) {
    setObjectName(QStringLiteral("workspacePanel"));
    setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Kind"), QStringLiteral("Shape")});
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    // The workspace manager must outlive the panel, which holds it by reference.
    connect(&workspace_, &WorkspaceManager::workspaceChanged, this, [this] { refill(); });
    refill();
}

void WorkspacePanel::refill() {
    // Rows are dropped and rebuilt in the workspace's own order, so nothing keeps the selection
    // across a change.
    clear();
    for (const auto& [name, value] : workspace_.get_workspace_data())
        addTopLevelItem(new QTreeWidgetItem({QString::fromStdString(name), QString::fromStdString(value.typeName()),
                                             workspaceShapeText(value)}));
}

QStringList WorkspacePanel::mimeTypes() const { return {QStringLiteral("text/plain")}; }

QMimeData* WorkspacePanel::mimeData(const QList<QTreeWidgetItem*>& items) const {
    // Selection is single, so only the first item counts; with no item the view gets no payload
    // and starts no drag.
    if (items.isEmpty() || !items.first()) return nullptr;
    auto* mime = new QMimeData;
    mime->setText(workspaceDragText(items.first()->text(0)));
    return mime;
}

void WorkspacePanel::startDrag(Qt::DropActions) { QTreeWidget::startDrag(Qt::CopyAction); }

}  // namespace quorix
