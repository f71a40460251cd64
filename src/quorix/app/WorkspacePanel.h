#pragma once
// The host's workspace side panel: every variable with its kind and shape, refilled
// whenever the workspace changes.
#include <QTreeWidget>

#include "QuorixSdk.h"

namespace quorix {

class WorkspacePanel : public QTreeWidget {
public:
    WorkspacePanel(WorkspaceManager& workspace, QWidget* parent = nullptr);
    void refill();

private:
    WorkspaceManager& workspace_;
};

// What the panel shows of a value: its kind ("ndarray", "CurveRecord", "dict", ...) and its
// shape: the array's shape, a record's volume size, a mapping's number of entries.
QString workspaceShapeText(const HostValue& value);

}  // namespace quorix
