#include "ImageMapping.h"

#include <QtMath>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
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

// Entry of value v: floor((v - low) * scale), clipped to [0, last]; NaN gives the NaN entry.
// Single precision keeps the loop short; it decides an index differently from exact
// arithmetic only for values within a few ulps of an entry boundary.
struct ScalarIndexer {
    float low, scale, last;
    int nanEntry;
    bool step;  // high == low: a hard threshold at low
};

// The indices of one run of values, written so the compiler vectorises the loop (no branch,
// no call); returns whether a NaN was among them.
template <class T, class Stride>
bool indexRun(const T* src, Stride stride, int count, const ScalarIndexer& ix, int* out) {
    int nan = 0;
    if (ix.step) {
        for (int c = 0; c < count; ++c) {
            const float v = float(src[c * stride]);
            out[c] = v >= ix.low ? int(ix.last) : (v < ix.low ? 0 : ix.nanEntry);
            nan |= v != v;
        }
        return nan != 0;
    }
    for (int c = 0; c < count; ++c) {
        const float t = (float(src[c * stride]) - ix.low) * ix.scale;
        const float clipped = t > 0.0f ? (t < ix.last ? t : ix.last) : 0.0f;  // NaN: 0, replaced below
        out[c] = t == t ? int(clipped) : ix.nanEntry;
        nan |= t != t;
    }
    return nan != 0;
}

}  // namespace

ScalarMapping::ScalarMapping(Levels levels, const QVector<QRgb>& given) {
    const QVector<QRgb>& lut = given.isEmpty() ? greyRamp() : given;
    opaqueTable_ = std::all_of(lut.begin(), lut.end(), [](QRgb c) { return qAlpha(c) == 255; });
    table_.assign(std::size_t(lut.size()) + 1, 0u);
    std::transform(lut.begin(), lut.end(), table_.begin(), [](QRgb c) { return qPremultiply(c); });
    const int n = int(lut.size());
    low_ = float(levels.low);
    scale_ = float(n / (levels.high - levels.low));
    last_ = float(n - 1);
    nanEntry_ = n;
    step_ = !(levels.high != levels.low);
}

template <class T, class Stride>
bool ScalarMapping::mapStrided(const T* src, Stride stride, int count, QRgb* out) const {
    const ScalarIndexer ix{low_, scale_, last_, nanEntry_, step_};
    constexpr int kRun = 256;  // the indices of one run stay in the first-level cache
    int index[kRun];
    bool sawNan = false;
    for (int c0 = 0; c0 < count; c0 += kRun) {
        const int n = std::min(kRun, count - c0);
        sawNan |= indexRun(src + c0 * stride, stride, n, ix, index);
        for (int c = 0; c < n; ++c) out[c0 + c] = table_[std::size_t(index[c])];
    }
    return opaqueTable_ && !sawNan;
}

bool ScalarMapping::mapRun(const float* values, int count, QRgb* out) const {
    return mapStrided(values, std::integral_constant<int, 1>(), count, out);
}

template <class T>
bool ScalarMapping::mapRows(const NdArray& image, QImage& out) const {
    const auto rows = int(image.dim(0)), cols = int(image.dim(1));
    const std::int64_t rs = image.strides()[0], cs = image.strides()[1];
    const T* base = image.data<T>();
    bool opaque = true;
    uchar* bits = out.bits();
    const qsizetype bpl = out.bytesPerLine();
    for (int r = 0; r < rows; ++r) {
        auto* dst = reinterpret_cast<QRgb*>(bits + r * bpl);
        // Unit stride, the common case, as a constant so the compiler sees it.
        opaque &= cs == 1 ? mapStrided(base + r * rs, std::integral_constant<int, 1>(), cols, dst)
                          : mapStrided(base + r * rs, cs, cols, dst);
    }
    return opaque;
}

bool ScalarMapping::mapArray(const NdArray& image, QImage& out) const {
    return visitDType(image.dtype(), [&](auto tag) { return mapRows<decltype(tag)>(image, out); });
}

