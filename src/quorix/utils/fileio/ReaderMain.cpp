// quorix-file-reader serve SOCKET_NAME HOST_PID: the reader server of one host process
// (ReaderReply.h). It runs the container readers of the host's file functions, each read in a
// fresh fork that ends with it, so whatever a damaged file does to the third-party parsers
// ends there; the program's libraries are loaded and set up once, not per file. Arrays of
// large buffers live in sealed memory files the caller maps as they are; large arrays stored
// plainly in the file are left for the caller to read (FileRange.h).
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <poll.h>
#include <signal.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ContainerSupport.h"
#include "FileDescriptor.h"
#include "FileIO.h"
#include "FileRange.h"
#include "ReaderProcess.h"
#include "ReaderReply.h"
#include "ReaderSandbox.h"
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

// The memory limit counts from what the reader holds when forked (the server's libraries; the
// sanitizers reserve their shadow memory before main), so the same setting means the same in
// every build. An address-space limit the server inherited (ulimit -v) below that stands:
// returned is the limit in force, in MiB beyond what the reader holds.
std::int64_t limitMemory(std::int64_t mib) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t held = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    rlimit inherited{RLIM_INFINITY, RLIM_INFINITY};
    ::getrlimit(RLIMIT_AS, &inherited);
    const rlim_t limit = std::min(held + (static_cast<rlim_t>(mib) << 20), inherited.rlim_max);
    const rlimit memory{limit, limit};
    ::setrlimit(RLIMIT_AS, &memory);
    const rlimit noCore{0, 0};  // a crash here is reported, not dumped
    ::setrlimit(RLIMIT_CORE, &noCore);
    return static_cast<std::int64_t>((limit - std::min(limit, held)) >> 20);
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

// Drops this process's mappings of the memory files `fds`: the caller seals them against
// writes, which no writable mapping may outlive. Their arrays are not touched again.
void unmapSent(const std::vector<int>& fds) {
    std::lock_guard guard(shared.lock);
    for (const auto& page : shared.pages)
        if (std::find(fds.begin(), fds.end(), page.fd) != fds.end()) ::munmap(page.start, page.size);
}

// Confines this reader to reading `file` (ReaderSandbox.h); a failure names the file it was to read.
void confine(int file, const std::string& path) {
    try {
        reader::confineToReading(file);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("Cannot read " + path + ": " + e.what());
    }
}

// `memoryMiB` is the memory limit in force, which an error for want of memory names.
Outcome run(fio::ReaderKind kind, const std::string& path, std::int64_t memoryMiB) {
    Outcome out;
    try {
        // Named (not opened for reading) before the reader confines itself, so that it may open
        // this file and no other; a path that names nothing or no regular file gets no rule and
        // is left to the reader's own error.
        const fio::detail::Fd file(::open(path.c_str(), O_PATH | O_CLOEXEC));
        struct stat named{};
        const bool regular = file.valid() && ::fstat(file.get(), &named) == 0 && S_ISREG(named.st_mode);
        confine(regular ? file.get() : -1, path);  // before the file is opened: whatever it holds runs confined
        out.value = fio::inprocess::read(kind, path);
        encodeValue(out.value, out);
    } catch (const fio::detail::LargerThanMemory& e) {
        out = {reader::Status::OutOfMemory, std::to_string(memoryMiB) + " " + e.found(), {}, {}};
    } catch (const fio::FileFormatError& e) {
        out = {reader::Status::FormatError, e.what(), {}, {}};
    } catch (const std::bad_alloc&) {
        out = {reader::Status::OutOfMemory, std::to_string(memoryMiB), {}, {}};
    } catch (const std::exception& e) {
        out = {reader::Status::OtherError, e.what(), {}, {}};
    }
    return out;
}

// Runs the reader on `path` and sends what it read (or why not) on the reply socket.
[[noreturn]] void readAndReply(fio::ReaderKind kind, const std::string& path, std::int64_t memoryMiB) {
    const Outcome out = run(kind, path, limitMemory(memoryMiB));
    unmapSent(out.sharedFds);
    reader::ReplyHeader header;
    header.status = out.status;
    header.sharedCount = static_cast<std::uint32_t>(out.sharedFds.size());
    header.payloadSize = out.payload.size();
    bool sent = reader::sendAll(reader::kReplyFd, &header, sizeof header);
    for (const int fd : out.sharedFds) sent = sent && reader::sendDescriptor(reader::kReplyFd, fd);
    sent = sent && reader::sendAll(reader::kReplyFd, out.payload.data(), out.payload.size());
    // Nothing is left to tidy: the caller holds the memory files now, the system frees the rest.
    ::_exit(sent ? 0 : 1);
}

