#pragma once
// Walking a strided array in C order, one innermost run at a time, so that callers keep a
// tight inner loop that the compiler can vectorise.

#include <cstdint>
#include <vector>

#include "NdArray.h"

namespace oculane {

// Calls fn(offset, count, step) for every innermost run: `count` elements starting at
// element offset `offset`, `step` elements apart. A 0-d array is one run of one element;
// an array with a zero dimension has no runs.
template <class Fn>
void forEachRun(const Shape& shape, const Shape& strides, std::int64_t offset, Fn&& fn) {
    const int nd = static_cast<int>(shape.size());
    if (nd == 0) {
        fn(offset, std::int64_t{1}, std::int64_t{0});
        return;
    }
    for (auto d : shape)
        if (d == 0) return;
    std::vector<std::int64_t> index(nd, 0);
    const std::int64_t inner = shape[nd - 1];
    const std::int64_t innerStride = strides[nd - 1];
    std::int64_t pos = offset;
    while (true) {
        fn(pos, inner, innerStride);
        int axis = nd - 2;
        for (; axis >= 0; --axis) {
            pos += strides[axis];
            if (++index[axis] < shape[axis]) break;
            pos -= strides[axis] * shape[axis];
            index[axis] = 0;
        }
        if (axis < 0) return;
    }
}

}  // namespace oculane
