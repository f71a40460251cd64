#pragma once
// Containers are parsed by third-party code (HDF5 for .qvz and MATLAB v7.3, matio, GDCM) that
// can crash on a damaged file. Those readers run in a reader process of their own, forked per
// file by quorix-file-reader serving this process (ReaderReply.h): a crash, a memory limit or a
// time limit there fails only the load of that file. Large arrays come back in shared memory
// that the caller maps as the array's buffer, or, stored plainly in the file, as a checked range
// the caller reads itself (FileRange.h); everything else comes through a socket in the small
// encoding of ValueWire.h.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "HostValue.h"

namespace quorix::FileIO {

// One reader of this library that the reader process can run.
enum class ReaderKind { MatOct, MatOcta, Mat, Qvz, Dicom, DicomUint8, DicomCurveDocument };

// The kind's name on the reader program's command line, and back.
const char* readerKindName(ReaderKind kind);
std::optional<ReaderKind> readerKindNamed(std::string_view name);

// The readers themselves, run in the calling process: the reader program calls them, and so
// may code that compares the two roads. Each opens the file once and fails with "the file
// changed while it was read" when it was written to meanwhile; `beforeData` (tests only) runs
// after the container's structure is read, before its data are.
namespace inprocess {
oculane::NdArray read_mat_oct_file(const std::string& path, std::function<void()> beforeData = {});
oculane::NdArray read_mat_octa_file(const std::string& path, std::function<void()> beforeData = {});
std::shared_ptr<oculane::HostMapping> read_mat_file(const std::string& path, std::function<void()> beforeData = {});
std::shared_ptr<oculane::HostMapping> read_qvz_file(const std::string& path, std::function<void()> beforeData = {});
oculane::NdArray read_dicom_file(const std::string& path, bool as_uint8, std::function<void()> beforeData = {});
// The JSON text of a DICOM file's encapsulated curve document, padding removed.
std::string dicom_curve_document(const std::string& path, std::function<void()> beforeData = {});
// The reader of `kind` as a host value (a text for the curve document).
oculane::HostValue read(ReaderKind kind, const std::string& path, std::function<void()> beforeData = {});
}  // namespace inprocess

// Settings of the reader process, from the environment of the calling process.
struct ReaderLimits {
    std::int64_t memoryMiB;  // QUORIX_READER_MEMORY_MIB: address space the reader may add
    double seconds;          // QUORIX_READER_SECONDS: wall time from start to its reply
    // What the file read adds to `seconds`: as much again for each 64 MiB it stores, the time
    // its size needs (a sound file read on a loaded machine); not a setting.
    double fileSeconds = 0;
};
// Throws std::invalid_argument naming the setting when a value is too large to use.
ReaderLimits readerLimits();

// The reader of `kind` run on `path` in a reader process (the server is started on first use
// and again when the environment changed); a relative path names the file in this process's
// current folder, and messages name it as given. The errors it raises come back as they were
// raised; a reader that crashes, is killed, runs out of memory or past its time ends in a
// FileFormatError naming the file and why.
oculane::HostValue read_isolated(ReaderKind kind, const std::string& path);

namespace detail {
// The value a reader sends on `socket` as its reply (ReaderReply.h), taken as hostile input,
// since a reader a crafted file took over may send anything: every count and view is checked,
// shared memory is sealed against writes before it is mapped, and arrays left in the file
// are read from `path` (in the folder `folder`). Empty when the reply ends before it is
// complete or `deadline` passes first (`timedOut`); otherwise the value, or the error the
// reader sent or its malformed reply gives.
std::optional<oculane::HostValue> receiveValue(int socket, int folder, const std::string& path, const ReaderLimits& limits,
                                               std::chrono::steady_clock::time_point deadline, bool& timedOut);
}  // namespace detail

}  // namespace quorix::FileIO