bool receiveAll(int socket, void* out, std::size_t size) {
    auto* at = static_cast<char*>(out);
    while (size > 0) {
        const ssize_t n = ::recv(socket, at, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int openPid(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// In a fork of the server: reads the request on `connection` and answers it on the reply
// socket that came with it, in the host's folder that came with it (where the host would find
// a relative path).
[[noreturn]] void answer(int connection) {
    const int reply = reader::receiveDescriptor(connection);
    const int folder = reply < 0 ? -1 : reader::receiveDescriptor(connection);
    reader::RequestHeader request;
    if (folder < 0 || ::fchdir(folder) != 0 || !receiveAll(connection, &request, sizeof request) ||
        request.magic != reader::kRequestMagic || request.kindSize > 64 || request.pathSize > reader::kMaxPath || request.memoryMiB <= 0)
        ::_exit(2);
    std::string kindName(request.kindSize, '\0'), path(request.pathSize, '\0');
    if (!receiveAll(connection, kindName.data(), kindName.size()) || !receiveAll(connection, path.data(), path.size())) ::_exit(2);
    const auto kind = fio::readerKindNamed(kindName);
    if (!kind) ::_exit(2);
    ::close(connection);
    ::close(folder);
    if (reply != reader::kReplyFd) {
        ::dup2(reply, reader::kReplyFd);
        ::close(reply);
    }
    readAndReply(*kind, path, request.memoryMiB);
}

// A reader at work: its process (as a descriptor that becomes readable when it ends), the
// host's connection, on which its wait status goes, and the pipe that is its stderr.
struct Reading {
    pid_t pid;
    int ended;
    int connection;
    int errors;  // -1 once the reader's end of it closed
    std::size_t errorBytes = 0;
    bool killed = false;
};

// What one reader may write to the host's stderr: more than any report of the libraries or the
// sanitizers, too little for a reader taken over by its file to fill the host's log.
constexpr std::size_t kMaxErrorBytes = 1 << 20;

// Writes `size` bytes to this process's stderr (the host's) in pieces a pipe takes whole, as
// long as it takes them at once: a stderr nobody reads holds no read. What does not fit is dropped.
void writeErrors(const char* bytes, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        pollfd out{STDERR_FILENO, POLLOUT, 0};
        if (::poll(&out, 1, 0) != 1 || !(out.revents & POLLOUT)) return;
        const ssize_t w = ::write(STDERR_FILENO, bytes + done, std::min<std::size_t>(size - done, PIPE_BUF));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        done += static_cast<std::size_t>(w);
    }
}

// Passes on to this process's stderr what the reader wrote to its own, up to kMaxErrorBytes;
// the pipe does not wait. One call reads at most a pipe's default capacity, so that a reader
// writing without pause cannot hold the server away from its other readings. Closes the pipe
// at its end.
void forwardErrors(Reading& r) {
    constexpr int kReadsPerCall = 4;  // of 16 KiB: 64 KiB, what a pipe holds by default
    char buffer[1 << 14];
    for (int reads = 0; reads < kReadsPerCall && r.errors >= 0; ++reads) {
        const ssize_t n = ::read(r.errors, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;  // nothing more for now
        if (n == 0) {
            ::close(std::exchange(r.errors, -1));
            return;
        }
        const std::size_t passed = std::min(static_cast<std::size_t>(n), kMaxErrorBytes - r.errorBytes);
        writeErrors(buffer, passed);
        r.errorBytes += passed;
    }
}

// Reports a reader's end to the host and forgets it.
void finish(Reading& r) {
    int status = 0;
    while (::waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
    }
    forwardErrors(r);
    if (r.errors >= 0) ::close(r.errors);
    reader::sendAll(r.connection, &status, sizeof status);
    ::close(r.ended);
    ::close(r.connection);
}

// Tells the host, on the pipe it gave, that the server listens and which process it is.
bool tellPid(pid_t pid) {
    const bool told = ::write(reader::kServerPidFd, &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid);
    ::close(reader::kServerPidFd);
    return told;
}

// Listens on the abstract socket `name` for the host `host` (and no other process) until the
// host ends or no request comes for a while. Each connection is answered in a fork of this
// process, which has loaded and set up everything a reader needs once; the host hanging up
// before the reader ends (its time limit, or its own end) has that reader killed, and so
// does this server's own end.
int serve(const std::string& name, pid_t host) {
    // The host waits for this process and has no child left. It takes the server's word only
    // from a socket that the server itself listens on (the peer's pid is the listener's).
    // Nothing to tidy in the program that leaves (nor for a leak checker to list).
    if (const pid_t forked = ::fork(); forked != 0) ::_exit(forked < 0 ? 1 : 0);
    ::setsid();
    const pid_t server = ::getpid();
    const int hostEnded = openPid(host);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (hostEnded < 0 || listener < 0 || name.size() + 1 > sizeof address.sun_path) return 1;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(listener, 64) != 0 ||
        !tellPid(server))
        return 1;
    oculane::setPageSource(&kSharedPages);
    fio::setUnreadArrayMaker(&unreadArray);
    constexpr int kIdleMilliseconds = 120'000;  // a server of a past environment goes by itself
    std::vector<Reading> readings;
    while (true) {
        std::vector<pollfd> watch{{hostEnded, POLLIN, 0}, {listener, POLLIN, 0}};
        for (const Reading& r : readings) {
            watch.push_back({r.ended, POLLIN, 0});
            watch.push_back({r.connection, POLLRDHUP, 0});  // the request itself is for the reader
            watch.push_back({r.errors, POLLIN, 0});          // a negative descriptor is passed over
        }
        const int n = ::poll(watch.data(), watch.size(), readings.empty() ? kIdleMilliseconds : -1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || (watch[0].revents & POLLIN)) {
            for (const Reading& r : readings) ::kill(r.pid, SIGKILL);
            ::_exit(0);
        }
        for (std::size_t i = readings.size(); i-- > 0;) {
            Reading& r = readings[i];
            if (watch[4 + 3 * i].revents) forwardErrors(r);
            if (watch[2 + 3 * i].revents & POLLIN) {
                finish(r);
                readings.erase(readings.begin() + static_cast<std::ptrdiff_t>(i));
            } else if ((watch[3 + 3 * i].revents & (POLLRDHUP | POLLHUP | POLLERR)) && !r.killed) {
                ::kill(r.pid, SIGKILL);
                r.killed = true;
            }
        }
        if (!(watch[1].revents & POLLIN)) continue;
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        ucred peer{};
        socklen_t size = sizeof peer;
        // The reader's stderr: the host's own would let a reader taken over by its file cut,
        // grow or reconfigure the host's log or terminal, or read what is typed there.
        int errors[2] = {-1, -1};
        const bool piped = ::pipe2(errors, O_CLOEXEC) == 0 && ::fcntl(errors[0], F_SETFL, O_NONBLOCK) == 0;
        const pid_t child =
            piped && ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid == host ? ::fork() : -1;
        if (child == 0) {
            // A reader never outlives its server, which alone would kill it when the host gives up.
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != server || ::dup2(errors[1], STDERR_FILENO) < 0) ::_exit(2);
            for (const int end : errors) ::close(end);
            ::close(listener);
            ::close(hostEnded);
            // Another read's connection would let a reader taken over by its file answer for it.
            for (const Reading& other : readings) {
                ::close(other.ended);
                ::close(other.connection);
                if (other.errors >= 0) ::close(other.errors);
            }
            answer(connection);
        }
        if (errors[1] >= 0) ::close(errors[1]);
        const int ended = child > 0 ? openPid(child) : -1;
        if (ended >= 0) {
            readings.push_back({child, ended, connection, errors[0]});
            continue;
        }
        if (errors[0] >= 0) ::close(errors[0]);
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        ::close(connection);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const pid_t host = argc == 4 ? static_cast<pid_t>(std::atoll(argv[3])) : 0;
    if (argc != 4 || std::strcmp(argv[1], "serve") != 0 || host <= 0) {
        std::fprintf(stderr, "usage: quorix-file-reader serve SOCKET_NAME HOST_PID (run by the host's file functions)\n");
        return 2;
    }
    return serve(argv[2], host);
}
