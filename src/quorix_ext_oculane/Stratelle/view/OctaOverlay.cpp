#include "OctaOverlay.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace oculane::view {

namespace {

// The table entry of each grey, and its alpha, for one run: branch-free so the compiler
// vectorises it.
void indexRun(const float* grey, int count, int* index, float* alpha) {
    for (int k = 0; k < count; ++k) {
        const float g = grey[k];
        const bool finite = g - g == 0.0f;  // false for NaN and both infinities
        const float clipped = g > 0.0f ? (g < 255.0f ? g : 255.0f) : 0.0f;  // NaN: 0
        index[k] = int(clipped);
        alpha[k] = finite ? g : (g > 0.0f ? 255.0f : 0.0f);
    }
}

}  // namespace

bool octaOverlayInto(const float* grey, std::size_t count, const plot::Lut& table, float* rgba, QRgb* pixels) {
    if (table.size() != 256)
        throw std::invalid_argument("the OCTA overlay needs a 256-entry table, got " + std::to_string(table.size()));
    // Per entry: its colour as four floats (alpha filled per pixel) and its stored pixel.
    alignas(16) std::array<float, 256 * 4> colour;
    std::array<QRgb, 256> stored;
    for (int i = 0; i < 256; ++i) {
        const QRgb c = table[i];
        colour[i * 4] = static_cast<float>(qRed(c));
        colour[i * 4 + 1] = static_cast<float>(qGreen(c));
        colour[i * 4 + 2] = static_cast<float>(qBlue(c));
        colour[i * 4 + 3] = 0.0f;
        stored[i] = qPremultiply(qRgba(qRed(c), qGreen(c), qBlue(c), i));
    }
    constexpr int kRun = 256;  // one run's indices and alphas stay in the first-level cache
    int index[kRun];
    float alpha[kRun];
    int lowest = 255;
    for (std::size_t k0 = 0; k0 < count; k0 += kRun) {
        const int n = static_cast<int>(std::min<std::size_t>(kRun, count - k0));
        indexRun(grey + k0, n, index, alpha);
        float* px = rgba + k0 * 4;
        QRgb* out = pixels + k0;
        for (int k = 0; k < n; ++k) {
            std::memcpy(px + k * 4, &colour[std::size_t(index[k]) * 4], 4 * sizeof(float));
            px[k * 4 + 3] = alpha[k];
            out[k] = stored[std::size_t(index[k])];
            lowest = std::min(lowest, index[k]);
        }
    }
    return lowest == 255;
}

}  // namespace oculane::view
