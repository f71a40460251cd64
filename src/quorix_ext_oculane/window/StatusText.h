#pragma once
// Status-bar texts that must stay whole: when a line is too wide, only the file paths in it
// give way, each shortened in its middle, so the reason around them stays readable.

#include <QString>
#include <QStringList>

class QFontMetrics;

namespace oculane::window {

// `text` as it fits `width` pixels in `metrics`: unchanged when it fits; else every
// occurrence of each of `paths` (longest first), and of every other absolute path in the text,
// is elided in its middle, the room left by the rest of the text shared evenly among them.
// Named paths not in the text are ignored; naming one is needed only when it holds a blank.
QString elidePaths(const QString& text, const QStringList& paths, const QFontMetrics& metrics, int width);

}  // namespace oculane::window
