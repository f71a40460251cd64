#include "ReaderProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/un.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <QByteArray>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "CurveJsonText.h"
#include "FileDescriptor.h"
#include "FileIO.h"
#include "FileRange.h"
#include "ModulePath.h"
#include "ReaderReply.h"
#include "ValueWire.h"

extern char** environ;

namespace quorix::FileIO {

using oculane::DType;
using oculane::HostMapping;
using oculane::HostValue;
using oculane::NdArray;

namespace {

using detail::Fd;

constexpr std::pair<ReaderKind, const char*> kKindNames[] = {
    {ReaderKind::MatOct, "mat-oct"}, {ReaderKind::MatOcta, "mat-octa"}, {ReaderKind::Mat, "mat"},
    {ReaderKind::Qvz, "qvz"},        {ReaderKind::Dicom, "dicom"},      {ReaderKind::DicomUint8, "dicom-uint8"},
    {ReaderKind::DicomCurveDocument, "dicom-curve-document"}};

// Sized for the largest volumes a user loads: a few GiB of data, read from a slow disk.
constexpr std::int64_t kDefaultMemoryMiB = 16 * 1024;
constexpr double kDefaultSeconds = 60;
constexpr const char* kMemorySetting = "QUORIX_READER_MEMORY_MIB";
constexpr const char* kTimeSetting = "QUORIX_READER_SECONDS";
constexpr const char* kProgram = "quorix-file-reader";
// Limits from which the arithmetic on them overflows: the memory limit in bytes in 64 bits,
// the deadline on the steady clock (nanoseconds in 64 bits, which must also hold the uptime).
constexpr double kMaxMemoryMiB = 8796093022208.0;  // 2^43
constexpr double kMaxSeconds = 1e9;                // about 31 years

using Clock = std::chrono::steady_clock;

// A positive number from the environment; anything else leaves the default. A number from
// `tooLarge` on is refused: it would overflow into a limit that fails every read.
double setting(const char* name, double fallback, double tooLarge) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (*end != '\0' || !(v > 0)) return fallback;
    if (v >= tooLarge) {
        std::ostringstream bound;
        bound << std::fixed << std::setprecision(0) << tooLarge;
        throw std::invalid_argument(std::string("The setting ") + name + "=" + text + " is too large: it must be less than " +
                                    bound.str());
    }
    return v;
}

// The reader program is installed beside the host, in the bin folder next to this library's.
std::string readerProgram() {
    static const std::string path = [] {
        const std::filesystem::path lib = oculane::moduleDirOf(reinterpret_cast<const void*>(&read_isolated));
        return (lib.parent_path() / "bin" / kProgram).string();
    }();
    return path;
}

Clock::time_point deadlineAfter(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Waits until `fd` is readable; false when the deadline passes first.
bool readable(int fd, Clock::time_point deadline) {
    while (true) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

// Malformed: what came is not what the reply's form allows.
enum class Received { Complete, Ended, TimedOut, Malformed };

// Reads exactly `size` bytes (or up to the end of the stream, or the deadline).
Received receiveBytes(int fd, char* out, std::size_t size, Clock::time_point deadline) {
    for (std::size_t got = 0; got < size;) {
        if (!readable(fd, deadline)) return Received::TimedOut;
        const ssize_t n = ::recv(fd, out + got, size - got, 0);
        if (n == 0) return Received::Ended;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return Received::Ended;
        }
        got += static_cast<std::size_t>(n);
    }
    return Received::Complete;
}

// One shared memory object: a byte with the descriptor attached. A byte that carries none, or
// more, is malformed; the end of the stream is not.
Received receiveFd(int socket, Fd& out, Clock::time_point deadline) {
    char byte;
    ssize_t n;
    do {
        if (!readable(socket, deadline)) return Received::TimedOut;
    } while ((n = ::recv(socket, &byte, 1, MSG_PEEK)) < 0 && errno == EINTR);
    if (n <= 0) return Received::Ended;
    const int fd = reader::receiveDescriptor(socket);
    if (fd < 0) return Received::Malformed;
    out = Fd(fd);
    return Received::Complete;
}

// Reads `size` bytes into `out`, which grows as they arrive: a header's claim alone (up to the
// memory limit) takes no memory.
Received receiveGrowing(int fd, std::string& out, std::uint64_t size, Clock::time_point deadline) {
    constexpr std::uint64_t kFirstStep = 64 << 10;
    out.clear();
    while (out.size() < size) {
        const std::size_t got = out.size();
        const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(size - got, std::max<std::uint64_t>(got, kFirstStep)));
        out.resize(got + step);
        if (const Received r = receiveBytes(fd, out.data() + got, step, deadline); r != Received::Complete) return r;
    }
    return Received::Complete;
}

[[noreturn]] void failRead(const std::string& path, const std::string& why) {
    throw FileFormatError("Cannot read " + path + ": " + why);
}

std::string sentTooMuchText(const ReaderLimits& limits) {
    return "its reader sent more than its memory limit (" + std::to_string(limits.memoryMiB) + " MiB, " + kMemorySetting + ")";
}

struct Reply {
    reader::ReplyHeader header{};
    std::vector<Fd> shared;
    std::string payload;
};

// An error text from a reader is kept, logged and shown whole only up to this size: a reader
// taken over by its file could otherwise fill the host's memory, log and window with one text.
constexpr std::size_t kMaxErrorText = 4096;
constexpr std::string_view kCutMark = " \u2026 (cut at 4 KiB)";

// Cuts `text` to kMaxErrorText bytes ending in kCutMark, at the start of a UTF-8 character.
void markCut(std::string& text) {
    text.resize(kMaxErrorText - kCutMark.size());
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
    text += kCutMark;
}

// The reply on `socket`, or how it ended before it was complete; a malformed one fails the read.
Received receiveReply(int socket, Reply& reply, const std::string& path, const ReaderLimits& limits, Clock::time_point deadline) {
    Received r = receiveBytes(socket, reinterpret_cast<char*>(&reply.header), sizeof reply.header, deadline);
    if (r != Received::Complete) return r;
    const reader::ReplyHeader& h = reply.header;
    if (h.magic != reader::kReplyMagic) failRead(path, "its reader sent a malformed reply: no reply header");
    if (h.sharedCount > reader::kMaxShared)
        failRead(path, "its reader sent a malformed reply: " + std::to_string(h.sharedCount) + " memory files, more than " +
                           std::to_string(reader::kMaxShared));
    if (h.payloadSize > static_cast<std::uint64_t>(limits.memoryMiB) << 20) failRead(path, sentTooMuchText(limits));
    for (std::uint32_t i = 0; i < h.sharedCount; ++i) {
        reply.shared.emplace_back();
        r = receiveFd(socket, reply.shared.back(), deadline);
        if (r == Received::Malformed)
            failRead(path, "its reader sent a malformed reply: a memory file's byte that carries no single descriptor");
        if (r != Received::Complete) return r;
    }
    if (h.status == reader::Status::Value) return receiveGrowing(socket, reply.payload, h.payloadSize, deadline);
    // Of an error text only what is kept is received; the rest goes with the connection.
    const bool cut = h.payloadSize > kMaxErrorText;
    r = receiveGrowing(socket, reply.payload, cut ? kMaxErrorText : h.payloadSize, deadline);
    if (r == Received::Complete && cut) markCut(reply.payload);
    return r;
}

// The shared memory objects of a reply, each mapped once, on first use, as the buffer of
// the arrays that refer to it, its whole size taken from the reply's budget first (a sparse
// memory file costs its sender nothing, whatever size it claims). An object is mapped only
// once it is sealed against shrinking (pages cut away under a mapping would fault when read)
// and against writes: the reader, or a process it forked, could otherwise change the values
// after they were checked. Sealing against writes fails while any writable shared mapping of
// it is left. The mapping is private, so the arrays stay writable here.
class SharedBuffers {
public:
    SharedBuffers(std::vector<Fd>& fds, wire::ReplyBudget& budget) : fds_(fds), budget_(budget) {}
    NdArray operator()(std::uint32_t index, DType dtype) {
        if (index >= fds_.size()) throw std::invalid_argument("malformed reply: no shared memory " + std::to_string(index));
        auto found = mapped_.find(index);
        if (found == mapped_.end()) found = mapped_.emplace(index, map(fds_[index].get(), dtype)).first;
        if (found->second.dtype() != dtype) throw std::invalid_argument("malformed reply: one buffer, two element types");
        return found->second;
    }

private:
    NdArray map(int fd, DType dtype) {
        constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_WRITE;
        ::fcntl(fd, F_ADD_SEALS, kSeals);  // already sealed, or refused: the seals tell
        const int seals = ::fcntl(fd, F_GET_SEALS);
        struct stat info{};
        if (seals < 0 || (seals & kSeals) != kSeals || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0)
            throw std::invalid_argument("malformed reply: shared memory that is not sealed");
        const auto size = static_cast<std::size_t>(info.st_size);
        budget_.take(size);
        void* mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
        if (mapping == MAP_FAILED) throw std::bad_alloc();
        return NdArray::adoptMapping(dtype, mapping, size, 0, static_cast<std::int64_t>(size / oculane::dtypeSize(dtype)));
    }

