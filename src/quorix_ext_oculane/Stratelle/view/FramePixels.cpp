#include "FramePixels.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "DataProcessing.h"

namespace oculane::view {

namespace {

void requireSection(const NdArray& section) {
    if (section.isNull() || section.ndim() != 3 || section.dim(0) != 1)
        throw std::invalid_argument("a section must be a 1 x rows x cols array, got " +
                                    (section.isNull() ? std::string("no array") : section.shapeText()));
}

void scaleInto(const NdArray& section, GreyWindow window, float* grey) {
    quorix::DataProcessing::mat2grayInto(section, window, grey);
    for (std::int64_t i = 0, n = section.size(); i < n; ++i) grey[i] *= 255.0f;
}

// The byte values 0 to 255 in order, as a section.
const NdArray& byteRamp() {
    static const NdArray ramp = [] {
        NdArray r = NdArray::empty(DType::UInt8, {1, 1, 256});
        for (int i = 0; i < 256; ++i) r.data<std::uint8_t>()[i] = static_cast<std::uint8_t>(i);
        return r;
    }();
    return ramp;
}

bool lookupBytes(const NdArray& section, const std::array<QRgb, 256>& table, QRgb* pixels) {
    const std::int64_t rows = section.dim(1), cols = section.dim(2);
    const std::int64_t rs = section.strides()[1], cs = section.strides()[2];
    const std::uint8_t* base = section.data<std::uint8_t>();
    QRgb all = 0xffffffffu;
    if (cs == 1) {
        for (std::int64_t r = 0; r < rows; ++r) {
            const std::uint8_t* src = base + r * rs;
            QRgb* out = pixels + r * cols;
            for (std::int64_t c = 0; c < cols; ++c) all &= out[c] = table[src[c]];
        }
    } else {
        // Bands of columns over all rows: a column-wise source (a permuted volume) keeps the
        // band's cache lines while the rows step through them.
        constexpr std::int64_t kBand = 16;
        for (std::int64_t c0 = 0; c0 < cols; c0 += kBand) {
            const std::int64_t c1 = std::min(cols, c0 + kBand);
            for (std::int64_t r = 0; r < rows; ++r)
                for (std::int64_t c = c0; c < c1; ++c) all &= pixels[r * cols + c] = table[base[r * rs + c * cs]];
        }
    }
    return qAlpha(all) == 255;
}

}  // namespace

NdArray scaledGrey(const NdArray& section, GreyWindow window) {
    requireSection(section);
    NdArray grey = NdArray::empty(DType::Float32, {section.dim(1), section.dim(2)});
    scaleInto(section, window, grey.data<float>());
    return grey;
}

bool sectionPixels(const NdArray& section, GreyWindow window, const GreyPixels& toPixels, QRgb* pixels) {
    requireSection(section);
    if (section.dtype() == DType::UInt8) {
        float grey[256];
        std::array<QRgb, 256> table;
        scaleInto(byteRamp(), window, grey);
        toPixels(grey, 256, table.data());
        return lookupBytes(section, table, pixels);
    }
    // A strip of rows at a time: its greys stay in the cache between scaling and mapping.
    constexpr std::int64_t kStripGreys = 16384;
    const std::int64_t rows = section.dim(1), cols = section.dim(2);
    const std::int64_t stripRows = std::max<std::int64_t>(1, kStripGreys / std::max<std::int64_t>(1, cols));
    std::vector<float> grey(static_cast<std::size_t>(std::min(rows, stripRows) * cols));
    bool opaque = true;
    for (std::int64_t r0 = 0; r0 < rows; r0 += stripRows) {
        const NdArray strip = section.slice(1, r0, std::min(rows, r0 + stripRows));
        scaleInto(strip, window, grey.data());
        opaque &= toPixels(grey.data(), static_cast<int>(strip.size()), pixels + r0 * cols);
    }
    return opaque;
}

}  // namespace oculane::view
