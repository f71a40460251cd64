/*
 * Turns an OCTA frame's scaled greys into overlay colours. The constructor lays the 256-entry
 * table out twice: as float red, green and blue for the colour image, and as premultiplied pixels
 * whose alpha is the entry index. colours and pixels both walk the greys in runs of kRun, first
 * mapping each grey to a table index, then gathering from the table.
 */
#include "OctaOverlay.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace oculane::view {

namespace {

constexpr int kRun = 256;  // one run's indices and alphas stay in the first-level cache

// The table entry of each grey (and its alpha), for one run: branch-free so the compiler
// vectorises it.
inline int entryOf(float g) { return int(g > 0.0f ? (g < 255.0f ? g : 255.0f) : 0.0f); }  // NaN: 0

void indexRun(const float* grey, int count, int* index, float* alpha) {
    for (int k = 0; k < count; ++k) {
        const float g = grey[k];
        const bool finite = g - g == 0.0f;  // false for NaN and both infinities
        // The index is clamped to [0, 255] and truncated: 3.7 gives 3, 300 gives 255 and NaN gives
        // 0.
        index[k] = entryOf(g);
        // A finite grey keeps its own value as alpha, without clamping; +inf gives 255, and -inf
        // and NaN give 0.
        alpha[k] = finite ? g : (g > 0.0f ? 255.0f : 0.0f);
    }
}

void indexRun(const float* grey, int count, int* index) {
    for (int k = 0; k < count; ++k) index[k] = entryOf(grey[k]);
}

}  // namespace

OctaOverlay::OctaOverlay(const plot::Lut& table) {
    if (table.size() != 256)
        throw std::invalid_argument("the OCTA overlay needs a 256-entry table, got " + std::to_string(table.size()));
    for (int i = 0; i < 256; ++i) {
        const QRgb c = table[i];
        colour_[std::size_t(i) * 4] = static_cast<float>(qRed(c));
        colour_[std::size_t(i) * 4 + 1] = static_cast<float>(qGreen(c));
        colour_[std::size_t(i) * 4 + 2] = static_cast<float>(qBlue(c));
        colour_[std::size_t(i) * 4 + 3] = 0.0f;
        // Alpha i makes each pixel's opacity its entry index, so pixels needs no alpha for each
        // grey.
        stored_[std::size_t(i)] = qPremultiply(qRgba(qRed(c), qGreen(c), qBlue(c), i));
    }
}

void OctaOverlay::colours(const float* grey, std::size_t count, float* rgba) const {
    int index[kRun];
    float alpha[kRun];
    for (std::size_t k0 = 0; k0 < count; k0 += kRun) {
        const int n = static_cast<int>(std::min<std::size_t>(kRun, count - k0));
        indexRun(grey + k0, n, index, alpha);
        float* px = rgba + k0 * 4;
        for (int k = 0; k < n; ++k) {
            // Copies the entry's four floats, then overwrites its zero alpha with the pixel's own.
            std::memcpy(px + k * 4, &colour_[std::size_t(index[k]) * 4], 4 * sizeof(float));
            px[k * 4 + 3] = alpha[k];
        }
    }
}

bool OctaOverlay::pixels(const float* grey, std::size_t count, QRgb* out) const {
    int index[kRun];
    QRgb all = 0xffffffffu;  // the pixels ANDed: its alpha is 255 only when every pixel is opaque
    for (std::size_t k0 = 0; k0 < count; k0 += kRun) {
        const int n = static_cast<int>(std::min<std::size_t>(kRun, count - k0));
        indexRun(grey + k0, n, index);
        QRgb* dst = out + k0;
        for (int k = 0; k < n; ++k) all &= dst[k] = stored_[std::size_t(index[k])];
    }
    // With count 0 nothing is ANDed in, so the result is true.
    return qAlpha(all) == 255;
}

NdArray overlayColours(const NdArray& section, GreyWindow window, const OctaOverlay& overlay) {
    const NdArray grey = scaledGrey(section, window);
    NdArray rgba = NdArray::empty(DType::Float32, {grey.dim(0), grey.dim(1), 4});
    overlay.colours(grey.data<float>(), std::size_t(grey.size()), rgba.data<float>());
    return rgba;
}

}  // namespace oculane::view
