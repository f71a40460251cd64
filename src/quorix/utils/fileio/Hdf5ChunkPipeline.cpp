#include "Hdf5ChunkPipeline.h"

#include <zlib.h>

// libaec's SZIP interface declares its C functions without C linkage for C++.
extern "C" {
#include <szlib.h>
}

#include <algorithm>
#include <cstring>

#include "ContainerSupport.h"
#include "Hdf5Metadata.h"

namespace quorix::FileIO::detail {

namespace {

constexpr std::uint64_t kChecksumBytes = 4;
// What HDF5's scale-offset filter writes before a chunk's packed values: their bits (4 bytes,
// little-endian), the size of their minimum, the minimum, padding.
constexpr std::uint64_t kScaleOffsetHeader = 21;
// What HDF5's szip filter writes before a chunk's stream: the size it decodes to, little-endian.
constexpr std::uint64_t kSzipHeader = 4;
// h5py's lzf filter, a plugin of h5py's own.
constexpr H5Z_filter_t kLzfFilter = 32000;

std::string filterName(H5Z_filter_t id) {
    switch (id) {
    case H5Z_FILTER_DEFLATE: return "deflate";
    case H5Z_FILTER_SHUFFLE: return "shuffle";
    case H5Z_FILTER_FLETCHER32: return "fletcher32";
    case H5Z_FILTER_SZIP: return "szip";
    case H5Z_FILTER_NBIT: return "nbit";
    case H5Z_FILTER_SCALEOFFSET: return "scaleoffset";
    case kLzfFilter: return "lzf";
    default: return std::to_string(id);
    }
}

// The filter as a refusal names it: "the szip filter", or "filter 307" where it has no name.
std::string filterNamed(H5Z_filter_t id) {
    const std::string name = filterName(id);
    return name == std::to_string(id) ? "filter " + name : "the " + name + " filter";
}

// HDF5's Fletcher-32 of `length` bytes: big-endian 16-bit words (an odd last byte the high half
// of one), both sums folded every 360 words and at the end.
std::uint32_t fletcher32(const std::uint8_t* data, std::uint64_t length) {
    std::uint32_t sum1 = 0, sum2 = 0;
    const auto fold = [&] {
        sum1 = (sum1 & 0xffff) + (sum1 >> 16);
        sum2 = (sum2 & 0xffff) + (sum2 >> 16);
    };
    for (std::uint64_t words = length / 2; words > 0;) {
        const std::uint64_t block = std::min<std::uint64_t>(words, 360);
        words -= block;
        for (std::uint64_t i = 0; i < block; ++i, data += 2) {
            sum1 += static_cast<std::uint32_t>(data[0]) << 8 | data[1];
            sum2 += sum1;
        }
        fold();
    }
    if (length % 2) {
        sum1 += static_cast<std::uint32_t>(data[0]) << 8;
        sum2 += sum1;
        fold();
    }
    fold();
    return sum2 << 16 | sum1;
}

// Whether the last 4 of `length` bytes are the Fletcher-32 of the others, little-endian, or with
// the bytes of each half swapped, as HDF5 before 1.6.3 wrote it and HDF5 still accepts it.
bool checksumMatches(const std::uint8_t* data, std::uint64_t length) {
    const std::uint32_t sum = fletcher32(data, length - kChecksumBytes);
    const auto stored = static_cast<std::uint32_t>(le(data + length - kChecksumBytes, 4));
    return stored == sum || stored == (((sum & 0x00ff00ffu) << 8) | ((sum >> 8) & 0x00ff00ffu));
}

// `size` bytes as HDF5's shuffle filter restores them: byte b of element e from b × elements +
// e, the bytes past the last whole element where they stand.
void unshuffle(const std::uint8_t* in, std::uint64_t size, std::uint64_t typeBytes, std::vector<std::uint8_t>& out) {
    out.assign(in, in + size);
    const std::uint64_t elements = typeBytes > 1 ? size / typeBytes : 0;
    if (elements <= 1) return;
    for (std::uint64_t b = 0; b < typeBytes; ++b)
        for (std::uint64_t e = 0; e < elements; ++e) out[e * typeBytes + b] = in[b * elements + e];
}

// Whether the n-bit filter packs numbers (its parameters' class 1), not the members of a
// compound or array type, each of its own precision.
bool packsNumbers(const ChunkFilter& nbit) { return nbit.values.size() > 3 && nbit.values[3] == 1; }

// Whether the check can establish what the filter decodes a chunk to.
bool readable(const ChunkFilter& filter) {
    switch (filter.id) {
    case H5Z_FILTER_DEFLATE:
    case H5Z_FILTER_SZIP:
    case H5Z_FILTER_SHUFFLE:
    case H5Z_FILTER_FLETCHER32:
    case H5Z_FILTER_SCALEOFFSET: return true;
    case H5Z_FILTER_NBIT: return packsNumbers(filter);
    default: return false;
    }
}

std::string bytesText(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

}  // namespace

std::vector<ChunkFilter> chunkFilters(hid_t create) {
    std::vector<ChunkFilter> filters;
    for (int i = 0, n = H5Pget_nfilters(create); i < n; ++i) {
        unsigned flags = 0;
        std::size_t count = 0;
        H5Pget_filter2(create, static_cast<unsigned>(i), &flags, &count, nullptr, 0, nullptr, nullptr);
        ChunkFilter filter{H5Z_FILTER_ERROR, std::vector<unsigned>(count)};
        filter.id = H5Pget_filter2(create, static_cast<unsigned>(i), &flags, &count, filter.values.data(), 0, nullptr, nullptr);
        filters.push_back(std::move(filter));
    }
    return filters;
}

// A chunk's filters in a pipeline writers make, in the order applied: fletcher32 first (h5py
// 2) or last; scale-offset or n-bit, then shuffle, then deflate or szip, each at most once.
struct ChunkPipelineCheck::Pipeline {
    bool checksumFirst = false, checksumLast = false;
    const ChunkFilter* packing = nullptr;  // scale-offset or n-bit
    const ChunkFilter* shuffle = nullptr;
    bool deflate = false;
    const ChunkFilter* szip = nullptr;

