#include "PlotConfig.h"

namespace oculane::plot {

namespace {
QColor& background() {
    static QColor colour(Qt::black);
    return colour;
}
}  // namespace

void setConfigBackground(const QColor& colour) { background() = colour; }
QColor configBackground() { return background(); }

}  // namespace oculane::plot
