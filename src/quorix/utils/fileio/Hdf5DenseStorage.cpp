#include "Hdf5DenseStorage.h"

#include <array>
#include <bit>
#include <cstring>
#include <map>
#include <set>

#include "ContainerSupport.h"

namespace quorix::FileIO::detail {

namespace {

constexpr std::uint64_t kUndefined = ~std::uint64_t{0};
constexpr std::uint64_t kMaxHeapBytes = std::uint64_t{64} << 20;
constexpr std::uint64_t kMaxTreeLevels = 64;

std::uint64_t log2(std::uint64_t powerOfTwo) { return static_cast<std::uint64_t>(std::countr_zero(powerOfTwo)); }

}  // namespace

class DenseStorageCheck::Walk {
public:
    explicit Walk(Hdf5Metadata& file) : file_(file) {}

    // A group keeps its links in dense storage when its link info message names a fractal heap:
    // version, flags, the largest creation order when tracked, the heap's address, then the
    // addresses of the version 2 B-trees that index the links by name and, when the flags say
    // so, by creation order. HDF5 lists the group by taking every record of the name index and
    // its link from the heap.
    void linkInfo(const std::uint8_t* data, std::uint64_t size, const Message& link) {
        const std::uint64_t offsetSize = file_.offsetSize();
        need(size, 2, "link info");
        if (data[0] != 0) damaged("unknown link info version");
        const std::uint64_t heapAt = 2 + ((data[1] & 1) ? 8 : 0);
        const int indexes = (data[1] & 2) ? 2 : 1;
        need(size, heapAt + offsetSize * (1 + indexes), "link info");
        const std::uint64_t heapAddress = offset(data + heapAt);
        if (heapAddress == undefinedAddress()) return;  // the links are messages of the header itself
        const LinkHeap heap = linkHeap(heapAddress);
        const std::uint64_t names = offset(data + heapAt + offsetSize);
        if (names == undefinedAddress()) damaged("dense link storage without its name index");
        linkIndex(names, heap, kNameIndex, link);
        if (indexes == 2 && offset(data + heapAt + 2 * offsetSize) != undefinedAddress())
            linkIndex(offset(data + heapAt + 2 * offsetSize), heap, kCreationOrderIndex, link);
    }

private:
    [[noreturn]] void damaged(const std::string& what) { file_.damaged(what); }
    std::vector<std::uint8_t> at(std::uint64_t address, std::uint64_t n) { return file_.at(address, n); }
    std::uint64_t offset(const std::uint8_t* p) const { return le(p, file_.offsetSize()); }
    std::uint64_t length(const std::uint8_t* p) const { return le(p, file_.lengthSize()); }

    // The undefined address as this file's addresses store it: all bits of their size set.
    std::uint64_t undefinedAddress() const {
        return file_.offsetSize() == 8 ? kUndefined : (std::uint64_t{1} << (8 * file_.offsetSize())) - 1;
    }

    void need(std::uint64_t have, std::uint64_t wanted, const char* what) {
        if (have < wanted) damaged(std::string(what) + " message too short");
    }

    // A fractal heap's managed space is a doubling table: rows of `width` blocks, those of the
    // first two rows `startBlock` bytes, each later row's twice the last's. Rows of blocks up to
    // the largest direct block hold data; later rows hold indirect blocks, tables of their own.
    struct LinkHeap {
        std::uint64_t address = 0, width = 0, startBlock = 0, root = 0, rootRows = 0;
        std::uint64_t maxDirectRows = 0, firstRowBits = 0;
        int offsetBytes = 0, lengthBytes = 0;  // of a heap ID's offset and length, and of a block's offset
        bool checksummedBlocks = false;
        std::uint64_t rowSize(std::uint64_t row) const { return row == 0 ? startBlock : startBlock << (row - 1); }
        std::uint64_t rowOffset(std::uint64_t row) const { return row == 0 ? 0 : (width * startBlock) << (row - 1); }
    };

    static constexpr int kNameIndex = 5, kCreationOrderIndex = 6;  // their B-trees' types
    static constexpr std::uint64_t kLinkHeapIdBytes = 7;
    // HDF5 writes 512-byte nodes for a group's link indexes.
    static constexpr std::uint64_t kMaxIndexNodeBytes = std::uint64_t{64} << 10;

    // The later format's metadata blocks begin with a signature and version 0.
    void signature(const std::vector<std::uint8_t>& bytes, const char* expected, const std::string& what) {
        if (std::memcmp(bytes.data(), expected, 4) != 0 || bytes[4] != 0) damaged("bad " + what);
    }

