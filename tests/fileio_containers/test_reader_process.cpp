// The container readers run in a reader process: whatever ends it (a crash inside a
// third-party parser, its memory limit, its time limit) fails only the read of that file,
// with the file and the reason named, and leaves no process and no descriptor behind.
#include <gtest/gtest.h>
#include <matio.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "ContainerFixtures.h"
#include "FileIO.h"
#include "FileRange.h"
#include "HeldReader.h"
#include "ReaderProcess.h"
#include "ReaderReply.h"
#include "ValueWire.h"

using namespace oculane;
namespace fio = quorix::FileIO;
using oculane::testing::HeldReader;
using oculane::testing::ReaderProgram;
using oculane::testing::readerPrograms;
using oculane::testing::readerServers;

namespace {

const std::string kDamaged = std::string(OCULANE_SOURCE_DIR) + "/tests/fixtures/damaged-containers/";

using fixtures::ScopedEnv;

// This process's descriptors but the one the reader server is known by while it runs (a pidfd,
// closed when another server takes its place).
std::size_t openDescriptors() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        count += std::filesystem::read_symlink(entry.path(), ec).string() != "anon_inode:[pidfd]";
    }
    return count;
}

bool noChildLeft() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

// A MATLAB v7.3 file holding one uint8 volume of 64 MiB (frames x 512 x 512), every byte set.
std::string largeVolumeMat(const QTemporaryDir& dir, matio_compression compression = MAT_COMPRESSION_NONE) {
    const std::string path = dir.filePath(compression == MAT_COMPRESSION_NONE ? "large.mat" : "large-zlib.mat").toStdString();
    std::vector<std::uint8_t> data(std::size_t{256} * 512 * 512);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 4093);
    mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT73);
    size_t dims[3] = {256, 512, 512};
    matvar_t* var = Mat_VarCreate("oct", MAT_C_UINT8, MAT_T_UINT8, 3, dims, data.data(), MAT_F_DONT_COPY_DATA);
    Mat_VarWrite(mat, var, compression);
    Mat_VarFree(var);
    Mat_Close(mat);
    return path;
}

// Whether this process maps one of the reader's memory files.
bool mapsReaderMemory() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("memfd:quorix-array") != std::string::npos) return true;
    return false;
}

// Whether the process `pid` ends within `seconds` (or had ended).
bool endsWithin(pid_t pid, int seconds) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return true;
    pollfd p{fd, POLLIN, 0};
    const bool ended = ::poll(&p, 1, seconds * 1000) == 1;
    ::close(fd);
    return ended;
}

// Ends the reader programs serving this process and waits until they are gone, after each
// test: one that changed the readers' environment leaves servers behind, idle until they time
// out, which a later test would count.
class ReaderProgramsEndWithTheTest : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        for (const ReaderProgram& program : readerPrograms()) {
            ::kill(program.pid, SIGKILL);
            endsWithin(program.pid, 10);
        }
    }
};
[[maybe_unused]] const bool kReaderProgramsEndWithEachTest = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ReaderProgramsEndWithTheTest);
    return true;
}();

