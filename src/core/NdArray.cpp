/*
 * Implements a strided n-dimensional array over a shared Buffer. Transpose, flip, slice, reshape
 * and asStrided build views that share the buffer and change only shape, strides and element
 * offset. Copy and astype walk a view with forEachRun into a fresh buffer. Buffers come from a
 * page source or a huge-page-aligned mmap when large, a fresh anonymous mapping when zeroed and
 * mid-sized, and the heap otherwise. minmax reads dense views straight from memory and skips NaN.
 */
#include "NdArray.h"
#include "StridedWalk.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>
#include <limits>
#include <numeric>
#include <optional>
#include <vector>

namespace oculane {

// The size comes from sizeof of the value-typed tag that visitDType passes, so it matches the type
// the other visitors cast to.
std::size_t dtypeSize(DType dtype) {
    return visitDType(dtype, [](auto tag) { return sizeof(tag); });
}

const char* dtypeName(DType dtype) {
    switch (dtype) {
    case DType::UInt8: return "uint8";
    case DType::UInt16: return "uint16";
    case DType::Int16: return "int16";
    case DType::Int32: return "int32";
    case DType::Float32: return "float32";
    case DType::Float64: return "float64";
    }
    return "unknown";
}

// A one-axis shape gets a trailing comma to read as a tuple: {5} gives "(5,)", {2, 3} gives "(2,
// 3)", and an empty shape gives "()".
std::string shapeText(const Shape& shape) {
    std::string text = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i) text += ", ";
        text += std::to_string(shape[i]);
    }
    if (shape.size() == 1) text += ",";
    return text + ")";
}

namespace {
// 2 MiB. Buffers of at least four of these (8 MiB) take the mapped paths, and zeroed buffers from
// 256 KiB use fresh anonymous pages.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kLargeBuffer = 4 * kHugePage;
constexpr std::size_t kFreshZeroPages = std::size_t{256} << 10;
// Atomic so that setPageSource and the buffer constructor can run on different threads; null means
// large buffers use mmap directly.
std::atomic<const PageSource*> pageSource{nullptr};
}  // namespace

// Only buffers made afterwards see the change; an existing buffer keeps the unmap function it
// copied when it was created.
void setPageSource(const PageSource* source) { pageSource = source; }

// Sizes from 8 MiB go to the page source when one is set, else to an over-sized mmap; smaller
// zeroed ones from 256 KiB get their own mapping, and the rest use the heap.
NdArray::Buffer::Buffer(std::size_t n, bool zeroed) : size(n) {
    const PageSource* source = pageSource;
    if (n >= kLargeBuffer && source) {
        mapping_ = source->map(n);
        if (!mapping_) throw std::bad_alloc();
        mappingSize_ = n;
        unmap_ = source->unmap;
        bytes = static_cast<std::byte*>(mapping_);
        return;
    }
    if (n >= kLargeBuffer) {
        // Over-map by one huge page so the data can start on a huge-page boundary.
        mappingSize_ = n + kHugePage;
        mapping_ = ::mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping_ == MAP_FAILED) {
            mapping_ = nullptr;
            throw std::bad_alloc();
        }
        // Rounds the mapping's address up to the next 2 MiB boundary: a mapping at 3 MiB starts
        // its data at 4 MiB, and the extra huge page guarantees that n bytes still follow.
        const auto start = (reinterpret_cast<std::uintptr_t>(mapping_) + kHugePage - 1) & ~(kHugePage - 1);
        bytes = reinterpret_cast<std::byte*>(start);
        ::madvise(bytes, n, MADV_HUGEPAGE);  // advice only: without huge pages it still works
        return;
    }
    if (zeroed && n >= kFreshZeroPages) {
        // calloc clears reused heap memory byte by byte; fresh pages are zero already, and
        // the many zero curves of a new record are mostly never touched.
        mapping_ = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping_ == MAP_FAILED) {
            mapping_ = nullptr;
            throw std::bad_alloc();
        }
        mappingSize_ = n;
        bytes = static_cast<std::byte*>(mapping_);
        return;
    }
    // A zero-byte request still asks for one byte, so the pointer is a real allocation that free
    // can release.
    void* p = zeroed ? std::calloc(n ? n : 1, 1) : std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    bytes = static_cast<std::byte*>(p);
}

