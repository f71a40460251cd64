/*
 * Builds the en-face pane's float slab image from a boundary, the RGBA interpolation overlay from
 * a mask, and the pixel edges that draw either image square. The slab comes from heightImage, so
 * the flatten offset is applied under the same above-1 rule as the drawn curves.
 */
#include "EnfaceImages.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "BoundaryDepths.h"
#include "DataProcessing.h"
#include "SquareUpsample.h"

namespace oculane::view {

NdArray enfaceSlabImage(const NdArray& boundary, double reference, const FlattenOffset& offset, bool transpose) {
    NdArray image = quorix::DataProcessing::mat2gray(heightImage(boundary, reference, offset));
    for (float& v : image.values<float>()) v *= 255.0f;
    return transpose ? image.transpose({1, 0}) : image;
}

NdArray interpolationOverlay(const NdArray& mask, bool transpose) {
    if (mask.isNull() || mask.ndim() != 2)
        throw std::invalid_argument("an interpolation mask must be 2-D, got shape " +
                                    (mask.isNull() ? std::string("()") : mask.shapeText()));
    // The mask is transposed first, so the rows and cols below, and the overlay's shape, are those
    // of the shown image.
    const NdArray shown = transpose ? mask.transpose({1, 0}) : mask;
    const std::int64_t rows = shown.dim(0), cols = shown.dim(1);
    NdArray overlay = NdArray::empty(DType::UInt8, {rows, cols, 4});
    std::uint8_t* out = overlay.data<std::uint8_t>();
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < cols; ++c) {
            // The mask is 0 or 1; x 255 in 8 bits keeps only what the product's low byte holds.
            const auto m = static_cast<std::uint8_t>(static_cast<unsigned>(shown.value({r, c})) * 255u);
            std::uint8_t* px = out + (r * cols + c) * 4;
            // A mask value of 1 gives (255, 0, 255, 255); a mask value of 0 gives all zeros.
            px[0] = m;
            px[1] = 0;
            px[2] = m;
            px[3] = m;
        }
    return overlay;
}

namespace {

std::vector<double> squareEdgesOf(std::int64_t n, std::int64_t side) {
    const std::vector<std::int64_t> edges = squareRunEdges(n, side);
    // squareRunEdges returns integers, but the plot takes doubles.
    return {edges.begin(), edges.end()};
}

}  // namespace

plot::PixelEdges squarePixelEdges(std::int64_t rows, std::int64_t cols) {
    if (rows <= 0 || cols <= 0) return {};  // nothing to draw
    // Both axes span the larger side: a 100 x 400 image spreads its 100 rows over 400 units and
    // its 400 columns over 400.
    const std::int64_t side = std::max(rows, cols);
    return {squareEdgesOf(rows, side), squareEdgesOf(cols, side)};
}

}  // namespace oculane::view
