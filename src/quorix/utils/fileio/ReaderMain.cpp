// quorix-file-reader KIND PATH MEMORY_MIB: runs one container reader of the host's file
// functions on PATH and sends what it read to the socket at descriptor 3 (ReaderReply.h). Its
// caller starts it per file, so whatever a damaged file does to the third-party parsers ends
// here. Arrays of large buffers live in sealed memory files the caller maps as they are; large
// arrays stored plainly in the file are left for the caller to read (FileRange.h).
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "FileIO.h"
#include "FileRange.h"
#include "ReaderProcess.h"
#include "ReaderReply.h"
#include "ValueWire.h"

namespace fio = quorix::FileIO;
namespace reader = quorix::FileIO::reader;

namespace {

// Every large buffer is a memory file of its own, mapped shared.
struct SharedPages {
    struct Page {
        void* start;
        std::size_t size;
        int fd;
    };
    std::mutex lock;
    std::vector<Page> pages;
};
SharedPages shared;

void* mapShared(std::size_t size) {
    const int fd = ::memfd_create("quorix-array", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return nullptr;
    void* start = ::ftruncate(fd, static_cast<off_t>(size)) == 0
                      ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0)
                      : MAP_FAILED;
    if (start == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    std::lock_guard guard(shared.lock);
    shared.pages.push_back({start, size, fd});
    return start;
}

void unmapShared(void* start, std::size_t size) {
    ::munmap(start, size);
    std::lock_guard guard(shared.lock);
    const auto page = std::find_if(shared.pages.begin(), shared.pages.end(), [&](const auto& p) { return p.start == start; });
    if (page == shared.pages.end()) return;
    ::close(page->fd);
    shared.pages.erase(page);
}

const oculane::PageSource kSharedPages{&mapShared, &unmapShared};

// Arrays left unread stand on reserved address space that is never touched (so the memory
// limit still bounds what a file may claim), each known by where it starts.
struct UnreadRanges {
    std::mutex lock;
    std::vector<std::pair<const void*, fio::FileRange>> starts;
};
UnreadRanges unread;

oculane::NdArray unreadArray(const fio::FileRange& range, oculane::DType dtype, const oculane::Shape& shape) {
    void* start = ::mmap(nullptr, range.length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (start == MAP_FAILED) throw std::bad_alloc();
    const auto count = static_cast<std::int64_t>(range.length / oculane::dtypeSize(dtype));
    oculane::NdArray array = oculane::NdArray::adoptMapping(dtype, start, range.length, 0, count).reshape(shape);
    std::lock_guard guard(unread.lock);
    std::erase_if(unread.starts, [&](const auto& known) { return known.first == start; });
    unread.starts.emplace_back(start, range);
    return array;
}

// The memory limit counts from what the program holds once started (the sanitizers reserve
// their shadow memory before main), so the same setting means the same in every build.
void limitMemory(std::int64_t mib) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (static_cast<rlim_t>(mib) << 20);
    const rlimit memory{limit, limit};
    ::setrlimit(RLIMIT_AS, &memory);
    const rlimit noCore{0, 0};  // a crash here is reported, not dumped
    ::setrlimit(RLIMIT_CORE, &noCore);
}

bool sendAll(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(reader::kReplyFd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool sendFd(int fd) {
    char byte = 0;
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    ssize_t n;
    while ((n = ::sendmsg(reader::kReplyFd, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return n == 1;
}

struct Outcome {
    reader::Status status = reader::Status::Value;
    std::string payload;
    std::vector<int> sharedFds;
    oculane::HostValue value;  // keeps the memory files open until they are sent
};

// The value encoded, with the memory files its arrays refer to, each sealed against
// shrinking so the caller's mapping stays whole.
void encodeValue(const oculane::HostValue& value, Outcome& out) {
    fio::wire::encode(value, out.payload, [&](const std::byte* buffer) -> std::optional<fio::wire::Placement> {
        {
            std::lock_guard guard(unread.lock);
            for (const auto& [start, range] : unread.starts)
                if (start == buffer) return range;
        }
        std::lock_guard guard(shared.lock);
        for (const auto& page : shared.pages) {
            const auto* start = static_cast<const std::byte*>(page.start);
            if (buffer < start || buffer >= start + page.size) continue;
            auto known = std::find(out.sharedFds.begin(), out.sharedFds.end(), page.fd);
            if (known == out.sharedFds.end()) {
                if (::fcntl(page.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0)
                    throw std::runtime_error("cannot seal the shared memory of an array");
                known = out.sharedFds.insert(out.sharedFds.end(), page.fd);
            }
            return fio::wire::SharedRef{static_cast<std::uint32_t>(known - out.sharedFds.begin()),
                                        static_cast<std::uint64_t>(buffer - start)};
        }
        return std::nullopt;
    });
    if (out.sharedFds.size() > reader::kMaxShared) throw fio::FileFormatError("the file holds too many large arrays");
}

Outcome run(fio::ReaderKind kind, const std::string& path) {
    Outcome out;
    try {
        out.value = fio::inprocess::read(kind, path);
        encodeValue(out.value, out);
    } catch (const fio::FileFormatError& e) {
        out = {reader::Status::FormatError, e.what(), {}, {}};
    } catch (const std::bad_alloc&) {
        out = {reader::Status::OutOfMemory, {}, {}, {}};
    } catch (const std::exception& e) {
        out = {reader::Status::OtherError, e.what(), {}, {}};
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const auto kind = argc == 4 ? fio::readerKindNamed(argv[1]) : std::nullopt;
    const std::int64_t memoryMiB = argc == 4 ? std::atoll(argv[3]) : 0;
    if (!kind || memoryMiB <= 0) {
        std::fprintf(stderr, "usage: quorix-file-reader KIND PATH MEMORY_MIB (run by the host's file functions)\n");
        return 2;
    }
    limitMemory(memoryMiB);
    oculane::setPageSource(&kSharedPages);
    fio::setUnreadArrayMaker(&unreadArray);
    const Outcome out = run(*kind, argv[2]);
    reader::ReplyHeader header;
    header.status = out.status;
    header.sharedCount = static_cast<std::uint32_t>(out.sharedFds.size());
    header.payloadSize = out.payload.size();
    bool sent = sendAll(reinterpret_cast<const char*>(&header), sizeof header);
    for (const int fd : out.sharedFds) sent = sent && sendFd(fd);
    sent = sent && sendAll(out.payload.data(), out.payload.size());
    // Nothing is left to tidy: the caller holds the memory files now, the system frees the rest.
    ::_exit(sent ? 0 : 1);
}
