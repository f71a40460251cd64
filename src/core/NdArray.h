#pragma once
// NdArray: the one n-dimensional numeric array of the system.
//
// An NdArray is a handle: copying it yields the same array (same buffer, same id), the way
// the rest of the system passes volumes around without copying them. Views made by
// transpose() and flip() share the buffer and cost O(1); copy() and contiguous() of a
// non-contiguous view allocate. Strides are signed and counted in elements.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace oculane {

enum class DType { UInt8, UInt16, Int16, Int32, Float32, Float64 };

std::size_t dtypeSize(DType dtype);
const char* dtypeName(DType dtype);  // "uint8", "uint16", "int16", "int32", "float32", "float64"

template <class T> struct DTypeOf;
template <> struct DTypeOf<std::uint8_t> { static constexpr DType value = DType::UInt8; };
template <> struct DTypeOf<std::uint16_t> { static constexpr DType value = DType::UInt16; };
template <> struct DTypeOf<std::int16_t> { static constexpr DType value = DType::Int16; };
template <> struct DTypeOf<std::int32_t> { static constexpr DType value = DType::Int32; };
template <> struct DTypeOf<float> { static constexpr DType value = DType::Float32; };
template <> struct DTypeOf<double> { static constexpr DType value = DType::Float64; };

// Calls fn with a value-initialised object of the element type of dtype, so generic code
// can be written once: visitDType(a.dtype(), [&](auto tag) { using T = decltype(tag); ... }).
template <class Fn>
decltype(auto) visitDType(DType dtype, Fn&& fn) {
    switch (dtype) {
    case DType::UInt8: return fn(std::uint8_t{});
    case DType::UInt16: return fn(std::uint16_t{});
    case DType::Int16: return fn(std::int16_t{});
    case DType::Int32: return fn(std::int32_t{});
    case DType::Float32: return fn(float{});
    case DType::Float64: return fn(double{});
    }
    throw std::logic_error("unknown dtype");
}

using Shape = std::vector<std::int64_t>;

// "(640, 496, 640)", "(5,)", "()": the text form of a shape as the system prints it.
std::string shapeText(const Shape& shape);

class NdArray {
public:
    NdArray() = default;  // the null array: no dtype, no data

    static NdArray zeros(DType dtype, const Shape& shape);
    // Contents unspecified: for results that write every element anyway.
    static NdArray empty(DType dtype, const Shape& shape);
    static NdArray full(DType dtype, const Shape& shape, double value);
    template <class T>
    static NdArray fromVector(std::vector<T> values, const Shape& shape);
    // A 1-D array of `count` elements over pages mapped elsewhere (another process's shared
    // memory): it starts `byteOffset` bytes into the mapping, owns it and unmaps it when its
    // last view goes. Throws when the elements do not fit inside the mapping.
    static NdArray adoptMapping(DType dtype, void* mapping, std::size_t mappingSize, std::size_t byteOffset,
                                std::int64_t count);

    bool isNull() const { return !buffer_; }
    explicit operator bool() const { return !isNull(); }

    DType dtype() const { return dtype_; }
    const Shape& shape() const { return shape_; }
    const Shape& strides() const { return strides_; }  // in elements, may be negative
    std::int64_t offset() const { return offset_; }     // element offset of index (0, ..., 0)
    int ndim() const { return static_cast<int>(shape_.size()); }
    std::int64_t dim(int axis) const;
    std::int64_t size() const;  // element count
    std::string shapeText() const { return oculane::shapeText(shape_); }

    // Identity of this array object: kept by handle copies, new for every view and copy.
    std::uint64_t id() const { return id_; }
    // Whether both arrays look into the same buffer (views of one another).
    bool sharesBufferWith(const NdArray& other) const { return buffer_ && buffer_ == other.buffer_; }

    NdArray transpose(const std::vector<int>& perm) const;  // O(1) view
    NdArray flip(int axis) const;                           // O(1) view
    NdArray slice(int axis, std::int64_t begin, std::int64_t end) const;  // O(1) view of [begin, end)
    bool isContiguous() const;                              // C order, positive strides
    NdArray contiguous() const;  // this array when already contiguous, else a C-order copy
    NdArray copy() const;        // always a new C-order buffer
    NdArray astype(DType dtype) const;
    // A view of the same buffer with a new shape; the array must be contiguous.
    NdArray reshape(const Shape& shape) const;
    // A view of this contiguous 1-D array's elements with any shape, strides and offset (in
    // elements); throws when an element of the view would lie outside the array.
    NdArray asStrided(const Shape& shape, const Shape& strides, std::int64_t offset) const;

