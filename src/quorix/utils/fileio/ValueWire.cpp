/*
 * Turns a host value into bytes and back. encode writes one tag byte per value and recurses into
 * mapping entries. encodeArray asks the placement lookup whether an array's buffer lies in shared
 * memory or unread in a file, and otherwise copies the span that its view reaches. Decoder reads
 * with one cursor, at_, and checks each read against the bytes left. It takes every allocation
 * from the ReplyBudget before making it, and hands shared and file arrays to the caller's
 * callbacks. decode accepts the input only when every byte of it is used.
 */
#include "ValueWire.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "ContainerSupport.h"

namespace quorix::FileIO::wire {

namespace {

// These byte values are written by encode and read by Decoder; the decoder rejects any other
// value.
enum Tag : std::uint8_t { kNone = 0, kArray = 1, kMapping = 3, kOther = 4, kNullArray = 5 };
enum Storage : std::uint8_t { kInline = 0, kShared = 1, kFile = 2 };
// Far deeper than any reader nests (they stop at 64); it only bounds the decoder's recursion.
constexpr int kMaxDepth = 256;

// What the decoded values hold beyond their bytes on the wire. A mapping's entries lie in a
// vector that grows by doubling: up to twice their size. A mapping and an array's buffer are
// each an allocation of their own with its shared count; an array holds its shape and strides.
constexpr std::uint64_t kEntryBytes = 2 * sizeof(HostMapping::value_type);
// With this, a reply of many tiny mappings or arrays is counted at far more than its bytes on the
// wire.
constexpr std::uint64_t kAllocationBytes = 64;
constexpr std::uint64_t kMappingBytes = sizeof(HostMapping) + kAllocationBytes;
constexpr std::uint64_t kArrayBytes = sizeof(NdArray) + kAllocationBytes;
// The fewest bytes an entry takes on the wire: its key's length and its value's tag.
constexpr std::uint64_t kMinEntryWireBytes = sizeof(std::uint64_t) + 1;

template <class T>
void put(std::string& out, T v) {
    // A raw byte copy of the value is meaningful only for trivially copyable types.
    static_assert(std::is_trivially_copyable_v<T>);
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

void putText(std::string& out, const std::string& text) {
    // The decoder's text() reads this uint64 length, then that many bytes.
    put<std::uint64_t>(out, text.size());
    out += text;
}

const std::byte* firstElement(const NdArray& a) {
    // The address of the view's element (0, ..., 0); encodeArray steps back from it by the offset
    // to find the start of the buffer.
    return oculane::visitDType(a.dtype(), [&](auto tag) { return reinterpret_cast<const std::byte*>(a.data<decltype(tag)>()); });
}

// The lowest and highest element offsets the view reaches from its element (0, ..., 0).
std::pair<std::int64_t, std::int64_t> reach(const NdArray& a) {
    std::int64_t low = 0, high = 0;
    for (int i = 0; i < a.ndim(); ++i) {
        // For shape {3,4} and strides {4,-1}, axis 0 adds 8 to high and axis 1 adds -3 to low, so
        // the span runs from -3 to 8, 12 elements.
        const std::int64_t r = (a.shape()[i] - 1) * a.strides()[i];
        (r < 0 ? low : high) += r;
    }
    return {low, high};
}

void encodeArray(const NdArray& a, std::string& out, const PlacementLookup& placement) {
    put<std::uint8_t>(out, static_cast<std::uint8_t>(a.dtype()));
    put<std::uint32_t>(out, static_cast<std::uint32_t>(a.ndim()));
    for (const std::int64_t d : a.shape()) put(out, d);
    for (const std::int64_t s : a.strides()) put(out, s);
    const std::size_t item = oculane::dtypeSize(a.dtype());
    // The buffer's start is the key the placement lookup recognises.
    const std::byte* buffer = firstElement(a) - a.offset() * static_cast<std::int64_t>(item);
    if (const auto place = placement(buffer)) {
        // The offset comes before the storage byte in every branch, the order in which
        // Decoder::array reads them.
        put(out, a.offset());
        if (const auto* ref = std::get_if<SharedRef>(&*place)) {
            put<std::uint8_t>(out, kShared);
            put(out, ref->index);
            put(out, ref->byteOffset);
            return;
        }
        const auto& range = std::get<FileRange>(*place);
        put<std::uint8_t>(out, kFile);
        for (const std::uint64_t field : {range.device, range.inode, range.changed, range.offset, range.length}) put(out, field);
        return;
    }
    // An empty array gives low 0 and high -1, so count is 0 and no element bytes follow.
    const auto [low, high] = a.size() ? reach(a) : std::pair<std::int64_t, std::int64_t>{0, -1};
    const std::int64_t count = high - low + 1;
    // The copy starts at the lowest element reached, so the view's first element lies -low
    // elements into it: 3 in the example above.
    put<std::int64_t>(out, -low);
    put<std::uint8_t>(out, kInline);
    put<std::int64_t>(out, count);
    out.append(reinterpret_cast<const char*>(firstElement(a) + low * static_cast<std::int64_t>(item)),
               static_cast<std::size_t>(count) * item);
}

class Decoder {
public:
    Decoder(std::string_view in, const SharedArray& shared, const FileArray& file, ReplyBudget& budget)
        : in_(in), shared_(shared), file_(file), budget_(budget) {}

    HostValue value(int depth) {
        // The depth is checked before the tag is read, which bounds recursion through nested
        // mappings.
        if (depth > kMaxDepth) bad("values nested too deeply");
        switch (get<std::uint8_t>()) {
        case kNone: return {};
        case kNullArray: return NdArray();
        case kArray: return array();
        case kOther: {
            std::string typeName = text();
            // typeName is read first, the order in which encode writes the two texts.
            return OtherValue{std::move(typeName), text()};
        }
        case kMapping: {
            const auto entries = get<std::uint64_t>();
            // Each entry takes at least 9 bytes on the wire, so with 90 bytes left at most 10
            // entries can be real; a larger count is refused before any budget is taken or any
            // memory allocated.
            if (entries > (in_.size() - at_) / kMinEntryWireBytes) bad("cut short");
            budget_.take(kMappingBytes);
            auto mapping = std::make_shared<HostMapping>();
            for (std::uint64_t n = entries; n > 0; --n) {
                budget_.take(kEntryBytes);
                // The key is read before the value's recursion, matching the order on the wire.
                std::string key = text();
                mapping->append_new(std::move(key), value(depth + 1));
            }
            return mapping;
        }
        default: bad("an unknown value tag");
        }
    }

    bool atEnd() const { return at_ == in_.size(); }

private:
    [[noreturn]] static void bad(const std::string& why) { throw std::invalid_argument("malformed reply: " + why); }

    template <class T>
    T get() {
        // at_ never passes in_.size(), so this subtraction cannot wrap.
        if (in_.size() - at_ < sizeof(T)) bad("cut short");
        T v;
        std::memcpy(&v, in_.data() + at_, sizeof v);
        at_ += sizeof v;
        return v;
    }

    std::string_view bytes(std::uint64_t n) {
        if (in_.size() - at_ < n) bad("cut short");
        const std::string_view b = in_.substr(at_, n);
        at_ += n;
        return b;
    }

    std::string text() {
        const std::string_view b = bytes(get<std::uint64_t>());
        budget_.take(b.size());
        return std::string(b);
    }

    NdArray array() {
        const auto code = get<std::uint8_t>();
        // Only codes up to DType::Float64's are accepted.
        if (code > static_cast<std::uint8_t>(DType::Float64)) bad("an unknown element type");
        const auto dtype = static_cast<DType>(code);
        const auto ndim = get<std::uint32_t>();
        // ndim is bounded before the budget is taken and before Shape allocates ndim elements.
        if (ndim > 64) bad("too many axes");
        budget_.take(kArrayBytes + 2 * sizeof(std::int64_t) * ndim);
        Shape shape(ndim), strides(ndim);
        for (auto& d : shape) d = get<std::int64_t>();
        for (auto& s : strides) s = get<std::int64_t>();
        const auto offset = get<std::int64_t>();
        const std::size_t item = oculane::dtypeSize(dtype);
        const auto storage = get<std::uint8_t>();
        if (storage == kFile) return unread(dtype, shape, strides, offset);
        if (storage != kShared && storage != kInline) bad("an unknown storage");
        if (storage == kShared) {
            const auto index = get<std::uint32_t>();
            const auto byteOffset = get<std::uint64_t>();
            // Each part is kept within INT64_MAX / 2, so their sum below fits in an int64.
            if (byteOffset % item != 0 || byteOffset / item > static_cast<std::uint64_t>(INT64_MAX / 2) ||
                offset > INT64_MAX / 2 || offset < -(INT64_MAX / 2))
                bad("a shared buffer offset out of range");
            // With Float64 (8 bytes), a byteOffset of 16 gives element 2, and an offset of 3 makes
            // it element 5.
            return view(shared_(index, dtype), shape, strides, static_cast<std::int64_t>(byteOffset / item) + offset);
        }
        const auto count = get<std::int64_t>();
        // count is checked against the bytes left before it is multiplied, so count * item cannot
        // overflow.
        if (count < 0 || static_cast<std::uint64_t>(count) > (in_.size() - at_) / item) bad("cut short");
        const std::string_view data = bytes(static_cast<std::uint64_t>(count) * item);
        budget_.take(data.size());
        // The elements are copied into a fresh buffer, so the value no longer refers to `in`.
        NdArray buffer = NdArray::empty(dtype, {count});
        if (count)
            oculane::visitDType(dtype, [&](auto tag) { std::memcpy(buffer.data<decltype(tag)>(), data.data(), data.size()); });
        return view(buffer, shape, strides, offset);
    }

    // A view of `buffer` that stands for no more elements than the buffer stores.
    static NdArray view(const NdArray& buffer, const Shape& shape, const Shape& strides, std::int64_t offset) {
        checkElements(buffer.dtype(), shape, strides, buffer.size());
        return buffer.asStrided(shape, strides, offset);
    }

    // Zero strides would let one stored byte stand for more elements than any memory holds, and
    // whoever walks the array would walk them all.
    static void checkElements(DType dtype, const Shape& shape, const Shape& strides, std::int64_t stored) {
        // An extent bounded by this limit keeps extent times the item size within int64.
        const auto limit = static_cast<std::int64_t>(INT64_MAX / oculane::dtypeSize(dtype));
        std::int64_t extent = 1;  // of the axes that are not empty, bounded as NdArray bounds it
        // Negative sizes are refused; axes of size 0 are left out of the product.
        for (const std::int64_t d : shape)
            if (d < 0 || (d > 0 && (__builtin_mul_overflow(extent, d, &extent) || extent > limit))) bad("a shape out of range");
        // With any axis of size 0 the view holds no element, so strides and the stored count do
        // not matter.
        if (std::find(shape.begin(), shape.end(), 0) != shape.end()) return;  // it stands for no element
        for (std::size_t i = 0; i < shape.size(); ++i)
            if (shape[i] > 1 && strides[i] == 0) bad("an axis that repeats one element");
        // For example, shape {4,4} needs 16 elements, so a buffer storing 10 is refused.
        if (extent > stored) bad("a view of more elements than its buffer holds");
    }

    // An array its reader left unread: the range must be exactly its elements, the view
    // inside them; only then are that many bytes read.
    NdArray unread(DType dtype, const Shape& shape, const Shape& strides, std::int64_t offset) {
        FileRange range;
        // The same five fields, in the same order, that encodeArray writes.
        for (std::uint64_t* field : {&range.device, &range.inode, &range.changed, &range.offset, &range.length})
            *field = get<std::uint64_t>();
        std::uint64_t bytes = oculane::dtypeSize(dtype);
        for (const std::int64_t d : shape)
            if (d < 0 || __builtin_mul_overflow(bytes, static_cast<std::uint64_t>(d), &bytes)) bad("a shape out of range");
        // The range must hold exactly the array's elements, no more and no fewer.
        if (bytes != range.length) bad("a file range that is not the array's elements");
        checkElements(dtype, shape, strides, static_cast<std::int64_t>(bytes / oculane::dtypeSize(dtype)));
        return file_(range, dtype).asStrided(shape, strides, offset);
    }

    std::string_view in_;
    std::size_t at_ = 0;
    const SharedArray& shared_;
    const FileArray& file_;
    ReplyBudget& budget_;
};

}  // namespace

void encode(const HostValue& value, std::string& out, const PlacementLookup& placement) {
    if (value.isNone()) return put<std::uint8_t>(out, kNone);
    if (value.isOther()) {
        put<std::uint8_t>(out, kOther);
        putText(out, value.other().typeName);
        return putText(out, value.other().text);
    }
    if (value.isMapping()) {
        put<std::uint8_t>(out, kMapping);
        const HostMapping empty;
        // A mapping value without a mapping is encoded as an empty one.
        const HostMapping& mapping = value.mapping() ? *value.mapping() : empty;
        put<std::uint64_t>(out, mapping.size());
        for (const auto& [key, entry] : mapping) {
            putText(out, key);
            encode(entry, out, placement);
        }
        return;
    }
    if (value.isRecord()) throw std::logic_error("a reader returned a curve record; readers return its mapping");
    // A null array has its own tag, separate from an array with no elements.
    if (value.array().isNull()) return put<std::uint8_t>(out, kNullArray);
    put<std::uint8_t>(out, kArray);
    encodeArray(value.array(), out, placement);
}

void ReplyBudget::take(std::uint64_t bytes) {
    // The throw comes before the subtraction, so left_ never wraps.
    if (bytes > left_) throw ReplyTooLarge("a reply larger than its reader's memory limit");
    left_ -= bytes;
    // The clock is read once per many takes: a take is a few nanoseconds, a read of it more.
    constexpr unsigned kTakesPerLook = 4096;
    // The deadline is seen only on every 4096th take, so ReplyTooLate may come up to 4095 takes
    // after it passed.
    if (++untimed_ < kTakesPerLook) return;
    untimed_ = 0;
    if (Clock::now() >= deadline_) throw ReplyTooLate("a reply that took longer than its reader's time limit");
}

HostValue decode(std::string_view in, const SharedArray& shared, const FileArray& file, ReplyBudget& budget) {
    Decoder decoder(in, shared, file, budget);
    HostValue value = decoder.value(0);
    // A value followed by any further bytes is refused as a whole.
    if (!decoder.atEnd()) throw std::invalid_argument("malformed reply: bytes after the value");
    return value;
}

}  // namespace quorix::FileIO::wire
