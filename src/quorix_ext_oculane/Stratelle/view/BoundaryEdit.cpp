/*
 * Turns a row drawn in displayed depth into the depths the record stores, and writes it back. A
 * handler resolves its index to a key, then prepareEditedRow checks the edit and takes off the
 * display offset, and applyEditedRow writes the row only after checking again that the boundary
 * still has the prepared shape.
 */
#include "BoundaryEdit.h"

#include <stdexcept>

#include "BoundaryDepths.h"
#include "DepthStore.h"

namespace oculane::stratelle {

namespace {

// A refused edit carries only its reason, so it converts to false.
PreparedEdit refused(EditRefusal why) {
    PreparedEdit edit;
    edit.refusal = why;
    return edit;
}

// Each value is tested against the boundary's own element type: float arrays accept any row, and
// integer arrays reject NaN, infinite or out-of-range depths.
bool rowFits(const NdArray& boundary, std::span<const double> row) {
    return visitDType(boundary.dtype(), [&](auto tag) {
        for (double v : row)
            if (!fitsElement<decltype(tag)>(v)) return false;
        return true;
    });
}

}  // namespace

std::optional<std::string> keyAtPosition(const CurveRecord& record, std::int64_t idx) {
    return shownKeyAt(record, idx, [](const std::string&) { return true; });
}

std::optional<std::string> shownKeyAt(const CurveRecord& record, std::int64_t idx,
                                      const std::function<bool(const std::string&)>& shown) {
    // A negative position names nothing, and a position past the last shown key runs off the loop
    // and also gives nothing.
    if (idx < 0) return std::nullopt;
    // idx counts down only on accepted keys: with keys a, b, c and b hidden, idx 1 passes a (idx
    // becomes 0), skips b untouched and returns c.
    for (const auto& [key, boundary] : record.curves)
        if (shown(key) && idx-- == 0) return key;
    return std::nullopt;
}

PreparedEdit prepareEditedRow(const CurveRecord& record, std::string_view key, std::span<const double> curve,
                              std::int64_t frame, bool flattened) {
    const NdArray* found = record.curves.get(std::string(key));
    if (!found) return refused(EditRefusal::NoSuchBoundary);
    const NdArray& boundary = *found;
    if (boundary.isNull() || boundary.ndim() != 2) return refused(EditRefusal::NotABoundary);
    const FlattenOffset* offset = nullptr;
    // The offset is taken off only where the display added it: when unflattened, or when the
    // permute moves the depth axis, the window below reads 0.
    if (flattened && view::keepsDepthAxis(record.permute)) {
        if (!record.flatten_offset) return refused(EditRefusal::NoFlattenOffset);
        offset = &*record.flatten_offset;
        if (!offsetFits(*offset, boundary.shape())) return refused(EditRefusal::OffsetMismatch);
    }
    // Because offsetFits has already passed, this bound also keeps the offset row read below
    // inside an array offset.
    if (frame < 0 || frame >= boundary.dim(0)) return refused(EditRefusal::FrameOutside);
    if (std::int64_t(curve.size()) != boundary.dim(1)) return refused(EditRefusal::LengthMismatch);

    PreparedEdit edit;
    edit.key = std::string(key);
    edit.frame = frame;
    edit.storedRow.resize(curve.size());
    // Only row `frame` of the offset is read; a displayed depth of 120 over an offset of 30 is
    // stored as 90.
    const OffsetWindow off(offset, frame, frame);
    for (std::size_t c = 0; c < curve.size(); ++c) edit.storedRow[c] = curve[c] - off(frame, std::int64_t(c));
    // The stored values are tested here, not the displayed ones, because only the stored values go
    // into the array.
    if (!rowFits(boundary, edit.storedRow)) return refused(EditRefusal::Unrepresentable);
    return edit;
}

std::string refusalText(EditRefusal refusal) {
    switch (refusal) {
    case EditRefusal::None: return {};
    case EditRefusal::NoSuchBoundary: return "the edited curve is no boundary of the segmentation";
    case EditRefusal::NotABoundary: return "the boundary is not one row of depths per frame";
    case EditRefusal::NoFlattenOffset: return "the segmentation has no flatten offset for the flattened view";
    case EditRefusal::OffsetMismatch: return "the flatten offset is not shaped like the boundary";
    case EditRefusal::FrameOutside: return "the shown frame is not a frame of the boundary";
    case EditRefusal::LengthMismatch: return "the curve has not one depth per A-scan";
    case EditRefusal::Unrepresentable: return "a depth does not fit the boundary's integer type";
    }
    return {};
}

void applyEditedRow(CurveRecord& record, const PreparedEdit& edit) {
    NdArray* boundary = record.curves.get(edit.key);
    // The record may have changed since the edit was prepared, and writing with stale indices
    // would go outside the array, so any mismatch throws instead.
    if (!edit || !boundary || boundary->isNull() || boundary->ndim() != 2 || edit.frame < 0 ||
        edit.frame >= boundary->dim(0) || boundary->dim(1) != std::int64_t(edit.storedRow.size()))
        throw std::logic_error("the edited boundary changed between check and write");
    visitDType(boundary->dtype(), [&](auto tag) {
        using T = decltype(tag);
        // The row is walked by the array's strides, so a non-contiguous boundary is written in
        // place; the cast keeps only the integer part for integer element types.
        T* row = boundary->data<T>() + edit.frame * boundary->strides()[0];
        const std::int64_t cs = boundary->strides()[1];
        for (std::size_t c = 0; c < edit.storedRow.size(); ++c) row[std::int64_t(c) * cs] = static_cast<T>(edit.storedRow[c]);
    });
}

}  // namespace oculane::stratelle