    std::vector<Fd>& fds_;
    wire::ReplyBudget& budget_;
    std::map<std::uint32_t, NdArray> mapped_;
};

std::string signalName(int signal) {
    const char* description = ::sigdescr_np(signal);
    return description ? description : "signal " + std::to_string(signal);
}

// `payload` is what the reader says its limit was, in MiB (less than the setting when the
// address-space limit it inherited, ulimit -v, left less), and what it found larger, if anything.
std::string memoryText(const ReaderLimits& limits, const std::string& payload) {
    const std::size_t space = payload.find(' ');
    const std::string inForce = payload.substr(0, space);
    const bool number = !inForce.empty() && inForce.size() < 16 && std::all_of(inForce.begin(), inForce.end(), ::isdigit);
    const std::string limit = number && std::stoll(inForce) < limits.memoryMiB
                                  ? "(limit " + inForce + " MiB, the address-space limit it inherited: ulimit -v)"
                                  : "(limit " + std::to_string(limits.memoryMiB) + " MiB, " + kMemorySetting + ")";
    if (space == std::string::npos) return "its reader ran out of memory " + limit;
    return payload.substr(space + 1) + ", larger than its reader's memory limit " + limit;
}

// Seconds to the millisecond, without trailing zeros: what the file's size added to a limit.
std::string secondsText(double seconds) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(3) << seconds;
    std::string rounded = text.str();
    rounded.erase(rounded.find_last_not_of('0') + 1);
    if (rounded.back() == '.') rounded.pop_back();
    return rounded;
}

