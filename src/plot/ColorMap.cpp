#include "ColorMap.h"

#include <QHash>
#include <algorithm>
#include <cmath>

namespace oculane::plot {

namespace {

double clip01(double v) { return std::clamp(v, 0.0, 1.0); }

// sRGB transfer function applied to linear luminance.
double srgbEncode(double y) {
    return y <= 0.0031308 ? 12.92 * y : 1.055 * std::pow(y, 1.0 / 2.4) - 0.055;
}

void grey(double t, double rgb[3]) { rgb[0] = rgb[1] = rgb[2] = t; }

// CET-L1 (Kovesi's linear_grey_0-100_c0): CIELAB lightness rising linearly from 0 to 100
// with zero chroma, written in sRGB.
void cetL1(double t, double rgb[3]) {
    const double lightness = 100.0 * t;
    const double fy = (lightness + 16.0) / 116.0;
    const double y = lightness > 8.0 ? fy * fy * fy : lightness / (24389.0 / 27.0);
    rgb[0] = rgb[1] = rgb[2] = clip01(srgbEncode(y));
}

// gnuplot's "afm" palette functions 34, 35, 36.
void afmhot(double t, double rgb[3]) {
    rgb[0] = clip01(2.0 * t);
    rgb[1] = clip01(2.0 * t - 0.5);
    rgb[2] = clip01(2.0 * t - 1.0);
}

// Turbo by Anton Mikhailov (Google, 2019): the published polynomial approximation.
void turbo(double t, double rgb[3]) {
    const double t2 = t * t, t3 = t2 * t, t4 = t3 * t, t5 = t4 * t;
    rgb[0] = clip01(0.13572138 + 4.61539260 * t - 42.66032258 * t2 + 132.13108234 * t3 - 152.94239396 * t4 +
                    59.28637943 * t5);
    rgb[1] = clip01(0.09140261 + 2.19418839 * t + 4.84296658 * t2 - 14.18503333 * t3 + 4.27729857 * t4 +
                    2.82956604 * t5);
    rgb[2] = clip01(0.10667330 + 12.64194608 * t - 60.58204836 * t2 + 110.36276771 * t3 - 89.90310912 * t4 +
                    27.34824973 * t5);
}

// Viridis (van der Walt and Smith): the published sixth-degree polynomial fit of its table.
void viridis(double t, double rgb[3]) {
    static const double c[7][3] = {{0.2777273272234177, 0.005407344544966578, 0.3340998053353061},
                                   {0.1050930431085774, 1.404613529898575, 1.384590162594685},
                                   {-0.3308618287255563, 0.214847559468213, 0.09509516302823659},
                                   {-4.634230498983486, -5.799100973351585, -19.33244095627987},
                                   {6.228269936347081, 14.17993336680509, 56.69055260068105},
                                   {4.776384997670288, -13.74514537774601, -65.35303263337234},
                                   {-5.435455855934631, 4.645852612178535, 26.3124352495832}};
    for (int k = 0; k < 3; ++k) {
        double v = c[6][k];
        for (int i = 5; i >= 0; --i) v = v * t + c[i][k];
        rgb[k] = clip01(v);
    }
}

// Piecewise-linear channel through (x, value) knots, x ascending from 0 to 1.
double piecewise(double t, std::initializer_list<std::pair<double, double>> knots) {
    auto prev = *knots.begin();
    for (const auto& knot : knots) {
        if (t <= knot.first) {
            if (knot.first == prev.first) return knot.second;
            return prev.second + (knot.second - prev.second) * (t - prev.first) / (knot.first - prev.first);
        }
        prev = knot;
    }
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
        fn_(nPts == 1 ? 0.0 : double(i) / (nPts - 1), rgb);
        lut[i] = qRgb(int(std::lround(clip01(rgb[0]) * 255)), int(std::lround(clip01(rgb[1]) * 255)),
                      int(std::lround(clip01(rgb[2]) * 255)));
    }
    return lut;
}

ColorMapPtr colorMap(const QString& name) {
    static QHash<QString, ColorMapPtr> cache;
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
