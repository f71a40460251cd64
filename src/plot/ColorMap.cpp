/*
 * Defines the named colour maps as functions from t in [0, 1] to RGB fractions and hands out one
 * shared ColorMap per name. Table maps interpolate between neighbouring entries, and jet uses
 * piecewise-linear channels. colorMap looks names up in kMaps and caches each map, so repeated
 * lookups return the same object. The order of kMaps is also the menu order.
 */
#include "ColorMap.h"

#include "ColorMapTables.h"

#include <QHash>
#include <algorithm>
#include <cmath>

namespace oculane::plot {

namespace {

double clip01(double v) { return std::clamp(v, 0.0, 1.0); }

void grey(double t, double rgb[3]) { rgb[0] = rgb[1] = rgb[2] = t; }

// A published 256-entry table, read between its entries linearly.
void fromTable(const ColorTable& table, double t, double rgb[3]) {
    const double x = clip01(t) * 255.0;
    // i stops at 254 so i + 1 stays in the table: t = 1 gives x = 255, i = 254, f = 1, the last
    // entry exactly; t = 0.5 gives the midpoint of entries 127 and 128.
    const int i = std::min(254, static_cast<int>(x));
    const double f = x - i;
    for (int k = 0; k < 3; ++k) rgb[k] = table[i][k] + (table[i + 1][k] - table[i][k]) * f;
}

void cetL1(double t, double rgb[3]) { fromTable(kCetL1, t, rgb); }

// gnuplot's "afm" palette functions 34, 35, 36.
void afmhot(double t, double rgb[3]) {
    rgb[0] = clip01(2.0 * t);
    rgb[1] = clip01(2.0 * t - 0.5);
    rgb[2] = clip01(2.0 * t - 1.0);
}

void turbo(double t, double rgb[3]) { fromTable(kTurbo, t, rgb); }

void viridis(double t, double rgb[3]) { fromTable(kViridis, t, rgb); }

// Piecewise-linear channel through (x, value) knots, x ascending from 0 to 1.
double piecewise(double t, std::initializer_list<std::pair<double, double>> knots) {
    auto prev = *knots.begin();
    for (const auto& knot : knots) {
        if (t <= knot.first) {
            // The first knot and any repeated x take this branch, so t at or below the first knot
            // returns its value without dividing by zero.
            if (knot.first == prev.first) return knot.second;
            // E.g. jet's red at t = 0.5 lies between (0.35, 0) and (0.66, 1): 0.15 / 0.31, about
            // 0.48.
            return prev.second + (knot.second - prev.second) * (t - prev.first) / (knot.first - prev.first);
        }
        prev = knot;
    }
    // t beyond the last knot keeps the last knot's value.
    return prev.second;
}

// MATLAB's jet as matplotlib publishes its segment data.
void jet(double t, double rgb[3]) {
    rgb[0] = piecewise(t, {{0, 0}, {0.35, 0}, {0.66, 1}, {0.89, 1}, {1, 0.5}});
    rgb[1] = piecewise(t, {{0, 0}, {0.125, 0}, {0.375, 1}, {0.64, 1}, {0.91, 0}, {1, 0}});
    rgb[2] = piecewise(t, {{0, 0.5}, {0.11, 1}, {0.34, 1}, {0.65, 0}, {1, 0}});
}

struct Entry {
    const char* name;
    void (*fn)(double, double[3]);
};
const Entry kMaps[] = {{"grey", grey},       {"CET-L1", cetL1}, {"afmhot", afmhot},
                       {"turbo", turbo},     {"viridis", viridis}, {"jet", jet}};

}  // namespace

ColorMap::ColorMap(QString name, Function fn) : name_(std::move(name)), fn_(std::move(fn)) {}

QColor ColorMap::map(double t) const {
    double rgb[3];
    fn_(clip01(t), rgb);
    return QColor::fromRgbF(float(rgb[0]), float(rgb[1]), float(rgb[2]));
}

Lut ColorMap::getLookupTable(int nPts) const {
    Lut lut(std::max(nPts, 0));
    for (int i = 0; i < nPts; ++i) {
        double rgb[3];
        // Samples run from 0 to 1 inclusive: with 256 points, i = 255 gives t = 1; a single point
        // takes t = 0.
        fn_(nPts == 1 ? 0.0 : double(i) / (nPts - 1), rgb);
        lut[i] = qRgb(int(std::lround(clip01(rgb[0]) * 255)), int(std::lround(clip01(rgb[1]) * 255)),
                      int(std::lround(clip01(rgb[2]) * 255)));
    }
    return lut;
}

ColorMapPtr colorMap(const QString& name) {
    static QHash<QString, ColorMapPtr> cache;
    // The alias is folded before the cache lookup, so "gray" and "grey" share one object; unknown
    // names return null and are not cached.
    const QString key = name == QLatin1String("gray") ? QStringLiteral("grey") : name;
    if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
    for (const Entry& e : kMaps) {
        if (key == QLatin1String(e.name)) {
            auto map = std::make_shared<const ColorMap>(key, e.fn);
            cache.insert(key, map);
            return map;
        }
    }
    return nullptr;
}

QStringList colorMapNames() {
    QStringList names;
    for (const Entry& e : kMaps) names << QString::fromLatin1(e.name);
    return names;
}

}  // namespace oculane::plot