// The file at `path` as a range its reader sent names it.
fio::FileRange identityOf(const std::string& path) {
    struct stat info{};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    fio::FileRange id;
    id.device = static_cast<std::uint64_t>(info.st_dev);
    id.inode = static_cast<std::uint64_t>(info.st_ino);
    id.changed =
        static_cast<std::uint64_t>(info.st_ctim.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(info.st_ctim.tv_nsec);
    return id;
}

// Writes the file's first bytes again, the same inode, until the clock (coarse) shows the change.
void rewriteUntilChanged(const std::string& path, const fio::FileRange& before) {
    while (identityOf(path).changed == before.changed) {
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out.write("\x7f\x7f", 2);
        out.close();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Lets a read that waits in the open of the FIFO `path` go on (it finds no writer, then the end).
template <class Future>
void releaseFifoReaders(const std::string& path, Future& read) {
    while (read.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        if (const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
}

}  // namespace

// A large array comes back as the reader made it: the same view (MATLAB's column-major data
// as a transposed view) with every byte. Stored plainly it is read by the caller from the
// file, at the offset HDF5 gives behind a user block of any size; compressed, it comes in the
// reader's memory file.
TEST(ReaderProcess, LargeArraysComeBackAsTheReaderMadeThem) {
    struct LargeCase {
        const char* what;
        std::function<std::string(const QTemporaryDir&)> write;
        bool inReaderMemory;
    };
    const auto h5py = [](bool variableLengthClass, hsize_t userBlock) {
        return [=](const QTemporaryDir& dir) {
            const std::string path = dir.filePath("h5py.mat").toStdString();
            fixtures::writeH5pyMat(path, variableLengthClass, {160, 256, 256}, userBlock);
            return path;
        };
    };
    const LargeCase cases[] = {
        {"contiguous, matio's 512-byte user block", [](const QTemporaryDir& dir) { return largeVolumeMat(dir); }, false},
        {"contiguous, 1024-byte user block", h5py(false, 1024), false},
        {"contiguous, class only HDF5 reads", h5py(true, 2048), false},
        {"compressed", [](const QTemporaryDir& dir) { return largeVolumeMat(dir, MAT_COMPRESSION_ZLIB); }, true},
    };
    for (const LargeCase& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const std::string path = c.write(dir);
        const NdArray isolated = fio::read_mat_oct_file(path);
        EXPECT_EQ(mapsReaderMemory(), c.inReaderMemory);
        const NdArray local = fio::inprocess::read_mat_oct_file(path);
        ASSERT_EQ(isolated.shape(), local.shape());
        EXPECT_EQ(isolated.strides(), local.strides());
        EXPECT_EQ(isolated.offset(), local.offset());
        EXPECT_EQ(std::memcmp(isolated.data<std::uint8_t>(), local.data<std::uint8_t>(), static_cast<std::size_t>(local.size())), 0);
    }
}

// Reads at the same time are answered each by a reader of its own: every caller gets its own
// file's volume or error, none another's.
TEST(ReaderProcess, ReadsAtTheSameTimeEachGetTheirOwnAnswer) {
    QTemporaryDir dir;
    const std::array<hsize_t, 3> shapes[] = {{2, 4, 5}, {3, 2, 7}, {160, 256, 256}};
    std::vector<std::string> paths;
    for (const auto& shape : shapes) {
        paths.push_back(dir.filePath(QString("h5py-%1.mat").arg(paths.size())).toStdString());
        fixtures::writeH5pyMat(paths.back(), true, shape);
    }
    const std::string damaged = kDamaged + "dense-links.mat";
    std::vector<std::future<std::string>> answers;
    for (int round = 0; round < 4; ++round) {
        for (const std::string& path : paths)
            answers.push_back(std::async(std::launch::async, [path] { return fio::read_mat_oct_file(path).shapeText(); }));
        answers.push_back(std::async(std::launch::async, [damaged] {
            try {
                fio::read_mat_oct_file(damaged);
                return std::string("read");
            } catch (const fio::FileFormatError& e) {
                return std::string(e.what()).substr(0, 12 + damaged.size());
            }
        }));
    }
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(i);
        const std::size_t which = i % (paths.size() + 1);
        if (which == paths.size()) {
            EXPECT_EQ(answers[i].get(), "Cannot read " + damaged);
        } else {
            const auto& shape = shapes[which];
            EXPECT_EQ(answers[i].get(), oculane::shapeText({static_cast<std::int64_t>(shape[0]), static_cast<std::int64_t>(shape[1]),
                                                            static_cast<std::int64_t>(shape[2])}));
        }
    }
    EXPECT_TRUE(noChildLeft());
}

// A server that ends after the host reached it (it went idle and ended, or was killed) has
// taken no request: the read goes to a fresh server instead of failing.
TEST(ReaderProcess, AServerThatEndsBeforeTakingTheRequestIsReplaced) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("h5py.mat").toStdString();
    fixtures::writeH5pyMat(path, true, {2, 4, 5});
    const std::string shape = oculane::shapeText({2, 4, 5});
    ASSERT_EQ(fio::read_mat_oct_file(path).shapeText(), shape);
    const std::vector<ReaderProgram> servers = readerServers();
    ASSERT_FALSE(servers.empty());
    for (const ReaderProgram& server : servers) ::kill(server.pid, SIGSTOP);
    auto answer = std::async(std::launch::async, [&] { return fio::read_mat_oct_file(path).shapeText(); });
    // Give the read the time to connect to the stopped server and wait for its reader.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const ReaderProgram& server : servers) ::kill(server.pid, SIGKILL);
    EXPECT_EQ(answer.get(), shape);
}

// The caller reads a range its reader sent only from the file the reader looked at and only
// inside it: a file cut short, written to or replaced after the reply (a FIFO too, whose open
// would wait for a writer), or a range a broken reader made up, ends at once in an error naming
// the file.
TEST(ReaderProcess, AFileRangeIsReadOnlyInsideTheFileItNames) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("data.bin").toStdString();
    constexpr std::uint64_t kSize = std::uint64_t{1} << 20;
    // The file of int16 0, 1, 2, ... as its reader saw it.
    const auto writeFile = [&] {
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            for (std::uint64_t i = 0; i < kSize / 2; ++i) {
                const auto v = static_cast<std::int16_t>(i);
                out.write(reinterpret_cast<const char*>(&v), sizeof v);
            }
        }
        return identityOf(path);
    };
    fio::FileRange part = writeFile();
    part.offset = 2000;
    part.length = 6000;
    const NdArray values = fio::readFileRange(AT_FDCWD, path, part, DType::Int16);
    ASSERT_EQ(values.shape(), (Shape{3000}));
    EXPECT_EQ(values.value({0}), 1000);
    EXPECT_EQ(values.value({2999}), 3999);

    const auto nothing = [](fio::FileRange&) {};
    const auto replaceBy = [&](const std::function<void()>& make) {
        return [&, make](fio::FileRange&) {
            std::filesystem::remove(path);
            make();
        };
    };
    struct RangeCase {
        const char* what;
        std::uint64_t offset, length;
        std::function<void(fio::FileRange&)> change;  // what happens after the reply
        const char* reason;
    };
    const RangeCase cases[] = {
        {"cut short after the reply", 0, kSize, [&](fio::FileRange&) { std::filesystem::resize_file(path, kSize / 4); },
         "it was cut short while it was read"},
        {"past the end", kSize - 4, 8, nothing, "it was cut short while it was read"},
        {"offset wrapping around", UINT64_MAX - 1, 4, nothing, "it was cut short while it was read"},
        {"another file", 0, 8, [](fio::FileRange& range) { ++range.inode; }, "the file was replaced while it was read"},
        {"written to in place", 0, 8, [&](fio::FileRange& range) { rewriteUntilChanged(path, range); },
         "the file was replaced while it was read"},
        {"replaced by a file of the same size", 0, 8, replaceBy([&] { writeFile(); }), "the file was replaced while it was read"},
        {"replaced by a FIFO", 0, 8, replaceBy([&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }),
         "the file was replaced while it was read"},
        {"not whole elements", 0, 7, nothing, "its reader sent a range that is not whole elements"},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path);
        fio::FileRange range = writeFile();
        range.offset = c.offset;
        range.length = c.length;
        c.change(range);
        auto read = std::async(std::launch::async, [&] {
            try {
                fio::readFileRange(AT_FDCWD, path, range, DType::Int16);
                return std::string("read without error");
            } catch (const fio::FileFormatError& e) {
                return std::string(e.what());
            }
        });
        if (read.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the read waits";
            releaseFifoReaders(path, read);
        }
        const std::string error = read.get();
        EXPECT_EQ(error.rfind("Cannot read " + path + ": " + c.reason, 0), 0u) << error;
    }
}

