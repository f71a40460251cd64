#pragma once
// The en-face pane shows every image as a square: a volume of 79 frames by 768 A-scans would
// otherwise be a thin strip in the aspect-locked plot. The shorter side is repeated by
// nearest-neighbour sampling; the longer side keeps every row or column. Since the square only
// repeats lines, the view never makes it: it draws each line of the image over the run of
// square lines that repeat it (squareRunEdges), so a scan of 2 frames by 65535 A-scans costs
// two lines of memory, not 65535.

#include <cstdint>
#include <vector>

#include "NdArray.h"

namespace oculane::view {

// `side` positions evenly spaced from 0 to n - 1 (the last exactly n - 1), each rounded to
// the nearest integer with halves going to the even neighbour.
std::vector<std::int64_t> squarePositions(std::int64_t n, std::int64_t side);

// Where the n lines of an image made square of `side` (n <= side) land: line k is repeated
// on square lines [edges[k], edges[k + 1]), so the n + 1 edges run from 0 to `side`.
// The runs are those of _nearest_square_upsample; n == side gives every line a run of one.
std::vector<std::int64_t> squareRunEdges(std::int64_t n, std::int64_t side);

// A 2-D (rows x cols) or 3-D (rows x cols x channels) array made square, element type kept.
// Any other rank, an already square array or one with a zero extent comes back as it is.
NdArray _nearest_square_upsample(const NdArray& img);

// Side of the square en-face display and display pixels per frame, from a boundary array
// with frames on its first axis and A-scans on its second.
struct EnfaceSquareState {
    std::int64_t side = 1;
    double frameScale = 1.0;
};
EnfaceSquareState enfaceSquareState(const NdArray& boundary);

}  // namespace oculane::view
