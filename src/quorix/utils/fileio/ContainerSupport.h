#pragma once
// What the container readers share: failures that name the file, overflow-safe size checks
// made before anything is allocated, and the curve record's form as a nested mapping (the
// same keys as the JSON record), which .mat and .qvz files both use.

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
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
// h5py's automatic chunks stay under 1 MiB and MATLAB's are smaller still; HDF5 allows chunks up
// to 4 GiB, which it allocates whole to decode one, whatever the dataset holds.
constexpr std::uint64_t kMaxChunkBytes = std::uint64_t{256} << 20;

[[noreturn]] void fail(const std::string& path, const std::string& format, const std::string& why);

// Why a chunk of `chunkBytes` is refused: larger than kMaxChunkBytes and than its dataset's
// `datasetBytes` (none where they cannot be counted); nothing where it may be decoded.
std::optional<std::string> oversizedChunk(std::uint64_t chunkBytes, std::optional<std::uint64_t> datasetBytes);

// A file that declares more than the memory a reader may take: not a damaged one. `found` says
// what it declares; the reader process names the limit in force beside it.
class LargerThanMemory : public FileFormatError {
public:
    LargerThanMemory(const std::string& path, const std::string& format, std::string found);
    const std::string& found() const { return found_; }

private:
    std::string found_;
};

// The file one read reads, opened once and without waiting (a FIFO or anything else but a
// regular file is refused at once). Every library is handed `name()`, which reaches this open
// file whatever the path names meanwhile, so one read never mixes two files; a file written to
// in place while it is read is known by its size and times, which every write changes.
class SourceFile {
public:
    // `beforeData`, run when the data are first read (the container's structure read before),
    // lets a test change the file at that point.
    SourceFile(std::string path, std::string format, std::function<void()> beforeData = {});
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    const std::string& path() const { return path_; }      // as given, for messages
    const std::string& format() const { return format_; }
    const std::string& name() const { return name_; }      // the open file, for the libraries
    int fd() const { return fd_; }
    std::int64_t size() const { return static_cast<std::int64_t>(opened_.st_size); }
    // Called before the data are read.
    void dataFollow() const;
    // Throws "the file changed while it was read" when it is no longer as it was opened.
    void checkUnchanged() const;

private:
    std::string path_, format_, name_;
    int fd_ = -1;
    struct stat opened_{};
    mutable std::function<void()> beforeData_;
};

// What `read` returns, unless the file changed meanwhile: then, whatever `read` returned or
// threw (a file cut short makes some parsers fail in misleading ways), that it changed.
template <class Read>
auto readUnchanged(const SourceFile& file, Read&& read) -> decltype(read()) {
    auto value = [&] {
        try {
            return read();
        } catch (const std::exception&) {
            file.checkUnchanged();
            throw;
        }
    }();
    file.checkUnchanged();
    return value;
}

// `read` run on the file at `path`, opened once, as readUnchanged runs it.
template <class Read>
auto readSourceFile(const std::string& path, const std::string& format, std::function<void()> beforeData, Read&& read) {
    const SourceFile file(path, format, std::move(beforeData));
    return readUnchanged(file, [&] { return read(file); });
}

// This process's address-space limit in bytes (the largest value when it has none): a declared
// size beyond it cannot be read here.
std::uint64_t addressSpaceLimit();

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
// decodes without bounds checks, for every object reachable from the root group (through
// dense storage of links and attributes too, checksums included), and every dataset's declared size
// against what the file or the memory limit can hold; throws FileFormatError naming the file.
// Files without an HDF5 superblock pass unchecked.
void checkHdf5Structure(const SourceFile& file);

// The checksum of HDF5's later format: Bob Jenkins' lookup3 hash (hashlittle, initial value 0).
std::uint32_t hdf5Checksum(const std::uint8_t* bytes, std::size_t length);

// Refuses a file that does not begin with the 128-byte header of a MATLAB v5 or v7.3 file
// (version 0x0100 or 0x0200 after the "IM" endian mark, in either byte order) before matio
// opens it: matio takes anything else for a headerless v4 file and allocates what its first
// bytes claim, a gigabyte for a few damaged bytes.
void checkMatHeader(const SourceFile& file);

// Checks the element structure of a MATLAB v5 file before matio reads it (matio trusts its
// headers' counts); throws FileFormatError.
void checkMatV5Structure(const SourceFile& file);

// The record as the nested mapping both container formats store.
oculane::HostMapping curveRecordToMapping(const oculane::CurveRecord& record);
// The reverse; `format` names the file kind in error texts. Unknown keys go to `extra`.
oculane::CurveRecord curveRecordFromMapping(const oculane::HostMapping& mapping, const std::string& path,
                                            const std::string& format);

}  // namespace quorix::FileIO::detail
