#pragma once
// Filling the frames between edited frames of a boundary. The view keeps, per boundary, a
// mask of the A-scans edited on each frame; an edit marks its range and then refills, column
// by column, the frames between the edited frame and the nearest marked frames within the
// interpolation step. The view owns the masks and the repaint; these functions own the rules.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "HostValue.h"
#include "NdArray.h"
#include "OrderedMap.h"

namespace oculane::stratelle {

// The frames of `arr` nearest to `v` below and above it within distance `d` (inclusive),
// with `v` itself: [a, v, b], [a, v], [v, b] or [v], ascending. Elements equal to `v` are
// neither neighbour, and `v` is in the result whether or not `arr` holds it.
std::vector<std::int64_t> get_closest_within(std::span<const std::int64_t> arr, std::int64_t v, std::int64_t d);

// Boundary key -> frames x A-scans uint8 mask, 1 where that A-scan was edited on that frame.
using InterpMasks = OrderedMap<std::string, NdArray>;

// A fresh, all-zero mask for every boundary of the record, in the record's key order.
InterpMasks makeInterpMasks(const CurveRecord& record);

// Whether the masks still describe the record: the same boundary keys, each mask shaped
// like its boundary array. A record replaced by another transform or a new segmentation
// usually fails this, and its masks must be made again before they are used.
bool interpMasksFit(const InterpMasks& masks, const CurveRecord& record);

// Marks row `frame`, columns [low, high) of a mask. Bounds are clamped to the mask's
// columns (a `high` past the last column means the column count; negative bounds mean 0),
// so an empty or reversed range marks nothing. False, with nothing marked, for a frame
// outside the mask's rows.
bool markInterpRange(NdArray& mask, std::int64_t frame, std::int64_t low, std::int64_t high);

// One edited range as the curve editor reports it, routed to the en-face slab boundary.
struct InterpRange {
    std::string curve_name;
    std::int64_t frameIdx = 0;
    std::int64_t low = 0;
    std::int64_t high = 0;
};

enum class InterpOutcome {
    Filled,             // marked and refilled (a single marked frame refills nothing)
    NoBoundary,         // the record has no boundary `curve_name`, or it is not 2-D
    NoFlattenOffset,    // flattened display, but the record has no flatten_offset
    OffsetMismatch,     // an offset array not shaped like the boundary array
    NoMasks,            // interpolation was switched on while there was no record
    FrameOutside,       // the edited frame is not a row of the boundary
    Unrepresentable,    // a filled depth does not fit the integer element type
};

// Fills the frames between `frame` and, per column, its nearest marked frames within
// `step`, from the two end depths by monotone cubic Hermite interpolation, which through
// two knots is the straight line. Depths are interpolated as displayed (stored depth plus
// `offset` when given: one number, or an array shaped like the boundary) and stored back
// without it. Only frames strictly between the knots are written, so the knots and every
// other frame keep their stored depths exactly; integer arrays keep the integer part. Every
// value is checked before the first write: a NaN depth stays the missing-depth marker in a
// floating array, and a value an integer array cannot hold refuses the whole fill.
InterpOutcome fillBetweenMarkedFrames(NdArray& boundary, const NdArray& mask, const FlattenOffset* offset,
                                      std::int64_t frame, std::int64_t step);

// The data side of the view's _update_interp_regions: marks the edited range in the mask of
// its boundary, then refills that boundary in the record. Masks that no longer fit the
// record are made again first (losing earlier marks) so nothing outside the arrays is read
// or written. `flattened`: the main window shows the flattened volume, so depths are
// interpolated with the record's flatten_offset added. An outcome before the mark (no
// boundary, no offset, no masks, a frame outside) changes nothing; Unrepresentable keeps
// the mark and writes no depth.
InterpOutcome updateInterpRegions(CurveRecord& record, std::optional<InterpMasks>& masks, const InterpRange& range,
                                  std::int64_t step, bool flattened);

}  // namespace oculane::stratelle
