/*
 * Reads a stretch of a file's bytes straight into a fresh array, and finds the HDF5 datasets whose
 * bytes can be read that way. In the reader process, plainStorage checks that a dataset lies in
 * the file as one contiguous, unfiltered run of exactly the element type and returns where it lies
 * together with the file's device, inode and change time. The caller then passes that range to
 * readFileRange, which opens the file again, checks it is still the same unchanged file and holds
 * the whole range, reads it, and checks once more afterwards. The process-wide maker pointer
 * records whether such unread arrays are made at all.
 */
#include "FileRange.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "FileIO.h"
#include "Hdf5Support.h"

namespace quorix::FileIO {

namespace {

// Atomic, so installing a maker and reading it from other threads do not race; null means every
// array is read.
std::atomic<UnreadArrayMaker> maker{nullptr};

constexpr const char* kReplaced = "the file was replaced while it was read";

[[noreturn]] void failRange(const std::string& path, const std::string& why) {
    throw FileFormatError("Cannot read " + path + ": " + why);
}

// Device, inode and change time of an open file as a range names them.
FileRange identityOf(const struct stat& info) {
    FileRange id;
    id.device = static_cast<std::uint64_t>(info.st_dev);
    id.inode = static_cast<std::uint64_t>(info.st_ino);
    // Nanoseconds since the epoch, so a ctime of 2 s and 5 ns becomes 2000000005.
    id.changed =
        static_cast<std::uint64_t>(info.st_ctim.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(info.st_ctim.tv_nsec);
    return id;
}

// Compares everything but the change time, so callers can tell a different file apart from the
// same file that was altered.
bool sameInode(const struct stat& info, const FileRange& range) {
    const FileRange id = identityOf(info);
    return S_ISREG(info.st_mode) && id.device == range.device && id.inode == range.inode;
}

bool unchanged(const struct stat& info, const FileRange& range) {
    return sameInode(info, range) && identityOf(info).changed == range.changed;
}

class OpenFile {
public:
    // Without O_NONBLOCK the open of a FIFO waits for a writer, for good.
    OpenFile(int folder, const std::string& path)
        : fd_(::openat(folder, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Fills `out` from `offset` on; a file that ends first was cut short after it was checked.
void readAll(int fd, const std::string& path, std::byte* out, std::uint64_t size, std::uint64_t offset) {
    constexpr std::uint64_t kMaxRead = std::uint64_t{1} << 30;  // under what one pread may move
    for (std::uint64_t done = 0; done < size;) {
        const ssize_t n = ::pread(fd, out + done, std::min(size - done, kMaxRead), static_cast<off_t>(offset + done));
        // An interrupted read is retried from the same place; other errors and end-of-file end the
        // read with an error.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failRange(path, std::string("cannot read its data (") + std::strerror(errno) + ")");
        if (n == 0) failRange(path, "it was cut short while it was read");
        done += static_cast<std::uint64_t>(n);
    }
}

}  // namespace

void setUnreadArrayMaker(UnreadArrayMaker m) { maker = m; }
UnreadArrayMaker unreadArrayMaker() { return maker; }

oculane::NdArray readFileRange(int folder, const std::string& path, const FileRange& range, oculane::DType dtype) {
    const std::uint64_t item = oculane::dtypeSize(dtype);
    // The length must split into whole elements that fit a signed 64-bit shape: 10 bytes of
    // float32 (4 bytes each) leave 2 over and are refused.
    if (range.length % item != 0 || range.length / item > static_cast<std::uint64_t>(INT64_MAX))
        failRange(path, "its reader sent a range that is not whole elements");
    const OpenFile file(folder, path);
    struct stat info{};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0)
        failRange(path, std::string("it cannot be opened again (") + std::strerror(errno) + ")");
    // The inode is compared before the size and the change time after it, so a file truncated in
    // place is reported as cut short, not as replaced.
    if (!sameInode(info, range)) failRange(path, kReplaced);
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (range.offset > size || range.length > size - range.offset)
        failRange(path, "it was cut short while it was read (its data end past the end of the file)");
    if (!unchanged(info, range)) failRange(path, kReplaced);
    // Allocated only once the range is known to fit inside the file, so a bogus length never
    // reaches the allocator.
    oculane::NdArray out = oculane::NdArray::empty(dtype, {static_cast<std::int64_t>(range.length / item)});
    if (range.length == 0) return out;
    // The bytes are copied raw, which is only right because plainStorage accepted just files whose
    // stored type equals the memory type.
    oculane::visitDType(dtype, [&](auto tag) {
        readAll(file.get(), path, reinterpret_cast<std::byte*>(out.data<decltype(tag)>()), range.length, range.offset);
    });
    // Written to in place while it was read: the values may be part one file's, part another's.
    if (::fstat(file.get(), &info) != 0 || !unchanged(info, range)) failRange(path, kReplaced);
    return out;
}

namespace detail {

// Returns nullopt for anything not plainly stored. Only arrays of at least kUnreadArrayBytes
// qualify: 1000 x 1000 float32 (4,000,000 bytes) is read in place, while 2048 x 1024 float32
// (8,388,608 bytes) qualifies.
std::optional<FileRange> plainStorage(hid_t file, hid_t set, oculane::DType dtype, const oculane::Shape& shape) {
    std::uint64_t length = oculane::dtypeSize(dtype);
    for (const std::int64_t d : shape)
        if (d < 0 || __builtin_mul_overflow(length, static_cast<std::uint64_t>(d), &length)) return std::nullopt;
    if (length < kUnreadArrayBytes) return std::nullopt;
    const Handle create(H5Dget_create_plist(set), H5Pclose);
    // A chunked, filtered or externally stored dataset does not lie as one run of its elements in
    // this file.
    if (!create.valid() || H5Pget_layout(create.get()) != H5D_CONTIGUOUS || H5Pget_nfilters(create.get()) != 0 ||
        H5Pget_external_count(create.get()) != 0)
        return std::nullopt;
    const Handle type(H5Dget_type(set), H5Tclose);
    // Type equality also covers byte order, so the file's bytes are the elements as they stand.
    if (!type.valid() || H5Tequal(type.get(), memoryType(dtype)) <= 0) return std::nullopt;
    const Handle space(H5Dget_space(set), H5Sclose);
    if (!space.valid() || H5Sget_simple_extent_type(space.get()) != H5S_SIMPLE ||
        H5Sget_simple_extent_ndims(space.get()) != static_cast<int>(shape.size()))
        return std::nullopt;
    std::vector<hsize_t> dims(shape.size());
    H5Sget_simple_extent_dims(space.get(), dims.data(), nullptr);
    if (!std::equal(dims.begin(), dims.end(), shape.begin(), [](hsize_t a, std::int64_t b) { return a == static_cast<hsize_t>(b); }))
        return std::nullopt;
    // The address HDF5 gives counts from the start of the file, past a user block.
    const haddr_t offset = H5Dget_offset(set);
    // The stored size must match the shape exactly; anything else is not one plain run.
    if (offset == HADDR_UNDEF || H5Dget_storage_size(set) != length) return std::nullopt;
    const Handle access(H5Fget_access_plist(file), H5Pclose);
    int* fd = nullptr;
    struct stat info{};
    // Only the sec2 driver yields a plain POSIX descriptor whose offsets are file offsets; its
    // fstat supplies the identity readFileRange checks later.
    if (!access.valid() || H5Pget_driver(access.get()) != H5FD_SEC2 ||
        H5Fget_vfd_handle(file, access.get(), reinterpret_cast<void**>(&fd)) < 0 || !fd || ::fstat(*fd, &info) != 0)
        return std::nullopt;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (offset > size || length > size - offset) return std::nullopt;  // HDF5's own read reports it
    FileRange range = identityOf(info);
    range.offset = offset;
    range.length = length;
    return range;
}

}  // namespace detail

}  // namespace quorix::FileIO
