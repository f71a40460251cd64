#pragma once
// Displayed boundary depths. While the display is flattened a boundary is drawn at its stored
// depth plus the record's flatten offset, but only when the boundary holds a depth above 1:
// a boundary of zeros and ones is not segmented there and stays where it is. The panes differ
// in what they test: B-frame A tests the shown row only, the other panes the whole boundary.
// Nothing here caches that test, so in-place edits of a boundary are always seen.

#include <cstdint>
#include <string>

#include "HostValue.h"
#include "NdArray.h"

namespace oculane::view {

// The reference depth R that heights are measured from: the "volume_size" entry at the axis
// that the first item of the record's "permute" text names. Fails when the record has no
// "volume_size" or the item is not an axis of it.
double referenceValue(const CurveRecord& record);

// Whether a permute text ("1,0,2") leaves the depth rows on the middle axis.
bool keepsDepthAxis(const std::string& permute);

// The offset the display adds: the record's "flatten_offset" while flattened (failing when
// the record has none), else 0. A record whose permute moves the depth axis gets 0: its
// curves are no longer depths along an A-scan, so a per-A-scan row offset has nothing to
// shift, and they are drawn as stored over the permuted flattened volume.
FlattenOffset displayOffset(const CurveRecord& record, bool flattened);

// Whether any element is greater than 1 (NaN is not).
bool anyAboveOne(const NdArray& a);

// The curve B-frame A draws for `boundary` (frames x A-scans) at `frame`: the row, plus the
// offset (a number, or the offset array's row at `frame`) when some depth of that row is above 1.
NdArray bframeACurve(const NdArray& boundary, std::int64_t frame, const FlattenOffset& offset);

// The curve B-frame B draws: the whole boundary takes the offset when any of its depths is
// above 1; then the fast direction takes its row at `index`, the slow direction its column
// (one depth per frame at A-scan `index`).
NdArray bframeBCurve(const NdArray& boundary, std::int64_t index, const FlattenOffset& offset, bool slow);

// R - D as float64 (frames x A-scans), D being the boundary plus the offset when any of its
// depths is above 1.
NdArray heightImage(const NdArray& boundary, double reference, const FlattenOffset& offset);

}  // namespace oculane::view
