#pragma once
// What the readers that call HDF5 themselves share: an owning identifier, the memory type of
// each element type and the reading of text attributes.

#include <hdf5.h>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

#include "ContainerSupport.h"
#include "FileRange.h"
#include "NdArray.h"

namespace quorix::FileIO::detail {

// Owns one HDF5 identifier and closes it with the matching function.
class Handle {
public:
    Handle(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
    ~Handle() {
        if (id_ >= 0) close_(id_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    hid_t get() const { return id_; }
    bool valid() const { return id_ >= 0; }

private:
    hid_t id_;
    herr_t (*close_)(hid_t);
};

inline hid_t memoryType(oculane::DType t) {
    switch (t) {
    case oculane::DType::UInt8: return H5T_NATIVE_UINT8;
    case oculane::DType::UInt16: return H5T_NATIVE_UINT16;
    case oculane::DType::Int16: return H5T_NATIVE_INT16;
    case oculane::DType::Int32: return H5T_NATIVE_INT32;
    case oculane::DType::Float32: return H5T_NATIVE_FLOAT;
    case oculane::DType::Float64: return H5T_NATIVE_DOUBLE;
    }
    throw std::logic_error("unknown dtype");
}

// A buffer for HDF5 to read a dataset into. HDF5 leaves the elements of chunks never written,
// in a dataset whose fill time is "never", as the buffer held them: it starts zeroed, so they
// read as 0.
inline oculane::NdArray readBuffer(oculane::DType dtype, const oculane::Shape& shape) {
    return oculane::NdArray::zeros(dtype, shape);
}

// The text of the attribute `name` of `object` of `file` when it holds one string of at most
// `maxBytes` bytes, of fixed or variable length (h5py's form for a Python str) and in either
// character set; none otherwise. A variable-length string whose characters are not of one byte
// is refused as damage before HDF5 converts it: HDF5 converts it character by character at the
// size the file declares, which would cost a small file's read far more than its size.
std::optional<std::string> stringAttribute(hid_t object, const char* name, std::size_t maxBytes, const SourceFile& file);

// Refuses the dataset `set` of `file` when its declared sizes are ones no writer makes, as the
// structure check words it: numbers of other than 1, 2, 4 or 8 bytes, chunks larger than both
// the dataset and kMaxChunkBytes, compact data of other than the dataset's bytes. HDF5
// allocates or copies by them before it reads a value; the readers check each dataset they
// open, wherever it stands, beside the structure check's walk. Each stored chunk's entry and
// what its filters decode it to must be its chunk's too (Hdf5ChunkPipeline.h): HDF5 hands out
// a chunk's whole buffer, uninitialised where its stored bytes or filters gave less. Filters the
// reader does not read are refused as such, not as damage.
void checkDeclaredSizes(hid_t set, const SourceFile& file);

// Whether the dataset `set` keeps its data in files an external storage list names (or cannot
// tell): HDF5 would open whatever file of the user's they name, and wait in the open of a FIFO.
bool storedElsewhere(hid_t set);

// Where the dataset `set` of `file` keeps its elements when they are stored exactly as an
// array of `dtype` and `shape` in C order, and are large enough to be left unread
// (FileRange.h); none for any other storage.
std::optional<FileRange> plainStorage(hid_t file, hid_t set, oculane::DType dtype, const oculane::Shape& shape);

}  // namespace quorix::FileIO::detail