namespace {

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

bool isDrawableShape(const Shape& shape) {
    return shape.size() == 2 || (shape.size() == 3 && (shape[2] == 3 || shape[2] == 4));
}

bool isDrawableImage(const NdArray& image) { return !image.isNull() && isDrawableShape(image.shape()); }

void mapPixels(int rows, int cols, QImage& out, const std::function<bool(QImage&)>& fill) {
    ensureTarget(out, cols, rows);
    settleFormat(out, fill(out));
}

void requireDrawableShape(const Shape& shape) {
    if (!isDrawableShape(shape))
        throw std::invalid_argument("image item: expected rows x cols or rows x cols x 3|4, got " + shapeText(shape));
}

void requireDrawableImage(const NdArray& image) {
    if (image.isNull()) throw std::invalid_argument("image item: expected rows x cols or rows x cols x 3|4, got no array");
    requireDrawableShape(image.shape());
}

void mapImage(const NdArray& image, Levels levels, const QVector<QRgb>& lut, QImage& out) {
    requireDrawableImage(image);
    mapPixels(int(image.dim(0)), int(image.dim(1)), out, [&](QImage& target) {
        if (!isColourImage(image)) return ScalarMapping(levels, lut).mapArray(image, target);
        return visitDType(image.dtype(), [&](auto tag) {
            using T = decltype(tag);
            if (image.dim(2) == 4) return mapColour<T, 4>(image, levels, target);
            return mapColour<T, 3>(image, levels, target);
        });
    });
}

void copyPixels(const QImage& source, QImage& out) {
    const bool fits = out.size() == source.size() && out.depth() == source.depth() && !out.isNull();
    if (!fits || out.bytesPerLine() != source.bytesPerLine()) {
        out = source.copy();
        return;
    }
    std::memcpy(out.bits(), source.constBits(), std::size_t(source.sizeInBytes()));
    out.reinterpretAsFormat(source.format());
}

namespace {

// Device pixels [first, end) along one axis of `lines` source pixels drawn from device
// coordinate `from` to `to` (either order), as the raster engine's scaled-image blend places them.
std::pair<int, int> scaledAxisPixels(double from, double to, int lines) {
    const double size = to - from, low = size < 0 ? from + size : from;
    const int first = qRound(low), count = qRound(std::abs(size) + (low - first) / 2);
    if (count <= 0 || lines <= 0) return {first, first};
    // The engine's 16.16 fixed-point positions, which wrap modulo 2^32 as the engine's own do
    // when a long axis is drawn small: kept unsigned, so that the wrap is defined.
    const double step = lines / size;
    const qint64 fixedStep = qint64(0x10000 * step);
    const double centre = first + 0.5;
    quint32 at = step < 0 ? quint32(lines) * 0x10000u + quint32(qint64(std::floor((centre - (from + size)) * step * 65536)) + 1)
                          : quint32(qint64(std::ceil((centre - from) * step * 65536)) - 1);
    int drawn = count;
    if (int(at >> 16) >= lines && fixedStep < 0) {
        at += quint32(fixedStep);
        --drawn;
    }
    const int last = int((at + quint32(fixedStep) * quint32(drawn - 1)) >> 16);
    if (last < 0 || last >= lines) --drawn;
    return {first, first + std::max(drawn, 0)};
}

// As scaledAxisPixels, for ends within [lo, hi]; an end beyond is clamped there before it is
// rounded (at a deep zoom the whole image's ends lie past the range of int).
std::pair<int, int> clampedAxisPixels(double from, double to, int lines, int lo, int hi) {
    const double low = std::min(from, to), high = std::max(from, to);
    if (low >= lo && high <= hi) return scaledAxisPixels(from, to, lines);
    return {qRound(std::clamp(low, double(lo), double(hi))), qRound(std::clamp(high, double(lo), double(hi)))};
}

double clampedRound(double at, int lo, int hi) { return qRound(std::clamp(at, double(lo), double(hi))); }

}  // namespace

QRect marginAround(const QRect& exposed) {
    return exposed.adjusted(-kDeviceMargin, -kDeviceMargin, kDeviceMargin, kDeviceMargin);
}

QRect devicePixelsOf(const QRectF& target, const QTransform& toDevice, const QRect& exposed) {
    const QRect within = marginAround(exposed);
    const QPointF near = toDevice.map(target.topLeft()), far = toDevice.map(target.bottomRight());
    if (toDevice.type() <= QTransform::TxScale) {
        const auto [left, right] = clampedAxisPixels(near.x(), far.x(), int(target.width()), within.left(), within.right() + 1);
        const auto [top, bottom] = clampedAxisPixels(near.y(), far.y(), int(target.height()), within.top(), within.bottom() + 1);
        return QRect(left, top, right - left, bottom - top);
    }
    // The top-left corner rounded, then the size from there.
    const QRectF edges = QRectF(near, far).normalized();
    const double left = clampedRound(edges.left(), within.left(), within.right() + 1);
    const double top = clampedRound(edges.top(), within.top(), within.bottom() + 1);
    const double right = left + clampedRound(edges.right() - left, 0, within.right() + 1 - int(left));
    const double bottom = top + clampedRound(edges.bottom() - top, 0, within.bottom() + 1 - int(top));
    return QRectF(QPointF(left, top), QPointF(right, bottom)).toRect();
}

std::vector<LineBlock> lineBlocks(const std::vector<double>& edges, int lines) {
    if (lines <= 0) return {};
    if (edges.empty()) return {LineBlock{0, lines, 0.0, double(lines)}};
    if (edges.size() != std::size_t(lines) + 1)
        throw std::invalid_argument("image item: " + std::to_string(edges.size()) + " pixel edges for " +
                                    std::to_string(lines) + " lines");
    std::vector<LineBlock> blocks;
    for (int k = 0; k < lines; ++k) {
        const double width = edges[k + 1] - edges[k];
        if (!(width > 0)) throw std::invalid_argument("image item: pixel edges must increase");
        LineBlock* last = blocks.empty() ? nullptr : &blocks.back();
        if (last && last->length == width * last->count) {
            ++last->count;
            last->length = edges[k + 1] - last->at;
        } else {
            blocks.push_back({k, 1, edges[k], width});
        }
    }
    return blocks;
}

}  // namespace oculane::plot