// Adopts memory mapped elsewhere; the destructor unmaps the whole mapping, not just the used
// bytes.
NdArray::Buffer::Buffer(void* mapping, std::size_t mappingSize, std::size_t byteOffset, std::size_t n)
    : bytes(static_cast<std::byte*>(mapping) + byteOffset), size(n), mapping_(mapping), mappingSize_(mappingSize) {}

// Releases the bytes the way they were obtained: through the page source's unmap, through munmap
// of the full mapping (from its start, not the aligned data start), or through free for heap
// blocks.
NdArray::Buffer::~Buffer() {
    if (unmap_)
        unmap_(mapping_, mappingSize_);
    else if (mapping_)
        ::munmap(mapping_, mappingSize_);
    else
        std::free(bytes);
}

std::uint64_t NdArray::nextId() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

NdArray::NdArray(DType dtype, Shape shape, Shape strides, std::int64_t offset, std::shared_ptr<Buffer> buffer)
    : dtype_(dtype), shape_(std::move(shape)), strides_(std::move(strides)), offset_(offset),
      buffer_(std::move(buffer)), id_(nextId()) {}

// Row-major strides in elements, last axis fastest: shape {2, 3, 4} gives {12, 4, 1}.
static Shape cOrderStrides(const Shape& shape) {
    Shape strides(shape.size());
    std::int64_t step = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
        strides[i] = step;
        step *= shape[i];
    }
    return strides;
}

// Element count of `shape`. A zero extent makes the array empty, but the other extents still
// give its strides (and the byte offsets derived from them): their product must fit as well,
// in elements of `itemSize` bytes, whatever the zeros.
static std::int64_t elementCount(const Shape& shape, std::size_t itemSize) {
    // The product must stay below this limit so that elements times itemSize fits in int64. Shape
    // {0, 5} returns 0 yet still checks the 5, and negative extents throw.
    const std::int64_t limit = std::numeric_limits<std::int64_t>::max() / static_cast<std::int64_t>(itemSize);
    std::int64_t extent = 1;
    bool empty = false;
    for (auto d : shape) {
        if (d < 0) throw std::invalid_argument("negative dimension in shape " + shapeText(shape));
        if (d == 0) {
            empty = true;
            continue;
        }
        if (extent > limit / d) throw std::length_error("shape too large: " + shapeText(shape));
        extent *= d;
    }
    return empty ? 0 : extent;
}

NdArray NdArray::allocate(DType dtype, const Shape& shape, bool zeroed) {
    const std::int64_t n = elementCount(shape, dtypeSize(dtype));
    auto buffer = std::make_shared<Buffer>(static_cast<std::size_t>(n) * dtypeSize(dtype), zeroed);
    return NdArray(dtype, shape, cOrderStrides(shape), 0, std::move(buffer));
}

NdArray NdArray::zeros(DType dtype, const Shape& shape) { return allocate(dtype, shape, true); }

// Takes ownership of the mapping as a 1-D array. When the elements do not fit, or the offset is
// not a multiple of the element size, the mapping is unmapped before the throw.
NdArray NdArray::adoptMapping(DType dtype, void* mapping, std::size_t mappingSize, std::size_t byteOffset,
                              std::int64_t count) {
    const std::int64_t n = elementCount({count}, dtypeSize(dtype));
    const std::size_t bytes = static_cast<std::size_t>(n) * dtypeSize(dtype);
    if (byteOffset > mappingSize || bytes > mappingSize - byteOffset || byteOffset % dtypeSize(dtype) != 0) {
        ::munmap(mapping, mappingSize);
        throw std::invalid_argument("adoptMapping: the elements do not fit inside the mapping");
    }
    return NdArray(dtype, {n}, {1}, 0, std::make_shared<Buffer>(mapping, mappingSize, byteOffset, bytes));
}

NdArray NdArray::empty(DType dtype, const Shape& shape) { return allocate(dtype, shape, false); }

NdArray NdArray::full(DType dtype, const Shape& shape, double value) {
    NdArray a = allocate(dtype, shape, false);
    visitDType(dtype, [&](auto tag) {
        using T = decltype(tag);
        std::fill_n(a.data<T>(), a.size(), static_cast<T>(value));
    });
    return a;
}

std::int64_t NdArray::dim(int axis) const {
    if (axis < 0 || axis >= ndim()) throw std::out_of_range("axis " + std::to_string(axis) + " out of range");
    return shape_[axis];
}