    static std::optional<Pipeline> of(const std::vector<const ChunkFilter*>& applied) {
        Pipeline p;
        auto at = applied.begin(), end = applied.end();
        const auto takes = [&](H5Z_filter_t id) { return at != end && (*at)->id == id; };
        if (takes(H5Z_FILTER_FLETCHER32)) {
            p.checksumFirst = true;
            ++at;
        } else if (at != end && end[-1]->id == H5Z_FILTER_FLETCHER32) {
            p.checksumLast = true;
            --end;
        }
        // A checksum taken before scale-offset or n-bit packed the values is of values the check
        // does not decode (h5py refuses to write one).
        const bool packs = takes(H5Z_FILTER_SCALEOFFSET) || (takes(H5Z_FILTER_NBIT) && packsNumbers(**at));
        if (packs && !p.checksumFirst) p.packing = *at++;
        if (takes(H5Z_FILTER_SHUFFLE)) p.shuffle = *at++;
        if (takes(H5Z_FILTER_DEFLATE)) {
            p.deflate = true;
            ++at;
        } else if (takes(H5Z_FILTER_SZIP)) {
            p.szip = *at++;
        }
        if (at != end) return std::nullopt;
        return p;
    }
    bool scaleOffset() const { return packing && packing->id == H5Z_FILTER_SCALEOFFSET; }
    bool compressed() const { return deflate || szip; }
    // Whether a step after deflate and shuffle reads the bytes they give, not only their size.
    bool readsDecoded() const { return checksumFirst || scaleOffset(); }
};

// The chunk at one step of its decoding: its size, and its bytes where the check holds them.
struct ChunkPipelineCheck::Bytes {
    const std::uint8_t* data;
    std::uint64_t size;
};

ChunkPipelineCheck::ChunkPipelineCheck(std::vector<ChunkFilter> filters, std::uint64_t elements, std::uint64_t elementBytes)
    : filters_(std::move(filters)), elements_(elements), elementBytes_(elementBytes), chunkBytes_(elements * elementBytes) {}

std::optional<ChunkRefusal> ChunkPipelineCheck::refusal(std::span<const std::uint8_t> stored, unsigned mask) {
    std::vector<const ChunkFilter*> applied;
    for (std::size_t i = 0; i < filters_.size(); ++i)
        if (i >= 32 || !(mask >> i & 1u)) applied.push_back(&filters_[i]);
    for (const ChunkFilter* filter : applied)
        if (!readable(*filter))
            return ChunkRefusal{ChunkRefusal::UnreadFilters, "a chunk uses " + filterNamed(filter->id) + ", which the reader does not read"};
    const std::optional<Pipeline> pipeline = Pipeline::of(applied);
    if (!pipeline) {
        std::string names;
        for (const ChunkFilter* filter : applied) names += (names.empty() ? "" : ", ") + filterName(filter->id);
        return ChunkRefusal{ChunkRefusal::UnreadFilters, "chunk filters in an order the reader does not read: " + names};
    }
    if (auto why = damage(*pipeline, stored)) return ChunkRefusal{ChunkRefusal::Damage, std::move(*why)};
    return std::nullopt;
}

// Why the chunk stored as `stored` does not decode through `pipeline` to exactly its bytes.
std::optional<std::string> ChunkPipelineCheck::damage(const Pipeline& pipeline, std::span<const std::uint8_t> stored) {
    const std::uint64_t checksums = kChecksumBytes * (pipeline.checksumFirst + pipeline.checksumLast);
    if (!pipeline.compressed() && !pipeline.packing && stored.size() != chunkBytes_ + checksums)
        return "a chunk stored uncompressed in other than its " + std::to_string(chunkBytes_ + checksums) + " bytes";
    Bytes bytes{stored.data(), stored.size()};
    if (pipeline.checksumLast) {
        if (bytes.size < kChecksumBytes)
            return "a chunk stored in " + bytesText(bytes.size) + ", fewer than its 4-byte fletcher32 checksum";
        if (!checksumMatches(bytes.data, bytes.size)) return "a chunk whose fletcher32 checksum does not match";
        bytes.size -= kChecksumBytes;
    }
    if (pipeline.deflate)
        if (auto why = deflateDamage(pipeline, stored.size(), bytes)) return why;
    if (pipeline.szip)
        if (auto why = szipDamage(pipeline, bytes)) return why;
    if (pipeline.shuffle && pipeline.readsDecoded()) {
        const std::vector<unsigned>& values = pipeline.shuffle->values;
        unshuffle(bytes.data, bytes.size, values.empty() ? elementBytes_ : values[0], unshuffled_);
        bytes.data = unshuffled_.data();
    }
    if (pipeline.checksumFirst && !checksumMatches(bytes.data, bytes.size)) return "a chunk whose fletcher32 checksum does not match";
    return pipeline.packing ? packingDamage(*pipeline.packing, bytes) : std::nullopt;
}

// What the compressor's output may hold: exactly the chunk and a checksum applied first, or,
// after scale-offset or n-bit, at most their header and the chunk and 1 byte.
std::uint64_t ChunkPipelineCheck::decodedLimit(const Pipeline& pipeline) const {
    if (!pipeline.packing) return chunkBytes_ + kChecksumBytes * pipeline.checksumFirst;
    return pipeline.scaleOffset() ? kScaleOffsetHeader + chunkBytes_ + 1 : chunkBytes_ + 1;
}

// Inflates the chunk's deflate stream once, within what the filters before it can have written
// (the chunk and its checksum exactly; scale-offset's header and values at most), and keeps its
// bytes only where a later step reads them.
std::optional<std::string> ChunkPipelineCheck::deflateDamage(const Pipeline& pipeline, std::uint64_t storedSize, Bytes& bytes) {
    if (!pipeline.packing && (storedSize == 0 || chunkBytes_ / static_cast<std::uint64_t>(kMaxInflation) > storedSize))
        return "a chunk of " + std::to_string(chunkBytes_) + " bytes stored in " + std::to_string(storedSize) +
               ", too few to decode to them";
    const std::uint64_t limit = decodedLimit(pipeline);
    const auto decoded = inflate({bytes.data, bytes.size}, limit, pipeline.readsDecoded());
    if (!decoded) return "a chunk whose deflate stream cannot be decoded";
    if (*decoded > limit) return "a chunk whose deflate stream decodes to more than its " + std::to_string(limit) + " bytes";
    if (!pipeline.packing && *decoded != limit)
        return "a chunk whose deflate stream decodes to " + std::to_string(*decoded) + " bytes, not its " + std::to_string(limit);
    bytes = {pipeline.readsDecoded() ? decoded_.data() : nullptr, *decoded};
    return std::nullopt;
}

// HDF5's szip filter stores the size its stream decodes to, then the stream, which it decodes
// with libaec into a buffer of that size and hands out as far as the stream filled it. Decoded
// here by the same call and the filter's parameters (options, pixels per block, bits per pixel,
// pixels per scanline), the stream must fill exactly that size, and that size be what the
// next step reads.
std::optional<std::string> ChunkPipelineCheck::szipDamage(const Pipeline& pipeline, Bytes& bytes) {
    const std::vector<unsigned>& v = pipeline.szip->values;
    if (v.size() != 4) return std::string("an szip filter whose parameters are not its four");
    if (bytes.size < kSzipHeader) return "an szip chunk of " + bytesText(bytes.size) + ", fewer than its 4-byte size";
    const std::uint64_t size = le(bytes.data, kSzipHeader), limit = decodedLimit(pipeline);
    if (pipeline.packing ? size > limit : size != limit)
        return "an szip chunk declaring " + bytesText(size) + ", " + (pipeline.packing ? "more than its " : "not its ") + std::to_string(limit);
    SZ_com_t parameters{static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]), static_cast<int>(v[3])};
    decoded_.resize(size);
    std::size_t filled = size;
    if (SZ_BufftoBuffDecompress(decoded_.data(), &filled, bytes.data + kSzipHeader, bytes.size - kSzipHeader, &parameters) != SZ_OK ||
        filled != size)
        return "an szip chunk whose stream does not decode to its " + bytesText(size);
    bytes = {decoded_.data(), size};
    return std::nullopt;
}

