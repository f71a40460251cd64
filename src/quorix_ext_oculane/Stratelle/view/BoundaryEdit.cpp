#include "BoundaryEdit.h"

#include <stdexcept>

#include "DepthStore.h"

namespace oculane::stratelle {

namespace {

PreparedEdit refused(EditRefusal why) {
    PreparedEdit edit;
    edit.refusal = why;
    return edit;
}

bool rowFits(const NdArray& boundary, std::span<const double> row) {
    return visitDType(boundary.dtype(), [&](auto tag) {
        for (double v : row)
            if (!fitsElement<decltype(tag)>(v)) return false;
        return true;
    });
}

}  // namespace

PreparedEdit prepareEditedRow(const CurveRecord& record, std::int64_t idx, std::span<const double> curve,
                              std::int64_t frame, bool flattened) {
    if (idx < 0 || idx >= std::int64_t(record.curves.size())) return refused(EditRefusal::IndexOutOfRange);
    const auto& [key, boundary] = *(record.curves.begin() + idx);
    if (boundary.isNull() || boundary.ndim() != 2) return refused(EditRefusal::NotABoundary);
    const FlattenOffset* offset = nullptr;
    if (flattened) {
        if (!record.flatten_offset) return refused(EditRefusal::NoFlattenOffset);
        offset = &*record.flatten_offset;
        if (!offsetFits(*offset, boundary.shape())) return refused(EditRefusal::OffsetMismatch);
    }
    if (frame < 0 || frame >= boundary.dim(0)) return refused(EditRefusal::FrameOutside);
    if (std::int64_t(curve.size()) != boundary.dim(1)) return refused(EditRefusal::LengthMismatch);

    PreparedEdit edit;
    edit.key = key;
    edit.frame = frame;
    edit.storedRow.resize(curve.size());
    const OffsetWindow off(offset, frame, frame);
    for (std::size_t c = 0; c < curve.size(); ++c) edit.storedRow[c] = curve[c] - off(frame, std::int64_t(c));
    if (!rowFits(boundary, edit.storedRow)) return refused(EditRefusal::Unrepresentable);
    return edit;
}

void applyEditedRow(CurveRecord& record, const PreparedEdit& edit) {
    NdArray* boundary = record.curves.get(edit.key);
    if (!edit || !boundary || boundary->isNull() || boundary->ndim() != 2 || edit.frame < 0 ||
        edit.frame >= boundary->dim(0) || boundary->dim(1) != std::int64_t(edit.storedRow.size()))
        throw std::logic_error("the edited boundary changed between check and write");
    visitDType(boundary->dtype(), [&](auto tag) {
        using T = decltype(tag);
        T* row = boundary->data<T>() + edit.frame * boundary->strides()[0];
        const std::int64_t cs = boundary->strides()[1];
        for (std::size_t c = 0; c < edit.storedRow.size(); ++c) row[std::int64_t(c) * cs] = static_cast<T>(edit.storedRow[c]);
    });
}

}  // namespace oculane::stratelle
