#pragma once
// Turning array data into pixels: the work of an image item, without the item.
//
// Scalar data (rows x cols) goes through display levels and a lookup table: a value v picks
// entry floor((v - low) * n / (high - low)) of an n-entry table, clipped to the first and the
// last entry (equal levels make a threshold: below low the first entry, else the last);
// NaN becomes fully transparent. Colour data (rows x cols x 3 or 4) is scaled
// channel by channel from [low, high] to [0, 255] and clipped, so levels [0, 255] pass it
// through as given, alpha included; three channels are opaque.
//
// The pixels are stored premultiplied (Format_ARGB32_Premultiplied), or as Format_RGB32 when
// every pixel is opaque: the raster painter draws both without converting the image first.
// QImage::pixel() reads them back unpremultiplied; translucent pixels then differ from the
// mapped colour by the premultiplication's rounding.
//
// The target QImage is reused: it is reallocated only when its size or depth is wrong, so
// mapping frame after frame of one size allocates nothing.

#include <QImage>
#include <QRectF>
#include <QTransform>
#include <QVector>
#include <functional>
#include <vector>

#include "NdArray.h"

namespace oculane::plot {

struct Levels {
    double low = 0.0;
    double high = 255.0;
    friend bool operator==(const Levels&, const Levels&) = default;
};

// Whether the array is drawn as colour (3-D with 3 or 4 channels) or scalar (2-D).
bool isColourImage(const NdArray& image);
bool isDrawableImage(const NdArray& image);
bool isDrawableShape(const Shape& shape);
// Throw std::invalid_argument for an array (or an array's shape) that is not drawable.
void requireDrawableImage(const NdArray& image);
void requireDrawableShape(const Shape& shape);

// The scalar rule above, its stored table prepared once: mapImage's own road for scalar
// data, and for callers that make their values a run at a time and never hold them all.
class ScalarMapping {
public:
    // An empty lut means a grey ramp.
    ScalarMapping(Levels levels, const QVector<QRgb>& lut);
    // The pixels of values[0, count); returns whether all are opaque.
    bool mapRun(const float* values, int count, QRgb* out) const;
    // The pixels of a 2-D array of any element type and strides into `out`, a 32-bit image
    // of its size; returns whether all are opaque.
    bool mapArray(const NdArray& image, QImage& out) const;

private:
    template <class T, class Stride>
    bool mapStrided(const T* src, Stride stride, int count, QRgb* out) const;
    template <class T>
    bool mapRows(const NdArray& image, QImage& out) const;

    std::vector<QRgb> table_;  // premultiplied, with one transparent entry for NaN
    bool opaqueTable_ = true;
    float low_, scale_, last_;
    int nanEntry_;
    bool step_;  // high == low: a hard threshold at low
};

// Maps `image` into `out` (rows x cols, premultiplied or RGB32 as above). An empty lut means
// a grey ramp. Throws as requireDrawableImage does.
void mapImage(const NdArray& image, Levels levels, const QVector<QRgb>& lut, QImage& out);

// For pixels computed elsewhere: makes `out` a rows x cols 32-bit image (reused as above; its
// rows are contiguous, cols pixels each), lets `fill` write the premultiplied pixels and
// stores it as RGB32 when `fill` returns true (every pixel opaque).
void mapPixels(int rows, int cols, QImage& out, const std::function<bool(QImage&)>& fill);

// Where an image's pixels are drawn, in data units: row k over [rows[k], rows[k + 1]) and
// column k over [columns[k], columns[k + 1]); an empty list puts line k over [k, k + 1).
struct PixelEdges {
    std::vector<double> rows, columns;
};

// Lines of an image drawn together with one scale: `count` lines from `first`, over
// [at, at + length).
struct LineBlock {
    int first = 0, count = 0;
    double at = 0, length = 0;
};
// The `lines` lines placed by `edges` (lines + 1 increasing values, or none) in blocks, each
// block the longest stretch of lines of one width. Throws std::invalid_argument for edges of
// another count or not increasing.
std::vector<LineBlock> lineBlocks(const std::vector<double>& edges, int lines);

// The device pixels QPainter's raster engine covers drawing an image of one pixel per unit over
// `target` under `toDevice`, a scale or a quarter turn (a transposed view), without smoothing.
// Under a scale it rounds the mapped rectangle as QRectF::toRect does, then steps through the
// source in 16.16 fixed point and leaves out a last device pixel whose step falls past the
// image: a far edge on a half pixel goes the way the rounding errors take it. Under a quarter
// turn it rounds the mapped rectangle's top-left corner, then its size from there.
// Only edges within marginAround(`exposed`) are placed so; one beyond is clamped to it before
// it is rounded (at a deep zoom the whole image's device coordinates exceed the range of int).
QRect devicePixelsOf(const QRectF& target, const QTransform& toDevice, const QRect& exposed);
// The device rectangle `exposed` widened by kDeviceMargin on every side: far enough that the
// clamped edges are never seen, near enough that every coordinate in it is an int many times
// over.
inline constexpr int kDeviceMargin = 1 << 20;
QRect marginAround(const QRect& exposed);

// `out` becomes a copy of `source`'s pixels, into its own buffer when that fits.
void copyPixels(const QImage& source, QImage& out);

}  // namespace oculane::plot
