#pragma once
// An object of HDF5's later format keeps its links (a group) or its attributes (any object)
// in dense storage once it has many: a fractal heap holding the messages and version 2 B-trees
// indexing them by name and by creation order. HDF5 1.10 lists them into a table as large as
// the name index counts and, when anything fails on the way, frees entries it never set: so
// nothing there may fail inside the library. The structure check walks that storage first,
// through this interface.

#include <cstdint>
#include <functional>
#include <memory>

#include "Hdf5Btree2.h"
#include "Hdf5Metadata.h"

namespace quorix::FileIO::detail {

enum class DenseContent { Links, Attributes };

// Checks the dense storage of every object of one file, each heap block read once however many
// objects share it.
class DenseStorageCheck {
public:
    using Message = std::function<void(const std::uint8_t* data, std::uint64_t size)>;

    // Its indexes are walked by `trees`, the file's B-tree walk.
    DenseStorageCheck(Hdf5Metadata& file, Btree2Walk& trees);
    ~DenseStorageCheck();
    DenseStorageCheck(const DenseStorageCheck&) = delete;
    DenseStorageCheck& operator=(const DenseStorageCheck&) = delete;

    // Walks the storage that `info` (a link info message for links, an attribute info message
    // for attributes, `size` bytes) names, if any, and hands `message` each message it holds.
    void walk(DenseContent content, const std::uint8_t* info, std::uint64_t size, const Message& message);

private:
    class Walk;
    std::unique_ptr<Walk> walk_;
};

}  // namespace quorix::FileIO::detail
