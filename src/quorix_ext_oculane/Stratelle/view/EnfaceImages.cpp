#include "EnfaceImages.h"

#include <stdexcept>
#include <string>

#include "BoundaryDepths.h"
#include "DataProcessing.h"
#include "SquareUpsample.h"

namespace oculane::view {

NdArray enfaceSlabImage(const NdArray& boundary, double reference, const FlattenOffset& offset, bool transpose) {
    NdArray image = quorix::DataProcessing::mat2gray(heightImage(boundary, reference, offset));
    for (float& v : image.values<float>()) v *= 255.0f;
    if (transpose) image = image.transpose({1, 0});
    return _nearest_square_upsample(image);
}

NdArray interpolationOverlay(const NdArray& mask, bool transpose) {
    if (mask.isNull() || mask.ndim() != 2)
        throw std::invalid_argument("an interpolation mask must be 2-D, got shape " +
                                    (mask.isNull() ? std::string("()") : mask.shapeText()));
    const NdArray shown = transpose ? mask.transpose({1, 0}) : mask;
    const std::int64_t rows = shown.dim(0), cols = shown.dim(1);
    NdArray overlay = NdArray::empty(DType::UInt8, {rows, cols, 4});
    std::uint8_t* out = overlay.data<std::uint8_t>();
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < cols; ++c) {
            // The mask is 0 or 1; x 255 in 8 bits keeps only what the product's low byte holds.
            const auto m = static_cast<std::uint8_t>(static_cast<unsigned>(shown.value({r, c})) * 255u);
            std::uint8_t* px = out + (r * cols + c) * 4;
            px[0] = m;
            px[1] = 0;
            px[2] = m;
            px[3] = m;
        }
    return _nearest_square_upsample(overlay);
}

}  // namespace oculane::view
