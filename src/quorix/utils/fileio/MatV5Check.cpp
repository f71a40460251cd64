// matio 1.5 trusts the counts in a v5 file's headers: it allocates and loops over as many
// struct fields and cell elements as a header claims, so a damaged file can exhaust memory
// or spin for hours inside it. Before matio sees a v5 file, this walk checks that every
// element's declared size lies within its parent, that dimensions multiply without overflow
// and that each array, field list and cell has the bytes its counts need.

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "ContainerSupport.h"

namespace quorix::FileIO::detail {

namespace {

constexpr const char* kFormat = ".mat";
constexpr std::uint32_t miINT8 = 1, miINT32 = 5, miUINT32 = 6, miMATRIX = 14, miCOMPRESSED = 15;
constexpr std::uint32_t mxCELL = 1, mxSTRUCT = 2, mxOBJECT = 3, mxCHAR = 4, mxSPARSE = 5, mxDOUBLE = 6, mxUINT64 = 15;

using Bytes = std::span<const unsigned char>;

std::uint32_t u32(Bytes b, std::size_t at, bool swap) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return swap ? __builtin_bswap32(v) : v;
}

class Walk {
public:
    Walk(const std::string& path, bool swap, std::int64_t inflateBudget)
        : path_(path), swap_(swap), inflateLeft_(inflateBudget) {}

    // The top-level elements of the file after its 128-byte header.
    void file(Bytes b) {
        std::size_t at = 128;
        while (at < b.size()) {
            if (b.size() - at < 8) fail("a variable is cut short");
            const std::uint32_t type = u32(b, at, swap_), size = u32(b, at + 4, swap_);
            if (size > b.size() - at - 8) fail("a variable is cut short");
            const Bytes body = b.subspan(at + 8, size);
            if (type == miMATRIX) matrix(body, 0);
            else if (type == miCOMPRESSED) compressed(body);
            at += 8 + size;  // top-level elements are not padded
        }
    }

private:
    [[noreturn]] void fail(const std::string& why) const { detail::fail(path_, kFormat, why); }

    struct Element {
        std::uint32_t type;
        Bytes data;
        std::size_t next;  // offset after the element and its padding
    };

    // One sub-element at `at`, in the regular or the small (4-byte) form.
    Element element(Bytes b, std::size_t at) const {
        if (b.size() < at + 8) fail("an element is cut short");
        const std::uint32_t first = u32(b, at, swap_);
        if (first >> 16) {  // small element: size and type share the first word
            const std::uint32_t size = first >> 16;
            if (size > 4) fail("a small element claims more than 4 bytes");
            return {first & 0xffff, b.subspan(at + 4, size), at + 8};
        }
        std::size_t size = u32(b, at + 4, swap_);
        // matio's writer over-states nested arrays after odd-length texts in compressed
        // variables by their padding; matio reads such files, so a nested array is taken as
        // far as its parent reaches. Data elements must fit.
        if (size > b.size() - at - 8) {
            if (first != miMATRIX) fail("an element is larger than its parent");
            size = b.size() - at - 8;
        }
        const std::size_t padded = (std::size_t{size} + 7) / 8 * 8;
        return {first, b.subspan(at + 8, size), std::min(b.size(), at + 8 + padded)};
    }

    void compressed(Bytes body) {
        std::vector<unsigned char> out;
        z_stream z{};
        if (inflateInit(&z) != Z_OK) fail("cannot inflate a variable");
        z.next_in = const_cast<unsigned char*>(body.data());
        z.avail_in = static_cast<uInt>(body.size());
        int status = Z_OK;
        while (status == Z_OK) {
            if (static_cast<std::int64_t>(out.size()) >= inflateLeft_) {
                inflateEnd(&z);
                fail("a compressed variable inflates beyond what the file can hold");
            }
            // Room grows with what came out, from a few times the compressed size: a small
            // variable must not pay for a megabyte of zeros.
            const std::size_t have = out.size();
            const std::size_t step = std::clamp<std::size_t>(std::max(have, 4 * body.size()), 4096, std::size_t{1} << 20);
            out.resize(have + std::min<std::size_t>(step, static_cast<std::size_t>(inflateLeft_) - have));
            z.next_out = out.data() + have;
            z.avail_out = static_cast<uInt>(out.size() - have);
            status = inflate(&z, Z_NO_FLUSH);
            out.resize(out.size() - z.avail_out);
        }
        inflateEnd(&z);
        if (status != Z_STREAM_END) fail("a compressed variable is damaged");
        inflateLeft_ -= static_cast<std::int64_t>(out.size());
        const Bytes inner(out);
        if (inner.size() < 8 || u32(inner, 0, swap_) != miMATRIX) return;  // matio skips other elements
        // matio's own writer may claim a few bytes more than it compressed; what is there counts.
        const std::size_t size = std::min<std::size_t>(u32(inner, 4, swap_), inner.size() - 8);
        matrix(inner.subspan(8, size), 0);
    }