// A null array counts 0 elements, and a 0-d array (empty shape) counts 1.
std::int64_t NdArray::size() const {
    if (isNull()) return 0;
    return std::accumulate(shape_.begin(), shape_.end(), std::int64_t{1}, std::multiplies<>());
}

std::byte* NdArray::rawPointer() const {
    if (!buffer_) throw std::logic_error("null array");
    return buffer_->bytes;
}

void NdArray::checkType(DType requested) const {
    if (!buffer_) throw std::logic_error("null array");
    if (requested != dtype_)
        throw std::invalid_argument(std::string("array holds ") + dtypeName(dtype_) + ", not " + dtypeName(requested));
}

// Gives an element offset, not bytes: with strides {12, 4, 1} and offset 0, index {1, 2, 3} gives
// 12 + 8 + 3 = 23. Every index is bounds-checked.
std::int64_t NdArray::linearOffset(std::initializer_list<std::int64_t> index) const {
    if (static_cast<int>(index.size()) != ndim())
        throw std::invalid_argument("index of " + std::to_string(index.size()) + " values for a " +
                                    std::to_string(ndim()) + "-d array");
    std::int64_t pos = offset_;
    int axis = 0;
    for (auto i : index) {
        if (i < 0 || i >= shape_[axis])
            throw std::out_of_range("index " + std::to_string(i) + " out of range for axis " + std::to_string(axis) +
                                    " of size " + std::to_string(shape_[axis]));
        pos += i * strides_[axis++];
    }
    return pos;
}

double NdArray::value(std::initializer_list<std::int64_t> index) const {
    const std::int64_t pos = linearOffset(index);
    return visitDType(dtype_, [&](auto tag) {
        using T = decltype(tag);
        return static_cast<double>(reinterpret_cast<const T*>(rawPointer())[pos]);
    });
}

void NdArray::setValue(std::initializer_list<std::int64_t> index, double v) {
    const std::int64_t pos = linearOffset(index);
    visitDType(dtype_, [&](auto tag) {
        using T = decltype(tag);
        // The double is narrowed with static_cast, so 2.7 stored into an integer array becomes 2.
        reinterpret_cast<T*>(rawPointer())[pos] = static_cast<T>(v);
    });
}

// Output axis i takes input axis perm[i]: shape {2, 3, 4} with perm {2, 0, 1} becomes {4, 2, 3},
// sharing the buffer. A repeated axis is rejected.
NdArray NdArray::transpose(const std::vector<int>& perm) const {
    if (static_cast<int>(perm.size()) != ndim()) throw std::invalid_argument("transpose: axes don't match array");
    std::vector<bool> seen(perm.size(), false);
    Shape shape(perm.size()), strides(perm.size());
    for (std::size_t i = 0; i < perm.size(); ++i) {
        const int axis = perm[i];
        if (axis < 0 || axis >= ndim() || seen[axis]) throw std::invalid_argument("transpose: invalid permutation");
        seen[axis] = true;
        shape[i] = shape_[axis];
        strides[i] = strides_[axis];
    }
    return NdArray(dtype_, std::move(shape), std::move(strides), offset_, buffer_);
}

NdArray NdArray::flip(int axis) const {
    if (axis < 0 || axis >= ndim()) throw std::invalid_argument("flip: axis out of range");
    Shape strides = strides_;
    std::int64_t offset = offset_;
    // The offset moves to the last element and the stride flips sign: extent 5, stride 4 and
    // offset 0 give offset 16 and stride -4. An empty axis keeps its offset.
    if (shape_[axis] > 0) offset += (shape_[axis] - 1) * strides_[axis];
    strides[axis] = -strides_[axis];
    return NdArray(dtype_, shape_, std::move(strides), offset, buffer_);
}

NdArray NdArray::slice(int axis, std::int64_t begin, std::int64_t end) const {
    if (axis < 0 || axis >= ndim()) throw std::invalid_argument("slice: axis out of range");
    if (begin < 0 || begin > end || end > shape_[axis])
        throw std::out_of_range("slice [" + std::to_string(begin) + ", " + std::to_string(end) + ") of axis " +
                                std::to_string(axis) + " of size " + std::to_string(shape_[axis]));
    Shape shape = shape_;
    shape[axis] = end - begin;
    return NdArray(dtype_, std::move(shape), strides_, offset_ + begin * strides_[axis], buffer_);
}

