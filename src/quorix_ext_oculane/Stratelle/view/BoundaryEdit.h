#pragma once
// The data side of storing a boundary row edited in the curve editor: the edited curve is
// in displayed depth, the record keeps depths without the flatten offset. Checking and
// writing are separate steps because the view switches the en-face slab to the edited
// boundary in between, and nothing may be written for an edit that would be refused.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "HostValue.h"

namespace oculane::stratelle {

enum class EditRefusal {
    None,
    IndexOutOfRange,   // idx is negative or not a position among the record's boundary keys
    NotABoundary,      // the boundary under that key is not a frames x A-scans array
    NoFlattenOffset,   // flattened display, but the record has no flatten_offset
    OffsetMismatch,    // an offset array not shaped like the boundary array
    FrameOutside,      // the frame is not a row of the boundary
    LengthMismatch,    // the curve has not one depth per A-scan
    Unrepresentable,   // a depth an integer array cannot hold (NaN, infinite, out of range)
};

// An edit that passed every check, ready to be written.
struct PreparedEdit {
    EditRefusal refusal = EditRefusal::None;
    std::string key;                // the edited boundary
    std::int64_t frame = 0;         // array frame index (the frame spin box minus 1)
    std::vector<double> storedRow;  // the curve minus the offset, one value per A-scan
    explicit operator bool() const { return refusal == EditRefusal::None; }
};

// Checks an edit of boundary position `idx` (in the record's own key order) on `frame`.
// `flattened`: the depths are shown on the flattened volume, so the record's flatten_offset
// (one number, or the frame's row of a frames x A-scans array) is subtracted.
PreparedEdit prepareEditedRow(const CurveRecord& record, std::int64_t idx, std::span<const double> curve,
                              std::int64_t frame, bool flattened);

// Writes a prepared edit into the record's boundary array in place; the values take the
// array's element type (integer arrays keep the integer part). Throws std::logic_error when
// the record no longer has the boundary shaped as prepared.
void applyEditedRow(CurveRecord& record, const PreparedEdit& edit);

}  // namespace oculane::stratelle
