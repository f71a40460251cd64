/*
 * Builds the 256-value byte ramp and expands a uint8 frame through a precomputed ByteTable. Each
 * voxel copies its byte's floats and pixel from the table, so no arithmetic is done per voxel.
 */
#include "ByteFrames.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace oculane::view {

const NdArray& byteRamp() {
    // The ramp is built once on first use and then shared by every caller.
    static const NdArray ramp = [] {
        NdArray r = NdArray::empty(DType::UInt8, {1, 256});
        for (int i = 0; i < 256; ++i) r.data<std::uint8_t>()[i] = static_cast<std::uint8_t>(i);
        return r;
    }();
    return ramp;
}

template <int Channels>
bool lookupFrame(const NdArray& frame, const ByteTable<Channels>& table, float* values, QRgb* pixels) {
    if (frame.ndim() != 3 || frame.dim(0) != 1 || frame.dtype() != DType::UInt8)
        throw std::invalid_argument("a byte frame must be a 1 x rows x cols uint8 array, got " + frame.shapeText());
    const std::int64_t rows = frame.dim(1), cols = frame.dim(2);
    const std::int64_t rs = frame.strides()[1], cs = frame.strides()[2];
    const std::uint8_t* base = frame.data<std::uint8_t>();
    // ANDing every pixel keeps alpha at 255 only if every pixel is opaque; an empty frame leaves
    // all bits set and counts as opaque.
    QRgb all = 0xffffffffu;
    const auto put = [&](std::int64_t k, std::uint8_t byte) {
        std::memcpy(values + k * Channels, &table.values[std::size_t(byte) * Channels], Channels * sizeof(float));
        const QRgb p = table.pixels[byte];
        pixels[k] = p;
        all &= p;
    };
    // When columns are contiguous the frame is read row by row; either way the output is in C
    // order, at index r * cols + c.
    if (cs == 1) {
        for (std::int64_t r = 0; r < rows; ++r) {
            const std::uint8_t* src = base + r * rs;
            for (std::int64_t c = 0; c < cols; ++c) put(r * cols + c, src[c]);
        }
    } else {
        // Bands of columns over all rows: a column-wise source (a permuted volume) keeps the
        // band's cache lines while the rows step through them.
        constexpr std::int64_t kBand = 64;
        for (std::int64_t c0 = 0; c0 < cols; c0 += kBand) {
            const std::int64_t c1 = std::min(cols, c0 + kBand);
            for (std::int64_t r = 0; r < rows; ++r)
                for (std::int64_t c = c0; c < c1; ++c) put(r * cols + c, base[r * rs + c * cs]);
        }
    }
    return qAlpha(all) == 255;
}

// Only the 1- and 4-channel versions are compiled here, so callers in other files can use only
// those.
template bool lookupFrame<1>(const NdArray&, const ByteTable<1>&, float*, QRgb*);
template bool lookupFrame<4>(const NdArray&, const ByteTable<4>&, float*, QRgb*);

}  // namespace oculane::view
