#include "Hdf5DenseStorage.h"

#include <algorithm>
#include <array>
#include <bit>
#include <map>
#include <optional>
#include <tuple>

#include "ContainerSupport.h"

namespace quorix::FileIO::detail {

namespace {

// What one file's dense storage may make the check read: heap blocks and huge objects.
constexpr std::uint64_t kMaxHeapBytes = std::uint64_t{64} << 20;
constexpr std::uint8_t kSharedMessage = 0x02;  // a message flag

std::uint64_t log2(std::uint64_t powerOfTwo) { return static_cast<std::uint64_t>(std::countr_zero(powerOfTwo)); }

// What the storage of links and that of attributes differ in.
struct Kind {
    const char* noun;
    const char* info;               // the message that names the storage
    std::uint64_t creationOrderBytes;  // of the info message's largest creation order
    int nameIndex, orderIndex;      // the types of the B-trees that index by name and by creation order
    std::uint64_t nameRecord, orderRecord;  // their records' sizes
    std::uint64_t idBytes;          // of a heap ID
    bool idFirst;                   // records begin with the heap ID and the message's flags; else end with the ID
};

// A link record: the name's hash or the creation order (8 bytes), then the heap ID. An
// attribute record: the heap ID, the message's flags, the creation order (4 bytes), then for
// the name index the name's hash.
constexpr Kind kLinks{"link", "link info", 8, 5, 6, 4 + 7, 8 + 7, 7, false};
constexpr Kind kAttributes{"attribute", "attribute info", 2, 8, 9, 8 + 1 + 4 + 4, 8 + 1 + 4, 8, true};

}  // namespace

class DenseStorageCheck::Walk {
public:
    Walk(Hdf5Metadata& file, Btree2Walk& trees) : file_(file), trees_(trees) {}

    // The info message: version, flags, the largest creation order when tracked, the heap's
    // address, then the addresses of the version 2 B-trees that index the messages by name and,
    // when the flags say so, by creation order. HDF5 lists them by taking every record of the
    // name index and its message from the heap.
    void storage(const Kind& kind, const std::uint8_t* data, std::uint64_t size, const Message& message) {
        need(size, 2, kind.info);
        if (data[0] != 0) damaged(std::string("unknown ") + kind.info + " version");
        const std::uint64_t heapAt = 2 + ((data[1] & 1) ? kind.creationOrderBytes : 0);
        const int indexes = (data[1] & 2) ? 2 : 1;
        need(size, heapAt + sizeOfOffsets() * (1 + indexes), kind.info);
        const std::uint64_t heapAddress = offset(data + heapAt);
        if (heapAddress == file_.undefinedAddress()) return;  // the messages are in the header itself
        const Heap heap = heapHeader(kind, heapAddress);
        const auto each = [&](std::uint64_t recordSize) {
            return [&, recordSize](const std::uint8_t* record) {
                // A shared attribute lies in the file's shared message storage, which the walk
                // does not follow and HDF5 fails to find where there is none: no writer we read
                // shares attributes.
                if (kind.idFirst && (record[kind.idBytes] & kSharedMessage)) damaged("a shared attribute in dense storage");
                const auto bytes = heapMessage(heap, kind.idFirst ? record : record + recordSize - kind.idBytes);
                message(bytes.data(), bytes.size());
            };
        };
        const std::uint64_t names = offset(data + heapAt + sizeOfOffsets());
        if (names == file_.undefinedAddress()) damaged(std::string("dense ") + kind.noun + " storage without its name index");
        const std::string index = std::string(kind.noun) + " index";
        tree(names, kind.nameIndex, kind.nameRecord, index, each(kind.nameRecord));
        const std::uint64_t order = indexes == 2 ? offset(data + heapAt + 2 * sizeOfOffsets()) : file_.undefinedAddress();
        if (order != file_.undefinedAddress()) tree(order, kind.orderIndex, kind.orderRecord, index, each(kind.orderRecord));
    }

private:
    [[noreturn]] void damaged(const std::string& what) const { file_.damaged(what); }
    std::uint64_t sizeOfOffsets() const { return static_cast<std::uint64_t>(file_.offsetSize()); }
    std::uint64_t sizeOfLengths() const { return static_cast<std::uint64_t>(file_.lengthSize()); }
    std::uint64_t offset(const std::uint8_t* p) const { return le(p, file_.offsetSize()); }
    std::uint64_t length(const std::uint8_t* p) const { return le(p, file_.lengthSize()); }

    void need(std::uint64_t have, std::uint64_t wanted, const char* what) {
        if (have < wanted) damaged(std::string(what) + " message too short");
    }