// The caller reads no bytes for a range that is not exactly the array's elements.
TEST(ReaderProcess, AFileRangeMustBeTheArraysElements) {
    const NdArray array = NdArray::zeros(DType::UInt16, {3, 4}).transpose({1, 0});
    for (const std::uint64_t length : {std::uint64_t{24}, std::uint64_t{22}, std::uint64_t{26}}) {
        SCOPED_TRACE(length);
        std::string wire;
        fio::wire::encode(array, wire, [&](const std::byte*) -> std::optional<fio::wire::Placement> {
            return fio::FileRange{1, 2, 3, 512, length};
        });
        int reads = 0;
        const auto file = [&](const fio::FileRange& range, DType dtype) {
            ++reads;
            return NdArray::zeros(dtype, {static_cast<std::int64_t>(range.length / 2)});
        };
        const auto shared = [](std::uint32_t, DType) -> NdArray { throw std::logic_error("no shared memory here"); };
        fio::wire::ReplyBudget unbounded(UINT64_MAX);
        if (length == 24) {
            const HostValue back = fio::wire::decode(wire, shared, file, unbounded);
            EXPECT_EQ(back.array().shape(), (Shape{4, 3}));
            EXPECT_EQ(back.array().strides(), array.strides());
        } else {
            EXPECT_THROW(fio::wire::decode(wire, shared, file, unbounded), std::invalid_argument);
        }
        EXPECT_EQ(reads, length == 24 ? 1 : 0);
    }
}

// A reader a crafted file took over may send any view: one that stands for more elements than
// its buffer stores (with zero strides, one byte for 2^60 elements) is refused, wherever the
// buffer lies; views of the elements stored pass.
TEST(ReaderProcess, AViewStandsForNoMoreElementsThanItsBufferStores) {
    constexpr std::int64_t kMiB = 1 << 20;
    struct ViewCase {
        const char* what;
        std::int64_t stored;
        Shape shape, strides;
        bool refused;
    };
    const ViewCase cases[] = {
        {"one byte, zero strides", 1, {kMiB, kMiB, kMiB}, {0, 0, 0}, true},
        {"rows repeating one row", 4, {1000, 4}, {0, 1}, true},
        {"overlapping rows", 5, {3, 3}, {1, 1}, true},
        {"a transposed matrix", 12, {4, 3}, {1, 4}, false},
        {"axes of one element, any stride", 6, {1, 6, 1}, {0, 1, 0}, false},
        {"no elements", 1, {0, kMiB}, {0, 0}, false},
    };
    for (const ViewCase& c : cases) {
        const NdArray view = NdArray::zeros(DType::UInt8, {c.stored}).asStrided(c.shape, c.strides, 0);
        for (const bool inShared : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (inShared ? ", in shared memory" : ", inline"));
            std::string wire;
            fio::wire::encode(view, wire, [&](const std::byte*) -> std::optional<fio::wire::Placement> {
                if (inShared) return fio::wire::SharedRef{0, 0};
                return std::nullopt;
            });
            const auto shared = [&](std::uint32_t, DType dtype) { return NdArray::zeros(dtype, {c.stored}); };
            const auto file = [](const fio::FileRange&, DType) -> NdArray { throw std::logic_error("no file here"); };
            fio::wire::ReplyBudget unbounded(UINT64_MAX);
            if (c.refused) {
                EXPECT_THROW(fio::wire::decode(wire, shared, file, unbounded), std::invalid_argument);
            } else {
                const NdArray back = fio::wire::decode(wire, shared, file, unbounded).array();
                EXPECT_EQ(back.shape(), c.shape);
            }
        }
    }
}

namespace {

namespace reader = quorix::FileIO::reader;

// A memory file of `size` bytes of `value`, sealed as the reader seals what it sends; mapped
// writable still when `keepMapping`.
struct MemoryFile {
    int fd = -1;
    void* mapping = MAP_FAILED;
    std::size_t size;
    MemoryFile(std::size_t bytes, std::uint8_t value, bool keepMapping) : size(bytes) {
        fd = ::memfd_create("quorix-array", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        std::memset(mapping, value, size);
        EXPECT_EQ(::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
        if (!keepMapping) unmap();
    }
    ~MemoryFile() {
        unmap();
        ::close(fd);
    }
    void unmap() {
        if (mapping != MAP_FAILED) ::munmap(mapping, size);
        mapping = MAP_FAILED;
    }
};

// A reply as the reader sends it, on a socket whose other end the caller reads.
struct ReplyChannel {
    int ends[2] = {-1, -1};
    ReplyChannel() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0); }
    ~ReplyChannel() {
        for (const int fd : ends)
            if (fd >= 0) ::close(fd);
    }
    void send(std::uint64_t payloadSize, const std::vector<int>& fds, const std::string& payload) {
        reader::ReplyHeader header;
        header.sharedCount = static_cast<std::uint32_t>(fds.size());
        header.payloadSize = payloadSize;
        EXPECT_TRUE(reader::sendAll(ends[1], &header, sizeof header));
        for (const int fd : fds) EXPECT_TRUE(reader::sendDescriptor(ends[1], fd));
        EXPECT_TRUE(reader::sendAll(ends[1], payload.data(), payload.size()));
        ::close(std::exchange(ends[1], -1));
    }
    std::optional<HostValue> receive(const std::string& path = "reply.mat") {
        bool timedOut = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        return fio::detail::receiveValue(ends[0], AT_FDCWD, path, fio::readerLimits(), deadline, timedOut);
    }
};

// Peak resident memory of this process since the last reset.
std::int64_t residentPeakKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
    return -1;
}

}  // namespace

