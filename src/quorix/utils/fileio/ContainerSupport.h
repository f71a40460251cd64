#pragma once
// What the container readers share: failures that name the file, overflow-safe size checks
// made before anything is allocated, and the curve record's form as a nested mapping (the
// same keys as the JSON record), which .mat and .qvz files both use.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "FileIO.h"

namespace quorix::FileIO {

// The container readers speak the package's value types by their short names.
using oculane::CurveRecord;
using oculane::DType;
using oculane::HostMapping;
using oculane::HostValue;
using oculane::NdArray;
using oculane::OtherValue;
using oculane::Shape;

}  // namespace quorix::FileIO

namespace quorix::FileIO::detail {

// Deeper nesting than this is no real container; refusing it keeps recursion bounded.
constexpr int kMaxNesting = 64;
// gzip and zlib never expand data more than about 1032 times: compressed storage of n bytes
// cannot hold more than this many bytes of data.
constexpr std::int64_t kMaxInflation = 1100;

[[noreturn]] void fail(const std::string& path, const std::string& format, const std::string& why);

// Element count of `shape`; throws when a dimension is negative, the product overflows or
// exceeds `maxElements`.
std::int64_t checkedElementCount(const oculane::Shape& shape, std::int64_t maxElements, const std::string& path,
                                 const std::string& format, const std::string& what);

// A byte budget for everything a file may decode into, spent array by array.
class DecodeBudget {
public:
    DecodeBudget(std::int64_t bytes, std::string path, std::string format)
        : left_(bytes), path_(std::move(path)), format_(std::move(format)) {}
    // Element count of an array of `elementSize`-byte elements, charged against the budget.
    std::int64_t charge(const oculane::Shape& shape, std::int64_t elementSize, const std::string& what);

private:
    std::int64_t left_;
    std::string path_, format_;
};

// Whether HDF5 opens the file: it refuses files cut short, which matio's v7.3 reader would
// list as holding nothing.
bool hdf5FileOpens(const std::string& path);

// Checks the metadata of an HDF5 file of the original format (no checksums) that HDF5 1.10
// decodes without bounds checks, for every object reachable from the root group; throws
// FileFormatError naming the file. Files without an HDF5 superblock pass unchecked.
void checkHdf5Structure(const std::string& path, const std::string& format);

// Refuses a file that does not begin with the 128-byte header of a MATLAB v5 or v7.3 file
// (version 0x0100 or 0x0200 after the "IM" endian mark, in either byte order) before matio
// opens it: matio takes anything else for a headerless v4 file and allocates what its first
// bytes claim, a gigabyte for a few damaged bytes.
void checkMatHeader(const std::string& path);

// Checks the element structure of a MATLAB v5 file before matio reads it (matio trusts its
// headers' counts); throws FileFormatError.
void checkMatV5Structure(const std::string& path);

// The record as the nested mapping both container formats store.
oculane::HostMapping curveRecordToMapping(const oculane::CurveRecord& record);
// The reverse; `format` names the file kind in error texts. Unknown keys go to `extra`.
oculane::CurveRecord curveRecordFromMapping(const oculane::HostMapping& mapping, const std::string& path,
                                            const std::string& format);

}  // namespace quorix::FileIO::detail