// Checks C order only, skipping extent-1 axes whose stride never matters. A flipped or transposed
// view is not contiguous even when it fills a gap-free block.
bool NdArray::isContiguous() const {
    if (isNull()) return true;
    std::int64_t step = 1;
    for (std::size_t i = shape_.size(); i-- > 0;) {
        if (shape_[i] != 1 && strides_[i] != step) return false;
        step *= shape_[i];
    }
    return true;
}

namespace {

// Each run that forEachRun reports (start pos, count n, element step) is converted element by
// element into the next n slots of dst.
template <class Src, class Dst>
void stridedCopy(const Src* src, const Shape& shape, const Shape& strides, std::int64_t offset, Dst* dst) {
    forEachRun(shape, strides, offset, [&](std::int64_t pos, std::int64_t n, std::int64_t step) {
        const Src* s = src + pos;
        if (step == 1) {
            for (std::int64_t i = 0; i < n; ++i) dst[i] = static_cast<Dst>(s[i]);
        } else {
            for (std::int64_t i = 0; i < n; ++i) dst[i] = static_cast<Dst>(s[i * step]);
        }
        dst += n;
    });
}
}  // namespace

NdArray NdArray::copy() const {
    if (isNull()) return {};
    return astype(dtype_);
}

NdArray NdArray::contiguous() const {
    // An already contiguous array is returned as is, sharing its buffer, so writes through the
    // result show in this array.
    if (isNull() || isContiguous()) return *this;
    return copy();
}

NdArray NdArray::astype(DType dtype) const {
    if (isNull()) return {};
    // Two nested visits fix both element types at compile time; each element is converted with
    // static_cast.
    NdArray out = allocate(dtype, shape_, false);
    visitDType(dtype_, [&](auto srcTag) {
        using S = decltype(srcTag);
        visitDType(dtype, [&](auto dstTag) {
            using D = decltype(dstTag);
            stridedCopy(reinterpret_cast<const S*>(rawPointer()), shape_, strides_, offset_, out.data<D>());
        });
    });
    return out;
}

NdArray NdArray::reshape(const Shape& shape) const {
    // The view keeps offset_ and only gets new C-order strides, which is valid only for a
    // contiguous layout; element counts must match exactly.
    if (!isContiguous()) throw std::logic_error("reshape needs a contiguous array");
    if (elementCount(shape, dtypeSize(dtype_)) != size())
        throw std::invalid_argument("cannot reshape " + shapeText() + " into " + oculane::shapeText(shape));
    return NdArray(dtype_, shape, cOrderStrides(shape), offset_, buffer_);
}

// `offset` counts from this view's start, and strides are in elements. The lowest and highest
// elements the view reaches must lie inside the array: with size 6, shape {3}, stride 2 and offset
// 1, it reaches 1 to 5 and fits.
NdArray NdArray::asStrided(const Shape& shape, const Shape& strides, std::int64_t offset) const {
    if (ndim() != 1 || !isContiguous()) throw std::logic_error("asStrided needs a contiguous 1-D array");
    if (shape.size() != strides.size()) throw std::invalid_argument("asStrided: one stride per axis");
    const std::int64_t count = elementCount(shape, dtypeSize(dtype_));
    // The lowest and highest element the view reaches, in overflow-checked arithmetic.
    __int128 low = offset, high = offset;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // Negative reaches lower the minimum and positive ones raise the maximum; an empty axis
        // reaches nothing.
        const __int128 reach = static_cast<__int128>(shape[i] ? shape[i] - 1 : 0) * strides[i];
        (reach < 0 ? low : high) += reach;
    }
    const bool fits = count == 0 ? offset >= 0 && offset <= size() : low >= 0 && high < size();
    if (!fits) throw std::invalid_argument("asStrided: the view reaches outside the array");
    return NdArray(dtype_, shape, strides, offset_ + offset, buffer_);
}