    std::vector<std::uint8_t> read(std::uint64_t address, std::uint64_t size, const std::string& what) {
        if (size > kMaxHeapBytes - heapBytes_) damaged(what);
        heapBytes_ += size;
        return file_.at(address, size);
    }

    // A fractal heap's managed space is a doubling table: rows of `width` blocks, those of the
    // first two rows `startBlock` bytes, each later row's twice the last's. Rows of blocks up to
    // the largest direct block hold data; later rows hold indirect blocks, tables of their own.
    // The root block is a direct block (no rows) or such a table. A message larger than the
    // largest managed object is a huge object, stored by itself and found through an index of
    // its own, or in the heap ID itself where an address and a length fit there.
    struct Heap {
        const Kind* kind = nullptr;
        std::uint64_t address = 0, width = 0, startBlock = 0, maxDirect = 0, maxManaged = 0, managedSpace = 0;
        std::uint64_t root = 0, rootRows = 0, maxDirectRows = 0, firstRowBits = 0;
        int offsetBytes = 0, lengthBytes = 0;  // of a heap ID's offset and length, and of a block's offset
        bool checksummedBlocks = false, hugeIdsDirect = false;
        int hugeIdBytes = 0;
        std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> huge;  // by ID: address and size
        std::uint64_t rowSize(std::uint64_t row) const { return row == 0 ? startBlock : startBlock << (row - 1); }
        std::uint64_t rowOffset(std::uint64_t row) const { return row == 0 ? 0 : (width * startBlock) << (row - 1); }
        // The managed space HDF5 gives a root of `rows` rows.
        std::uint64_t span(std::uint64_t rows) const { return rows == 0 ? startBlock : rowOffset(rows); }
    };

    // The heap's header: signature, version, the heap ID's length, the filters' length, flags,
    // the largest managed object, the next huge object's ID, the huge objects' index, free
    // space and its manager, managed space, allocated managed space, the allocation iterator,
    // the managed, huge and tiny objects' sizes and counts, the doubling table (width, first
    // and largest direct block, bits of the largest heap, starting rows, the root block's
    // address and rows), then the checksum. HDF5 takes all of it as it is.
    Heap heapHeader(const Kind& kind, std::uint64_t address) {
        const std::uint64_t o = sizeOfOffsets(), l = sizeOfLengths();
        const std::uint64_t tableAt = 14 + 10 * l + 2 * o;
        const std::uint64_t checksumAt = tableAt + 8 + 2 * l + o;
        const auto head = file_.at(address, checksumAt + 4);
        file_.signature(head, "FRHP", "fractal heap header");
        // HDF5 writes no filters for these heaps; their blocks would have to be decoded.
        if (le(&head[7], 2) != 0) damaged(std::string("filtered dense ") + kind.noun + " storage");
        file_.checksum(head, checksumAt, "a fractal heap header");
        if (le(&head[5], 2) != kind.idBytes) damaged("bad fractal heap header");
        Heap heap;
        heap.kind = &kind;
        heap.address = address;
        heap.checksummedBlocks = head[9] & 0x02;
        heap.maxManaged = le(&head[10], 4);
        heap.managedSpace = length(&head[14 + 2 * l + 2 * o]);
        heap.width = le(&head[tableAt], 2);
        heap.startBlock = length(&head[tableAt + 2]);
        heap.maxDirect = length(&head[tableAt + 2 + l]);
        const std::uint64_t maxHeapBits = le(&head[tableAt + 2 + 2 * l], 2);
        heap.root = offset(&head[tableAt + 6 + 2 * l]);
        heap.rootRows = le(&head[tableAt + 6 + 2 * l + o], 2);
        // HDF5 divides by the width and shifts by the sizes' bits.
        if (!std::has_single_bit(heap.width) || !std::has_single_bit(heap.startBlock) || !std::has_single_bit(heap.maxDirect) ||
            heap.startBlock > heap.maxDirect || heap.maxDirect > kMaxHeapBytes || heap.maxManaged == 0)
            damaged("bad fractal heap doubling table");
        heap.firstRowBits = log2(heap.startBlock) + log2(heap.width);
        if (maxHeapBits > 64 || maxHeapBits < heap.firstRowBits || heap.rootRows > maxHeapBits - heap.firstRowBits + 1)
            damaged("bad fractal heap doubling table");
        if (heap.maxManaged > heap.maxDirect) damaged("a fractal heap's largest managed object larger than its blocks");
        heap.maxDirectRows = log2(heap.maxDirect) - log2(heap.startBlock) + 2;
        heap.offsetBytes = static_cast<int>((maxHeapBits + 7) / 8);
        heap.lengthBytes = static_cast<int>(std::min((log2(heap.maxDirect) + 7) / 8, log2(std::bit_floor(heap.maxManaged)) / 8 + 1));
        if (1 + std::uint64_t(heap.offsetBytes) + heap.lengthBytes > kind.idBytes) damaged("bad fractal heap doubling table");
        // HDF5 checks a heap ID's offset against the managed space, which it sets to the root's
        // reach, and empties (no root) when the last managed object goes.
        if (heap.root == file_.undefinedAddress() && (heap.rootRows != 0 || heap.managedSpace != 0))
            damaged("a fractal heap whose root block is not there");
        if (heap.root != file_.undefinedAddress() && heap.managedSpace != heap.span(heap.rootRows))
            damaged("a fractal heap whose managed space is not its root block's");
        // HDF5 deletes the huge objects' index with the last of them.
        const std::uint64_t hugeIndex = offset(&head[14 + l]), hugeCount = length(&head[14 + 7 * l + 2 * o]);
        if ((hugeIndex == file_.undefinedAddress()) != (hugeCount == 0)) damaged("a fractal heap whose huge objects are not its index's");
        heap.hugeIdsDirect = o + l <= kind.idBytes - 1;
        heap.hugeIdBytes = static_cast<int>(std::min<std::uint64_t>(kind.idBytes - 1, 8));
        if (hugeCount) hugeObjects(heap, hugeIndex, hugeCount);
        return heap;
    }