    // ... and keep the checksum of the bytes before `checksumAt` there.
    void checksum(const std::vector<std::uint8_t>& bytes, std::uint64_t checksumAt, const std::string& what) {
        if (le(&bytes[checksumAt], 4) != hdf5Checksum(bytes.data(), checksumAt)) damaged(what + " whose checksum does not match");
    }
    // The heap's header: signature, version, the heap ID's length, the filters' length, flags,
    // the largest managed object, eight counts and two addresses of space and huge objects, the
    // doubling table (width, first and largest direct block, bits of the largest heap, starting
    // rows, the root block's address and rows), then the checksum.
    LinkHeap linkHeap(std::uint64_t address) {
        const std::uint64_t tableAt = 14 + 10 * std::uint64_t(file_.lengthSize()) + 2 * std::uint64_t(file_.offsetSize());
        const std::uint64_t checksumAt = tableAt + 8 + 2 * std::uint64_t(file_.lengthSize()) + file_.offsetSize();
        const auto head = at(address, checksumAt + 4);
        signature(head, "FRHP", "fractal heap header");
        // HDF5 writes no filters for link heaps; their blocks would have to be decoded.
        if (le(&head[7], 2) != 0) damaged("filtered dense link storage");
        checksum(head, checksumAt, "a fractal heap header");
        LinkHeap heap;
        heap.address = address;
        heap.checksummedBlocks = head[9] & 0x02;
        const std::uint64_t maxManaged = le(&head[10], 4);
        heap.width = le(&head[tableAt], 2);
        heap.startBlock = length(&head[tableAt + 2]);
        const std::uint64_t maxDirect = length(&head[tableAt + 2 + file_.lengthSize()]);
        const std::uint64_t maxHeapBits = le(&head[tableAt + 2 + 2 * file_.lengthSize()], 2);
        heap.root = offset(&head[tableAt + 6 + 2 * file_.lengthSize()]);
        heap.rootRows = le(&head[tableAt + 6 + 2 * file_.lengthSize() + file_.offsetSize()], 2);
        if (!std::has_single_bit(heap.width) || !std::has_single_bit(heap.startBlock) || !std::has_single_bit(maxDirect) ||
            heap.startBlock > maxDirect || maxDirect > kMaxHeapBytes || maxManaged == 0)
            damaged("bad fractal heap doubling table");
        heap.firstRowBits = log2(heap.startBlock) + log2(heap.width);
        if (maxHeapBits > 64 || maxHeapBits < heap.firstRowBits || heap.rootRows > maxHeapBits - heap.firstRowBits + 1)
            damaged("bad fractal heap doubling table");
        heap.maxDirectRows = log2(maxDirect) - log2(heap.startBlock) + 2;
        heap.offsetBytes = static_cast<int>((maxHeapBits + 7) / 8);
        heap.lengthBytes = static_cast<int>(std::min((log2(maxDirect) + 7) / 8, log2(std::bit_floor(maxManaged)) / 8 + 1));
        if (1 + heap.offsetBytes + heap.lengthBytes > int(kLinkHeapIdBytes)) damaged("bad fractal heap doubling table");
        return heap;
    }

    // The link message a heap ID names (version 0, a managed object: its offset in the heap and
    // its length), from the direct block that holds it, found from the root down.
    std::vector<std::uint8_t> heapLink(const LinkHeap& heap, const std::uint8_t* id) {
        if (id[0] & 0xf0) damaged("a link heap ID of a kind no writer makes");
        const std::uint64_t start = le(id + 1, heap.offsetBytes), size = le(id + 1 + heap.offsetBytes, heap.lengthBytes);
        std::uint64_t address = heap.root, rows = heap.rootRows, blockOffset = 0, blockSize = heap.startBlock;
        while (rows > 0) {
            const auto& block = heapBlock(heap, address, rows, blockOffset, indirectBlockSize(heap, rows));
            const std::uint64_t within = start - blockOffset;
            std::uint64_t row = rows - 1;
            while (row > 0 && heap.rowOffset(row) > within) --row;
            const std::uint64_t column = (within - heap.rowOffset(row)) / heap.rowSize(row);
            if (column >= heap.width) damaged("a link outside its heap");
            address = offset(&block[blockPrefix(heap) + (row * heap.width + column) * file_.offsetSize()]);
            blockOffset += heap.rowOffset(row) + column * heap.rowSize(row);
            blockSize = heap.rowSize(row);
            rows = 0;
            if (row >= heap.maxDirectRows) {
                // A child table reaches as far as its row's blocks.
                if (log2(blockSize) + 1 <= heap.firstRowBits) damaged("bad fractal heap indirect block");
                rows = log2(blockSize) + 1 - heap.firstRowBits;
            }
        }
        const auto& block = heapBlock(heap, address, 0, blockOffset, blockSize);
        const std::uint64_t within = start - blockOffset;
        const std::uint64_t prefix = blockPrefix(heap) + (heap.checksummedBlocks ? 4 : 0);
        if (within < prefix || within >= blockSize || size == 0 || size > blockSize - within) damaged("a link outside its heap block");
        return {block.begin() + static_cast<std::ptrdiff_t>(within), block.begin() + static_cast<std::ptrdiff_t>(within + size)};
    }

