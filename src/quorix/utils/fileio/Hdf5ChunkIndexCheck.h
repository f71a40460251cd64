#pragma once
// The chunk indexes of HDF5's later format (a layout message of version 4: a single chunk,
// implicit chunks, a fixed array, an extensible array or a version 2 B-tree). HDF5 1.10 takes
// their headers' counts and sizes as they are: a fixed array counting 2^64-1 chunks crashes
// it, an extensible array whose largest index set is past its blocks has it look up every
// index up to there, and other sizes make it allocate terabytes. Their checksums anyone can
// compute again, so the structure check holds each header to its dataset and to the file, and
// walks a B-tree's nodes as it walks those of dense storage (Hdf5Btree2.h), since HDF5 reads a
// node as its parent counts it. Every chunk an index names that the check reads lies within the
// file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Hdf5Btree2.h"
#include "Hdf5Metadata.h"

namespace quorix::FileIO::detail {

// A chunked dataset as its object header declares it.
struct ChunkedDataset {
    std::vector<std::uint64_t> dims, maxDims;  // a maximum of all bits set is unlimited
    std::vector<std::uint64_t> chunk;          // the chunk's dimensions, then its element size
    // Whether its filter pipeline holds filters; unknown when the pipeline is a message shared
    // with other objects, held elsewhere: the index's own header then says.
    std::optional<bool> filtered = false;
    int layoutFlags = 0;
    std::vector<std::uint8_t> index;  // the layout message from the index type to its end
};

// What is damaged in the chunk index of `dataset`, as the structure check words it; nothing
// when it holds. The dataset's chunk dimensions are known to agree with its rank. A B-tree
// index is walked by `trees`, the file's B-tree walk, which throws the damage it finds.
std::optional<std::string> chunkIndexDamage(Hdf5Metadata& file, Btree2Walk& trees, const ChunkedDataset& dataset);

}  // namespace quorix::FileIO::detail