std::string timeText(const ReaderLimits& limits) {
    std::ostringstream text;
    text << "its reader ran past its time limit (" << limits.seconds << " s, " << kTimeSetting << ")";
    if (const std::string more = secondsText(limits.fileSeconds); more != "0")
        text << " and as much again per 64 MiB its file stores (" << more << " s more)";
    return text.str();
}

// The seconds the file `path` (in `folder`) adds to the time limit: `seconds` for each 64 MiB
// it stores, counted by its allocated blocks, so that a sparse file's size buys no time.
double fileSeconds(int folder, const std::string& path, double seconds) {
    constexpr double kBytesPerLimit = 64.0 * (1 << 20);
    struct stat info{};
    if (::fstatat(folder, path.c_str(), &info, 0) != 0 || !S_ISREG(info.st_mode)) return 0;
    const auto stored = std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), static_cast<std::uint64_t>(info.st_blocks) * 512);
    return seconds * (static_cast<double>(stored) / kBytesPerLimit);
}

HostValue valueOf(Reply& reply, int folder, const std::string& path, const ReaderLimits& limits, Clock::time_point deadline) {
    switch (reply.header.status) {
    case reader::Status::Value: {
        // All it makes this process hold, the payload included, within the reader's own limit,
        // and its decoding within the reply's time.
        wire::ReplyBudget budget(static_cast<std::uint64_t>(limits.memoryMiB) << 20, deadline);
        SharedBuffers shared(reply.shared, budget);
        const auto file = [&](const FileRange& range, DType dtype) {
            budget.take(range.length);
            return readFileRange(folder, path, range, dtype);
        };
        try {
            budget.take(reply.payload.size());
            return wire::decode(reply.payload, std::ref(shared), file, budget);
        } catch (const wire::ReplyTooLate&) {
            failRead(path, timeText(limits));
        } catch (const wire::ReplyTooLarge&) {
            failRead(path, sentTooMuchText(limits));
        } catch (const std::bad_alloc&) {
            failRead(path, "there is not enough memory for what its reader sent");
        } catch (const std::invalid_argument& e) {
            // The array functions' own refusals ("asStrided: ...") do not say what was refused.
            const std::string what = e.what();
            failRead(path, "its reader sent a " + (what.rfind("malformed reply", 0) == 0 ? what : "malformed reply: " + what));
        }
    }
    case reader::Status::FormatError: throw FileFormatError(reply.payload);
    case reader::Status::OutOfMemory: failRead(path, memoryText(limits, reply.payload));
    case reader::Status::OtherError: throw std::runtime_error(reply.payload);
    }
    failRead(path, "its reader sent a malformed reply");
}