    // Signature, version, the heap's address and where the block starts in the heap.
    std::uint64_t blockPrefix(const LinkHeap& heap) const { return 5 + std::uint64_t(file_.offsetSize()) + heap.offsetBytes; }

    // An indirect block: its prefix, a child's address for each block of its rows, a checksum.
    std::uint64_t indirectBlockSize(const LinkHeap& heap, std::uint64_t rows) const {
        return blockPrefix(heap) + rows * heap.width * file_.offsetSize() + 4;
    }

    // The block of the heap at `address`, an indirect one of `rows` rows or a direct one (no
    // rows), checked once: signature, the heap it belongs to, where it starts, its checksum (a
    // direct block's, when the heap keeps them, is taken over the whole block with its own
    // field zero).
    const std::vector<std::uint8_t>& heapBlock(const LinkHeap& heap, std::uint64_t address, std::uint64_t rows,
                                               std::uint64_t blockOffset, std::uint64_t size) {
        if (address == undefinedAddress()) damaged("a link in a heap block that is not there");
        const std::array<std::uint64_t, 3> key{address, blockOffset, size};
        if (const auto known = heapBlocks_.find(key); known != heapBlocks_.end()) return known->second;
        heapBytes_ += size;
        if (heapBytes_ > kMaxHeapBytes || size < blockPrefix(heap) + 4) damaged("bad fractal heap block");
        auto bytes = at(address, size);
        const std::string what = rows ? "fractal heap indirect block" : "fractal heap direct block";
        signature(bytes, rows ? "FHIB" : "FHDB", what);
        if (offset(&bytes[5]) != heap.address || le(&bytes[5 + file_.offsetSize()], heap.offsetBytes) != blockOffset) damaged("bad " + what);
        const std::uint64_t checksumAt = rows ? size - 4 : blockPrefix(heap);
        if (rows) {
            checksum(bytes, checksumAt, "a " + what);
        } else if (heap.checksummedBlocks) {
            auto zeroed = bytes;
            std::fill_n(&zeroed[checksumAt], 4, 0);
            if (le(&bytes[checksumAt], 4) != hdf5Checksum(zeroed.data(), zeroed.size())) damaged("a " + what + " whose checksum does not match");
        }
        return heapBlocks_.emplace(key, std::move(bytes)).first->second;
    }

    // What a version 2 B-tree of `nodeSize`-byte nodes holds at each level, as HDF5 derives it:
    // how many records a node may hold, and the bytes in which an internal node counts its
    // child's records and, below the first level, all the records under the child.
    struct IndexShape {
        std::uint64_t nodeSize = 0, recordSize = 0;
        int type = 0, countBytes = 0;
        std::vector<std::uint64_t> maxRecords, pointerSize;
        std::vector<int> totalBytes;
    };

    static int encodedBytes(std::uint64_t n) { return n ? (std::bit_width(n) - 1) / 8 + 1 : 1; }

