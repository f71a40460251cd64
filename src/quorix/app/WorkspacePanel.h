#pragma once
// The host's workspace side panel: every variable with its kind and shape, refilled
// whenever the workspace changes. A row dragged out carries the text "ws." followed by the
// variable's name, the payload extension windows take workspace variables from.
#include <QTreeWidget>

#include "QuorixSdk.h"

namespace quorix {

class WorkspacePanel : public QTreeWidget {
public:
    WorkspacePanel(WorkspaceManager& workspace, QWidget* parent = nullptr);
    void refill();

protected:
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override;
    // Only ever a copy: a move would take the row out of the panel while the variable stays.
    void startDrag(Qt::DropActions supportedActions) override;

private:
    WorkspaceManager& workspace_;
};

// What the panel shows of a value: its kind ("ndarray", "CurveRecord", "dict", ...) and its
// shape: the array's shape, a record's volume size, a mapping's number of entries.
QString workspaceShapeText(const HostValue& value);

// The drag payload for a variable: "ws." followed by its name, unchanged.
QString workspaceDragText(const QString& name);

}  // namespace quorix
