#include "Hdf5ChunkIndexCheck.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quorix::FileIO::detail {

namespace {

enum : int { kSingleChunk = 1, kImplicit = 2, kFixedArray = 3, kExtensibleArray = 4, kBtree = 5 };
constexpr int kFilteredSingleChunk = 0x02;  // a layout flag
constexpr std::uint64_t kUnlimited = ~std::uint64_t{0};

struct Damage {
    std::string what;
};

[[noreturn]] void damaged(std::string what) { throw Damage{std::move(what)}; }

// The extensible array's parameters, as the layout message gives them.
struct ArrayShape {
    int maxBits, indexElements, minPointers, minElements, pageBits;
    // HDF5's super blocks, rows of data blocks that grow as the array does: how many, and how
    // many of the first the index block holds the data blocks of (each later one is a
    // secondary block of its own).
    std::uint64_t superBlocks() const { return 1 + maxBits - std::countr_zero(unsigned(minElements)); }
    std::uint64_t inIndexBlock() const { return 2 * std::uint64_t(std::countr_zero(unsigned(minPointers))); }
    // Super block s: 2^floor(s/2) data blocks of minElements * 2^ceil(s/2) elements each, in
    // pages of 2^pageBits elements when that is fewer.
    std::uint64_t dataBlocks(std::uint64_t s) const { return std::uint64_t{1} << (s / 2); }
    std::uint64_t dataBlockElements(std::uint64_t s) const { return std::uint64_t(minElements) << ((s + 1) / 2); }
    std::uint64_t pagesPerDataBlock(std::uint64_t s) const {
        const std::uint64_t pages = pageBits < 64 ? dataBlockElements(s) >> pageBits : 0;
        return pages > 1 ? pages : 0;
    }
    // The index past data block `block` of super block s: the index block's elements, the
    // earlier super blocks' minElements * (2^s - 1), then the blocks up to it. All bits set
    // when past 2^64.
    std::uint64_t dataBlockEnd(std::uint64_t s, std::uint64_t block) const {
        std::uint64_t end = 0, own = 0;
        if (s >= 64 || __builtin_mul_overflow(std::uint64_t(minElements), (std::uint64_t{1} << s) - 1, &end) ||
            __builtin_mul_overflow(block + 1, dataBlockElements(s), &own) || __builtin_add_overflow(end, own, &end) ||
            __builtin_add_overflow(end, std::uint64_t(indexElements), &end))
            return kUnlimited;
        return end;
    }
    // What HDF5 can derive its blocks from: powers of two that leave it at least one block.
    bool workable() const {
        return maxBits >= 1 && maxBits <= 64 && indexElements >= 1 && std::has_single_bit(unsigned(minElements)) &&
               std::has_single_bit(unsigned(minPointers)) && minPointers >= 2 && std::countr_zero(unsigned(minElements)) <= maxBits &&
               inIndexBlock() <= superBlocks() && pageBits >= 1 && pageBits <= maxBits;
    }
};

class IndexCheck {
public:
    IndexCheck(Hdf5Metadata& file, Btree2Walk& trees, const ChunkedDataset& dataset)
        : file_(file), trees_(trees), dataset_(dataset), index_(dataset.index), filtered_(dataset.filtered.value_or(false)) {}

    void run() {
        need(1);
        switch (index_[0]) {
        case kSingleChunk: return singleChunk();
        case kImplicit: return implicitChunks();
        case kFixedArray: return fixedArray();
        case kExtensibleArray: return extensibleArray();
        case kBtree: return btree();
        default: damaged("unknown chunk index type");
        }
    }

private:
    void need(std::uint64_t bytes) const {
        if (index_.size() < bytes) damaged("layout message too short");
    }

    std::uint64_t offset(const std::uint8_t* p) const { return le(p, file_.offsetSize()); }
    std::uint64_t length(const std::uint8_t* p) const { return le(p, file_.lengthSize()); }

    void inFile(std::uint64_t address, std::uint64_t bytes, const std::string& what) const {
        if (address != file_.undefinedAddress() && (address > file_.size() || bytes > file_.size() - address))
            damaged(what + " past the end of the file");
    }

    std::uint64_t chunkBytes() const {
        std::uint64_t bytes = 1;
        for (const std::uint64_t d : dataset_.chunk)
            if (__builtin_mul_overflow(bytes, d, &bytes)) return kUnlimited;
        return bytes;
    }

