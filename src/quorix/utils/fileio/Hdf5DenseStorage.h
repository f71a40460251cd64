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
#include <string>
#include <utility>
#include <vector>

namespace quorix::FileIO::detail {

// The number of `bytes` bytes, little-endian, at `p`.
inline std::uint64_t le(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes; i-- > 0;) v = (v << 8) | p[i];
    return v;
}

// The file's metadata as the structure check reads it.
class Hdf5Metadata {
public:
    Hdf5Metadata(std::string path, std::string format) : path_(std::move(path)), format_(std::move(format)) {}
    // `n` bytes at `address` (relative to the superblock's base address); damage past the end.
    virtual std::vector<std::uint8_t> at(std::uint64_t address, std::uint64_t n) = 0;
    virtual int offsetSize() const = 0;
    virtual int lengthSize() const = 0;
    // Throws FileFormatError naming the file: "damaged HDF5 structure (what)".
    [[noreturn]] void damaged(const std::string& what) const;

protected:
    ~Hdf5Metadata() = default;
    const std::string path_, format_;
};

enum class DenseContent { Links, Attributes };

// Checks the dense storage of every object of one file, each heap block and index node read
// once however many objects share it.
class DenseStorageCheck {
public:
    using Message = std::function<void(const std::uint8_t* data, std::uint64_t size)>;

    explicit DenseStorageCheck(Hdf5Metadata& file);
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