    // The index of an unfiltered heap's huge objects: a version 2 B-tree of their addresses and
    // sizes, with their IDs where a heap ID holds only those (type 1; type 3 where a heap ID
    // holds the address and size themselves), in order. HDF5 finds a huge object by searching
    // it: one out of order is not found.
    void hugeObjects(Heap& heap, std::uint64_t index, std::uint64_t count) {
        static constexpr int kIndirect = 1, kDirect = 3;
        const std::uint64_t recordSize = sizeOfOffsets() + sizeOfLengths() + (heap.hugeIdsDirect ? 0 : sizeOfLengths());
        std::optional<std::uint64_t> last;
        const std::uint64_t found =
            tree(index, heap.hugeIdsDirect ? kDirect : kIndirect, recordSize, "huge object index", [&](const std::uint8_t* record) {
                const std::uint64_t key = heap.hugeIdsDirect ? offset(record) : length(record + sizeOfOffsets() + sizeOfLengths());
                if (last && key <= *last) damaged("a huge object index out of order");
                last = key;
                if (!heap.hugeIdsDirect) heap.huge.emplace(key, std::pair(offset(record), length(record + sizeOfOffsets())));
            });
        if (found != count) damaged("a fractal heap whose huge objects are not its index's");
    }

    // The message a heap ID names: a managed object (its offset in the heap and its length)
    // or a huge one; the heap ID's first byte says which (version 0).
    std::vector<std::uint8_t> heapMessage(const Heap& heap, const std::uint8_t* id) {
        static constexpr int kManaged = 0x00, kHuge = 0x10;
        if ((id[0] & 0xf0) == kManaged) return managedObject(heap, id);
        if ((id[0] & 0xf0) == kHuge) return hugeObject(heap, id);
        damaged(withArticle(heap.kind->noun) + " heap ID of a kind no writer makes");
    }

    // Read once, however many indexes name it.
    const std::vector<std::uint8_t>& hugeObject(const Heap& heap, const std::uint8_t* id) {
        const std::string noun = heap.kind->noun;
        std::uint64_t address = 0, size = 0;
        if (heap.hugeIdsDirect) {
            address = offset(id + 1);
            size = length(id + 1 + sizeOfOffsets());
        } else {
            const auto found = heap.huge.find(le(id + 1, heap.hugeIdBytes));
            if (found == heap.huge.end()) damaged("a huge " + noun + " not in its heap's index");
            std::tie(address, size) = found->second;
        }
        const std::pair key{address, size};
        if (const auto known = hugeObjects_.find(key); known != hugeObjects_.end()) return known->second;
        return hugeObjects_.emplace(key, read(address, size, "a huge " + noun + " too large")).first->second;
    }