// Shared memory the reader sends is mapped only once no process can write it: sealed against
// writes, which fails while the reader (or a process it forked) keeps a writable mapping.
TEST(ReaderProcess, SharedMemoryIsTakenOnlyOnceNoProcessCanWriteIt) {
    constexpr std::size_t kSize = 1 << 16;
    std::string payload;
    fio::wire::encode(NdArray::zeros(DType::UInt8, {kSize}), payload,
                      [](const std::byte*) -> std::optional<fio::wire::Placement> { return fio::wire::SharedRef{0, 0}; });
    for (const bool writerLeft : {true, false}) {
        SCOPED_TRACE(writerLeft ? "a writable mapping left" : "no writable mapping left");
        MemoryFile memory(kSize, 7, writerLeft);
        ReplyChannel channel;
        channel.send(payload.size(), {memory.fd}, payload);
        if (writerLeft) {
            try {
                channel.receive();
                ADD_FAILURE() << "taken while another process may write it";
            } catch (const fio::FileFormatError& e) {
                EXPECT_EQ(std::string(e.what()), "Cannot read reply.mat: its reader sent a malformed reply: shared memory that is not sealed");
            }
            continue;
        }
        const NdArray array = channel.receive()->array();
        EXPECT_EQ(::pwrite(memory.fd, "x", 1, 0), -1);
        EXPECT_EQ(::mmap(nullptr, kSize, PROT_WRITE, MAP_SHARED, memory.fd, 0), MAP_FAILED);
        EXPECT_EQ(array.value({0}), 7);
        NdArray mine = array;
        mine.setValue({1}, 9);  // the caller's own copy of the pages it writes
        EXPECT_EQ(mine.value({1}), 9);
    }
}

// A view the array functions themselves refuse is named as what it is, a malformed reply.
TEST(ReaderProcess, AViewTheArrayRefusesIsAMalformedReply) {
    std::string payload;
    fio::wire::encode(NdArray::zeros(DType::UInt8, {4}), payload,
                      [](const std::byte*) -> std::optional<fio::wire::Placement> { return std::nullopt; });
    // Inline data end the payload: the view's offset, the storage kind, the count, the 4 bytes.
    const std::int64_t offset = 2;
    std::memcpy(payload.data() + payload.size() - 4 - 8 - 1 - 8, &offset, 8);
    ReplyChannel channel;
    channel.send(payload.size(), {}, payload);
    try {
        channel.receive();
        ADD_FAILURE() << "a view reaching past its buffer was taken";
    } catch (const fio::FileFormatError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read reply.mat: its reader sent a malformed reply: asStrided: the view reaches outside the array");
    }
}

// The payload a reply's header claims takes memory only as its bytes arrive.
TEST(ReaderProcess, APayloadTakesMemoryAsItArrives) {
    ASSERT_TRUE(std::ofstream("/proc/self/clear_refs") << "5");  // resets the peak
    const std::int64_t before = residentPeakKiB();
    ReplyChannel channel;
    channel.send(std::uint64_t{512} << 20, {}, "a few bytes, then the reader ends");
    EXPECT_FALSE(channel.receive());
    EXPECT_LT(residentPeakKiB() - before, 64 * 1024);
}

