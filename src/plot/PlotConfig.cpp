/*
 * Keeps the background colour and the file writer as function-local statics, built on first call,
 * so even callers during static initialization see the defaults.
 */
#include "PlotConfig.h"

#include <stdexcept>

namespace oculane::plot {

namespace {
QColor& background() {
    static QColor colour(Qt::black);
    return colour;
}

FileWriter& fileWriter() {
    static FileWriter writer = [](const QString& path, const QByteArray&) {
        // Until setConfigFileWriter runs, every write throws with the path it was asked for.
        throw std::runtime_error("Cannot write " + path.toStdString() + ": the program set no file writer");
    };
    return writer;
}
}  // namespace

void setConfigBackground(const QColor& colour) { background() = colour; }
QColor configBackground() { return background(); }

void setConfigFileWriter(FileWriter writer) { fileWriter() = std::move(writer); }
const FileWriter& configFileWriter() { return fileWriter(); }

}  // namespace oculane::plot
