#pragma once
// The data side of storing a boundary row edited in the curve editor: the edited curve is
// in displayed depth, the record keeps depths without the offset the display added. Checking
// and writing are separate steps because the view switches the en-face slab to the edited
// boundary in between, and nothing may be written for an edit that would be refused. The
// edit names its boundary by key; the two edit handlers read their index differently
// (keyAtPosition, shownKeyAt) and then take the same road.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "HostValue.h"

namespace oculane::stratelle {

enum class EditRefusal {
    None,
    NoSuchBoundary,   // the index names no boundary of the record
    NotABoundary,     // the boundary under that key is not a frames x A-scans array
    NoFlattenOffset,  // flattened display, but the record has no flatten_offset
    OffsetMismatch,   // an offset array not shaped like the boundary array
    FrameOutside,     // the frame is not a row of the boundary
    LengthMismatch,   // the curve has not one depth per A-scan
    Unrepresentable,  // a depth an integer array cannot hold (NaN, infinite, out of range)
};

// An edit that passed every check, ready to be written.
struct PreparedEdit {
    EditRefusal refusal = EditRefusal::None;
    std::string key;                // the edited boundary
    std::int64_t frame = 0;         // array frame index (the frame spin box minus 1)
    std::vector<double> storedRow;  // the curve minus the offset, one value per A-scan
    explicit operator bool() const { return refusal == EditRefusal::None; }
};

// The key at position `idx` among all the record's boundary keys, in the record's order.
std::optional<std::string> keyAtPosition(const CurveRecord& record, std::int64_t idx);

// The key at position `idx` among the keys `shown` accepts (those the curve editor draws),
// in the record's order.
std::optional<std::string> shownKeyAt(const CurveRecord& record, std::int64_t idx,
                                      const std::function<bool(const std::string&)>& shown);

// Checks an edit of boundary `key` on `frame`. `flattened`: the main window shows the
// flattened volume, so the offset the display added is taken off again: the record's
// flatten_offset (one number, or the frame's row of a frames x A-scans array) where the
// record keeps the depth axis, nothing where its permute moved it (drawn unshifted, as
// view::displayOffset says).
PreparedEdit prepareEditedRow(const CurveRecord& record, std::string_view key, std::span<const double> curve,
                              std::int64_t frame, bool flattened);

// Why an edit was refused, in words for the status bar.
std::string refusalText(EditRefusal refusal);

// Writes a prepared edit into the record's boundary array in place; the values take the
// array's element type (integer arrays keep the integer part). Throws std::logic_error when
// the record no longer has the boundary shaped as prepared.
void applyEditedRow(CurveRecord& record, const PreparedEdit& edit);

}  // namespace oculane::stratelle