// Why a reader that sent no complete reply ended.
[[noreturn]] void failEnded(const std::string& path, int status, bool killedByUs, const ReaderLimits& limits) {
    if (killedByUs) failRead(path, timeText(limits));
    // The memory limit ends in a failed allocation, never in a kill: SIGKILL came from elsewhere.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        failRead(path,
                 "its reader was killed (" + signalName(SIGKILL) + "): by another process, or by the system when memory ran out");
    if (WIFSIGNALED(status)) failRead(path, "its reader crashed (" + signalName(WTERMSIG(status)) + ")");
    // A reader ends so once it sent its reply, or believes it did: no crash.
    if (WEXITSTATUS(status) == 0) failRead(path, "its reader ended (exit status 0) without a whole reply");
    failRead(path, "its reader crashed (exit status " + std::to_string(WEXITSTATUS(status)) + ")");
}

// Everything the reader server inherited when it started; a server started under another
// environment (settings, glibc's malloc tunables) no longer stands for this process.
std::string environmentKey() {
    std::string key;
    for (char** entry = environ; *entry; ++entry) (key += *entry) += '\n';
    return key;
}

std::string randomName() {
    unsigned char bytes[16];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        throw std::runtime_error("no random bytes for the reader's socket name");
    std::string name = "quorix-file-reader-";
    for (const unsigned char b : bytes) name += "0123456789abcdef"[b >> 4], name += "0123456789abcdef"[b & 15];
    return name;
}

// The reader server this process started: where it listens and which process it is. A name
// alone proves nothing once its server ended: another process of this user may take it.
struct Server {
    std::string key, name;
    pid_t pid = 0;
    Fd ended;  // the server as a pidfd, readable once it ended (and its pid may name another process)
};

bool running(const Server& server) {
    pollfd p{server.ended.get(), POLLIN, 0};
    return server.ended.get() >= 0 && ::poll(&p, 1, 0) == 0;
}

constexpr const char* kServerEnded = "its reader server ended before it answered";