    // The chunks that cover `extent`; none when a dimension is unlimited, all bits set when
    // they cannot be counted.
    std::optional<std::uint64_t> chunksCovering(const std::vector<std::uint64_t>& extent) const {
        std::uint64_t chunks = 1;
        for (std::size_t d = 0; d < extent.size(); ++d) {
            if (extent[d] == kUnlimited) return std::nullopt;
            const std::uint64_t along = extent[d] / dataset_.chunk[d] + (extent[d] % dataset_.chunk[d] != 0);
            if (__builtin_mul_overflow(chunks, along, &chunks)) return kUnlimited;
        }
        return chunks;
    }

    // What an index keeps of a chunk: its address; of a filtered one also its stored size, in
    // a byte more than its unfiltered size needs (HDF5's rule), and its filter mask.
    std::uint64_t elementSize() const { return std::uint64_t(file_.offsetSize()) + (filtered_ ? chunkSizeBytes() + 4 : 0); }
    std::uint64_t chunkSizeBytes() const { return std::min<std::uint64_t>(8, 1 + (std::bit_width(chunkBytes()) - 1 + 8) / 8); }
    int client() const { return filtered_ ? 1 : 0; }

    void filtersAsTheIndexSays(bool filtered) {
        if (!dataset_.filtered) filtered_ = filtered;
    }

    // The arrays' blocks begin with a signature, version 0 and the kind of chunks they index.
    void arrayBlock(const std::vector<std::uint8_t>& bytes, const char* signature, const std::string& what) const {
        if (std::memcmp(bytes.data(), signature, 4) != 0 || bytes[4] != 0 || bytes[5] != client()) damaged("bad " + what);
    }

    // The address; with a filter, the chunk's stored size and filter mask before it.
    void singleChunk() {
        const bool filtered = dataset_.layoutFlags & kFilteredSingleChunk;
        filtersAsTheIndexSays(filtered);
        if (filtered != filtered_) damaged("bad single chunk index");
        const std::uint64_t addressAt = 1 + (filtered ? file_.lengthSize() + 4 : 0);
        need(addressAt + file_.offsetSize());
        inFile(offset(&index_[addressAt]), filtered ? length(&index_[1]) : chunkBytes(), "a chunk");
    }

    // Every chunk the dataset's maximum dimensions hold, unfiltered, one after another from the
    // address (HDF5 lists them all).
    void implicitChunks() const {
        need(1 + file_.offsetSize());
        const auto chunks = chunksCovering(dataset_.maxDims);
        std::uint64_t bytes = 0;
        if (filtered_ || !chunks) damaged("bad implicit chunk index");
        if (__builtin_mul_overflow(*chunks, chunkBytes(), &bytes)) bytes = kUnlimited;
        inFile(offset(&index_[1]), bytes, "chunks");
    }

    // The layout gives the bits of a data block page's elements, then the header's address.
    // The header: signature, version, client, element size, page bits, the elements (one for
    // each chunk of the dataset's maximum dimensions), the data block's address, the checksum.
    void fixedArray() {
        need(2 + file_.offsetSize());
        const int pageBits = index_[1];
        const std::uint64_t address = offset(&index_[2]);
        if (address == file_.undefinedAddress()) return;
        const std::uint64_t checksumAt = 8 + std::uint64_t(file_.lengthSize()) + file_.offsetSize();
        const auto head = file_.at(address, checksumAt + 4);
        filtersAsTheIndexSays(head[5] == 1);
        arrayBlock(head, "FAHD", "fixed array header");
        file_.checksum(head, checksumAt, "a fixed array header");
        if (head[6] != elementSize() || head[7] != pageBits || pageBits < 1 || pageBits > 63) damaged("bad fixed array header");
        const std::uint64_t elements = length(&head[8]);
        if (elements != chunksCovering(dataset_.maxDims)) damaged("a fixed array index whose count does not match its dataset's chunks");
        const std::uint64_t block = offset(&head[8 + file_.lengthSize()]);
        if (block != file_.undefinedAddress()) fixedArrayBlock(block, address, elements, pageBits);
    }

    // Signature, version, client, the header's address, the elements and a checksum; with more
    // elements than a page holds, a bitmap of the pages in use and a checksum instead, the
    // pages (elements and a checksum each) after it. HDF5 allocates the whole block at once.
    void fixedArrayBlock(std::uint64_t address, std::uint64_t header, std::uint64_t elements, int pageBits) const {
        const std::string what = "a fixed array data block";
        const std::uint64_t elementBytes = elementSize(), page = std::uint64_t{1} << pageBits;
        if (elements > file_.size() / elementBytes) damaged(what + " past the end of the file");
        const std::uint64_t pages = elements > page ? elements / page + (elements % page != 0) : 0;
        const std::uint64_t checksumAt = 6 + std::uint64_t(file_.offsetSize()) + (pages ? (pages + 7) / 8 : elements * elementBytes);
        inFile(address, checksumAt + 4 + (pages ? elements * elementBytes + 4 * pages : 0), what);
        const auto bytes = file_.at(address, checksumAt + 4);
        arrayBlock(bytes, "FADB", "fixed array data block");
        if (offset(&bytes[6]) != header) damaged("bad fixed array data block");
        file_.checksum(bytes, checksumAt, what);
        if (!pages) entries(bytes, elements);
    }

