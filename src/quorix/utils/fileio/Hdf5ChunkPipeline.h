#pragma once
// What a stored chunk's filters decode it to, established before HDF5 decodes it: HDF5 1.10
// decodes a chunk into a buffer of the chunk's size it never initialised and hands out the
// whole buffer, whatever its filters wrote there, and its scale-offset, n-bit and fletcher32
// filters read as far as the filter's own parameters and header say, not the stored bytes.

#include <hdf5.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorix::FileIO::detail {

// One filter of a dataset's pipeline, with the parameters the file keeps for it (HDF5 fills in
// scale-offset's and n-bit's from the dataset's type and chunk when the dataset is made).
struct ChunkFilter {
    H5Z_filter_t id;
    std::vector<unsigned> values;
};

// The filters of the dataset creation property list `create`, in the order they are applied.
std::vector<ChunkFilter> chunkFilters(hid_t create);

// Why a chunk is refused: its bytes are not what its filters write, or its filters are ones
// the reader does not read (a filter it cannot hold to a size, or an order no writer makes),
// which says nothing of the file's soundness.
struct ChunkRefusal {
    enum Kind { Damage, UnreadFilters } kind;
    std::string why;
};

// Holds each stored chunk of one dataset to its filters, in the pipelines writers make: shuffle,
// deflate or szip, and fletcher32 in h5py's and MATLAB's orders (fletcher32 applied first, as
// h5py 2 does, or last), scale-offset or n-bit applied first; any other filter or order is
// refused by name as one the reader does not read. Each chunk is decoded at most once, and only
// as far as the check needs: a deflate stream whose bytes nothing after it reads is counted,
// not kept.
class ChunkPipelineCheck {
public:
    ChunkPipelineCheck(std::vector<ChunkFilter> filters, std::uint64_t elements, std::uint64_t elementBytes);

    // Why the chunk stored as `stored` through the filters `mask` leaves (a set bit skips its
    // filter) is refused; nothing when it decodes to exactly the chunk's bytes.
    std::optional<ChunkRefusal> refusal(std::span<const std::uint8_t> stored, unsigned mask);

private:
    struct Pipeline;
    struct Bytes;  // what the chunk is at one step of its decoding

    std::optional<std::string> damage(const Pipeline& pipeline, std::span<const std::uint8_t> stored);
    std::optional<std::string> deflateDamage(const Pipeline& pipeline, std::uint64_t storedSize, Bytes& bytes);
    std::optional<std::string> szipDamage(const Pipeline& pipeline, Bytes& bytes);
    std::optional<std::string> packingDamage(const ChunkFilter& packing, const Bytes& bytes) const;
    std::optional<std::uint64_t> inflate(std::span<const std::uint8_t> stream, std::uint64_t limit, bool keep);
    std::uint64_t decodedLimit(const Pipeline& pipeline) const;

    std::vector<ChunkFilter> filters_;
    std::uint64_t elements_, elementBytes_, chunkBytes_;
    std::vector<std::uint8_t> decoded_, unshuffled_;  // what deflate or szip decoded; shuffle restored
    std::vector<std::uint8_t> window_;  // where a deflate stream's bytes are counted
};

}  // namespace quorix::FileIO::detail
