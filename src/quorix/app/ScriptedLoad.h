#pragma once
// quorix-host --open/--octa/--seg [--grab PNG]: once the extension's view exists, fill its
// file fields as a user would (the OCT field first, so its companion search runs, then the
// OCTA and segmentation fields) and press "Load Data". With a picture path, the load's
// dialogs are answered with their defaults, the host window is saved once the data are
// shown and the application quits: 0 when everything named was loaded, else 1 with the
// reason on stderr.
#include <QString>

class QWidget;

namespace quorix {

struct ScriptedLoad {
    QString oct, octa, seg;  // empty: the field is left as the companion search set it
    QString grab;            // empty: stay open after loading
    bool any() const { return !oct.isEmpty() || !octa.isEmpty() || !seg.isEmpty(); }
};

// Starts waiting for the view inside `extensionWidget`; `hostWindow` is what --grab saves.
void startScriptedLoad(QWidget* hostWindow, QWidget* extensionWidget, const ScriptedLoad& load);

}  // namespace quorix