    // The `count` chunk entries an array's block holds after its signature, version, client
    // and header's address.
    void entries(const std::vector<std::uint8_t>& block, std::uint64_t count) const {
        for (std::uint64_t i = 0; i < count; ++i) chunkEntry(&block[6 + file_.offsetSize() + i * elementSize()]);
    }

    // The layout gives the array's shape, then the header's address. The header: signature,
    // version, client, element size, the shape (least elements before least pointers), six
    // counts (secondary blocks and their bytes, data blocks and their bytes, the largest index
    // set plus one, the elements of the blocks allocated), the index block's address, the
    // checksum. HDF5 lists the chunks by looking up every index up to the largest set. It
    // allocates a data block only when it sets an index in it, and frees none: the largest
    // index set lies in the last data block allocated, and a sparse array counts fewer elements.
    void extensibleArray() {
        need(6 + file_.offsetSize());
        const ArrayShape shape{index_[1], index_[2], index_[3], index_[4], index_[5]};
        const std::uint64_t address = offset(&index_[6]);
        if (address == file_.undefinedAddress()) return;
        const std::uint64_t countsAt = 12, checksumAt = countsAt + 6 * std::uint64_t(file_.lengthSize()) + file_.offsetSize();
        const auto head = file_.at(address, checksumAt + 4);
        filtersAsTheIndexSays(head[5] == 1);
        arrayBlock(head, "EAHD", "extensible array header");
        file_.checksum(head, checksumAt, "an extensible array header");
        if (head[6] != elementSize() || head[7] != shape.maxBits || head[8] != shape.indexElements || head[9] != shape.minElements ||
            head[10] != shape.minPointers || head[11] != shape.pageBits || !shape.workable())
            damaged("bad extensible array header");
        const std::uint64_t maxIndexSet = length(&head[countsAt + 4 * file_.lengthSize()]);
        const std::uint64_t elements = length(&head[countsAt + 5 * file_.lengthSize()]);
        // Each element past the index block's lies in a data block of the file.
        if (elements > shape.indexElements + file_.size() / elementSize())
            damaged("an extensible array index of more elements than the file holds");
        const std::uint64_t indexBlock = offset(&head[checksumAt - file_.offsetSize()]);
        const std::uint64_t blocksEnd = indexBlock == file_.undefinedAddress() ? 0 : extensibleArrayIndex(indexBlock, address, shape);
        if (maxIndexSet > blocksEnd || (shape.maxBits < 64 && maxIndexSet > std::uint64_t{1} << shape.maxBits))
            damaged("an extensible array index whose max index set exceeds its elements");
    }

    // Signature, version, client, the header's address, the elements it holds itself, the
    // addresses of the first super blocks' data blocks and of the later ones' secondary
    // blocks, the checksum. Returns the index past the last block allocated.
    std::uint64_t extensibleArrayIndex(std::uint64_t address, std::uint64_t header, const ArrayShape& shape) const {
        const std::uint64_t addressesAt = 6 + std::uint64_t(file_.offsetSize()) + shape.indexElements * elementSize();
        const std::uint64_t addresses = 2 * std::uint64_t(shape.minPointers - 1) + shape.superBlocks() - shape.inIndexBlock();
        const std::uint64_t checksumAt = addressesAt + addresses * file_.offsetSize();
        const auto bytes = file_.at(address, checksumAt + 4);
        arrayBlock(bytes, "EAIB", "extensible array index block");
        if (offset(&bytes[6]) != header) damaged("bad extensible array index block");
        file_.checksum(bytes, checksumAt, "an extensible array index block");
        entries(bytes, shape.indexElements);
        std::uint64_t end = shape.indexElements;
        const std::uint8_t* next = &bytes[addressesAt];
        for (std::uint64_t s = 0; s < shape.inIndexBlock(); ++s) {
            end = std::max(end, lastDataBlockEnd(next, shape, s));
            next += shape.dataBlocks(s) * file_.offsetSize();
        }
        for (std::uint64_t s = shape.inIndexBlock(); s < shape.superBlocks(); ++s, next += file_.offsetSize()) {
            const std::uint64_t secondary = offset(next);
            if (secondary != file_.undefinedAddress()) end = std::max(end, secondaryBlockEnd(secondary, header, shape, s));
        }
        return end;
    }

