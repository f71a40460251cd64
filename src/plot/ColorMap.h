#pragma once
// Named colour maps and their lookup tables.
//
// A colour map is a function from [0, 1] to an opaque colour; getLookupTable samples it at
// evenly spaced points from start to end. Maps are process-wide single objects per name, so
// "the same colour map" can be told by pointer identity.

#include <QColor>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <memory>

namespace oculane::plot {

// 0xAARRGGBB entries, alpha 255.
using Lut = QVector<QRgb>;

class ColorMap {
public:
    using Function = std::function<void(double t, double rgb[3])>;  // rgb in [0, 1]
    ColorMap(QString name, Function fn);

    const QString& name() const { return name_; }
    // nPts colours sampled evenly from the start (t = 0) to the end (t = 1) of the map.
    Lut getLookupTable(int nPts = 256) const;
    QColor map(double t) const;  // t clipped to [0, 1]

private:
    QString name_;
    Function fn_;
};

using ColorMapPtr = std::shared_ptr<const ColorMap>;

// The map of that name, or null for an unknown name. Names: "grey" (alias "gray"), "CET-L1",
// "afmhot", "turbo", "viridis", "jet".
ColorMapPtr colorMap(const QString& name);
QStringList colorMapNames();  // the canonical names, in menu order

}  // namespace oculane::plot
