#include "ImageMapping.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace oculane::plot {

namespace {

// Keeps the buffer while its size and depth fit; the format is settled after mapping.
void ensureTarget(QImage& out, int cols, int rows) {
    const bool fits = out.width() == cols && out.height() == rows &&
                      (out.format() == QImage::Format_ARGB32_Premultiplied || out.format() == QImage::Format_RGB32);
    if (!fits) out = QImage(cols, rows, QImage::Format_ARGB32_Premultiplied);
}

// Opaque pixels are the same bits in both formats: RGB32 only tells the painter it may copy.
void settleFormat(QImage& out, bool opaque) {
    out.reinterpretAsFormat(opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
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
// precision keeps the loop short; it decides an index differently from exact arithmetic only
// for values within a few ulps of an entry boundary.
struct ScalarIndexer {
    float low, scale, last;
    bool step;  // high == low: a hard threshold at low
    int operator()(float v) const {
        if (step) return v >= low ? int(last) : (v < low ? 0 : -1);
        const float t = (v - low) * scale;
        if (t != t) return -1;
        return int(std::min(std::max(t, 0.0f), last));
    }
};

// The table as the image stores it: premultiplied. Opaque tables (every colour map's) are
// used as they are; `storage` holds the premultiplied copy of a translucent one.
const QRgb* premultipliedTable(const QVector<QRgb>& lut, std::vector<QRgb>& storage, bool& opaque) {
    opaque = std::all_of(lut.begin(), lut.end(), [](QRgb c) { return qAlpha(c) == 255; });
    if (opaque) return lut.constData();
    storage.resize(std::size_t(lut.size()));
    std::transform(lut.begin(), lut.end(), storage.begin(), [](QRgb c) { return qPremultiply(c); });
    return storage.data();
}

template <class T>
bool mapScalar(const NdArray& image, Levels levels, const QVector<QRgb>& lut, QImage& out) {
    const auto rows = int(image.dim(0)), cols = int(image.dim(1));
    const std::int64_t rs = image.strides()[0], cs = image.strides()[1];
    const T* base = image.data<T>();
    std::vector<QRgb> storage;
    bool opaque = true;
    const QRgb* table = premultipliedTable(lut, storage, opaque);
    const int n = int(lut.size());
    const ScalarIndexer index{float(levels.low), float(n / (levels.high - levels.low)), float(n - 1),
                              !(levels.high != levels.low)};
    bool sawNan = false;
    auto mapRow = [&](const T* src, QRgb* dst, std::int64_t stride) {
        for (int c = 0; c < cols; ++c) {
            const int i = index(float(src[c * stride]));
            if (i < 0) {
                dst[c] = 0u;
                sawNan = true;
            } else {
                dst[c] = table[i];
            }
        }
    };
    uchar* bits = out.bits();
    const qsizetype bpl = out.bytesPerLine();
    for (int r = 0; r < rows; ++r) {
        auto* dst = reinterpret_cast<QRgb*>(bits + r * bpl);
        if (cs == 1)  // the common case, written out so the compiler sees unit stride
            mapRow(base + r * rs, dst, 1);
        else
            mapRow(base + r * rs, dst, cs);
    }
    return opaque && !sawNan;
}

// Channel scaling in single precision: levels [0, 255] (the overlays' own) scale by exactly 1.
struct ChannelScaler {
    float low, scale;
    unsigned operator()(float v) const {
        float t = (v - low) * scale;
        t = t > 0.0f ? t : 0.0f;  // NaN too
        t = t < 255.0f ? t : 255.0f;
        return unsigned(int(t));
    }
};

// c * a / 255 rounded as qPremultiply rounds it, one channel at a time.
inline unsigned premultiplied(unsigned c, unsigned a) {
    const unsigned t = c * a;
    return (t + (t >> 8) + 0x80u) >> 8;
}

// One row of colour pixels; returns its alphas ANDed (255 only when all are opaque). Strides
// are template arguments so the interleaved case gets constant offsets.
template <class T, int Channels, class PixelStride, class ChannelStride>
unsigned mapColourRow(const T* src, QRgb* dst, int cols, PixelStride pixelStride, ChannelStride channelStride,
                      ChannelScaler channel) {
    unsigned alphas = 255u;
    for (int c = 0; c < cols; ++c) {
        const T* px = src + c * pixelStride;
        const unsigned r = channel(float(px[0])), g = channel(float(px[channelStride])),
                       b = channel(float(px[2 * channelStride]));
        const unsigned a = Channels == 4 ? channel(float(px[3 * channelStride])) : 255u;
        alphas &= a;
        dst[c] = (a << 24) | (premultiplied(r, a) << 16) | (premultiplied(g, a) << 8) | premultiplied(b, a);
    }
    return alphas;
}

template <class T, int Channels>
bool mapColour(const NdArray& image, Levels levels, QImage& out) {
    const auto rows = int(image.dim(0)), cols = int(image.dim(1));
    const std::int64_t rs = image.strides()[0], cs = image.strides()[1], ks = image.strides()[2];
    const T* base = image.data<T>();
    const ChannelScaler channel{float(levels.low),
                                levels.high != levels.low ? float(255.0 / (levels.high - levels.low)) : 0.0f};
    unsigned alphas = 255u;
    uchar* bits = out.bits();
    const qsizetype bpl = out.bytesPerLine();
    for (int r = 0; r < rows; ++r) {
        auto* dst = reinterpret_cast<QRgb*>(bits + r * bpl);
        if (cs == Channels && ks == 1)  // interleaved channels, as the overlays are built
            alphas &= mapColourRow<T, Channels>(base + r * rs, dst, cols, std::integral_constant<int, Channels>(),
                                                std::integral_constant<int, 1>(), channel);
        else
            alphas &= mapColourRow<T, Channels>(base + r * rs, dst, cols, cs, ks, channel);
    }
    return alphas == 255u;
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
    bool opaque = false;
    visitDType(image.dtype(), [&](auto tag) {
        using T = decltype(tag);
        if (!isColourImage(image))
            opaque = mapScalar<T>(image, levels, lut.isEmpty() ? greyRamp() : lut, out);
        else if (image.dim(2) == 4)
            opaque = mapColour<T, 4>(image, levels, out);
        else
            opaque = mapColour<T, 3>(image, levels, out);
    });
    settleFormat(out, opaque);
}

}  // namespace oculane::plot
