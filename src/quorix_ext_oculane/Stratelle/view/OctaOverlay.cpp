#include "OctaOverlay.h"

#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

namespace oculane::view {

void octaOverlayInto(const float* grey, std::size_t count, const plot::Lut& table, float* rgba) {
    if (table.size() != 256)
        throw std::invalid_argument("the OCTA overlay needs a 256-entry table, got " + std::to_string(table.size()));
    std::array<float, 256 * 3> rgb;
    for (int i = 0; i < 256; ++i) {
        rgb[i * 3] = static_cast<float>(qRed(table[i]));
        rgb[i * 3 + 1] = static_cast<float>(qGreen(table[i]));
        rgb[i * 3 + 2] = static_cast<float>(qBlue(table[i]));
    }
    for (std::size_t k = 0; k < count; ++k) {
        const float g = grey[k];
        int index = 0;
        float alpha = 0.0f;
        if (g >= 255.0f) {
            index = 255;
            alpha = std::isinf(g) ? 255.0f : g;
        } else if (g > 0.0f) {
            index = static_cast<int>(g);  // truncated
            alpha = g;
        } else if (!std::isnan(g) && !std::isinf(g)) {
            alpha = g;
        }
        float* px = rgba + k * 4;
        px[0] = rgb[index * 3];
        px[1] = rgb[index * 3 + 1];
        px[2] = rgb[index * 3 + 2];
        px[3] = alpha;
    }
}

}  // namespace oculane::view