    // A managed object, from the direct block that holds it, found from the root down.
    std::vector<std::uint8_t> managedObject(const Heap& heap, const std::uint8_t* id) {
        const std::string noun = heap.kind->noun;
        const std::uint64_t start = le(id + 1, heap.offsetBytes), size = le(id + 1 + heap.offsetBytes, heap.lengthBytes);
        if (size > heap.maxManaged) damaged(withArticle(noun) + " larger than its heap's largest managed object");
        if (start >= heap.managedSpace) damaged(withArticle(noun) + " outside its heap");
        std::uint64_t address = heap.root, rows = heap.rootRows, blockOffset = 0, blockSize = heap.startBlock;
        while (rows > 0) {
            const auto& block = heapBlock(heap, address, rows, blockOffset, indirectBlockSize(heap, rows));
            const std::uint64_t within = start - blockOffset;
            std::uint64_t row = rows - 1;
            while (row > 0 && heap.rowOffset(row) > within) --row;
            const std::uint64_t column = (within - heap.rowOffset(row)) / heap.rowSize(row);
            if (column >= heap.width) damaged(withArticle(noun) + " outside its heap");
            address = offset(&block[blockPrefix(heap) + (row * heap.width + column) * sizeOfOffsets()]);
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
        if (within < prefix || within >= blockSize || size == 0 || size > blockSize - within)
            damaged(withArticle(noun) + " outside its heap block");
        return {block.begin() + static_cast<std::ptrdiff_t>(within), block.begin() + static_cast<std::ptrdiff_t>(within + size)};
    }

    // Signature, version, the heap's address and where the block starts in the heap.
    std::uint64_t blockPrefix(const Heap& heap) const { return 5 + sizeOfOffsets() + heap.offsetBytes; }

    // An indirect block: its prefix, a child's address for each block of its rows, a checksum.
    std::uint64_t indirectBlockSize(const Heap& heap, std::uint64_t rows) const {
        return blockPrefix(heap) + rows * heap.width * sizeOfOffsets() + 4;
    }

    // The block of the heap at `address`, an indirect one of `rows` rows or a direct one (no
    // rows), checked once: signature, the heap it belongs to, where it starts, its checksum (a
    // direct block's, when the heap keeps them, is taken over the whole block with its own
    // field zero).
    const std::vector<std::uint8_t>& heapBlock(const Heap& heap, std::uint64_t address, std::uint64_t rows, std::uint64_t blockOffset,
                                               std::uint64_t size) {
        if (address == file_.undefinedAddress()) damaged(withArticle(heap.kind->noun) + " in a heap block that is not there");
        const std::array<std::uint64_t, 3> key{address, blockOffset, size};
        if (const auto known = heapBlocks_.find(key); known != heapBlocks_.end()) return known->second;
        if (size < blockPrefix(heap) + 4) damaged("bad fractal heap block");
        auto bytes = read(address, size, "bad fractal heap block");
        const std::string what = rows ? "fractal heap indirect block" : "fractal heap direct block";
        file_.signature(bytes, rows ? "FHIB" : "FHDB", what);
        if (offset(&bytes[5]) != heap.address || le(&bytes[5 + sizeOfOffsets()], heap.offsetBytes) != blockOffset) damaged("bad " + what);
        const std::uint64_t checksumAt = rows ? size - 4 : blockPrefix(heap);
        if (rows) {
            file_.checksum(bytes, checksumAt, "a " + what);
        } else if (heap.checksummedBlocks) {
            auto zeroed = bytes;
            std::fill_n(&zeroed[checksumAt], 4, 0);
            if (le(&bytes[checksumAt], 4) != hdf5Checksum(zeroed.data(), zeroed.size())) damaged("a " + what + " whose checksum does not match");
        }
        return heapBlocks_.emplace(key, std::move(bytes)).first->second;
    }

    // A B-tree of the storage, of records of `type` and `recordSize` bytes: hands `record` each
    // record in order and returns their count.
    std::uint64_t tree(std::uint64_t address, int type, std::uint64_t recordSize, const std::string& what,
                       const Btree2Walk::Record& record) {
        const Btree2Header header = trees_.header(address, what);
        if (header.type != type || header.recordSize != recordSize) damaged("bad " + what + " header");
        // HDF5 makes a table of as many messages as the header counts and fills it from the nodes.
        trees_.walk(header, record);
        return header.records;
    }

    Hdf5Metadata& file_;
    Btree2Walk& trees_;
    std::map<std::array<std::uint64_t, 3>, std::vector<std::uint8_t>> heapBlocks_;  // by address, offset in the heap, size
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<std::uint8_t>> hugeObjects_;  // by address and size
    std::uint64_t heapBytes_ = 0;  // of blocks and huge objects read
};

DenseStorageCheck::DenseStorageCheck(Hdf5Metadata& file, Btree2Walk& trees) : walk_(std::make_unique<Walk>(file, trees)) {}

DenseStorageCheck::~DenseStorageCheck() = default;

void DenseStorageCheck::walk(DenseContent content, const std::uint8_t* info, std::uint64_t size, const Message& message) {
    walk_->storage(content == DenseContent::Links ? kLinks : kAttributes, info, size, message);
}

}  // namespace quorix::FileIO::detail
