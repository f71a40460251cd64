#pragma once
// HDF5's later format indexes dense storage (links, attributes and huge objects by name or
// creation order) and chunks with version 2 B-trees. HDF5 1.10 reads a node into a buffer of its
// size as its parent (or the header, for the root) counts its records, whatever a node of that
// size holds: a root counting 1,000 records overflowed the library's buffer. Checksums anyone can
// compute again, so the structure check walks each such tree whole through this one walk: every
// node read within the file once, its signature, type and checksum checked, its records bounded
// at its depth by what a node holds there, and every count matched by the records below it.

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "Hdf5Metadata.h"

namespace quorix::FileIO::detail {

// A B-tree's header: signature, version, type, node size, record size, depth, split and merge
// percentages, the root node's address and records, all records, the checksum.
struct Btree2Header {
    std::string what;  // the tree as damage names it: "link index", "chunk B-tree", ...
    int type = 0, splitPercent = 0, mergePercent = 0;
    std::uint64_t nodeSize = 0, recordSize = 0, depth = 0;
    std::uint64_t root = 0, rootRecords = 0, records = 0;
};

// Walks the B-trees of one file; a node reached twice, in one tree or two, is damage.
class Btree2Walk {
public:
    using Record = std::function<void(const std::uint8_t* record)>;

    explicit Btree2Walk(Hdf5Metadata& file) : file_(file) {}

    // The header at `address`, its signature and checksum checked, its node size and depth
    // within what any writer makes.
    Btree2Header header(std::uint64_t address, const std::string& what);
    // Hands `record` each record of the tree in order.
    void walk(const Btree2Header& header, const Record& record);

private:
    struct Shape;
    Shape shape(const Btree2Header& header) const;
    std::uint64_t node(const Shape& shape, std::uint64_t address, std::uint64_t records, std::uint64_t level, const Record& record);
    std::uint64_t offset(const std::uint8_t* p) const { return le(p, file_.offsetSize()); }

    Hdf5Metadata& file_;
    std::set<std::uint64_t> nodes_;
};

}  // namespace quorix::FileIO::detail
