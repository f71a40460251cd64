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
#include <QVector>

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

// Maps `image` into `out` (rows x cols, premultiplied or RGB32 as above). An empty lut means
// a grey ramp. Throws std::invalid_argument for an array that is neither 2-D nor
// rows x cols x 3|4.
void mapImage(const NdArray& image, Levels levels, const QVector<QRgb>& lut, QImage& out);

}  // namespace oculane::plot
