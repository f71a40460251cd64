#include "FramePixels.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

#include "DataProcessing.h"
#include "ShareOut.h"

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

// Looks up the bytes of `section` into pixels whose rows are `pitch` apart.
bool lookupBytes(const NdArray& section, const std::array<QRgb, 256>& table, QRgb* pixels, std::int64_t pitch) {
    const std::int64_t rows = section.dim(1), cols = section.dim(2);
    const std::int64_t rs = section.strides()[1], cs = section.strides()[2];
    const std::uint8_t* base = section.data<std::uint8_t>();
    QRgb all = 0xffffffffu;
    if (cs == 1) {
        for (std::int64_t r = 0; r < rows; ++r) {
            const std::uint8_t* src = base + r * rs;
            QRgb* out = pixels + r * pitch;
            for (std::int64_t c = 0; c < cols; ++c) all &= out[c] = table[src[c]];
        }
    } else {
        // Bands of columns over all rows: a column-wise source (a permuted volume) keeps the
        // band's cache lines while the rows step through them.
        constexpr std::int64_t kBand = 16;
        for (std::int64_t c0 = 0; c0 < cols; c0 += kBand) {
            const std::int64_t c1 = std::min(cols, c0 + kBand);
            for (std::int64_t r = 0; r < rows; ++r)
                for (std::int64_t c = c0; c < c1; ++c) all &= pixels[r * pitch + c] = table[base[r * rs + c * cs]];
        }
    }
    return qAlpha(all) == 255;
}

// Tiles of a section for the threads, about 16k voxels each: a tile's greys stay in the cache
// between scaling and mapping. Whole rows when the rows are contiguous; else (a permuted
// volume, whose columns are) 64 rows deep, so each column of a tile is whole cache lines.
struct Tiles {
    std::int64_t rows, cols, tileRows, tileCols;

    static Tiles of(const NdArray& section) {
        constexpr std::int64_t kVoxels = 16384, kColumnRows = 64;
        const std::int64_t rows = section.dim(1), cols = section.dim(2);
        if (section.strides()[2] == 1 || cols == 1) return {rows, cols, std::max<std::int64_t>(1, kVoxels / cols), cols};
        const std::int64_t tileRows = std::min(rows, kColumnRows);
        return {rows, cols, tileRows, std::max<std::int64_t>(1, kVoxels / tileRows)};
    }
    std::int64_t across() const { return (cols + tileCols - 1) / tileCols; }
    int count() const { return int(((rows + tileRows - 1) / tileRows) * across()); }
    std::int64_t firstRow(int k) const { return k / across() * tileRows; }
    std::int64_t firstCol(int k) const { return k % across() * tileCols; }
    NdArray tile(const NdArray& section, int k) const {
        const std::int64_t r0 = firstRow(k), c0 = firstCol(k);
        return section.slice(1, r0, std::min(rows, r0 + tileRows)).slice(2, c0, std::min(cols, c0 + tileCols));
    }
    // The tile's first pixel in a rows x cols picture.
    std::int64_t pixelOffset(int k) const { return firstRow(k) * cols + firstCol(k); }
};

}  // namespace

NdArray scaledGrey(const NdArray& section, GreyWindow window) {
    requireSection(section);
    NdArray grey = NdArray::empty(DType::Float32, {section.dim(1), section.dim(2)});
    scaleInto(section, window, grey.data<float>());
    return grey;
}

bool sectionPixels(const NdArray& section, GreyWindow window, const GreyPixels& toPixels, QRgb* pixels) {
    requireSection(section);
    const std::int64_t cols = section.dim(2);
    if (section.size() == 0) return true;
    const Tiles tiles = Tiles::of(section);
    std::atomic<bool> opaque{true};
    if (section.dtype() == DType::UInt8) {
        float grey[256];
        std::array<QRgb, 256> table;
        scaleInto(byteRamp(), window, grey);
        toPixels(grey, 256, table.data());
        shareOut(tiles.count(), shareOutHelpers(), [&](int k) {
            if (!lookupBytes(tiles.tile(section, k), table, pixels + tiles.pixelOffset(k), cols)) opaque = false;
        });
        return opaque;
    }
    shareOut(tiles.count(), shareOutHelpers(), [&](int k) {
        const NdArray tile = tiles.tile(section, k);
        const std::int64_t tileRows = tile.dim(1), tileCols = tile.dim(2);
        thread_local std::vector<float> grey;  // each thread's own, kept from tile to tile
        grey.resize(static_cast<std::size_t>(tile.size()));
        scaleInto(tile, window, grey.data());
        QRgb* out = pixels + tiles.pixelOffset(k);
        bool all = true;
        if (tileCols == cols) {
            all = toPixels(grey.data(), static_cast<int>(tile.size()), out);  // whole rows: one run
        } else {
            for (std::int64_t r = 0; r < tileRows; ++r)
                all &= toPixels(grey.data() + r * tileCols, static_cast<int>(tileCols), out + r * cols);
        }
        if (!all) opaque = false;
    });
    return opaque;
}

}  // namespace oculane::view
