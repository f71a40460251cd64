#pragma once
// HDF5's metadata as the structure check reads it, for the units that check parts of it apart
// from the walk over object headers (dense storage, chunk indexes, version 2 B-trees).

#include <cstdint>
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

// `noun` with its indefinite article, as the damage texts name what they found.
inline std::string withArticle(const std::string& noun) {
    return (noun.find_first_of("aeiou") == 0 ? "an " : "a ") + noun;
}

// The file's metadata as the structure check reads it.
class Hdf5Metadata {
public:
    Hdf5Metadata(std::string path, std::string format) : path_(std::move(path)), format_(std::move(format)) {}
    // `n` bytes at `address` (relative to the superblock's base address); damage past the end.
    virtual std::vector<std::uint8_t> at(std::uint64_t address, std::uint64_t n) = 0;
    virtual int offsetSize() const = 0;
    virtual int lengthSize() const = 0;
    // The bytes from the base address to the file's end.
    virtual std::uint64_t size() const = 0;
    // The undefined address as this file's addresses store it: all bits of their size set.
    std::uint64_t undefinedAddress() const {
        return offsetSize() == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * offsetSize())) - 1;
    }
    // Throws FileFormatError naming the file: "damaged HDF5 structure (what)".
    [[noreturn]] void damaged(const std::string& what) const;
    // The later format's metadata blocks begin with a signature and version 0: else damage,
    // "bad what" ...
    void signature(const std::vector<std::uint8_t>& bytes, const char* expected, const std::string& what) const;
    // ... and keep the checksum of the bytes before `checksumAt` there: else damage, "what
    // whose checksum does not match".
    void checksum(const std::vector<std::uint8_t>& bytes, std::uint64_t checksumAt, const std::string& what) const;

protected:
    ~Hdf5Metadata() = default;
    const std::string path_, format_;
};

}  // namespace quorix::FileIO::detail
