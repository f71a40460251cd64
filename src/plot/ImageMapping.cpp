#include "ImageMapping.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace oculane::plot {

namespace {

void ensureTarget(QImage& out, int cols, int rows) {
    if (out.width() != cols || out.height() != rows || out.format() != QImage::Format_ARGB32)
        out = QImage(cols, rows, QImage::Format_ARGB32);
}

const QVector<QRgb>& greyRamp() {
    static const QVector<QRgb> ramp = [] {
        QVector<QRgb> r(256);
        for (int i = 0; i < 256; ++i) r[i] = qRgb(i, i, i);
        return r;
    }();
    return ramp;
}

// Entry of value v: floor((v - low) * scale), clipped to [0, last]; NaN gives -1. Single
// precision keeps the loop branch-free and fast; it decides an index differently from exact
// arithmetic only for values within a few ulps of an entry boundary.
struct ScalarIndexer {
    float low, scale, last;
    bool step;  // high == low: a hard threshold at low
    int operator()(float v) const {
        if (step) return v >= low ? int(last) : (v < low ? 0 : -1);
        float t = (v - low) * scale;
        t = t > 0.0f ? t : (t == t ? 0.0f : t);  // NaN stays NaN through both clamps
        t = t < last ? t : (t == t ? last : t);
        return t == t ? int(t) : -1;
    }
};

template <class T>
void mapScalar(const NdArray& image, Levels levels, const QVector<QRgb>& lut, QImage& out) {
    const auto rows = int(image.dim(0)), cols = int(image.dim(1));
    const std::int64_t rs = image.strides()[0], cs = image.strides()[1];
    const T* base = image.data<T>();
    const QRgb* table = lut.constData();
    const int n = int(lut.size());
    const ScalarIndexer index{float(levels.low), float(n / (levels.high - levels.low)), float(n - 1),
                              !(levels.high != levels.low)};
    auto mapRow = [&](const T* src, QRgb* dst, std::int64_t stride) {
        for (int c = 0; c < cols; ++c) {
            const int i = index(float(src[c * stride]));
            dst[c] = i >= 0 ? table[i] : 0u;
        }
    };
    for (int r = 0; r < rows; ++r) {
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(r));
        if (cs == 1)  // the common case, written out so the compiler sees unit stride
            mapRow(base + r * rs, dst, 1);
        else
            mapRow(base + r * rs, dst, cs);
    }
}

template <class T>
void mapColour(const NdArray& image, Levels levels, QImage& out) {
    const auto rows = int(image.dim(0)), cols = int(image.dim(1)), channels = int(image.dim(2));
    const std::int64_t rs = image.strides()[0], cs = image.strides()[1], ks = image.strides()[2];
    const T* base = image.data<T>();
    const double scale = levels.high != levels.low ? 255.0 / (levels.high - levels.low) : 0.0;
    auto channel = [&](double v) {
        const double t = (v - levels.low) * scale;
        return t >= 255.0 ? 255 : (t > 0.0 ? int(t) : 0);
    };
    for (int r = 0; r < rows; ++r) {
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(r));
        for (int c = 0; c < cols; ++c) {
            const T* px = base + r * rs + c * cs;
            const int alpha = channels == 4 ? channel(double(px[3 * ks])) : 255;
            dst[c] = qRgba(channel(double(px[0])), channel(double(px[ks])), channel(double(px[2 * ks])), alpha);
        }
    }
}

}  // namespace

bool isColourImage(const NdArray& image) {
    return !image.isNull() && image.ndim() == 3 && (image.dim(2) == 3 || image.dim(2) == 4);
}

bool isDrawableImage(const NdArray& image) {
    return !image.isNull() && (image.ndim() == 2 || isColourImage(image));
}

void mapImage(const NdArray& image, Levels levels, const QVector<QRgb>& lut, QImage& out) {
    if (!isDrawableImage(image))
        throw std::invalid_argument("image item: expected rows x cols or rows x cols x 3|4, got " +
                                    (image.isNull() ? std::string("no array") : image.shapeText()));
    ensureTarget(out, int(image.dim(1)), int(image.dim(0)));
    visitDType(image.dtype(), [&](auto tag) {
        using T = decltype(tag);
        if (isColourImage(image))
            mapColour<T>(image, levels, out);
        else
            mapScalar<T>(image, levels, lut.isEmpty() ? greyRamp() : lut, out);
    });
}

}  // namespace oculane::plot