namespace {

std::string h5pyVolume(const QTemporaryDir& dir, const std::array<hsize_t, 3>& shape, bool variableLengthClass = true) {
    const std::string path = dir.filePath("data.mat").toStdString();
    fixtures::writeH5pyMat(path, variableLengthClass, shape);
    return path;
}

const std::string kSmallShape = oculane::shapeText({2, 4, 5});

// The text of what a read raised, or "read".
template <class Read>
std::string outcomeOf(Read&& read) {
    try {
        read();
        return "read";
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Reads `path`, a small volume, once so that a server stands, and gives that one server.
void readThroughOneServer(const std::string& path, ReaderProgram& server) {
    ASSERT_EQ(fio::read_mat_oct_file(path).shapeText(), kSmallShape);
    const std::vector<ReaderProgram> servers = readerServers();
    ASSERT_EQ(servers.size(), 1u);
    server = servers[0];
}

// A read of `path` on another thread; its outcome as text.
std::future<std::string> readInBackground(const std::string& path) {
    return std::async(std::launch::async, [path] { return outcomeOf([&] { fio::read_mat_oct_file(path); }); });
}

}  // namespace

// A reader that crashes (here sent SIGABRT as it opens its file, as glibc ends a reader whose
// parser frees a pointer it never set; a sanitizer build would report a SIGSEGV as its own),
// runs out of memory or past its time limit ends the read in an error naming the file and why,
// leaving no child and no descriptor behind.
TEST(ReaderProcess, EachEndOfTheReaderIsACleanErrorNamingTheFileAndWhy) {
    QTemporaryDir dir;
    const std::string large = largeVolumeMat(dir), small = h5pyVolume(dir, {2, 4, 5});
    ReaderProgram server;
    ASSERT_NO_FATAL_FAILURE(readThroughOneServer(small, server));
    const auto crash = [&] {
        HeldReader held(server.pid);
        auto read = readInBackground(small);
        if (held.await(small) > 0) held.kill(SIGABRT);
        return read.get();
    };
    const auto underSetting = [&](const char* name, const char* value) {
        return [=] {
            const ScopedEnv setting(name, value);
            return outcomeOf([&] { fio::read_mat_oct_file(large); });
        };
    };
    const struct {
        const char* what;
        std::function<std::string()> read;
        const std::string& path;
        const char* reason;
    } cases[] = {
        {"crash", crash, small, "its reader crashed (Aborted)"},
        {"memory limit", underSetting("QUORIX_READER_MEMORY_MIB", "32"), large,
         "its reader ran out of memory (limit 32 MiB, QUORIX_READER_MEMORY_MIB)"},
        // The file of 64 MiB and a little more adds about as much again, to the millisecond.
        {"time limit", underSetting("QUORIX_READER_SECONDS", "0.001"), large,
         "its reader ran past its time limit (0.001 s, QUORIX_READER_SECONDS) and as much again per 64 MiB its file stores "
         "(0.001 s more)"},
    };
    const std::size_t descriptors = openDescriptors();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = c.read();
        EXPECT_EQ(text.rfind("Cannot read " + c.path + ": " + c.reason, 0), 0u) << text;
        EXPECT_TRUE(noChildLeft());
        EXPECT_EQ(openDescriptors(), descriptors);
    }
    // With the default limits the same volume reads.
    EXPECT_EQ(fio::read_mat_oct_file(large).shape(), (Shape{256, 512, 512}));
}

// One reply makes the host hold no more than its reader may hold itself: the ranges of the
// file it reads (the same one named again and again), the memory files it maps (a sparse one
// claims any size at no cost to its sender) and the arrays the payload carries count together
// against the reader's memory limit; past it the read ends in a clean error before the host
// reads or maps what does not fit.
TEST(ReaderProcess, OneReplyMakesTheHostHoldNoMoreThanItsReaderMay) {
    const ScopedEnv limit("QUORIX_READER_MEMORY_MIB", "64");
    QTemporaryDir dir;
    const std::string path = dir.filePath("data.mat").toStdString();
    constexpr std::int64_t kRange = 8 << 20;
    std::ofstream(path).close();
    std::filesystem::resize_file(path, kRange);
    fio::FileRange range = identityOf(path);
    range.length = kRange;
    const NdArray inFile = NdArray::zeros(DType::UInt8, {kRange});
    const NdArray inMemory = NdArray::zeros(DType::UInt8, {16});
    // A mapping of `ranges` arrays naming the whole file, and one in the memory file sent first.
    const auto payload = [&](int ranges, bool memory) {
        auto mapping = std::make_shared<HostMapping>();
        for (int i = 0; i < ranges; ++i) mapping->append_new("range " + std::to_string(i), inFile);
        if (memory) mapping->append_new("memory", inMemory);
        std::string wire;
        fio::wire::encode(mapping, wire, [&](const std::byte* buffer) -> std::optional<fio::wire::Placement> {
            if (buffer == reinterpret_cast<const std::byte*>(inFile.data<std::uint8_t>())) return range;
            return fio::wire::SharedRef{0, 0};
        });
        return wire;
    };
    struct BoundCase {
        const char* what;
        int ranges;
        std::int64_t memoryFileBytes;  // 0: none sent
        bool refused;
    };
    const BoundCase cases[] = {
        {"one range named 4 times", 4, 0, false},
        {"one range named 32 times", 32, 0, true},
        {"a sparse memory file of 64 GiB", 0, std::int64_t{64} << 30, true},
        {"ranges and a memory file that fit each alone", 4, 40 << 20, true},
        {"ranges and a memory file that fit together", 2, 40 << 20, false},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> fds;
        if (c.memoryFileBytes) {
            fds.push_back(::memfd_create("quorix-array", MFD_CLOEXEC | MFD_ALLOW_SEALING));
            ASSERT_EQ(::ftruncate(fds[0], c.memoryFileBytes), 0);
            ASSERT_EQ(::fcntl(fds[0], F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
        }
        const std::string wire = payload(c.ranges, c.memoryFileBytes != 0);
        ReplyChannel channel;
        channel.send(wire.size(), fds, wire);
        for (const int fd : fds) ::close(fd);
        const std::string outcome = outcomeOf([&] {
            const HostValue value = *channel.receive(path);
            EXPECT_EQ(value.mapping()->size(), static_cast<std::size_t>(c.ranges + (c.memoryFileBytes != 0)));
        });
        EXPECT_EQ(outcome, c.refused ? "Cannot read " + path + ": its reader sent more than its memory limit (64 MiB, QUORIX_READER_MEMORY_MIB)"
                                     : "read");
    }
}

namespace {

// A mapping of as many entries with empty keys, each holding `value`, as fit in about `bytes`
// (one at least), as a reader encodes it.
std::string mappingOfMany(std::uint64_t bytes, const HostValue& value) {
    const auto inlineOnly = [](const std::byte*) -> std::optional<fio::wire::Placement> { return std::nullopt; };
    std::string wire, entry(8, '\0');  // the key's length, 0
    fio::wire::encode(value, entry, inlineOnly);
    const std::uint64_t count = std::max<std::uint64_t>(1, bytes / entry.size());
    fio::wire::encode(std::make_shared<HostMapping>(), wire, inlineOnly);  // its tag, then its count
    std::memcpy(wire.data() + 1, &count, sizeof count);
    wire.reserve(wire.size() + count * entry.size());
    for (std::uint64_t i = 0; i < count; ++i) wire += entry;
    return wire;
}

}  // namespace

// What a reply's values take in the host counts against the same limit as its bytes: millions
// of values of a few bytes each, each held in a hundred bytes or more, or a text that is held
// once as sent and once as decoded, end in a clean error, not in the host holding many times
// the reader's limit.
TEST(ReaderProcess, AReplyOfManySmallValuesMakesTheHostHoldNoMoreThanItsReaderMay) {
    constexpr std::uint64_t kLimitMiB = 16, kSent = 12 << 20;
    const ScopedEnv limit("QUORIX_READER_MEMORY_MIB", "16");
    NdArray emptyArray = NdArray::zeros(DType::UInt8, {0});
    auto nested = std::make_shared<HostMapping>();
    nested->append_new("", std::make_shared<HostMapping>());
    struct ManyCase {
        const char* what;
        std::uint64_t bytes;
        HostValue value;
        bool refused;
    };
    const ManyCase cases[] = {
        {"entries holding nothing", kSent, HostValue(), true},
        {"empty mappings", kSent, std::make_shared<HostMapping>(), true},
        {"empty arrays", kSent, emptyArray, true},
        {"mappings nested in mappings", kSent, nested, true},
        {"one text as long as what is sent", 0, OtherValue{"str", std::string(kSent, 'x')}, true},
        {"a thousand entries holding nothing", 9000, HostValue(), false},
    };
    for (const ManyCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string wire = mappingOfMany(c.bytes, c.value);
        ASSERT_LE(wire.size(), kSent + 64);
        ReplyChannel channel;
        std::thread sender([&] { channel.send(wire.size(), {}, wire); });
        ASSERT_TRUE(std::ofstream("/proc/self/clear_refs") << "5");  // resets the peak
        const std::int64_t before = residentPeakKiB();
        const std::string outcome = outcomeOf([&] { channel.receive("many.mat"); });
        const std::int64_t grown = residentPeakKiB() - before;
        sender.join();
        EXPECT_EQ(outcome, c.refused ? "Cannot read many.mat: its reader sent more than its memory limit (16 MiB, QUORIX_READER_MEMORY_MIB)"
                                     : "read");
        EXPECT_LT(grown, static_cast<std::int64_t>(4 * kLimitMiB * 1024)) << "KiB at the peak";
    }
}

// Decoding a reply counts against the read's time limit: once its deadline passed, a reply of a
// million values stops being decoded, though its memory would allow it.
TEST(ReaderProcess, DecodingAReplyStopsAtItsDeadline) {
    const std::string wire = mappingOfMany(9 << 20, HostValue());
    const auto shared = [](std::uint32_t, DType) -> NdArray { throw std::logic_error("no shared memory here"); };
    const auto file = [](const fio::FileRange&, DType) -> NdArray { throw std::logic_error("no file here"); };
    fio::wire::ReplyBudget late(UINT64_MAX, std::chrono::steady_clock::now());
    EXPECT_THROW(fio::wire::decode(wire, shared, file, late), fio::wire::ReplyTooLate);
    fio::wire::ReplyBudget inTime(UINT64_MAX, std::chrono::steady_clock::now() + std::chrono::minutes(10));
    EXPECT_EQ(fio::wire::decode(wire, shared, file, inTime).mapping()->size(), std::size_t{1} << 20);
}

// A relative path names the file in the folder the reading process is in when it reads, after
// a change of folder too (a loader module may change it), for the large volume the caller
// reads itself as well; a message names the path as the user gave it. A FIFO is refused at once.
TEST(ReaderProcess, ARelativePathIsTheFileInTheFolderOfTheRead) {
    QTemporaryDir small, large, fifo;
    h5pyVolume(small, {2, 4, 5});
    h5pyVolume(large, {160, 256, 256}, false);
    ASSERT_EQ(::mkfifo(fifo.filePath("data.mat").toLocal8Bit().constData(), 0600), 0);
    const std::filesystem::path home = std::filesystem::current_path();
    // A server of this test's own, started in the first folder.
    const ScopedEnv ownServer("OCULANE_TEST_SERVER", "relative paths");
    struct FolderCase {
        const QTemporaryDir& folder;
        std::string outcome;
    };
    const FolderCase cases[] = {
        {small, kSmallShape},
        {large, oculane::shapeText({160, 256, 256})},
        {small, kSmallShape},
        {fifo, "Cannot read data.mat as a .mat file: not a regular file"},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.folder.path().toStdString());
        std::filesystem::current_path(c.folder.path().toStdString());
        NdArray volume;
        std::string outcome = outcomeOf([&] { volume = fio::read_mat_oct_file("data.mat"); });
        if (outcome == "read") outcome = volume.shapeText();
        EXPECT_EQ(outcome, c.outcome);
        if (volume.size() > 161) {
            EXPECT_EQ(volume.value({1, 1, 0}), 161);  // n-th element in column-major order: n mod 256
        }
    }
    std::filesystem::current_path(home);
}

// A reader killed from outside (by another process, or by the system when memory ran out: our
// own limit fails an allocation instead) is reported as killed.
TEST(ReaderProcess, AReaderKilledFromOutsideIsReportedAsKilled) {
    QTemporaryDir dir;
    const std::string path = h5pyVolume(dir, {2, 4, 5});
    ReaderProgram server;
    ASSERT_NO_FATAL_FAILURE(readThroughOneServer(path, server));
    HeldReader held(server.pid);
    auto read = readInBackground(path);
    ASSERT_GT(held.await(path), 0);
    held.kill();
    EXPECT_EQ(read.get(), "Cannot read " + path + ": its reader was killed (Killed): by another process, or by the system when memory ran out");
}

// A reader that ends as one whose work is done (exit status 0) without its whole reply has not
// crashed: it is named for what it did.
TEST(ReaderProcess, AReaderThatEndsWithoutItsWholeReplyIsNamedSo) {
    QTemporaryDir dir;
    const std::string path = h5pyVolume(dir, {2, 4, 5});
    ReaderProgram server;
    ASSERT_NO_FATAL_FAILURE(readThroughOneServer(path, server));
    HeldReader held(server.pid);
    auto read = readInBackground(path);
    ASSERT_GT(held.await(path), 0);
    if (!held.exitAsDone()) {
        held.kill();
        read.get();
        GTEST_SKIP() << "a held reader's call is changed on x86-64 only";
    }
    EXPECT_EQ(read.get(), "Cannot read " + path + ": its reader ended (exit status 0) without a whole reply");
}

// What `pid` holds open, as the links of its descriptors: "socket:[4711]", "/dev/null", ...
std::vector<std::string> descriptorLinks(pid_t pid) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error) found.push_back(target);
    }
    return found;
}