// Scale-offset and n-bit decode to their parameters' element count and size, reading as many
// bits per value as their header or parameters say, however few bytes are stored.
std::optional<std::string> ChunkPipelineCheck::packingDamage(const ChunkFilter& packing, const Bytes& bytes) const {
    const std::vector<unsigned>& v = packing.values;
    const std::uint64_t bits = 8 * elementBytes_;
    std::uint64_t valueBits = 0;
    std::string what;
    if (packing.id == H5Z_FILTER_SCALEOFFSET) {
        // Its parameters: scale type and factor, elements, type class, size, sign, order, fill value.
        if (v.size() < 5 || v[2] != elements_ || v[4] != elementBytes_)
            return std::string("a scale-offset filter whose element count or size is not its chunk's");
        if (bytes.size < kScaleOffsetHeader)
            return "a scale-offset chunk of " + bytesText(bytes.size) + ", fewer than its 21-byte header";
        valueBits = le(bytes.data, 4);
        if (valueBits > bits)
            return "a scale-offset chunk of " + std::to_string(valueBits) + " bits per value, more than its " +
                   std::to_string(elementBytes_) + "-byte values hold";
        what = "a scale-offset chunk of " + bytesText(bytes.size) + ", too few for its 21-byte header and ";
    } else {
        // Its parameters: their count, whether it left the values as they were, elements, then
        // the type: class (1 a number), size, order, precision, offset.
        if (v.size() < 8 || v[2] != elements_ || v[4] != elementBytes_ || v[6] == 0 || v[6] > bits || v[7] > bits - v[6])
            return std::string("an n-bit filter whose parameters are not its chunk's");
        // Values of their type's whole precision are left as they are.
        if (v[1])
            return bytes.size == chunkBytes_ ? std::nullopt
                                             : std::optional("an n-bit chunk of " + bytesText(bytes.size) + ", not its " +
                                                             std::to_string(chunkBytes_));
        valueBits = v[6];
        what = "an n-bit chunk of " + bytesText(bytes.size) + ", too few for its ";
    }
    const std::uint64_t header = packing.id == H5Z_FILTER_SCALEOFFSET ? kScaleOffsetHeader : 0;
    if (bytes.size - header < (elements_ * valueBits + 7) / 8)
        return what + std::to_string(elements_) + " values of " + std::to_string(valueBits) + " bits";
    return std::nullopt;
}

// The bytes the zlib stream decodes to, counted up to one past `limit` and kept in decoded_
// when `keep`; none when it is no whole stream.
std::optional<std::uint64_t> ChunkPipelineCheck::inflate(std::span<const std::uint8_t> stream, std::uint64_t limit, bool keep) {
    z_stream z{};
    if (stream.size() > UINT32_MAX || inflateInit(&z) != Z_OK) return std::nullopt;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    if (keep) decoded_.resize(limit + 1);
    window_.resize(std::size_t{1} << 16);
    std::uint64_t total = 0;
    int status = Z_OK;
    while (status == Z_OK && total <= limit) {
        z.next_out = keep ? decoded_.data() + total : window_.data();
        const std::uint64_t room = keep ? limit + 1 - total : window_.size();
        z.avail_out = static_cast<uInt>(std::min<std::uint64_t>(room, std::uint64_t{1} << 30));
        const uInt before = z.avail_out;
        status = ::inflate(&z, Z_NO_FLUSH);
        total += before - z.avail_out;
    }
    inflateEnd(&z);
    if (status == Z_STREAM_END || total > limit) return total;
    return std::nullopt;
}

}  // namespace quorix::FileIO::detail