    // Signature, version, client, the header's address, the super block's first index (past
    // the index block's elements) in the bytes an index of maxBits takes, for paged data
    // blocks each one's bitmap of the pages in use, the data blocks' addresses, the checksum.
    // Returns the index past its last block allocated.
    std::uint64_t secondaryBlockEnd(std::uint64_t address, std::uint64_t header, const ArrayShape& shape, std::uint64_t s) const {
        const std::string what = "an extensible array secondary block";
        const std::uint64_t blocks = shape.dataBlocks(s), bitmapBytes = (shape.pagesPerDataBlock(s) + 7) / 8;
        if (blocks > file_.size() / file_.offsetSize() || bitmapBytes > file_.size() / blocks) damaged(what + " past the end of the file");
        const std::uint64_t addressesAt = 6 + std::uint64_t(file_.offsetSize()) + (shape.maxBits + 7) / 8 + blocks * bitmapBytes;
        const std::uint64_t checksumAt = addressesAt + blocks * file_.offsetSize();
        inFile(address, checksumAt + 4, what);
        const auto bytes = file_.at(address, checksumAt + 4);
        arrayBlock(bytes, "EASB", "extensible array secondary block");
        if (offset(&bytes[6]) != header) damaged("bad extensible array secondary block");
        file_.checksum(bytes, checksumAt, what);
        return lastDataBlockEnd(&bytes[addressesAt], shape, s);
    }

    // The index past the last of super block s's data blocks whose `addresses` are defined, 0
    // when none is; each one within the file.
    std::uint64_t lastDataBlockEnd(const std::uint8_t* addresses, const ArrayShape& shape, std::uint64_t s) const {
        std::uint64_t end = 0;
        for (std::uint64_t block = 0; block < shape.dataBlocks(s); ++block) {
            const std::uint64_t dataBlock = offset(addresses + block * file_.offsetSize());
            inFile(dataBlock, 0, "an extensible array block");
            if (dataBlock != file_.undefinedAddress()) end = shape.dataBlockEnd(s, block);
        }
        return end;
    }

    // The layout gives the node size and the split and merge percentages, then the header's
    // address. The tree's type is 10 (11 for filtered chunks); a record: the chunk's address
    // (and for a filtered one its size and filter mask), then its place in chunks along each
    // dimension, 8 bytes each. HDF5 reads each node as its parent counts it: the walk bounds
    // the counts by the node size and checks every node.
    void btree() {
        need(7 + file_.offsetSize());
        const std::uint64_t nodeSize = le(&index_[1], 4), address = offset(&index_[7]);
        if (address == file_.undefinedAddress()) return;
        const Btree2Header header = trees_.header(address, "chunk B-tree");
        filtersAsTheIndexSays(header.type == 11);
        const std::uint64_t recordSize = elementSize() + 8 * dataset_.dims.size();
        if (header.type != (filtered_ ? 11 : 10) || header.nodeSize != nodeSize || header.recordSize != recordSize ||
            header.splitPercent != index_[5] || header.mergePercent != index_[6])
            damaged("bad chunk B-tree header");
        if (header.records > chunksCovering(dataset_.dims).value_or(kUnlimited))
            damaged("a chunk B-tree of more records than its dataset's chunks");
        // HDF5 drops the root of a tree it empties.
        if (header.root != file_.undefinedAddress() && header.rootRecords == 0) damaged("a chunk B-tree whose root counts no records");
        trees_.walk(header, [&](const std::uint8_t* record) { storedChunk(record); });
    }

    // A B-tree record is of a stored chunk: HDF5 inserts none it has not placed in the file.
    void storedChunk(const std::uint8_t* record) const {
        if (offset(record) == file_.undefinedAddress()) damaged("a chunk past the end of the file");
        chunkEntry(record);
    }

    // An index's entry for a chunk: its address (undefined in an array while the chunk is not
    // stored), then for a filtered one its stored size.
    void chunkEntry(const std::uint8_t* entry) const {
        inFile(offset(entry), filtered_ ? le(entry + file_.offsetSize(), int(chunkSizeBytes())) : chunkBytes(), "a chunk");
    }

    Hdf5Metadata& file_;
    Btree2Walk& trees_;
    const ChunkedDataset& dataset_;
    const std::vector<std::uint8_t>& index_;
    bool filtered_;
};

}  // namespace

std::optional<std::string> chunkIndexDamage(Hdf5Metadata& file, Btree2Walk& trees, const ChunkedDataset& dataset) {
    try {
        IndexCheck(file, trees, dataset).run();
        return std::nullopt;
    } catch (const Damage& damage) {
        return damage.what;
    }
}

}  // namespace quorix::FileIO::detail
