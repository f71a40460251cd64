#pragma once
// Container files for tests, written with matio and our own .qvz writer: one nested sample
// (structs, cells, texts, arrays of ranks 1 to 4 and several element types) and curve records.

#include <hdf5.h>
#include <matio.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "HostValue.h"

namespace oculane::fixtures {

// One environment variable set while the object lives (the reader's limits are read from it).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Variables, in this order:
//   volume  uint8 2x3x4, value at MATLAB (i, j, k) (1-based) = (i-1) + 2(j-1) + 6(k-1)
//   layers  struct: params (struct: mode 'auto', offsets int32 [1 2 3]), ILM double 2x4 with NaN at (2, 4)
//   cells   cell 1x3: {3.5, int16 2x1x2x2 of 0..7, 'two words'}
//   big     int64 [2^40, -5]        tiny  int8 -3        flags  logical [1 0 1]
//   people  struct 1x2 with field name: 'ann', 'bob'
void writeSampleMat(const std::string& path, mat_ft version, matio_compression compression);

// A curve record stored as MATLAB variables: curves (struct of ILM and RPE, 2x5 doubles with
// a NaN), volume_size [2 3 5], permute '0,1,2', flip 'None', flatten_offset 3,
// flatten_baseline 10, flatten_permute '1,0,2'.
void writeCurveMat(const std::string& path, mat_ft version);

// A record with every entry set: a float64 ILM with NaN gaps, a float32 RPE, an array
// flatten offset, and extras holding nested mappings, arrays of ranks 1 to 4, texts of other
// types and keys with blanks and dots.
CurveRecord sampleRecord();

// The bytes HDF5 stores an address and a length in (H5Pset_sizes).
struct Hdf5Sizes {
    std::size_t address = 8, length = 8;
};

// A MATLAB v7.3 file as h5py writes one: MATLAB's 128-byte header in a user block of
// `userBlock` bytes (MATLAB's 512, or a larger power of two), then HDF5 with one contiguous
// uint8 volume `oct` of MATLAB shape `shape` whose n-th element in column-major order is n mod
// 256 (for 2x4x5: element (i, j, k) = i + 2j + 8k, 0-based). Its MATLAB_class text is a
// variable-length UTF-8 string (h5py's form for a Python str) or a fixed-length ASCII one
// (MATLAB's own).
void writeH5pyMat(const std::string& path, bool variableLengthClass, const std::array<hsize_t, 3>& shape = {2, 4, 5},
                  hsize_t userBlock = 512, Hdf5Sizes sizes = {});

// A curve record in a MATLAB v7.3 file as h5py writes one (512-byte user block, every
// MATLAB_class a variable-length UTF-8 string): the struct curves with ILM, a 2x5 double whose
// column-major elements are 0..9, and volume_size [2 3 5].
void writeH5pyCurveMat(const std::string& path);

// The smallest HDF5 file of the later format (65 bytes, checksums right) whose root group's
// object header ends in a link message of 2 bytes: version 1 and flags that say a link type
// follows, which the message does not hold.
void writeTwoByteLinkMessage(const std::string& path);

// The number of a filter plugin that `LaterChunks::filters` may name, which the writer has and
// the reader does not (307 is a plugin's registered number, as for bzip2's).
constexpr int kPluginFilter = 307;

// How a float64 (or int32) dataset "v" of (2 n) x 16 elements in chunks of 2 x 16 (256 bytes,
// or 128, whose stored size takes 3 bytes in an index) is written in HDF5's later format, which keeps its
// chunks' addresses in the index its maximum dimensions call for.
struct LaterChunks {
    hsize_t chunks;  // n
    int unlimited;   // dimensions without a fixed maximum: 0 a fixed array, 1 an extensible array, 2 a v2 B-tree
    bool gzip;
    enum { Indexed, Single, Implicit } kind = Indexed;  // or the dataset one chunk; or allocated early, unfiltered
    hsize_t shrunkTo = 0;  // chunks left when the file is opened again and the dataset shrunk
    bool matlab = false;   // a MATLAB v7.3 file: MATLAB's header in a 512-byte user block, class "double"
    bool sharedFilters = false;  // its filter pipeline a message shared in the file (HDF5's shared messages)
    // Its first chunk written again, directly (H5Dwrite_chunk), as its first half alone through
    // each of its deflate filters: a stream HDF5 decodes to fewer bytes than the chunk holds.
    bool shortFirstChunk = false;
    // The filters in the order applied, in place of gzip alone, each set by HDF5's own call as
    // h5py sets it: scale-offset keeping 1 decimal of a float (h5py's scaleoffset=1) or the bits
    // HDF5 finds an integer chunk needs (scaleoffset=0); n-bit packing a type of 20 bits of
    // precision; szip of nearest-neighbour coding, 8 pixels a block (compression='szip').
    std::vector<H5Z_filter_t> filters = {};
    bool integers = false;  // int32 elements in place of float64 ones (of 20 bits under n-bit)
    // Its first chunk's stored bytes, read back (H5Dread_chunk), so changed and written again
    // directly (H5Dwrite_chunk).
    std::vector<std::uint8_t> (*firstChunk)(std::vector<std::uint8_t>) = nullptr;
    // HDF5's default format in place of the later one (h5py's and MATLAB's): a version 3 layout
    // whose chunks a version 1 B-tree indexes, of nodes of 2K entries (H5Pset_istore_k when
    // given, else HDF5's 32).
    bool original = false;
    unsigned istoreK = 0;
    // The chunks of (2 n) x 16 the dataset is created with and written, before it grows
    // (H5Dset_extent) to its own and is written whole.
    hsize_t grownFrom = 0;
    // The dataset's dimensions and its chunk's, in place of (2 n) x 16 and 2 x 16.
    std::vector<hsize_t> dims = {}, chunkDims = {};
    // Fill time "never" (H5Pset_fill_time), and only the first half of the chunks written: the
    // dataset's values are 0 in the others, which hold what nobody wrote.
    bool halfUnwritten = false;
    // Only its last chunk along the first dimension written: the others, never allocated, read
    // as the fill value 0.
    bool lastChunkOnly = false;
};

// Writes the file with the HDF5 library and returns the dataset's values: element i (in C
// order) is i / 4, or i - 100 when integers; under float scale-offset, which loses what its
// decimal does not keep, the values as HDF5 (so h5py) reads them back.
NdArray writeLaterChunks(const std::string& path, const LaterChunks& how);

}  // namespace oculane::fixtures
