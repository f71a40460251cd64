/*
 * Reads frames x A-scans boundary arrays of any element type and stride layout into float64 curves
 * and height images. readLine and line gather one row or column through element strides, and the
 * add helpers apply the flatten offset, which is either a number or an array of the boundary's
 * shape. referenceValue, keepsDepthAxis and displayOffset read a curve record to choose the
 * reference depth and whether its flatten offset applies. The offset is added only when
 * anyAboveOne finds a value above 1: judged on the row for an A-curve, and on the whole boundary
 * for B-curves and height images.
 */
#include "BoundaryDepths.h"

#include <QString>
#include <QStringList>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "StridedWalk.h"

namespace oculane::view {

namespace {

void requireBoundary(const NdArray& boundary) {
    if (boundary.isNull() || boundary.ndim() != 2)
        throw std::invalid_argument("a boundary must be a frames x A-scans array, got shape " +
                                    (boundary.isNull() ? std::string("()") : boundary.shapeText()));
}

void requireIndex(std::int64_t index, std::int64_t extent, const char* what) {
    // Valid indices run from 0 to extent - 1, so an extent of 0 rejects every index.
    if (index < 0 || index >= extent)
        throw std::out_of_range(std::string(what) + " " + std::to_string(index) + " is outside 0.." +
                                std::to_string(extent - 1));
}

// An offset array must have its boundary's shape: broadcasting another shape would shift the
// wrong A-scans.
const NdArray* offsetArrayFor(const FlattenOffset& offset, const NdArray& boundary) {
    const NdArray* array = std::get_if<NdArray>(&offset);
    // A number offset gives null here. An array offset is checked even when no shift turns out to
    // be needed.
    if (array && (array->isNull() || array->shape() != boundary.shape()))
        throw std::invalid_argument("flatten offset of shape " +
                                    (array->isNull() ? std::string("()") : array->shapeText()) +
                                    " does not match the boundary's shape " + boundary.shapeText());
    return array;
}

// Elements `count` of `a` from element offset `pos`, `step` apart, as doubles into `out`.
void readLine(const NdArray& a, std::int64_t pos, std::int64_t count, std::int64_t step, double* out) {
    visitDType(a.dtype(), [&](auto tag) {
        using T = decltype(tag);
        // pos is an absolute element offset that already includes a.offset(), so the base is moved
        // back to offset 0. Strides count elements, not bytes.
        const T* base = a.data<T>() - a.offset();  // data() points at element (0, 0)
        for (std::int64_t i = 0; i < count; ++i) out[i] = static_cast<double>(base[pos + i * step]);
    });
}

// Row `frame` (slow: column `index`) of a 2-D array as float64.
NdArray line(const NdArray& a, std::int64_t index, bool column) {
    const auto& st = a.strides();
    const std::int64_t count = column ? a.dim(0) : a.dim(1);
    NdArray out = NdArray::empty(DType::Float64, {count});
    // A row uses stride 0 to pick the line and walks stride 1; a column does the reverse. For a
    // contiguous 3 x 4 array with strides (4, 1), column 2 reads elements 2, 6 and 10.
    const std::int64_t pos = a.offset() + index * (column ? st[1] : st[0]);
    readLine(a, pos, count, column ? st[0] : st[1], out.data<double>());
    return out;
}

void addLine(NdArray& curve, const NdArray& offsets, std::int64_t index, bool column) {
    const NdArray add = line(offsets, index, column);
    double* c = curve.data<double>();
    const double* o = add.data<double>();
    for (std::int64_t i = 0; i < curve.size(); ++i) c[i] += o[i];
}

void addNumber(NdArray& curve, double value) {
    double* c = curve.data<double>();
    for (std::int64_t i = 0; i < curve.size(); ++i) c[i] += value;
}

// Adds the offset array's line at `index` (`offsets` given) or the offset number.
void addOffset(NdArray& curve, const NdArray* offsets, const FlattenOffset& offset, std::int64_t index, bool column) {
    if (offsets) addLine(curve, *offsets, index, column);
    else addNumber(curve, std::get<double>(offset));
}

}  // namespace

double referenceValue(const CurveRecord& record) {
    if (!record.volume_size) throw std::runtime_error("the curve record has no \"volume_size\"");
    // An empty permute splits into one empty item, which fails toInt and throws below, so front()
    // always has an item.
    const QStringList items = QString::fromStdString(record.permute).split(',');
    bool ok = false;
    const int axis = items.front().trimmed().toInt(&ok);
    const auto& size = *record.volume_size;
    if (!ok || axis < 0 || axis >= static_cast<int>(size.size()))
        throw std::invalid_argument("permute \"" + record.permute + "\" does not name an axis of \"volume_size\"");
    // The first permute item names the axis: permute "2,1,0" with volume_size {640, 512, 400}
    // gives 400.
    return static_cast<double>(size[axis]);
}

bool keepsDepthAxis(const std::string& permute) {
    const QStringList items = QString::fromStdString(permute).split(',');
    // "0,1,2" gives true. "1,0,2" and any list that does not have three items give false.
    return items.size() == 3 && items[1].trimmed() == QLatin1String("1");
}

FlattenOffset displayOffset(const CurveRecord& record, bool flattened) {
    if (!flattened || !keepsDepthAxis(record.permute)) return 0.0;
    if (!record.flatten_offset) throw std::runtime_error("the curve record has no \"flatten_offset\"");
    return *record.flatten_offset;
}

bool anyAboveOne(const NdArray& a) {
    if (a.isNull()) return false;
    return visitDType(a.dtype(), [&](auto tag) {
        using T = decltype(tag);
        const T* base = a.data<T>() - a.offset();
        bool found = false;
        forEachRun(a.shape(), a.strides(), a.offset(), [&](std::int64_t pos, std::int64_t n, std::int64_t step) {
            // Once a value above 1 is seen, the remaining runs are skipped. NaN compares false and
            // never counts.
            if (found) return;
            for (std::int64_t i = 0; i < n; ++i)
                if (base[pos + i * step] > T(1)) {
                    found = true;
                    return;
                }
        });
        return found;
    });
}

NdArray bframeACurve(const NdArray& boundary, std::int64_t frame, const FlattenOffset& offset) {
    requireBoundary(boundary);
    requireIndex(frame, boundary.dim(0), "frame");
    const NdArray* offsets = offsetArrayFor(offset, boundary);
    NdArray curve = line(boundary, frame, false);
    // Only this row decides whether the offset is added, so rows of one boundary can differ.
    if (anyAboveOne(curve)) addOffset(curve, offsets, offset, frame, false);
    return curve;
}

NdArray bframeBCurve(const NdArray& boundary, std::int64_t index, const FlattenOffset& offset, bool slow) {
    requireBoundary(boundary);
    requireIndex(index, boundary.dim(slow ? 1 : 0), slow ? "A-scan" : "frame");
    const NdArray* offsets = offsetArrayFor(offset, boundary);
    NdArray curve = line(boundary, index, slow);
    // Here the whole boundary decides, so every line of it is shifted alike.
    if (anyAboveOne(boundary)) addOffset(curve, offsets, offset, index, slow);
    return curve;
}

NdArray heightImage(const NdArray& boundary, double reference, const FlattenOffset& offset) {
    requireBoundary(boundary);
    const NdArray* offsets = offsetArrayFor(offset, boundary);
    const bool shifted = anyAboveOne(boundary);
    // number stays 0 unless the boundary is shifted and the offset is a number; an array offset is
    // read frame by frame below.
    const double number = shifted && !offsets ? std::get<double>(offset) : 0.0;
    const std::int64_t frames = boundary.dim(0), ascans = boundary.dim(1);
    NdArray heights = NdArray::empty(DType::Float64, boundary.shape());
    std::vector<double> add(static_cast<std::size_t>(ascans));
    for (std::int64_t f = 0; f < frames; ++f) {
        double* h = heights.data<double>() + f * ascans;
        readLine(boundary, boundary.offset() + f * boundary.strides()[0], ascans, boundary.strides()[1], h);
        if (shifted && offsets) {
            readLine(*offsets, offsets->offset() + f * offsets->strides()[0], ascans, offsets->strides()[1], add.data());
            // Height is measured down from the reference: a reference of 400, a boundary value of
            // 120 and an offset of 5 give 275.
            for (std::int64_t a = 0; a < ascans; ++a) h[a] = reference - (h[a] + add[a]);
        } else {
            for (std::int64_t a = 0; a < ascans; ++a) h[a] = reference - (h[a] + number);
        }
    }
    return heights;
}

}  // namespace oculane::view