// The kinds of what a reader holds open: "socket:", "anon_inode:", ...
std::vector<std::string> openDescriptors(pid_t pid) {
    std::vector<std::string> found = descriptorLinks(pid);
    for (std::string& target : found) target.erase(std::min(target.find('['), target.size()));
    std::sort(found.begin(), found.end());
    return found;
}

// A reader holds only its own read's descriptors: another read's connection would let a reader
// taken over by its file answer for that read.
TEST(ReaderProcess, AReaderHoldsNoOtherReadsDescriptors) {
    QTemporaryDir dir;
    const std::string path = h5pyVolume(dir, {2, 4, 5});
    ReaderProgram server;
    ASSERT_NO_FATAL_FAILURE(readThroughOneServer(path, server));
    HeldReader first(server.pid);
    auto firstRead = readInBackground(path);
    const pid_t firstReader = first.await(path);
    ASSERT_GT(firstReader, 0);
    HeldReader second(server.pid);
    auto secondRead = readInBackground(path);
    const pid_t secondReader = second.await(path);
    ASSERT_GT(secondReader, 0);
    EXPECT_EQ(openDescriptors(secondReader), openDescriptors(firstReader));
    second.kill();
    first.kill();
    secondRead.get();
    firstRead.get();
}

// A reader at work on its file runs confined (its filter loaded, no new privileges) and holds
// none of the host's descriptors: its stderr is its own, a pipe its server reads, not the
// host's log or terminal.
TEST(ReaderProcess, AReaderAtWorkIsConfinedAndHoldsNoneOfTheHostsDescriptors) {
    QTemporaryDir dir;
    const std::string path = h5pyVolume(dir, {2, 4, 5});
    ReaderProgram server;
    ASSERT_NO_FATAL_FAILURE(readThroughOneServer(path, server));
    HeldReader held(server.pid);
    auto read = readInBackground(path);
    const pid_t reader = held.await(path);
    ASSERT_GT(reader, 0);
    std::ifstream status("/proc/" + std::to_string(reader) + "/status");
    std::vector<std::string> confinement;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Seccomp:", 0) == 0 || line.rfind("NoNewPrivs:", 0) == 0) confinement.push_back(line);
    EXPECT_EQ(confinement, (std::vector<std::string>{"NoNewPrivs:\t1", "Seccomp:\t2"}));
    std::error_code error;
    const std::string errors = std::filesystem::read_symlink("/proc/" + std::to_string(reader) + "/fd/2", error).string();
    EXPECT_EQ(errors.rfind("pipe:", 0), 0u) << "its stderr is " << errors;
    const std::vector<std::string> serverHolds = descriptorLinks(server.pid);
    EXPECT_NE(std::find(serverHolds.begin(), serverHolds.end(), errors), serverHolds.end()) << "its server holds no end of " << errors;
    struct stat hostErrors{};
    ASSERT_EQ(::fstat(STDERR_FILENO, &hostErrors), 0);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(reader) + "/fd")) {
        // Its stdin and stdout, opened for it: a device every process may hold, the host too.
        if (std::filesystem::read_symlink(entry.path(), error) == "/dev/null") continue;
        struct stat target{};
        if (::stat(entry.path().c_str(), &target) != 0) continue;
        EXPECT_FALSE(target.st_dev == hostErrors.st_dev && target.st_ino == hostErrors.st_ino)
            << entry.path() << " is the host's stderr";
    }
    held.kill();
    read.get();
}

