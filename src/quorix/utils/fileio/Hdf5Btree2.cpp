#include "Hdf5Btree2.h"

#include <bit>
#include <vector>

namespace quorix::FileIO::detail {

namespace {

// HDF5 writes nodes of 512 bytes for dense storage's indexes, of 2048 for chunks; it allocates a
// node's size to read one.
constexpr std::uint64_t kMaxNodeBytes = std::uint64_t{64} << 10;
constexpr std::uint64_t kMaxDepth = 64;
constexpr std::uint64_t kNodePrefix = 10;  // signature, version, type, checksum

// The bytes HDF5 counts up to `n` in.
int encodedBytes(std::uint64_t n) { return n ? (std::bit_width(n) - 1) / 8 + 1 : 1; }

}  // namespace

// What a tree holds at each level, as HDF5 derives it from the node size: how many records a
// node may hold, and the bytes in which an internal node counts its child's records and, below
// the first level, all the records under the child.
struct Btree2Walk::Shape {
    const Btree2Header& header;
    int countBytes;
    std::vector<std::uint64_t> maxRecords, pointerSize;  // by level; no pointers in a leaf
    std::vector<int> totalBytes;
};

Btree2Header Btree2Walk::header(std::uint64_t address, const std::string& what) {
    const std::uint64_t o = file_.offsetSize(), checksumAt = 18 + o + file_.lengthSize();
    const auto head = file_.at(address, checksumAt + 4);
    file_.signature(head, "BTHD", what + " header");
    file_.checksum(head, checksumAt, withArticle(what) + " header");
    Btree2Header h{what, head[5], head[14], head[15], le(&head[6], 4), le(&head[10], 2), le(&head[12], 2), offset(&head[16]),
                   le(&head[16 + o], 2), le(&head[18 + o], file_.lengthSize())};
    if (h.nodeSize > kMaxNodeBytes || h.depth > kMaxDepth) file_.damaged("bad " + what + " header");
    return h;
}

void Btree2Walk::walk(const Btree2Header& header, const Record& record) {
    const Shape levels = shape(header);
    if (header.root == file_.undefinedAddress() && header.rootRecords == 0 && header.records == 0) return;
    if (node(levels, header.root, header.rootRecords, header.depth, record) != header.records)
        file_.damaged(withArticle(header.what) + " whose count does not match its records");
}

Btree2Walk::Shape Btree2Walk::shape(const Btree2Header& header) const {
    const std::string bad = "bad " + header.what + " header";
    const std::uint64_t nodeSize = header.nodeSize, recordSize = header.recordSize;
    Shape shape{header, 0, {}, {0}, {0}};
    if (recordSize == 0 || nodeSize < kNodePrefix + recordSize) file_.damaged(bad);
    shape.maxRecords.push_back((nodeSize - kNodePrefix) / recordSize);
    shape.countBytes = encodedBytes(shape.maxRecords[0]);
    std::uint64_t under = shape.maxRecords[0];  // the most records under a node of the level
    for (std::uint64_t level = 1; level <= header.depth; ++level) {
        const std::uint64_t pointer = file_.offsetSize() + shape.countBytes + shape.totalBytes.back();
        if (nodeSize < kNodePrefix + pointer + recordSize) file_.damaged(bad);
        const std::uint64_t records = (nodeSize - kNodePrefix - pointer) / (recordSize + pointer);
        if (__builtin_mul_overflow(records + 1, under, &under) || __builtin_add_overflow(under, records, &under)) file_.damaged(bad);
        shape.maxRecords.push_back(records);
        shape.pointerSize.push_back(pointer);
        shape.totalBytes.push_back(encodedBytes(under));
    }
    return shape;
}

// A node: signature, version, type, its records, in an internal node each child's address,
// records and (below the first level) all records under it, then the checksum. Returns the
// records under it.
std::uint64_t Btree2Walk::node(const Shape& shape, std::uint64_t address, std::uint64_t records, std::uint64_t level,
                               const Record& record) {
    const Btree2Header& tree = shape.header;
    const std::string node = tree.what + " node";
    if (records > shape.maxRecords[level]) file_.damaged(withArticle(node) + " of more records than a node holds");
    if (!nodes_.insert(address).second) file_.damaged(withArticle(node) + " reached twice");
    if (address > file_.size() || tree.nodeSize > file_.size() - address) file_.damaged(withArticle(node) + " past the end of the file");
    const std::uint64_t pointer = shape.pointerSize[level], childrenAt = 6 + records * tree.recordSize;
    const auto bytes = file_.at(address, tree.nodeSize);
    file_.signature(bytes, level ? "BTIN" : "BTLF", node);
    if (bytes[5] != tree.type) file_.damaged("bad " + node);
    file_.checksum(bytes, childrenAt + (level ? (records + 1) * pointer : 0), withArticle(node));
    std::uint64_t under = records;
    for (std::uint64_t i = 0; i <= records; ++i) {
        if (level > 0) {
            const std::uint8_t* child = &bytes[childrenAt + i * pointer];
            const std::uint64_t childRecords = le(child + file_.offsetSize(), shape.countBytes);
            const std::uint64_t found = this->node(shape, offset(child), childRecords, level - 1, record);
            if (level > 1 && le(child + file_.offsetSize() + shape.countBytes, shape.totalBytes[level - 1]) != found)
                file_.damaged(withArticle(tree.what) + " whose count does not match its records");
            under += found;
        }
        if (i < records) record(&bytes[6 + i * tree.recordSize]);
    }
    return under;
}

}  // namespace quorix::FileIO::detail