    IndexShape indexShape(int type, std::uint64_t nodeSize, std::uint64_t recordSize, std::uint64_t levels) {
        static constexpr std::uint64_t kPrefix = 10;  // signature, version, type, checksum
        IndexShape shape{nodeSize, recordSize, type, 0, {}, {0}, {0}};
        if (nodeSize < kPrefix + recordSize) damaged("bad link index header");
        shape.maxRecords.push_back((nodeSize - kPrefix) / recordSize);
        shape.countBytes = encodedBytes(shape.maxRecords[0]);
        std::uint64_t under = shape.maxRecords[0];  // the most records under a node of the level
        for (std::uint64_t level = 1; level <= levels; ++level) {
            const std::uint64_t pointer = file_.offsetSize() + shape.countBytes + shape.totalBytes.back();
            if (nodeSize < kPrefix + pointer + recordSize) damaged("bad link index header");
            const std::uint64_t records = (nodeSize - kPrefix - pointer) / (recordSize + pointer);
            if (__builtin_mul_overflow(records + 1, under, &under) || __builtin_add_overflow(under, records, &under))
                damaged("bad link index header");
            shape.maxRecords.push_back(records);
            shape.pointerSize.push_back(pointer);
            shape.totalBytes.push_back(encodedBytes(under));
        }
        return shape;
    }

    // A link index's header: signature, version, type, node size, record size, depth, split and
    // merge percentages, the root node's address and records, all records, the checksum.
    void linkIndex(std::uint64_t address, const LinkHeap& heap, int type, const Message& link) {
        const std::uint64_t checksumAt = 18 + std::uint64_t(file_.offsetSize()) + file_.lengthSize();
        const auto head = at(address, checksumAt + 4);
        signature(head, "BTHD", "link index header");
        checksum(head, checksumAt, "a link index header");
        const std::uint64_t nodeSize = le(&head[6], 4), recordSize = le(&head[10], 2), levels = le(&head[12], 2);
        if (head[5] != type || recordSize != (type == kNameIndex ? 4 : 8) + kLinkHeapIdBytes || nodeSize > kMaxIndexNodeBytes ||
            levels > kMaxTreeLevels)
            damaged("bad link index header");
        const std::uint64_t root = offset(&head[16]), rootRecords = le(&head[16 + file_.offsetSize()], 2), total = length(&head[18 + file_.offsetSize()]);
        if (root == undefinedAddress() && rootRecords == 0 && total == 0) return;
        // HDF5 makes a table of as many links as the header counts and fills it from the nodes.
        if (indexNode(indexShape(type, nodeSize, recordSize, levels), heap, root, rootRecords, levels, link) != total)
            damaged("a link index whose count does not match its records");
    }

    // A node: signature, version, type, its records (the link's name hash or creation order,
    // then its heap ID), in an internal node each child's address, records and (below the
    // first level) all records under it, then the checksum. Returns the records under it.
    std::uint64_t indexNode(const IndexShape& shape, const LinkHeap& heap, std::uint64_t address, std::uint64_t records,
                            std::uint64_t level, const Message& link) {
        if (records > shape.maxRecords[level]) damaged("bad link index node");
        if (!treeNodes_.insert(address).second) damaged("a link index node reached twice");
        const std::uint64_t pointer = shape.pointerSize[level], childrenAt = 6 + records * shape.recordSize;
        const auto node = at(address, shape.nodeSize);
        signature(node, level ? "BTIN" : "BTLF", "link index node");
        if (node[5] != shape.type) damaged("bad link index node");
        checksum(node, childrenAt + (level ? (records + 1) * pointer : 0), "a link index node");
        for (std::uint64_t i = 0; i < records; ++i) {
            const auto message = heapLink(heap, &node[6 + (i + 1) * shape.recordSize - kLinkHeapIdBytes]);
            link(message.data(), message.size());
        }
        std::uint64_t under = records;
        for (std::uint64_t i = 0; level > 0 && i <= records; ++i) {
            const std::uint8_t* child = &node[childrenAt + i * pointer];
            const std::uint64_t found = indexNode(shape, heap, offset(child), le(child + file_.offsetSize(), shape.countBytes), level - 1, link);
            if (level > 1 && le(child + file_.offsetSize() + shape.countBytes, shape.totalBytes[level - 1]) != found)
                damaged("a link index whose count does not match its records");
            under += found;
        }
        return under;
    }

    Hdf5Metadata& file_;
    std::set<std::uint64_t> treeNodes_;
    std::map<std::array<std::uint64_t, 3>, std::vector<std::uint8_t>> heapBlocks_;  // by address, offset in the heap, size
    std::uint64_t heapBytes_ = 0;
};

DenseStorageCheck::DenseStorageCheck(Hdf5Metadata& file) : walk_(std::make_unique<Walk>(file)) {}

DenseStorageCheck::~DenseStorageCheck() = default;

void DenseStorageCheck::links(const std::uint8_t* info, std::uint64_t size, const Message& link) { walk_->linkInfo(info, size, link); }

}  // namespace quorix::FileIO::detail
