// The host's side of a reader's reply, in process: a reader a crafted file took over (the HDF5
// faults are memory corruptions) can send any bytes and any descriptors, and the isolation is
// only as strong as this road. The input (ReplyInput.h) is sent on a socket as the reader
// would send it, memory files made as it describes, its ranges naming a file of the target's
// own; the host takes the reply (header checks, the seals of its memory files, the payload's
// decoding, the reads of the ranges) and every element of the value it gives is read. An
// error the reply itself carries is the reader's, not a finding.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzInput.h"
#include "ReaderProcess.h"
#include "ReplyInput.h"

namespace {

namespace io = quorix::FileIO;
namespace reader = quorix::FileIO::reader;
using namespace oculane::fuzz::reply;

// The input taken from its front; what is missing reads as zeros.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}
    std::string_view take(std::size_t n) {
        const std::string_view taken = rest_.substr(0, std::min(n, rest_.size()));
        rest_.remove_prefix(taken.size());
        return taken;
    }
    template <class T>
    T take() {
        T v{};
        const std::string_view bytes = take(sizeof v);
        std::memcpy(&v, bytes.data(), bytes.size());
        return v;
    }
    std::string_view rest() const { return rest_; }

private:
    std::string_view rest_;
};

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// A memory file as the input describes it, with the mapping its sender may keep.
class MemoryFileSent {
public:
    explicit MemoryFileSent(Input& in) {
        const auto flags = in.take<std::uint8_t>();
        const auto size = in.take<std::uint16_t>();
        const std::string_view bytes = in.take(size);
        fd_ = ::memfd_create("quorix-array", MFD_CLOEXEC | (flags & kSealable ? MFD_ALLOW_SEALING : 0));
        if (fd_ < 0 || ::ftruncate(fd_, size) != 0 ||
            ::pwrite(fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("cannot make a memory file");
        if ((flags & kKeepMapping) && size > 0) {
            mapping_ = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
            mapped_ = size;
        }
        int seals = 0;
        for (const auto& [flag, seal] : {std::pair{kSealShrink, F_SEAL_SHRINK}, std::pair{kSealGrow, F_SEAL_GROW},
                                        std::pair{kSealWrite, F_SEAL_WRITE}, std::pair{kSealSeal, F_SEAL_SEAL}})
            if (flags & flag) seals |= seal;
        if (seals) ::fcntl(fd_, F_ADD_SEALS, seals);  // refused while a writable mapping is kept, or not sealable
    }
    ~MemoryFileSent() {
        if (mapping_ != MAP_FAILED) ::munmap(mapping_, mapped_);
        if (fd_ >= 0) ::close(fd_);
    }
    MemoryFileSent(const MemoryFileSent&) = delete;
    MemoryFileSent& operator=(const MemoryFileSent&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    void* mapping_ = MAP_FAILED;
    std::size_t mapped_ = 0;
};

// The file that arrays left unread name: the reply's ranges are checked against it.
const std::string& rangeFile() {
    static const std::string path = [] {
        const std::vector<std::uint8_t> bytes(1 << 16, 0x5a);
        return oculane::fuzz::inputFile(bytes.data(), bytes.size(), "ranges.mat");
    }();
    return path;
}

// The input with each stand-in for the range file's identity (ReplyInput.h) replaced by the
// identity the file has, so that stored inputs name it as a reader would.
std::string withRangeFile(const std::uint8_t* data, std::size_t size) {
    static const std::string identity = [] {
        struct stat info{};
        if (::stat(rangeFile().c_str(), &info) != 0) throw std::runtime_error("cannot look at " + rangeFile());
        const std::uint64_t fields[] = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                                        static_cast<std::uint64_t>(info.st_ctim.tv_sec) * 1'000'000'000u +
                                            static_cast<std::uint64_t>(info.st_ctim.tv_nsec)};
        return std::string(reinterpret_cast<const char*>(fields), sizeof fields);
    }();
    static const std::string standIn = [] {
        const std::uint64_t fields[] = {kThisFile, kThisFile, kThisFile};
        return std::string(reinterpret_cast<const char*>(fields), sizeof fields);
    }();
    std::string input(reinterpret_cast<const char*>(data), size);
    for (std::size_t at = 0; (at = input.find(standIn, at)) != std::string::npos; at += identity.size())
        input.replace(at, standIn.size(), identity);
    return input;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // All of it is written before the host reads: more than a socket buffer holds would wait.
    if (size > (std::size_t{1} << 16)) return 0;
    const std::string input = withRangeFile(data, size);
    Input in(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    const std::string_view headerBytes = in.take(sizeof(reader::ReplyHeader));
    reader::ReplyHeader header;
    std::memset(&header, 0, sizeof header);
    std::memcpy(&header, headerBytes.data(), headerBytes.size());
    std::vector<std::unique_ptr<MemoryFileSent>> files;
    for (std::uint32_t i = 0; i < std::min(header.sharedCount, kMaxFiles); ++i)
        files.push_back(std::make_unique<MemoryFileSent>(in));

    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("no socket pair");
    Descriptor host(ends[0]), sender(ends[1]);
    reader::sendAll(sender.get(), headerBytes.data(), headerBytes.size());
    for (const auto& file : files) reader::sendDescriptor(sender.get(), file->fd());
    reader::sendAll(sender.get(), in.rest().data(), in.rest().size());
    sender.close();

    const quorix::FileIO::ReaderLimits limits = quorix::FileIO::readerLimits();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool timedOut = false;
    try {
        if (const auto value = io::detail::receiveValue(host.get(), AT_FDCWD, rangeFile(), limits, deadline, timedOut))
            oculane::fuzz::lookAt(*value);
    } catch (const io::FileFormatError&) {
    } catch (const std::runtime_error&) {
        // The text of another error the reader raised, passed on as the reader raised it.
        if (headerBytes.size() < sizeof header || header.status != reader::Status::OtherError) throw;
    }
    return 0;
}
