// The container readers run in a reader process: whatever ends it (a crash inside a
// third-party parser, its memory limit, its time limit) fails only the read of that file,
// with the file and the reason named, and leaves no process and no descriptor behind.
#include <gtest/gtest.h>
#include <matio.h>
#include <sys/wait.h>

#include <QTemporaryDir>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "FileIO.h"
#include "ReaderProcess.h"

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
std::string largeVolumeMat(const QTemporaryDir& dir) {
    const std::string path = dir.filePath("large.mat").toStdString();
    std::vector<std::uint8_t> data(std::size_t{256} * 512 * 512);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 4093);
    mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT73);
    size_t dims[3] = {256, 512, 512};
    matvar_t* var = Mat_VarCreate("oct", MAT_C_UINT8, MAT_T_UINT8, 3, dims, data.data(), MAT_F_DONT_COPY_DATA);
    Mat_VarWrite(mat, var, MAT_COMPRESSION_NONE);
    Mat_VarFree(var);
    Mat_Close(mat);
    return path;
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
// as a transposed view) over the reader's pages, with every byte.
TEST(ReaderProcess, LargeArraysComeBackAsTheReaderMadeThem) {
    QTemporaryDir dir;
    const std::string path = largeVolumeMat(dir);
    const NdArray isolated = fio::read_mat_oct_file(path);
    const NdArray local = fio::inprocess::read_mat_oct_file(path);
    ASSERT_EQ(isolated.shape(), local.shape());
    EXPECT_EQ(isolated.strides(), local.strides());
    EXPECT_EQ(isolated.offset(), local.offset());
    EXPECT_EQ(std::memcmp(isolated.data<std::uint8_t>(), local.data<std::uint8_t>(), static_cast<std::size_t>(local.size())), 0);
}