// A reader never outlives its server, which alone would kill it when the host gives up; the
// read then goes to a fresh server.
TEST(ReaderProcess, AReaderEndsWithItsServer) {
    QTemporaryDir dir;
    const std::string path = h5pyVolume(dir, {2, 4, 5});
    ReaderProgram server;
    ASSERT_NO_FATAL_FAILURE(readThroughOneServer(path, server));
    HeldReader held(server.pid);
    auto read = readInBackground(path);
    const pid_t reader = held.await(path);
    ASSERT_GT(reader, 0);
    ::kill(server.pid, SIGKILL);
    EXPECT_TRUE(endsWithin(reader, 10));
    held.kill();
    EXPECT_EQ(read.get(), "read");
}

// Whether the server `pid` waits in its loop (for connections and its readers' ends), which it
// enters only once it told the host its pid.
bool serving(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long call = -1;
    in >> call;
    return call == SYS_poll || call == SYS_ppoll;
}

// A server that started and ends before it answers (here each one killed as soon as it serves,
// while its reader decompresses 64 MiB) fails the read saying so, not that it did not start.
TEST(ReaderProcess, AServerThatEndsBeforeItAnswersIsNamedSo) {
    QTemporaryDir dir;
    const std::string path = largeVolumeMat(dir, MAT_COMPRESSION_ZLIB);
    const ScopedEnv ownServer("OCULANE_TEST_SERVER", "ends before it answers");
    std::atomic<bool> done{false};
    std::thread killer([&] {
        while (!done) {
            for (const ReaderProgram& server : readerServers())
                if (serving(server.pid)) ::kill(server.pid, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const std::string outcome = outcomeOf([&] { fio::read_mat_oct_file(path); });
    done = true;
    killer.join();
    EXPECT_EQ(outcome, "Cannot read " + path + ": its reader server ended before it answered");
}

// Once its server ended, another process of the user may take the name the host knew it by and
// answer: the host takes no reply but its own server's and reads through a fresh one.
TEST(ReaderProcess, NoOtherProcessIsTakenForTheServer) {
    QTemporaryDir dir;
    const std::string path = h5pyVolume(dir, {2, 4, 5});
    ReaderProgram server;
    ASSERT_NO_FATAL_FAILURE(readThroughOneServer(path, server));
    ::kill(server.pid, SIGKILL);
    ASSERT_TRUE(endsWithin(server.pid, 10));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, server.name.data(), server.name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + server.name.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    std::atomic<bool> done{false};
    std::thread forger([&] {
        std::string payload;
        fio::wire::encode(NdArray::zeros(DType::UInt8, {1, 1, 1}), payload,
                          [](const std::byte*) -> std::optional<fio::wire::Placement> { return std::nullopt; });
        reader::ReplyHeader header;
        header.payloadSize = payload.size();
        while (!done) {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1) continue;
            const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (const int reply = reader::receiveDescriptor(connection); reply >= 0) {
                reader::sendAll(reply, &header, sizeof header);
                reader::sendAll(reply, payload.data(), payload.size());
                ::close(reply);
            }
            ::close(connection);
        }
    });
    const std::string outcome = outcomeOf([&] { EXPECT_EQ(fio::read_mat_oct_file(path).shapeText(), kSmallShape); });
    done = true;
    forger.join();
    ::close(listener);
    EXPECT_EQ(outcome, "read");
}

// A server that takes no connection (stopped with its backlog full) holds no read: the read
// goes to a fresh server.
TEST(ReaderProcess, AServerThatTakesNoConnectionHoldsNoRead) {
    QTemporaryDir dir;
    const std::string path = h5pyVolume(dir, {2, 4, 5});
    ReaderProgram server;
    ASSERT_NO_FATAL_FAILURE(readThroughOneServer(path, server));
    ::kill(server.pid, SIGSTOP);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, server.name.data(), server.name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + server.name.size());
    std::vector<int> waiting;
    while (waiting.size() < 10'000) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
            ::close(fd);
            break;
        }
        waiting.push_back(fd);
    }
    auto read = std::async(std::launch::async, [&] { return fio::read_mat_oct_file(path).shapeText(); });
    if (read.wait_for(std::chrono::seconds(30)) != std::future_status::ready) ADD_FAILURE() << "the read waits for the stopped server";
    ::kill(server.pid, SIGKILL);  // lets a waiting read go on
    EXPECT_EQ(read.get(), kSmallShape);
    for (const int fd : waiting) ::close(fd);
}

// A sound .qvz file whose gzip dataset declares 1 PiB (it stores none of it: the fill value
// stands for it), more than any reader's memory.
std::string petabyteDataset(const QTemporaryDir& dir) {
    const std::string path = dir.filePath("petabyte.qvz").toStdString();
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hsize_t dims[2] = {hsize_t{1} << 25, hsize_t{1} << 25}, chunk[2] = {1024, 1024};
    const hid_t space = H5Screate_simple(2, dims, nullptr);
    const hid_t create = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(create, 2, chunk);
    H5Pset_deflate(create, 6);
    H5Dclose(H5Dcreate2(file, "volume", H5T_STD_U8LE, space, H5P_DEFAULT, create, H5P_DEFAULT));
    H5Pclose(create), H5Sclose(space), H5Fclose(file);
    return path;
}

// Under an address-space limit its server inherited (ulimit -v) that leaves a reader less than
// the setting, a reader out of memory names the limit that was in force, and so does a reader
// that refuses a sound file declaring more than that limit: the file is not damaged.
TEST(ReaderProcess, AnInheritedAddressSpaceLimitIsTheOneNamed) {
    QTemporaryDir dir;
    const std::string small = h5pyVolume(dir, {2, 4, 5}), large = largeVolumeMat(dir), huge = petabyteDataset(dir);
    ReaderProgram server;
    ASSERT_NO_FATAL_FAILURE(readThroughOneServer(small, server));
    long pages = 0;
    std::ifstream("/proc/" + std::to_string(server.pid) + "/statm") >> pages;
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{16} << 20);
    const rlimit inherited{limit, limit};
    ASSERT_EQ(::prlimit(server.pid, RLIMIT_AS, &inherited, nullptr), 0) << std::strerror(errno);
    const std::string outcome = outcomeOf([&] { fio::read_mat_oct_file(large); });
    const std::string start = "Cannot read " + large + ": its reader ran out of memory (limit ";
    const std::string end = " MiB, the address-space limit it inherited: ulimit -v)";
    ASSERT_EQ(outcome.rfind(start, 0), 0u) << outcome;
    ASSERT_GT(outcome.size(), start.size() + end.size()) << outcome;
    EXPECT_EQ(outcome.substr(outcome.size() - end.size()), end);
    EXPECT_LE(std::stoi(outcome.substr(start.size())), 16) << outcome;
    const std::string refused = outcomeOf([&] { fio::read_qvz_file(huge); });
    const std::string declared = "Cannot read " + huge + ": a dataset of 1125899906842624 bytes, larger than its reader's memory limit (limit ";
    EXPECT_EQ(refused.rfind(declared, 0), 0u) << refused;
    EXPECT_EQ(refused.substr(refused.size() - std::min(refused.size(), end.size())), end) << refused;
}

