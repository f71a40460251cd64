// The container readers run in a reader process: whatever ends it (a crash inside a
// third-party parser, its memory limit, its time limit) fails only the read of that file,
// with the file and the reason named, and leaves no process and no descriptor behind.
#include <gtest/gtest.h>
#include <matio.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "ContainerFixtures.h"
#include "FileIO.h"
#include "FileRange.h"
#include "ReaderProcess.h"
#include "ValueWire.h"

using namespace oculane;
namespace fio = quorix::FileIO;

namespace {

const std::string kDamaged = std::string(OCULANE_SOURCE_DIR) + "/tests/fixtures/damaged-containers/";

// One environment variable set while the object lives.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

std::size_t openDescriptors() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                  std::filesystem::directory_iterator{}));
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

// The reader servers this process started, found by their command lines.
std::vector<pid_t> readerServers() {
    const std::string host = std::to_string(::getpid());
    std::vector<pid_t> servers;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline");
        std::vector<std::string> args;
        for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
        if (args.size() == 4 && std::filesystem::path(args[0]).filename() == "quorix-file-reader" && args[1] == "serve" &&
            args[3] == host)
            servers.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
    return servers;
}

struct EndCase {
    const char* what;
    const char* setting;
    const char* value;
    bool largeFile;  // the 64 MiB volume, else the damaged .qvz
    const char* reason;
};

}  // namespace

// glibc's MALLOC_PERTURB_ gives the reader a heap of stale bytes, as a long-running process
// has: HDF5 then frees a pointer it never set while walking the damaged dense link storage.
TEST(ReaderProcess, EachEndOfTheReaderIsACleanErrorNamingTheFileAndWhy) {
    QTemporaryDir dir;
    const std::string large = largeVolumeMat(dir);
    const std::string damagedQvz = kDamaged + "dense-links.qvz";
    const EndCase cases[] = {
        {"crash", "MALLOC_PERTURB_", "165", false, "its reader crashed"},
        {"memory limit", "QUORIX_READER_MEMORY_MIB", "32", true, "its reader ran out of memory (limit 32 MiB, QUORIX_READER_MEMORY_MIB)"},
        {"time limit", "QUORIX_READER_SECONDS", "0.001", true, "its reader ran past its time limit (0.001 s, QUORIX_READER_SECONDS)"},
    };
    const std::size_t descriptors = openDescriptors();
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.largeFile ? large : damagedQvz;
        const std::function<void()> read = c.largeFile ? std::function<void()>([&] { fio::read_mat_oct_file(path); })
                                                       : std::function<void()>([&] { fio::read_qvz_file(path); });
        const ScopedEnv setting(c.setting, c.value);
        try {
            read();
            ADD_FAILURE() << "read without error";
        } catch (const fio::FileFormatError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Cannot read " + path + ": " + c.reason, 0), 0u) << e.what();
        }
        EXPECT_TRUE(noChildLeft());
        EXPECT_EQ(openDescriptors(), descriptors);
    }
    // With the default limits the same volume reads.
    EXPECT_EQ(fio::read_mat_oct_file(large).shape(), (Shape{256, 512, 512}));
}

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
    const std::vector<pid_t> servers = readerServers();
    ASSERT_FALSE(servers.empty());
    for (const pid_t server : servers) ::kill(server, SIGSTOP);
    auto answer = std::async(std::launch::async, [&] { return fio::read_mat_oct_file(path).shapeText(); });
    // Give the read the time to connect to the stopped server and wait for its reader.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const pid_t server : servers) ::kill(server, SIGKILL);
    EXPECT_EQ(answer.get(), shape);
}

// The caller reads a range its reader sent only from the file the reader looked at and only
// inside it: a file cut short or replaced after the reply, or a range a broken reader made up,
// ends in an error naming the file.
TEST(ReaderProcess, AFileRangeIsReadOnlyInsideTheFileItNames) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("data.bin").toStdString();
    constexpr std::uint64_t kSize = std::uint64_t{16} << 20;
    {
        std::ofstream out(path, std::ios::binary);
        for (std::uint64_t i = 0; i < kSize / 2; ++i) {
            const auto v = static_cast<std::int16_t>(i);
            out.write(reinterpret_cast<const char*>(&v), sizeof v);
        }
    }
    struct stat info{};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    const auto device = static_cast<std::uint64_t>(info.st_dev), inode = static_cast<std::uint64_t>(info.st_ino);
    const NdArray part = fio::readFileRange(path, {device, inode, 2000, 6000}, DType::Int16);
    ASSERT_EQ(part.shape(), (Shape{3000}));
    EXPECT_EQ(part.value({0}), 1000);
    EXPECT_EQ(part.value({2999}), 3999);

    struct RangeCase {
        const char* what;
        fio::FileRange range;
        std::uint64_t cutTo;  // the file's size when the caller reads
        const char* reason;
    };
    const RangeCase cases[] = {
        {"cut short after the reply", {device, inode, 0, kSize}, kSize / 4, "it was cut short while it was read"},
        {"past the end", {device, inode, kSize - 4, 8}, kSize, "it was cut short while it was read"},
        {"offset wrapping around", {device, inode, UINT64_MAX - 1, 4}, kSize, "it was cut short while it was read"},
        {"another file", {device, inode + 1, 0, 8}, kSize, "the file was replaced while it was read"},
        {"not whole elements", {device, inode, 0, 7}, kSize, "its reader sent a range that is not whole elements"},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::resize_file(path, c.cutTo);
        try {
            fio::readFileRange(path, c.range, DType::Int16);
            ADD_FAILURE() << "read without error";
        } catch (const fio::FileFormatError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Cannot read " + path + ": " + c.reason, 0), 0u) << e.what();
        }
    }
}

// The caller reads no bytes for a range that is not exactly the array's elements.
TEST(ReaderProcess, AFileRangeMustBeTheArraysElements) {
    const NdArray array = NdArray::zeros(DType::UInt16, {3, 4}).transpose({1, 0});
    for (const std::uint64_t length : {std::uint64_t{24}, std::uint64_t{22}, std::uint64_t{26}}) {
        SCOPED_TRACE(length);
        std::string wire;
        fio::wire::encode(array, wire, [&](const std::byte*) -> std::optional<fio::wire::Placement> {
            return fio::FileRange{1, 2, 512, length};
        });
        int reads = 0;
        const auto file = [&](const fio::FileRange& range, DType dtype) {
            ++reads;
            return NdArray::zeros(dtype, {static_cast<std::int64_t>(range.length / 2)});
        };
        const auto shared = [](std::uint32_t, DType) -> NdArray { throw std::logic_error("no shared memory here"); };
        if (length == 24) {
            const HostValue back = fio::wire::decode(wire, shared, file);
            EXPECT_EQ(back.array().shape(), (Shape{4, 3}));
            EXPECT_EQ(back.array().strides(), array.strides());
        } else {
            EXPECT_THROW(fio::wire::decode(wire, shared, file), std::invalid_argument);
        }
        EXPECT_EQ(reads, length == 24 ? 1 : 0);
    }
}
