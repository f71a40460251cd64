#include "Interpolation.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>

#include "BoundaryDepths.h"
#include "DepthStore.h"

namespace oculane::stratelle {

std::vector<std::int64_t> get_closest_within(std::span<const std::int64_t> arr, std::int64_t v, std::int64_t d) {
    std::optional<std::int64_t> below, above;
    for (std::int64_t x : arr) {
        if (x < v - d || x > v + d) continue;
        if (x < v && (!below || x > *below)) below = x;
        if (x > v && (!above || x < *above)) above = x;
    }
    std::vector<std::int64_t> out;
    if (below) out.push_back(*below);
    out.push_back(v);
    if (above) out.push_back(*above);
    return out;
}

InterpMasks makeInterpMasks(const CurveRecord& record) {
    InterpMasks masks;
    for (const auto& [key, curve] : record.curves)
        masks.insert_or_assign(key, NdArray::zeros(DType::UInt8, curve.isNull() ? Shape{0, 0} : curve.shape()));
    return masks;
}

bool interpMasksFit(const InterpMasks& masks, const CurveRecord& record) {
    if (masks.size() != record.curves.size()) return false;
    for (const auto& [key, curve] : record.curves) {
        const NdArray* mask = masks.get(key);
        if (!mask || curve.isNull() || mask->shape() != curve.shape()) return false;
    }
    return true;
}

bool markInterpRange(NdArray& mask, std::int64_t frame, std::int64_t low, std::int64_t high) {
    if (mask.ndim() != 2 || frame < 0 || frame >= mask.dim(0)) return false;
    const std::int64_t cols = mask.dim(1);
    low = std::clamp<std::int64_t>(low, 0, cols);
    high = std::clamp<std::int64_t>(high, 0, cols);
    std::uint8_t* row = mask.data<std::uint8_t>() + frame * mask.strides()[0];
    for (std::int64_t c = low; c < high; ++c) row[c * mask.strides()[1]] = 1;
    return true;
}

namespace {

// Per column, the nearest marked frame strictly below and above `frame` within `step`, or
// -1. Rows are scanned whole, nearest first, so the walk follows the mask's memory order.
void nearestMarks(const NdArray& mask, std::int64_t frame, std::int64_t step, std::vector<std::int64_t>& below,
                  std::vector<std::int64_t>& above) {
    const std::int64_t rows = mask.dim(0), cols = mask.dim(1);
    const std::int64_t rs = mask.strides()[0], cs = mask.strides()[1];
    const std::uint8_t* base = mask.data<std::uint8_t>();
    below.assign(cols, -1);
    above.assign(cols, -1);
    for (std::int64_t k = 1; k <= step; ++k) {
        if (frame - k >= 0) {
            const std::uint8_t* row = base + (frame - k) * rs;
            for (std::int64_t c = 0; c < cols; ++c)
                if (below[c] < 0 && row[c * cs] != 0) below[c] = frame - k;
        }
        if (frame + k < rows) {
            const std::uint8_t* row = base + (frame + k) * rs;
            for (std::int64_t c = 0; c < cols; ++c)
                if (above[c] < 0 && row[c * cs] != 0) above[c] = frame + k;
        }
        if (frame - k < 0 && frame + k >= rows) break;
    }
}

// Per column, the straight line of each span the edit refills: (below, frame) on the rows
// before the edited frame, (frame, above) on the rows after it.
struct Spans {
    std::vector<std::int64_t> knot;  // the other knot of the span, -1 for none
    std::vector<double> y0, rise;    // displayed depth at the lower knot, and up to the upper one
};

template <class T>
InterpOutcome fillTyped(NdArray& boundary, const NdArray& mask, const FlattenOffset* offset, std::int64_t frame,
                        std::int64_t step) {
    Spans before, after;
    nearestMarks(mask, frame, step, before.knot, after.knot);

    const std::int64_t cols = boundary.dim(1);
    const std::int64_t lo = std::max<std::int64_t>(0, frame - step);
    const std::int64_t hi = std::min<std::int64_t>(boundary.dim(0) - 1, frame + step);
    const OffsetWindow off(offset, lo, hi);
    T* data = boundary.data<T>();
    const std::int64_t rs = boundary.strides()[0], cs = boundary.strides()[1];
    auto displayed = [&](std::int64_t r, std::int64_t c) { return double(data[r * rs + c * cs]) + off(r, c); };

    for (Spans* s : {&before, &after}) {
        s->y0.assign(cols, 0.0);
        s->rise.assign(cols, 0.0);
        for (std::int64_t c = 0; c < cols; ++c) {
            const std::int64_t k = s->knot[c];
            if (k < 0) continue;
            const std::int64_t p = std::min(k, frame), q = std::max(k, frame);
            s->y0[c] = displayed(p, c);
            s->rise[c] = displayed(q, c) - s->y0[c];
        }
    }
    // Row by row, so the walk follows the array's memory order. `write` false only checks.
    auto sweep = [&](bool write) {
        bool representable = true;
        for (std::int64_t r = lo; r <= hi; ++r) {
            if (r == frame) continue;
            const Spans& s = r < frame ? before : after;
            T* row = data + r * rs;
            for (std::int64_t c = 0; c < cols; ++c) {
                const std::int64_t k = s.knot[c];
                if (k < 0 || (r < frame ? r <= k : r >= k)) continue;
                const std::int64_t p = std::min(k, frame), q = std::max(k, frame);
                // y0 + (y1 - y0) * t / (q - p): exact at whole depths, so integer arrays truncate
                // only true fractions.
                const double v = s.y0[c] + s.rise[c] * double(r - p) / double(q - p) - off(r, c);
                if (write)
                    row[c * cs] = static_cast<T>(v);
                else
                    representable = representable && fitsElement<T>(v);
            }
        }
        return representable;
    };
    // Every refilled depth is checked before the first write; floating arrays take any value.
    if (!std::is_floating_point_v<T> && !sweep(false)) return InterpOutcome::Unrepresentable;
    sweep(true);
    return InterpOutcome::Filled;
}

}  // namespace

InterpOutcome fillBetweenMarkedFrames(NdArray& boundary, const NdArray& mask, const FlattenOffset* offset,
                                      std::int64_t frame, std::int64_t step) {
    if (boundary.isNull() || boundary.ndim() != 2) return InterpOutcome::NoBoundary;
    if (mask.dtype() != DType::UInt8 || mask.shape() != boundary.shape())
        throw std::invalid_argument("interpolation mask " + mask.shapeText() + " does not fit boundary " +
                                    boundary.shapeText());
    if (offset && !offsetFits(*offset, boundary.shape())) return InterpOutcome::OffsetMismatch;
    if (frame < 0 || frame >= boundary.dim(0)) return InterpOutcome::FrameOutside;
    if (step < 2) return InterpOutcome::Filled;  // no frame lies between two knots
    step = std::min(step, boundary.dim(0));
    return visitDType(boundary.dtype(),
                      [&](auto tag) { return fillTyped<decltype(tag)>(boundary, mask, offset, frame, step); });
}

InterpOutcome updateInterpRegions(CurveRecord& record, std::optional<InterpMasks>& masks, const InterpRange& range,
                                  std::int64_t step, bool flattened) {
    NdArray* boundary = record.curves.get(range.curve_name);
    if (!boundary || boundary->isNull() || boundary->ndim() != 2) return InterpOutcome::NoBoundary;
    const FlattenOffset* offset = nullptr;
    // As the display: a record whose permute moves the depth axis is drawn unshifted.
    if (flattened && view::keepsDepthAxis(record.permute)) {
        if (!record.flatten_offset) return InterpOutcome::NoFlattenOffset;
        offset = &*record.flatten_offset;
        if (!offsetFits(*offset, boundary->shape())) return InterpOutcome::OffsetMismatch;
    }
    if (!masks) return InterpOutcome::NoMasks;
    if (!interpMasksFit(*masks, record)) masks = makeInterpMasks(record);
    NdArray& mask = masks->at(range.curve_name);
    if (!markInterpRange(mask, range.frameIdx, range.low, range.high)) return InterpOutcome::FrameOutside;
    return fillBetweenMarkedFrames(*boundary, mask, offset, range.frameIdx, step);
}

}  // namespace oculane::stratelle
