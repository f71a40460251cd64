#pragma once
// A large array stored in its file exactly as our elements (one contiguous run, no filter, the
// same element type and byte order) needs no parser to be read: the reader process checks the
// container, leaves such an array unread and sends where its bytes lie; its caller reads those
// bytes itself into its own buffer, as plainly as the container library would in process. A
// memory file would give the caller 4 KiB shared pages to fill, fault and unmap instead.

#include <cstdint>
#include <string>

#include "NdArray.h"

namespace quorix::FileIO {

// Bytes of a file: the file as the reader saw it (device, inode and change time, so that a file
// replaced under the same name is noticed even when the new one got the old one's inode back, as
// a file deleted and written again may), where the bytes start and how many there are.
struct FileRange {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t changed = 0;  // st_ctim in nanoseconds
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// Arrays smaller than this are read where they are found: the size from which an array gets
// pages of its own (NdArray's large buffers) and a memory file in the reader process.
inline constexpr std::uint64_t kUnreadArrayBytes = std::uint64_t{8} << 20;

// Makes an array of `shape` that stands for `range` without holding its bytes. The reader
// process installs one; with none (the default), readers read every array.
using UnreadArrayMaker = oculane::NdArray (*)(const FileRange& range, oculane::DType dtype, const oculane::Shape& shape);
void setUnreadArrayMaker(UnreadArrayMaker maker);
UnreadArrayMaker unreadArrayMaker();

// The elements `range` of the file at `path` (relative to the folder `folder`, a descriptor
// or AT_FDCWD), read into a fresh 1-D array of `dtype`. The range is not trusted: the file
// must be the one it names, a regular file that holds all of it, and the range must be whole
// elements; otherwise (or when the file is cut short or changed while it is read) a
// FileFormatError naming the file. The open never waits: a path that became a FIFO meanwhile
// is refused at once.
oculane::NdArray readFileRange(int folder, const std::string& path, const FileRange& range, oculane::DType dtype);

}  // namespace quorix::FileIO