    // Pointer to element (0, ..., 0); T must be the element type.
    template <class T> T* data();
    template <class T> const T* data() const;
    // Contiguous arrays only: all elements in C order.
    template <class T> std::span<T> values();
    template <class T> std::span<const T> values() const;

    template <class T> T& at(std::initializer_list<std::int64_t> index);
    template <class T> const T& at(std::initializer_list<std::int64_t> index) const;
    double value(std::initializer_list<std::int64_t> index) const;  // any dtype, as double
    void setValue(std::initializer_list<std::int64_t> index, double v);

    // Frame `index` along axis 0 of a 3-D array, as rows (axis 1) x cols (axis 2) floats in
    // C order, written into `out`, which is resized only when it is too small.
    void frameInto(std::int64_t index, std::vector<float>& out) const;
    // The 2-D section at `index` along `axis` of a 3-D array: the two remaining axes keep
    // their order. Same buffer rule as frameInto.
    void sectionInto(int axis, std::int64_t index, std::vector<float>& out) const;

    // Smallest and largest element as doubles. NaN elements are skipped; an empty or
    // all-NaN array gives (NaN, NaN).
    std::pair<double, double> minmax() const;

private:
    struct Buffer;
    NdArray(DType dtype, Shape shape, Shape strides, std::int64_t offset, std::shared_ptr<Buffer> buffer);
    static NdArray allocate(DType dtype, const Shape& shape, bool zeroed);
    static std::uint64_t nextId();
    std::int64_t linearOffset(std::initializer_list<std::int64_t> index) const;
    void checkType(DType requested) const;
    std::byte* rawPointer() const;

    DType dtype_ = DType::Float32;
    Shape shape_;
    Shape strides_;
    std::int64_t offset_ = 0;
    std::shared_ptr<Buffer> buffer_;
    std::uint64_t id_ = 0;
};

// Volumes run to hundreds of MiB: large buffers are fresh pages (already zero, so zeros()
// touches nothing) with huge-page advice, which makes first touching them several times cheaper.
// Zeroed buffers from 256 KiB up are fresh pages too.
struct NdArray::Buffer {
    Buffer(std::size_t size, bool zeroed);
    // Adopts a mapping made elsewhere, to be released with munmap.
    Buffer(void* mapping, std::size_t mappingSize, std::size_t byteOffset, std::size_t size);
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    std::byte* bytes = nullptr;
    std::size_t size = 0;

private:
    void* mapping_ = nullptr;  // set for large buffers, which own a page mapping
    std::size_t mappingSize_ = 0;
    void (*unmap_)(void* start, std::size_t size) = nullptr;  // none: munmap
};

// Where large buffers get their pages: private anonymous memory unless a process installs
// another source, as a reader process does whose arrays its caller maps without a copy.
// `map` returns `size` bytes of zeroed pages (nullptr when there are none), `unmap` frees them.
struct PageSource {
    void* (*map)(std::size_t size);
    void (*unmap)(void* start, std::size_t size);
};
// Installed before any array is made; nullptr restores private pages.
void setPageSource(const PageSource* source);

template <class T>
NdArray NdArray::fromVector(std::vector<T> values, const Shape& shape) {
    NdArray a = allocate(DTypeOf<T>::value, shape, false);
    if (static_cast<std::int64_t>(values.size()) != a.size())
        throw std::invalid_argument("fromVector: " + std::to_string(values.size()) + " values for shape " +
                                    oculane::shapeText(shape));
    std::copy(values.begin(), values.end(), a.data<T>());
    return a;
}

template <class T> T* NdArray::data() {
    checkType(DTypeOf<std::remove_const_t<T>>::value);
    return reinterpret_cast<T*>(rawPointer()) + offset_;
}
template <class T> const T* NdArray::data() const {
    checkType(DTypeOf<std::remove_const_t<T>>::value);
    return reinterpret_cast<const T*>(rawPointer()) + offset_;
}
template <class T> std::span<T> NdArray::values() {
    if (!isContiguous()) throw std::logic_error("values() needs a contiguous array");
    return {data<T>(), static_cast<std::size_t>(size())};
}
template <class T> std::span<const T> NdArray::values() const {
    if (!isContiguous()) throw std::logic_error("values() needs a contiguous array");
    return {data<T>(), static_cast<std::size_t>(size())};
}
template <class T> T& NdArray::at(std::initializer_list<std::int64_t> index) {
    checkType(DTypeOf<T>::value);
    return reinterpret_cast<T*>(rawPointer())[linearOffset(index)];
}
template <class T> const T& NdArray::at(std::initializer_list<std::int64_t> index) const {
    checkType(DTypeOf<T>::value);
    return reinterpret_cast<const T*>(rawPointer())[linearOffset(index)];
}

}  // namespace oculane
