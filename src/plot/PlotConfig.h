#pragma once
// Process-wide settings of the toolkit, read by canvases when they are created.

#include <QByteArray>
#include <QColor>
#include <QString>

#include <functional>

namespace oculane::plot {

// The background of canvases created from now on (black until set). Build colours with
// alpha from components: QColor("#1515153c") would read the last byte pair as blue.
void setConfigBackground(const QColor& colour);
QColor configBackground();

// How the files the toolkit writes (the canvas's "Export..." pictures) reach the disk: writes
// `bytes` as the file `path`, or throws std::exception with the reason. The host sets its own
// writer, so that these files keep the rules of every other result; until it does, the toolkit
// writes none and says so.
using FileWriter = std::function<void(const QString& path, const QByteArray& bytes)>;
void setConfigFileWriter(FileWriter writer);
const FileWriter& configFileWriter();

}  // namespace oculane::plot
