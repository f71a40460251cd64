/*
 * Makes images square by nearest-neighbour repetition of the shorter side. For each square line,
 * squarePositions picks the image line that line shows. squareRunEdges and
 * _nearest_square_upsample both build on those same positions, so a drawn run and a built square
 * agree line for line. enfaceSquareState gives the square's side and its pixels per frame.
 */
#include "SquareUpsample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace oculane::view {

std::vector<std::int64_t> squarePositions(std::int64_t n, std::int64_t side) {
    // A side of 0 or less gives no positions; a side of 1 gives the single position 0.
    std::vector<std::int64_t> positions(static_cast<std::size_t>(std::max<std::int64_t>(side, 0)));
    if (side <= 1) {
        std::fill(positions.begin(), positions.end(), 0);
        return positions;
    }
    // For n = 3 and side = 5 the step is 0.5: 0, 0.5, 1 and 1.5 round to 0, 0, 1 and 2, and the
    // last is set to 2, giving [0, 0, 1, 2, 2].
    const double step = static_cast<double>(n - 1) / static_cast<double>(side - 1);
    for (std::int64_t i = 0; i < side - 1; ++i)
        positions[i] = static_cast<std::int64_t>(std::nearbyint(static_cast<double>(i) * step));  // half to even
    positions[side - 1] = n - 1;
    return positions;
}

std::vector<std::int64_t> squareRunEdges(std::int64_t n, std::int64_t side) {
    if (n <= 0 || n > side)
        throw std::invalid_argument("square runs need 0 < lines <= side, got " + std::to_string(n) + " lines of " +
                                    std::to_string(side));
    // Every line has a run: the positions step by (n - 1) / (side - 1) <= 1 and end at n - 1.
    const std::vector<std::int64_t> positions = squarePositions(n, side);
    std::vector<std::int64_t> edges(static_cast<std::size_t>(n + 1));
    edges[0] = 0;
    for (std::int64_t i = 1; i < side; ++i)
        if (positions[i] != positions[i - 1]) edges[positions[i]] = i;
    edges[n] = side;
    return edges;
}

NdArray _nearest_square_upsample(const NdArray& img) {
    if (img.isNull() || (img.ndim() != 2 && img.ndim() != 3)) return img;
    const std::int64_t rows = img.dim(0), cols = img.dim(1);
    // A zero extent has no element to repeat.
    if (rows == cols || rows == 0 || cols == 0) return img;
    const std::int64_t side = std::max(rows, cols);
    const std::int64_t channels = img.ndim() == 3 ? img.dim(2) : 1;
    const auto rowPos = squarePositions(rows, side);
    const auto colPos = squarePositions(cols, side);

    Shape outShape{side, side};
    if (img.ndim() == 3) outShape.push_back(channels);
    NdArray out = NdArray::empty(img.dtype(), outShape);
    // A 3-D array with zero channels gives an empty square with nothing to fill.
    if (out.size() == 0) return out;
    const auto& st = img.strides();
    // A 2-D array has one channel and a stride of 0, so the channel loop reads each element once.
    const std::int64_t chanStride = img.ndim() == 3 ? st[2] : 0;
    std::vector<std::int64_t> colOffsets(colPos.size());
    for (std::size_t j = 0; j < colPos.size(); ++j) colOffsets[j] = colPos[j] * st[1];

    visitDType(img.dtype(), [&](auto tag) {
        using T = decltype(tag);
        const T* src = img.data<T>();
        T* dst = out.data<T>();
        const std::int64_t rowLen = side * channels;
        for (std::int64_t i = 0; i < side; ++i) {
            T* row = dst + i * rowLen;
            if (i > 0 && rowPos[i] == rowPos[i - 1]) {  // a repeated row: copy the one just made
                std::memcpy(row, row - rowLen, static_cast<std::size_t>(rowLen) * sizeof(T));
                continue;
            }
            // The source is read through its strides; the output is written densely, with side *
            // channels elements per row.
            const T* srcRow = src + rowPos[i] * st[0];
            for (std::int64_t j = 0; j < side; ++j) {
                const T* px = srcRow + colOffsets[j];
                for (std::int64_t c = 0; c < channels; ++c) row[j * channels + c] = px[c * chanStride];
            }
        }
    });
    return out;
}

EnfaceSquareState enfaceSquareState(const NdArray& boundary) {
    if (boundary.isNull() || boundary.ndim() < 2)
        throw std::invalid_argument("en-face square state needs a frames x A-scans array, got shape " +
                                    (boundary.isNull() ? std::string("()") : boundary.shapeText()));
    const std::int64_t n = boundary.dim(0), m = boundary.dim(1);
    // An empty boundary gives the defaults: side 1 and one pixel per frame.
    if (n <= 0 || m <= 0) return {};
    const std::int64_t side = std::max(n, m);
    // For 79 frames by 768 A-scans the side is 768, and each frame spans 768 / 79, about 9.72
    // display pixels.
    return {side, static_cast<double>(side) / static_cast<double>(n)};
}

}  // namespace oculane::view