// Why a server that took no request, or gave no answer, did so. A process's descriptors close
// before its end shows on its pidfd: one whose connection just ended is given a moment to show it.
std::string unanswered(int serverEnded, Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{serverEnded, POLLIN, 0};
    const bool ended = serverEnded < 0 || ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 1000))) != 0;
    return ended ? kServerEnded : "its reader does not answer";
}

// The pid the server writes on `pipe` once it listens; 0 when it ended or the deadline passed first.
pid_t receivePid(int pipe, Clock::time_point deadline) {
    if (!readable(pipe, deadline)) return 0;
    pid_t pid = 0;
    ssize_t n;
    while ((n = ::read(pipe, &pid, sizeof pid)) < 0 && errno == EINTR) {
    }
    return n == static_cast<ssize_t>(sizeof pid) ? pid : 0;
}

// Starts a reader server under `server.name` and returns once it listens, knowing its pid: the
// program forks the server off and exits, so it is reaped here and no child stays behind.
void startServer(Server& server, const std::string& path, const ReaderLimits& limits, Clock::time_point deadline) {
    const std::string program = readerProgram();
    if (::access(program.c_str(), X_OK) != 0)
        throw std::runtime_error("Cannot read " + path + ": the file reader " + program + " is missing");
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("Cannot read " + path + ": no pipe for its reader");
    Fd pidIn(ends[0]), pidOut(ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pidOut.get(), reader::kServerPidFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, reader::kServerPidFd + 1);
    const std::string host = std::to_string(::getpid());
    const char* argv[] = {program.c_str(), "serve", server.name.c_str(), host.c_str(), nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("Cannot read " + path + ": cannot start " + program + ": " + std::strerror(error));
    pidOut.reset();
    server.pid = receivePid(pidIn.get(), deadline);
    if (server.pid == 0) ::kill(pid, SIGKILL);  // it may hang before it forks; a zombie ignores it
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (server.pid == 0 && Clock::now() >= deadline) failRead(path, timeText(limits));
    if (server.pid == 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("Cannot read " + path + ": " + program + " did not start");
    // It started: it told its pid once it listened.
    server.ended = Fd(static_cast<int>(::syscall(SYS_pidfd_open, server.pid, 0)));
    if (!running(server)) throw std::runtime_error("Cannot read " + path + ": " + kServerEnded);
}

// A connection to `server` while it runs. The connect does not wait: a server that takes no
// connection (stopped with its backlog full) would hold it for good; the request's sends wait
// until the deadline at most.
Fd connectTo(const Server& server, Clock::time_point deadline) {
    Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, server.name.data(), server.name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + server.name.size());
    ucred peer{};
    socklen_t size = sizeof peer;
    if (socket.get() < 0 || ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid != server.pid ||
        peer.uid != ::getuid() || !running(server))
        return Fd();
    const auto left = std::max(std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()),
                               std::chrono::microseconds(1));  // zero would mean no limit
    const timeval sendLimit{static_cast<time_t>(left.count() / 1'000'000), static_cast<suseconds_t>(left.count() % 1'000'000)};
    if (::fcntl(socket.get(), F_SETFL, 0) != 0 || ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit) != 0)
        return Fd();
    return socket;
}

// A connection to a reader server, and that server as a pidfd (readable once it ended).
struct Connection {
    Fd socket, server;
};

Connection connectionTo(Fd socket, const Server& server) {
    return {std::move(socket), Fd(::fcntl(server.ended.get(), F_DUPFD_CLOEXEC, 0))};
}