    // The body of a miMATRIX element: flags, dimensions, name, then what the class holds.
    void matrix(Bytes b, int depth) {
        if (depth > kMaxNesting) fail("variables nested too deeply");
        if (b.empty()) return;  // an empty matrix element stands for []
        const Element flags = element(b, 0);
        if (flags.type != miUINT32 || flags.data.size() < 8) fail("an array has no flags");
        const std::uint32_t cls = u32(flags.data, 0, swap_) & 0xff;
        const bool complex = u32(flags.data, 0, swap_) & 0x800;
        const Element dims = element(b, flags.next);
        if (dims.type != miINT32 || dims.data.size() % 4 || dims.data.empty()) fail("an array has bad dimensions");
        oculane::Shape shape;
        for (std::size_t i = 0; i < dims.data.size(); i += 4) shape.push_back(static_cast<std::int32_t>(u32(dims.data, i, swap_)));
        const std::int64_t n = checkedElementCount(shape, INT64_MAX, path_, kFormat, "an array");
        const Element name = element(b, dims.next);
        if (name.type != miINT8) fail("an array has no name");
        std::size_t at = name.next;
        if (cls == mxCELL) {
            for (std::int64_t i = 0; i < n; ++i) at = child(b, at, depth);
        } else if (cls == mxSTRUCT || cls == mxOBJECT) {
            if (cls == mxOBJECT) at = element(b, at).next;  // class name
            const Element length = element(b, at);
            if (length.data.size() < 4) fail("a struct has no field-name length");
            const std::uint32_t len = u32(length.data, 0, swap_);
            const Element names = element(b, length.next);
            if (len == 0 || names.data.size() % len) fail("a struct has bad field names");
            const std::int64_t fields = static_cast<std::int64_t>(names.data.size() / len);
            at = names.next;
            std::int64_t children = 0;
            // Each field value is an element of at least 8 bytes.
            if (__builtin_mul_overflow(n, fields, &children) || children > static_cast<std::int64_t>((b.size() - std::min(at, b.size())) / 8))
                fail("a struct claims more fields than it holds");
            for (std::int64_t i = 0; i < children; ++i) at = child(b, at, depth);
        } else if (cls == mxCHAR || (cls >= mxDOUBLE && cls <= mxUINT64)) {
            for (int part = 0; part < (complex ? 2 : 1); ++part) {
                const Element data = element(b, at);
                // miINT8, miUINT8, miUTF8: 1 byte; miINT16, miUINT16, miUTF16: 2; miDOUBLE,
                // miINT64, miUINT64: 8; the rest 4.
                const std::uint32_t t = data.type;
                const std::size_t width = t == 1 || t == 2 || t == 16 ? 1 : t == 3 || t == 4 || t == 17 ? 2
                                          : t == 9 || t == 12 || t == 13                          ? 8
                                                                                                  : 4;
                if (data.type != 16 && static_cast<std::int64_t>(data.data.size() / width) < n)
                    fail("an array holds fewer values than its dimensions need");
                at = data.next;
            }
        } else if (cls == mxSPARSE) {
            if (n < 0) fail("bad sparse array");
        }
    }

    std::size_t child(Bytes b, std::size_t at, int depth) {
        const Element e = element(b, at);
        if (e.type != miMATRIX) fail("a struct or cell holds something that is not an array");
        matrix(e.data, depth + 1);
        return e.next;
    }

    const std::string& path_;
    bool swap_;
    std::int64_t inflateLeft_;
};

}  // namespace

void checkMatHeader(const SourceFile& file) {
    unsigned char header[128];
    if (::pread(file.fd(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header))
        fail(file.path(), kFormat, "no MATLAB v5 or v7.3 header");
    const bool little = header[126] == 'I' && header[127] == 'M', big = header[126] == 'M' && header[127] == 'I';
    const unsigned version = little ? header[124] | header[125] << 8 : header[124] << 8 | header[125];
    if (!(little || big) || (version != 0x0100 && version != 0x0200)) fail(file.path(), kFormat, "no MATLAB v5 or v7.3 header");
}

void checkMatV5Structure(const SourceFile& file) {
    const std::int64_t size = file.size();
    if (size < 128) fail(file.path(), kFormat, "no MATLAB header");
    void* mapped = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, file.fd(), 0);
    if (mapped == MAP_FAILED) fail(file.path(), kFormat, "cannot map the file");
    const std::unique_ptr<void, std::function<void(void*)>> unmap(mapped, [&](void* p) { ::munmap(p, static_cast<std::size_t>(size)); });
    const Bytes bytes(static_cast<const unsigned char*>(mapped), static_cast<std::size_t>(size));
    const bool swap = bytes[126] == 'M' && bytes[127] == 'I';  // written on a big-endian machine
    Walk(file.path(), swap, std::min<std::int64_t>(size, INT64_MAX / kMaxInflation) * kMaxInflation + 4096).file(bytes);
}

}  // namespace quorix::FileIO::detail
