/*
 * Reads and writes NumPy .npy arrays. The reader reads the fixed prelude (magic, version, header
 * length), parses the header's dict literal into a Header, and maps its descr to a DType and a
 * byte-swap flag. It then checks that the shape times the element width equals exactly the bytes
 * left in the file, and reads the data in parallel parts into a fresh array. Finally it swaps
 * bytes when they are stored in the other order and transposes Fortran-ordered data back to the
 * header's shape. The writer builds a version 1 or 2 header, padded so the data start on a 64-byte
 * boundary, and hands prelude, header and contiguous data to replace_file_with together.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <limits>
#include <numeric>
#include <optional>
#include <string_view>
#include <vector>

#include "AtomicReplace.h"
#include "ContainerSupport.h"
#include "FileIO.h"

namespace quorix::FileIO {

using oculane::DType;
using oculane::NdArray;
using oculane::Shape;

namespace {

constexpr std::string_view kMagic = "\x93NUMPY";
constexpr std::size_t kPreludeV1 = 10;      // magic, version, 2-byte header length
constexpr std::size_t kPreludeV2 = 12;      // magic, version, 4-byte header length
// Caps the header length before its string is allocated, so a damaged length field cannot force a
// huge allocation.
constexpr std::size_t kMaxHeader = 1 << 20;  // far above any real header
constexpr int kMaxDims = 32;

// Every reader error becomes a FileFormatError that names the path.
[[noreturn]] void fail(const std::string& path, const std::string& why) {
    throw FileFormatError("Cannot read " + path + " as a .npy file: " + why);
}

struct Header {
    std::string descr;
    bool fortran = false;
    Shape shape;
};

// Parses the header's Python dict literal: {'descr': '<f4', 'fortran_order': False, 'shape': (2, 3), }
class HeaderParser {
public:
    HeaderParser(std::string_view text, const std::string& path) : s_(text), path_(path) {}

    // Keys may come in any order, but all three are required, so "{}" fails. A repeated key
    // silently overwrites the earlier value.
    Header parse() {
        Header h;
        bool haveDescr = false, haveOrder = false, haveShape = false;
        expect('{');
        while (!peekIs('}')) {
            const std::string key = quoted();
            expect(':');
            if (key == "descr") h.descr = quoted(), haveDescr = true;
            else if (key == "fortran_order") h.fortran = boolean(), haveOrder = true;
            else if (key == "shape") h.shape = tuple(), haveShape = true;
            else fail(path_, "unexpected header key '" + key + "'");
            // A comma may follow the last entry: after it the loop sees '}' and stops, so "(…), }"
            // parses.
            if (!peekIs('}')) expect(',');
        }
        expect('}');
        if (!haveDescr || !haveOrder || !haveShape) fail(path_, "header lacks descr, fortran_order or shape");
        return h;
    }

private:
    // Only blanks, newlines and tabs are skipped; a carriage return makes the next expect fail.
    void skipSpace() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\t')) ++pos_;
    }
    bool peekIs(char c) {
        skipSpace();
        return pos_ < s_.size() && s_[pos_] == c;
    }
    void expect(char c) {
        if (!peekIs(c)) fail(path_, std::string("malformed header, expected '") + c + "'");
        ++pos_;
    }
    // Either quote character opens a text, and the text ends at the next quote of the same kind;
    // escapes are not interpreted.
    std::string quoted() {
        skipSpace();
        if (pos_ >= s_.size() || (s_[pos_] != '\'' && s_[pos_] != '"')) fail(path_, "malformed header, expected a text");
        const char q = s_[pos_++];
        const auto end = s_.find(q, pos_);
        if (end == std::string_view::npos) fail(path_, "malformed header, unterminated text");
        std::string out(s_.substr(pos_, end - pos_));
        pos_ = end + 1;
        return out;
    }
    bool boolean() {
        skipSpace();
        for (auto [word, value] : {std::pair{"True", true}, std::pair{"False", false}}) {
            const std::string_view w = word;
            if (s_.substr(pos_, w.size()) == w) {
                pos_ += w.size();
                return value;
            }
        }
        fail(path_, "malformed header, expected True or False");
    }
    // Accepts "()" for a 0-d array, "(5,)" and "(2, 3)"; a minus sign or any non-digit fails as a
    // malformed shape.
    Shape tuple() {
        Shape shape;
        expect('(');
        while (!peekIs(')')) {
            skipSpace();
            std::int64_t v = 0;
            std::size_t digits = 0;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
                const int digit = s_[pos_++] - '0';
                // Rejects the digit when v * 10 + digit would exceed the int64 maximum, tested
                // before multiplying, so v never overflows.
                if (v > (std::numeric_limits<std::int64_t>::max() - digit) / 10) fail(path_, "dimension too large");
                v = v * 10 + digit;
                ++digits;
            }
            if (digits == 0) fail(path_, "malformed shape");
            shape.push_back(v);
            // The check runs after the push, so the 33rd dimension is the one that fails.
            if (static_cast<int>(shape.size()) > kMaxDims) fail(path_, "too many dimensions");
            if (!peekIs(')')) expect(',');
        }
        expect(')');
        return shape;
    }

    std::string_view s_;
    // Held by reference: the parser must not outlive the caller's path string.
    const std::string& path_;
    std::size_t pos_ = 0;
};

struct TypeCode {
    DType dtype;
    bool swap;  // stored big-endian
};

TypeCode typeCode(const std::string& descr, const std::string& path) {
    static const std::pair<const char*, DType> kinds[] = {{"u1", DType::UInt8},   {"u2", DType::UInt16},
                                                          {"i2", DType::Int16},   {"i4", DType::Int32},
                                                          {"f4", DType::Float32}, {"f8", DType::Float64}};
    // descr must be exactly a byte-order mark followed by one of the six codes, e.g. "<f4".
    if (descr.size() == 3 && (descr[0] == '<' || descr[0] == '>' || descr[0] == '|' || descr[0] == '=')) {
        for (const auto& [code, dtype] : kinds)
            if (descr.compare(1, 2, code) == 0) {
                const bool big = descr[0] == '>' || (descr[0] == '=' && std::endian::native == std::endian::big);
                // '|' (no byte order) is allowed only for one-byte types; break leaves the loop
                // and reaches the failure below.
                if (descr[0] == '|' && oculane::dtypeSize(dtype) != 1) break;
                // Swap only for multi-byte data stored in the non-native order: ">f4" on a
                // little-endian host swaps, "=f4" and "<u1" never do.
                return {dtype, big != (std::endian::native == std::endian::big) && oculane::dtypeSize(dtype) > 1};
            }
    }
    fail(path, "unsupported element type '" + descr + "'");
}

void swapBytes(std::byte* data, std::int64_t count, std::size_t width) {
    // Reverses each element's width bytes in place.
    for (std::int64_t i = 0; i < count; ++i) std::reverse(data + i * width, data + (i + 1) * width);
}

// Whether every stride, in bytes, of an array of this shape fits a signed 64-bit count. A zero
// extent needs no data, but the strides still span every other extent, so the product of all
// non-zero extents must fit whatever the other extents are.
bool stridesFit(const Shape& shape, std::size_t width) {
    // Example: shape (0, 2^62) with width 4 skips the 0 and overflows at 4 * 2^62, so it is
    // rejected although the array holds no data.
    std::int64_t span = static_cast<std::int64_t>(width);
    for (auto d : shape) {
        if (d == 0) continue;
        if (span > std::numeric_limits<std::int64_t>::max() / d) return false;
        span *= d;
    }
    return true;
}

// Makes the fresh pages of [data, data + bytes) in one call: faulting them in one by one while
// the data are copied costs more than the copy itself. Advice only; the read works without it.
void populate(char* data, std::uint64_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // Start is rounded up and end down to page boundaries, so only pages lying wholly inside the
    // range are populated; the madvise result is ignored.
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

// Reads `bytes` bytes at `offset` of the file into `dst`. Large data go in parts of whole huge
// pages, one thread each: making the array's pages and copying into them is the whole cost of
// a read from the page cache, and both spread over cores. False when the file ends early.
bool readData(int fd, std::uint64_t offset, char* dst, std::uint64_t bytes) {
    constexpr std::uint64_t kPart = std::uint64_t{64} << 20;  // a multiple of the huge-page size
    constexpr unsigned kMaxThreads = 4;
    auto readPart = [&](std::uint64_t begin, std::uint64_t end) {
        populate(dst + begin, end - begin);
        // Each pread is capped at 1 GiB. EINTR retries, while end of file (0) or any other error
        // ends this part with false.
        while (begin < end) {
            const ssize_t got = pread(fd, dst + begin, std::min<std::uint64_t>(end - begin, std::uint64_t{1} << 30),
                                      static_cast<off_t>(offset + begin));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            begin += static_cast<std::uint64_t>(got);
        }
        return true;
    };
    // One thread per whole 64 MiB part, at most four and at most the core count; max(1u, …) covers
    // hardware_concurrency returning 0. Under 128 MiB the read stays on this thread.
    const unsigned threads = static_cast<unsigned>(
        std::clamp<std::uint64_t>(bytes / kPart, 1, std::max(1u, std::min(kMaxThreads, std::thread::hardware_concurrency()))));
    if (threads == 1) return readPart(0, bytes);
    // Shares are rounded up to whole parts. Example: 200 MiB over 3 threads gives a 128 MiB share,
    // so the parts are 0–128 and 128–200 MiB, and the third part is empty and returns true at
    // once.
    const std::uint64_t share = (bytes / threads + kPart - 1) / kPart * kPart;
    std::vector<std::future<bool>> parts;
    for (unsigned t = 1; t < threads; ++t) {
        const std::uint64_t begin = std::min(bytes, t * share), end = std::min(bytes, (t + 1) * share);
        parts.push_back(std::async(std::launch::async, readPart, begin, end));
    }
    // The calling thread reads the first part itself.
    bool ok = readPart(0, std::min(bytes, share));
    // get() comes first so every future is waited on even after a failure; the parts capture
    // locals by reference and must finish before return.
    for (auto& part : parts) ok = part.get() && ok;
    return ok;
}

std::uint32_t littleEndian(const unsigned char* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The array of the open .npy file `file`.
NdArray readNpy(const detail::SourceFile& file) {
    const std::string& path = file.path();
    const auto fileSize = static_cast<std::uint64_t>(file.size());
    std::uint64_t at = 0;
    // Checks the bytes left before pread, so a short file fails with a clear reason; min keeps the
    // subtraction from wrapping.
    auto read = [&](void* out, std::size_t n) {
        if (n > fileSize - std::min(at, fileSize) || ::pread(file.fd(), out, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n))
            fail(path, "file too short");
        at += n;
    };
    // Sized for version 2, but only version 1's ten bytes are read until the version is known.
    unsigned char prelude[kPreludeV2] = {};
    read(prelude, kPreludeV1);
    if (std::string_view(reinterpret_cast<const char*>(prelude), kMagic.size()) != kMagic)
        fail(path, "not a NumPy file (bad magic)");
    // Byte 6 is the major version; the minor version at byte 7 is ignored.
    const int major = prelude[6];
    std::size_t preludeSize = kPreludeV1, headerLength = 0;
    if (major == 1) {
        headerLength = littleEndian(prelude + 8, 2);
    } else if (major == 2) {
        read(prelude + kPreludeV1, 2);
        preludeSize = kPreludeV2;
        // Version 2 keeps a 4-byte length at bytes 8–11 instead of a 2-byte one.
        headerLength = littleEndian(prelude + 8, 4);
    } else {
        fail(path, "unsupported format version " + std::to_string(major));
    }
    if (headerLength > kMaxHeader || preludeSize + headerLength > fileSize) fail(path, "header length out of range");
    std::string headerText(headerLength, '\0');
    read(headerText.data(), headerLength);
    // The parser views headerText, which stays alive through parse.
    const Header header = HeaderParser(headerText, path).parse();
    const TypeCode type = typeCode(header.descr, path);

    // The data must fill the rest of the file exactly; checked before allocating.
    const std::size_t width = oculane::dtypeSize(type.dtype);
    if (!stridesFit(header.shape, width)) fail(path, "shape too large: " + oculane::shapeText(header.shape));
    std::uint64_t count = 1;
    // Cannot overflow: stridesFit bounded the product of the non-zero extents times width, and any
    // zero extent makes count 0.
    for (auto d : header.shape) count *= static_cast<std::uint64_t>(d);
    const std::uint64_t dataBytes = count * width;
    // Cannot wrap, because the prelude and header were checked against fileSize above.
    const std::uint64_t available = fileSize - preludeSize - headerLength;
    if (dataBytes != available)
        fail(path, "shape " + oculane::shapeText(header.shape) + " of " + header.descr + " needs " +
                       std::to_string(dataBytes) + " data bytes, the file holds " + std::to_string(available));

    Shape storage = header.shape;
    // Column-major data have the same memory layout as the reversed shape in C order, e.g. (2, 3)
    // is allocated as (3, 2).
    if (header.fortran) std::reverse(storage.begin(), storage.end());
    NdArray array = NdArray::empty(type.dtype, storage);
    oculane::visitDType(type.dtype, [&](auto tag) {
        using T = decltype(tag);
        auto* bytes = reinterpret_cast<char*>(array.data<T>());
        // An empty array skips the read entirely.
        if (dataBytes && !readData(file.fd(), preludeSize + headerLength, bytes, dataBytes)) fail(path, "file too short");
        if (type.swap) swapBytes(reinterpret_cast<std::byte*>(bytes), static_cast<std::int64_t>(count), width);
    });
    if (!header.fortran) return array;
    std::vector<int> reverse(storage.size());
    // Fills the axes with n-1 … 0, so transposing (3, 2) by {1, 0} yields the header's (2, 3).
    std::iota(reverse.rbegin(), reverse.rend(), 0);
    return array.transpose(reverse);
}

}  // namespace

NdArray read_npy(const std::string& path) { return detail::readSourceFile(path, ".npy", {}, &readNpy); }

void write_npy(const std::string& path, const NdArray& array) {
    if (array.isNull()) throw std::invalid_argument("write_npy: no array");
    // Indexed by the dtype's integer value, so this table's order must follow DType's enumerators.
    static const char* const codes[] = {"|u1", "<u2", "<i2", "<i4", "<f4", "<f8"};
    // Every code above claims little-endian order ('|' for bytes), so the raw memory is written
    // only where that holds.
    static_assert(std::endian::native == std::endian::little, "the writer stores little-endian data");
    std::string shape = "(";
    // Traced: 0-d gives "()", (5) gives "(5,)" with only the blank dropped, and (2, 3) gives "(2,
    // 3)".
    for (std::size_t i = 0; i < array.shape().size(); ++i) shape += std::to_string(array.shape()[i]) + ", ";
    if (array.shape().size() > 1) shape.resize(shape.size() - 2);
    else if (array.shape().size() == 1) shape.resize(shape.size() - 1);
    shape += ")";
    std::string header = std::string("{'descr': '") + codes[static_cast<int>(array.dtype())] +
                         "', 'fortran_order': False, 'shape': " + shape + ", }";
    // Pad with blanks so the data starts on a 64-byte boundary; the header ends in a newline.
    const bool v2 = header.size() + 1 + kPreludeV1 > 65535;
    const std::size_t prelude = v2 ? kPreludeV2 : kPreludeV1;
    // Example: prelude 10 and header 70 give (10 + 70 + 1) % 64 = 17, so 47 blanks make a total of
    // 128 bytes.
    header.append((64 - (prelude + header.size() + 1) % 64) % 64, ' ');
    header += '\n';

    // C-ordered data, matching the 'fortran_order': False written in the header.
    const NdArray data = array.contiguous();
    // Magic, version and header length, little-endian.
    std::string opening(kMagic);
    // Major version, then minor version 0.
    opening += static_cast<char>(v2 ? 2 : 1);
    opening += '\0';
    const std::uint32_t length = static_cast<std::uint32_t>(header.size());
    // The length goes out least significant byte first, in 2 or 4 bytes.
    for (std::size_t i = 0; i < (v2 ? 4u : 2u); ++i) opening += static_cast<char>((length >> (8 * i)) & 0xff);
    std::string_view bytes;
    oculane::visitDType(data.dtype(), [&](auto tag) {
        using T = decltype(tag);
        // The view points into data, which stays alive until the write below.
        bytes = {reinterpret_cast<const char*>(data.data<T>()), static_cast<std::size_t>(data.size()) * sizeof(T)};
    });
    replace_file_with(path, {opening, header, bytes});
}

}  // namespace quorix::FileIO