// A connection to this process's reader server, started when there is none for the current
// environment (or it went idle and ended), or when `fresh` asks for a new one.
Connection connectToServer(const std::string& path, bool fresh, const ReaderLimits& limits, Clock::time_point deadline) {
    static std::timed_mutex lock;
    static Server server;
    const std::unique_lock guard(lock, deadline);  // another read may be starting a server
    if (!guard.owns_lock()) failRead(path, timeText(limits));
    const std::string key = environmentKey();
    if (key == server.key && !fresh)
        if (Fd socket = connectTo(server, deadline); socket.get() >= 0) return connectionTo(std::move(socket), server);
    server = Server{};
    server.name = randomName();
    startServer(server, path, limits, deadline);
    Fd socket = connectTo(server, deadline);
    if (socket.get() < 0) throw std::runtime_error("Cannot read " + path + ": " + unanswered(server.ended.get(), deadline));
    server.key = key;
    return connectionTo(std::move(socket), server);
}

bool sendRequest(int socket, ReaderKind kind, const std::string& path, int folder, const ReaderLimits& limits, int reply) {
    const std::string kindName = readerKindName(kind);
    reader::RequestHeader header;
    header.kindSize = static_cast<std::uint32_t>(kindName.size());
    header.pathSize = static_cast<std::uint32_t>(path.size());
    header.memoryMiB = limits.memoryMiB;
    return path.size() <= reader::kMaxPath && reader::sendDescriptor(socket, reply) && reader::sendDescriptor(socket, folder) &&
           reader::sendAll(socket, &header, sizeof header) && reader::sendAll(socket, kindName.data(), kindName.size()) &&
           reader::sendAll(socket, path.data(), path.size());
}

}  // namespace

const char* readerKindName(ReaderKind kind) {
    for (const auto& [k, name] : kKindNames)
        if (k == kind) return name;
    throw std::logic_error("unknown reader kind");
}

std::optional<ReaderKind> readerKindNamed(std::string_view name) {
    for (const auto& [k, text] : kKindNames)
        if (name == text) return k;
    return std::nullopt;
}

ReaderLimits readerLimits() {
    // The limit counts whole MiB: less than one is taken as no setting, as zero is.
    const double memory = setting(kMemorySetting, kDefaultMemoryMiB, kMaxMemoryMiB);
    return {memory >= 1 ? static_cast<std::int64_t>(memory) : kDefaultMemoryMiB, setting(kTimeSetting, kDefaultSeconds, kMaxSeconds)};
}

std::optional<HostValue> detail::receiveValue(int socket, int folder, const std::string& path, const ReaderLimits& limits,
                                              Clock::time_point deadline, bool& timedOut) {
    Reply reply;
    const Received received = receiveReply(socket, reply, path, limits, deadline);
    timedOut = received == Received::TimedOut;
    if (received != Received::Complete) return std::nullopt;
    return valueOf(reply, folder, path, limits, deadline);
}

namespace {

// One read through a reader server; empty when the server took no request (nothing was read)
// and `fresh` is false. A fresh server's silence is final.
std::optional<HostValue> readThroughServer(ReaderKind kind, const std::string& path, int folder, const ReaderLimits& limits,
                                           Clock::time_point deadline, bool fresh) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::runtime_error("Cannot read " + path + ": no socket for its reader");
    Fd ours(ends[0]), theirs(ends[1]);
    // Closing the connection, however this function is left, has the reader killed if it
    // still runs; the server waits for it.
    const Connection connection = connectToServer(path, fresh, limits, deadline);
    if (!sendRequest(connection.socket.get(), kind, path, folder, limits, theirs.get())) {
        if (Clock::now() >= deadline) failRead(path, timeText(limits));
        if (!fresh) return std::nullopt;
        failRead(path, unanswered(connection.server.get(), deadline));
    }
    theirs.reset();
    bool timedOut = false;
    // A complete reply stands whatever the reader does after sending it.
    if (std::optional<HostValue> value = detail::receiveValue(ours.get(), folder, path, limits, deadline, timedOut)) return value;
    int status = 0;
    const Received ended = timedOut ? Received::TimedOut
                                    : receiveBytes(connection.socket.get(), reinterpret_cast<char*>(&status), sizeof status, deadline);
    if (ended == Received::Ended) {
        if (!fresh) return std::nullopt;
        failRead(path, unanswered(connection.server.get(), deadline));
    }
    failEnded(path, status, ended == Received::TimedOut, limits);
}

}  // namespace

