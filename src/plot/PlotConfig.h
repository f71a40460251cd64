#pragma once
// Process-wide settings of the toolkit, read by canvases when they are created.

#include <QColor>

namespace oculane::plot {

// The background of canvases created from now on (black until set). Build colours with
// alpha from components: QColor("#1515153c") would read the last byte pair as blue.
void setConfigBackground(const QColor& colour);
QColor configBackground();

}  // namespace oculane::plot