// Drops `axis` and copies the remaining plane, in the order of the two other axes, into `out` as
// float. `out` only grows, so a larger vector keeps stale values past the plane.
void NdArray::sectionInto(int axis, std::int64_t index, std::vector<float>& out) const {
    if (ndim() != 3) throw std::invalid_argument("section of a " + std::to_string(ndim()) + "-d array");
    if (index < 0 || index >= dim(axis))
        throw std::out_of_range("section " + std::to_string(index) + " out of range for axis " + std::to_string(axis));
    Shape shape, strides;
    for (int a = 0; a < 3; ++a) {
        if (a == axis) continue;
        shape.push_back(shape_[a]);
        strides.push_back(strides_[a]);
    }
    const std::size_t n = static_cast<std::size_t>(shape[0] * shape[1]);
    if (out.size() < n) out.resize(n);
    visitDType(dtype_, [&](auto tag) {
        using T = decltype(tag);
        stridedCopy(reinterpret_cast<const T*>(rawPointer()), shape, strides, offset_ + index * strides_[axis],
                    out.data());
    });
}

void NdArray::frameInto(std::int64_t index, std::vector<float>& out) const { sectionInto(0, index, out); }

namespace {

// Where a view whose elements fill one gap-free block of its buffer, in any axis order and
// direction (a permuted or flipped array of whole extents, such as MATLAB's column-major
// volumes), starts: the block's lowest element offset. Nothing for views with gaps.
std::optional<std::int64_t> denseBlockStart(const Shape& shape, const Shape& strides, std::int64_t offset) {
    // Extent-1 axes are ignored, and a negative stride moves the start to that axis's lowest
    // element. Sorted by stride, each stride must equal the product of the smaller axes' extents:
    // shape {4, 3} with strides {1, 4} is dense.
    std::vector<std::pair<std::int64_t, std::int64_t>> axes;  // |stride|, extent
    std::int64_t start = offset;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 1) continue;
        if (strides[i] < 0) start += strides[i] * (shape[i] - 1);
        axes.emplace_back(std::abs(strides[i]), shape[i]);
    }
    std::sort(axes.begin(), axes.end());
    std::int64_t step = 1;
    for (const auto& [stride, extent] : axes) {
        if (stride != step) return std::nullopt;
        step *= extent;
    }
    return start;
}

// Range of `n` elements from `p`, NaN skipped; `any` tells whether one was not NaN. A loop
// without branches on the first element, so the compiler vectorises it.
template <class T>
std::pair<T, T> rangeOf(const T* p, std::int64_t n, bool& any) {
    if constexpr (std::is_floating_point_v<T>) {
        T lo = std::numeric_limits<T>::infinity(), hi = -std::numeric_limits<T>::infinity();
        for (std::int64_t i = 0; i < n; ++i) {
            const T v = p[i];
            lo = v < lo ? v : lo;  // false for NaN
            hi = v > hi ? v : hi;
        }
        any = lo <= hi;  // every element NaN otherwise
        return {lo, hi};
    } else {
        // Reads p[0] before the loop, so n must be positive; minmax only calls it for non-empty
        // arrays.
        T lo = p[0], hi = p[0];
        for (std::int64_t i = 0; i < n; ++i) {
            lo = std::min(lo, p[i]);
            hi = std::max(hi, p[i]);
        }
        any = n > 0;
        return {lo, hi};
    }
}

}  // namespace

std::pair<double, double> NdArray::minmax() const {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // An empty array, like an all-NaN one, has the range (NaN, NaN).
    if (size() == 0) return {nan, nan};
    return visitDType(dtype_, [&](auto tag) -> std::pair<double, double> {
        using T = decltype(tag);
        const T* base = reinterpret_cast<const T*>(rawPointer());
        // The range does not depend on the order: a dense view is read as memory lies.
        if (const auto start = denseBlockStart(shape_, strides_, offset_)) {
            bool any = false;
            const auto [lo, hi] = rangeOf(base + *start, size(), any);
            if (!any) return {nan, nan};
            return {static_cast<double>(lo), static_cast<double>(hi)};
        }
        bool any = false;
        T lo{}, hi{};
        // Views with gaps are walked run by run, skipping NaN, and the first value found seeds
        // both bounds.
        forEachRun(shape_, strides_, offset_, [&](std::int64_t pos, std::int64_t n, std::int64_t step) {
            const T* p = base + pos;
            for (std::int64_t i = 0; i < n; ++i) {
                const T v = p[i * step];
                if constexpr (std::is_floating_point_v<T>) {
                    if (std::isnan(v)) continue;
                }
                if (!any) {
                    lo = hi = v;
                    any = true;
                } else {
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
            }
        });
        if (!any) return {nan, nan};
        return {static_cast<double>(lo), static_cast<double>(hi)};
    });
}

}  // namespace oculane