HostValue read_isolated(ReaderKind kind, const std::string& path) {
    ReaderLimits limits = readerLimits();
    // The reader and the range reads here find a relative path where this process finds it now.
    const Fd folder(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) throw std::runtime_error("Cannot read " + path + ": its folder cannot be opened (" + std::strerror(errno) + ")");
    limits.fileSeconds = fileSeconds(folder.get(), path, limits.seconds);
    // Capped where the setting is: beyond, the deadline overflows the clock.
    const Clock::time_point deadline = deadlineAfter(std::min(limits.seconds + limits.fileSeconds, kMaxSeconds));
    // A server that goes idle ends by itself and may do so just as it is reached: it then
    // takes no request, and a fresh server is asked once.
    if (std::optional<HostValue> value = readThroughServer(kind, path, folder.get(), limits, deadline, false)) return std::move(*value);
    return *readThroughServer(kind, path, folder.get(), limits, deadline, true);
}

// ---- The public readers: each runs in a reader process.

namespace {

NdArray arrayOf(const HostValue& value, const std::string& path) {
    if (!value.isArray()) failRead(path, "its reader sent no array");
    return value.array();
}

std::shared_ptr<HostMapping> mappingOf(const HostValue& value, const std::string& path) {
    if (!value.isMapping() || !value.mapping()) failRead(path, "its reader sent no mapping");
    return value.mapping();
}

}  // namespace

NdArray read_mat_oct_file(const std::string& path) { return arrayOf(read_isolated(ReaderKind::MatOct, path), path); }
NdArray read_mat_octa_file(const std::string& path) { return arrayOf(read_isolated(ReaderKind::MatOcta, path), path); }
std::shared_ptr<HostMapping> read_mat_file(const std::string& path) {
    return mappingOf(read_isolated(ReaderKind::Mat, path), path);
}
std::shared_ptr<HostMapping> read_qvz_file(const std::string& path) {
    return mappingOf(read_isolated(ReaderKind::Qvz, path), path);
}
NdArray read_dicom_file(const std::string& path, bool as_uint8) {
    return arrayOf(read_isolated(as_uint8 ? ReaderKind::DicomUint8 : ReaderKind::Dicom, path), path);
}
// GDCM finds the document in the reader process; its JSON is our own parser's, here, which
// refuses a document past the bound before it parses.
oculane::CurveRecord read_curve_dicom_file(const std::string& path) {
    const HostValue document = read_isolated(ReaderKind::DicomCurveDocument, path);
    if (!document.isOther()) failRead(path, "its reader sent no document");
    const std::string& text = document.other().text;
    return curve_record_from_json(QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())), path);
}

HostValue inprocess::read(ReaderKind kind, const std::string& path, std::function<void()> beforeData) {
    switch (kind) {
    case ReaderKind::MatOct: return inprocess::read_mat_oct_file(path, std::move(beforeData));
    case ReaderKind::MatOcta: return inprocess::read_mat_octa_file(path, std::move(beforeData));
    case ReaderKind::Mat: return inprocess::read_mat_file(path, std::move(beforeData));
    case ReaderKind::Qvz: return inprocess::read_qvz_file(path, std::move(beforeData));
    case ReaderKind::Dicom: return inprocess::read_dicom_file(path, false, std::move(beforeData));
    case ReaderKind::DicomUint8: return inprocess::read_dicom_file(path, true, std::move(beforeData));
    case ReaderKind::DicomCurveDocument:
        return oculane::OtherValue{"str", inprocess::dicom_curve_document(path, std::move(beforeData))};
    }
    throw std::logic_error("unknown reader kind");
}

}  // namespace quorix::FileIO