// A limit too large to use (it would overflow into limits that fail every read) is a settings
// error naming the setting; a value that is not a positive number, or a memory limit under
// one MiB, leaves the default.
TEST(ReaderProcess, ALimitTooLargeToUseIsASettingsError) {
    QTemporaryDir dir;
    const std::string path = h5pyVolume(dir, {2, 4, 5});
    struct SettingCase {
        const char* setting;
        const char* value;
        bool refused;
    };
    const SettingCase cases[] = {
        {"QUORIX_READER_MEMORY_MIB", "8796093022208", true}, {"QUORIX_READER_MEMORY_MIB", "1e300", true},
        {"QUORIX_READER_SECONDS", "1e300", true},            {"QUORIX_READER_SECONDS", "inf", true},
        {"QUORIX_READER_MEMORY_MIB", "8796093022207", false}, {"QUORIX_READER_SECONDS", "999999999", false},
        {"QUORIX_READER_MEMORY_MIB", "-1", false},           {"QUORIX_READER_MEMORY_MIB", "lots", false},
        {"QUORIX_READER_SECONDS", "0", false},               {"QUORIX_READER_SECONDS", "nan", false},
        {"QUORIX_READER_MEMORY_MIB", "0.5", false},          {"QUORIX_READER_MEMORY_MIB", "0.99", false},
    };
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + "=" + c.value);
        const ScopedEnv setting(c.setting, c.value);
        if (!c.refused) {
            EXPECT_EQ(fio::read_mat_oct_file(path).shapeText(), kSmallShape);
            continue;
        }
        try {
            fio::read_mat_oct_file(path);
            ADD_FAILURE() << "read without error";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(std::string(c.setting) + "=" + c.value), std::string::npos) << e.what();
        }
    }
}
