#pragma once
// Shared by boundary edits and interpolation: the flatten offset between displayed and
// stored depths, and which displayed values a boundary array's element type can hold.

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <variant>
#include <vector>

#include "HostValue.h"
#include "NdArray.h"

namespace oculane::stratelle {

// Whether `v` can be stored in an element of type T. Floating arrays take anything (NaN is
// the missing-depth marker). Integer arrays keep the integer part, so they need a finite
// value whose integer part lies in the type's range; anything else would be a garbage depth.
template <class T>
bool fitsElement(double v) {
    if constexpr (std::is_floating_point_v<T>) {
        return true;
    } else {
        return std::isfinite(v) && v > double(std::numeric_limits<T>::lowest()) - 1.0 &&
               v < double(std::numeric_limits<T>::max()) + 1.0;
    }
}

// A plain-number offset fits any boundary; an array offset must match it element by element.
inline bool offsetFits(const FlattenOffset& offset, const Shape& boundaryShape) {
    const NdArray* array = std::get_if<NdArray>(&offset);
    return !array || (!array->isNull() && array->shape() == boundaryShape);
}

// The offset of rows [lo, hi] as doubles, read once so per-element lookups stay cheap.
// A null offset is 0 (unflattened display).
class OffsetWindow {
public:
    OffsetWindow(const FlattenOffset* offset, std::int64_t lo, std::int64_t hi) : lo_(lo) {
        const NdArray* array = offset ? std::get_if<NdArray>(offset) : nullptr;
        if (!array) {
            scalar_ = offset ? std::get<double>(*offset) : 0.0;
            return;
        }
        cols_ = array->dim(1);
        values_.resize(std::size_t((hi - lo + 1) * cols_));
        visitDType(array->dtype(), [&](auto tag) {
            using T = decltype(tag);
            const T* data = array->data<T>();
            const std::int64_t rs = array->strides()[0], cs = array->strides()[1];
            for (std::int64_t r = lo; r <= hi; ++r)
                for (std::int64_t c = 0; c < cols_; ++c)
                    values_[std::size_t((r - lo) * cols_ + c)] = double(data[r * rs + c * cs]);
        });
    }
    double operator()(std::int64_t r, std::int64_t c) const {
        return values_.empty() ? scalar_ : values_[std::size_t((r - lo_) * cols_ + c)];
    }

private:
    std::int64_t lo_ = 0;
    std::int64_t cols_ = 0;
    double scalar_ = 0.0;
    std::vector<double> values_;
};

}  // namespace oculane::stratelle
