#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <sstream>
#include <thread>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <csignal>
#include <cstddef>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/xattr.h>
#include <acl/libacl.h>
#include <sys/acl.h>

#include "AtomicReplace.h"
#include "CurveJsonText.h"
#include "ChildProcess.h"
#include "FileIO.h"
#include "Guards.h"
#include "HeldSystemCalls.h"

namespace fio = quorix::FileIO;
using oculane::CurveRecord;
using oculane::DType;
using oculane::NdArray;
using oculane::Shape;

namespace {

class FileIOTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return dir_.filePath(QString::fromStdString(name)).toStdString(); }
    // A .npy file from a version byte, a header text and raw data bytes.
    std::string npy(const std::string& name, const std::string& header, const std::string& data, int version = 1) {
        std::string bytes = "\x93NUMPY";
        bytes += static_cast<char>(version);
        bytes += '\0';
        const std::size_t n = header.size();
        for (int i = 0; i < (version == 1 ? 2 : 4); ++i) bytes += static_cast<char>((n >> (8 * i)) & 0xff);
        return raw(name, bytes + header + data);
    }
    std::string raw(const std::string& name, const std::string& bytes) {
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }
    QTemporaryDir dir_;
};

template <class T>
NdArray ramp(const Shape& shape) {
    std::int64_t n = 1;
    for (auto d : shape) n *= d;
    std::vector<T> v(n);
    for (std::int64_t i = 0; i < n; ++i) v[i] = static_cast<T>(i % 120);
    return NdArray::fromVector(v, shape);
}

std::string contentOf(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool equal(const NdArray& a, const NdArray& b) {
    if (a.shape() != b.shape() || a.dtype() != b.dtype()) return false;
    for (std::int64_t i = 0; i < a.dim(0); ++i)
        for (std::int64_t j = 0; j < a.dim(1); ++j)
            for (std::int64_t k = 0; k < a.dim(2); ++k)
                if (a.value({i, j, k}) != b.value({i, j, k})) return false;
    return true;
}

// The access list of `type` of `file` in the system's short text form; empty when unreadable.
std::string accessListText(const std::string& file, acl_type_t type) {
    const acl_t list = ::acl_get_file(file.c_str(), type);
    if (!list) return {};
    char* text = ::acl_to_any_text(list, nullptr, ',', TEXT_ABBREVIATE | TEXT_NUMERIC_IDS);
    const std::string shown = text ? text : "";
    ::acl_free(text);
    ::acl_free(list);
    return shown;
}

// Gives `file` the access list of `type` that `text` states; false with errno where it cannot.
bool giveAccessList(const std::string& file, acl_type_t type, const char* text) {
    const acl_t list = ::acl_from_text(text);
    if (!list) return false;
    const bool given = ::acl_set_file(file.c_str(), type, list) == 0;
    const int error = errno;
    ::acl_free(list);
    errno = error;
    return given;
}

std::string userAttribute(const std::string& file, const char* name) {
    char value[256];
    const ssize_t length = ::getxattr(file.c_str(), name, value, sizeof value);
    return length < 0 ? std::string() : std::string(value, static_cast<std::size_t>(length));
}

}  // namespace

TEST_F(FileIOTest, NpyRoundTripsEveryElementType) {
    const std::vector<NdArray> arrays = {ramp<std::uint8_t>({2, 3, 4}), ramp<std::uint16_t>({1, 5, 2}),
                                         ramp<std::int16_t>({3, 1, 2}), ramp<std::int32_t>({2, 2, 2}),
                                         ramp<float>({4, 3, 2}), ramp<double>({1, 1, 7})};
    for (const auto& a : arrays) {
        fio::write_npy(path("a.npy"), a);
        EXPECT_TRUE(equal(fio::read_npy(path("a.npy")), a)) << oculane::dtypeName(a.dtype());
    }
    // Views are written as they are seen.
    const NdArray view = ramp<float>({2, 3, 4}).transpose({2, 0, 1}).flip(1);
    fio::write_npy(path("v.npy"), view);
    EXPECT_TRUE(equal(fio::read_npy(path("v.npy")), view));
}

TEST_F(FileIOTest, NpyReadsFortranOrderAndBigEndian) {
    // shape (2, 3, 1), Fortran order: element (i, j, 0) stored at i + 2 j; big-endian int16.
    std::string data;
    for (int k = 0; k < 6; ++k) data += std::string{'\0', static_cast<char>(k)};
    const auto file = npy("f.npy", "{'descr': '>i2', 'fortran_order': True, 'shape': (2, 3, 1), }\n", data);
    const NdArray a = fio::read_npy(file);
    ASSERT_EQ(a.shape(), (Shape{2, 3, 1}));
    EXPECT_EQ(a.value({1, 2, 0}), 1 + 2 * 2);
    EXPECT_EQ(a.value({0, 1, 0}), 2);
    // Version 2 headers read the same.
    const auto v2 = npy("v2.npy", "{'descr': '|u1', 'fortran_order': False, 'shape': (1, 1, 2), }\n", "\x07\x09", 2);
    EXPECT_EQ(fio::read_npy(v2).value({0, 0, 1}), 9);
}

TEST_F(FileIOTest, NpyBadInputsAreClearErrors) {
    const std::string ok = "{'descr': '<f4', 'fortran_order': False, 'shape': (1, 1, 2), }\n";
    const std::string eight(8, '\0');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {path("missing.npy"), "No such file"},
        {raw("short.npy", "\x93NUM"), "file too short"},
        {raw("magic.npy", "PK\x03\x04 not numpy at all"), "bad magic"},
        {npy("v3.npy", ok, eight, 3), "unsupported format version 3"},
        {raw("hdr.npy", std::string("\x93NUMPY\x01\x00\xff\xff", 10) + "{}"), "header length out of range"},
        {npy("i8.npy", "{'descr': '<i8', 'fortran_order': False, 'shape': (1,), }\n", eight), "unsupported element type"},
        {npy("few.npy", ok, "1234"), "needs 8 data bytes, the file holds 4"},
        {npy("more.npy", ok, eight + "x"), "needs 8 data bytes, the file holds 9"},
        {npy("huge.npy", "{'descr': '<f8', 'fortran_order': False, 'shape': (99999999999, 99999999999), }\n", eight),
         "shape too large"},
        {npy("neg.npy", "{'descr': '<f4', 'fortran_order': False, 'shape': (-1, 2), }\n", eight), "malformed shape"},
        {npy("key.npy", "{'descr': '<f4', 'fortran_order': False}\n", eight), "header lacks"},
        {npy("junk.npy", "{'descr': '<f4' 'shape'}\n", eight), "malformed header"},
    };
    for (const auto& [file, message] : cases) {
        try {
            fio::read_npy(file);
            ADD_FAILURE() << file << " was read";
        } catch (const fio::FileFormatError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
        }
    }
}

TEST_F(FileIOTest, NpyShapesAreCheckedForOverflowWhateverTheOtherExtents) {
    // A zero extent needs no data bytes, so the file is short; the other extents must still
    // give strides that fit, and an accepted file is an empty array of exactly that shape.
    const struct {
        std::string descr, shape;
        Shape accepted;  // empty: refused
    } cases[] = {
        {"<f4", "(1099511627776, 1, 0)", {std::int64_t{1} << 40, 1, 0}},
        {"<f4", "(1, 2147483648, 0)", {1, std::int64_t{1} << 31, 0}},
        {"<f4", "(0, 1099511627776, 1)", {0, std::int64_t{1} << 40, 1}},
        {"|u1", "(0, 9223372036854775807)", {0, INT64_MAX}},
        {"<f4", "(2, 0, 64)", {2, 0, 64}},
        {"<f4", "(0, 4611686018427387904, 4611686018427387904)", {}},
        {"<f8", "(0, 2305843009213693952, 1)", {}},
        {"<f4", "(3037000500, 0, 3037000500)", {}},
        {"<u2", "(0, 4611686018427387904)", {}},
    };
    for (const bool fortran : {false, true}) {
        for (const auto& c : cases) {
            const std::string header = "{'descr': '" + c.descr + "', 'fortran_order': " + (fortran ? "True" : "False") +
                                       ", 'shape': " + c.shape + ", }\n";
            const auto file = npy("hostile.npy", header, "");
            SCOPED_TRACE(header);
            if (c.accepted.empty()) {
                try {
                    fio::read_npy(file);
                    ADD_FAILURE() << "was read";
                } catch (const fio::FileFormatError& e) {
                    EXPECT_NE(std::string(e.what()).find("shape too large"), std::string::npos) << e.what();
                }
                continue;
            }
            const NdArray a = fio::read_npy(file);
            EXPECT_EQ(a.shape(), c.accepted);
            EXPECT_EQ(a.size(), 0);
        }
    }
}

// Writes `write` in a child whose files may not grow past `limit` bytes; the child's exit code
// is 1 when the writer reported the failure.
int writeCutShort(const std::function<void()>& write, rlim_t limit) {
    oculane::testing::ChildOptions options;
    options.fileSizeLimit = limit;
    return oculane::testing::runInChild(
               [&] {
                   try {
                       write();
                   } catch (const fio::FileFormatError&) {
                       return 1;
                   }
                   return 0;
               },
               options)
        .exitCode;
}

TEST_F(FileIOTest, AWriteCutShortKeepsThePreviousFile) {
    CurveRecord small, large;
    small.curves["ILM"] = NdArray::full(DType::Float32, {2, 3}, 7.5);
    small.volume_size = std::vector<std::int64_t>{2, 10, 3};
    large.curves["ILM"] = ramp<float>({1, 40, 400}).reshape({40, 400});
    large.volume_size = std::vector<std::int64_t>{40, 100, 400};
    fio::write_curve_json(path("c.json"), small);
    fio::write_npy(path("v.npy"), ramp<std::uint8_t>({2, 3, 4}));
    const std::string json = contentOf(path("c.json")), volume = contentOf(path("v.npy"));

    EXPECT_EQ(writeCutShort([&] { fio::write_curve_json(path("c.json"), large); }, 4096), 1);
    EXPECT_EQ(writeCutShort([&] { fio::write_npy(path("v.npy"), ramp<float>({4, 100, 100})); }, 4096), 1);
    EXPECT_EQ(contentOf(path("c.json")), json);
    EXPECT_EQ(contentOf(path("v.npy")), volume);
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"c.json", "v.npy"}))
        << "no temporary file stays";

    // Within the limit the same writes replace the files.
    EXPECT_EQ(writeCutShort([&] { fio::write_curve_json(path("c.json"), large); }, 1 << 22), 0);
    EXPECT_EQ(fio::read_curve_json(path("c.json")).volume_size, large.volume_size);
}

// Values no compression squeezes: a file of them is as large as their bytes.
NdArray noise(const Shape& shape) {
    std::int64_t n = 1;
    for (auto d : shape) n *= d;
    std::vector<double> v(n);
    std::uint64_t state = 88172645463325252ull;
    for (auto& x : v) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        x = static_cast<double>(state >> 11);
    }
    return NdArray::fromVector(v, shape);
}

// A file system of its own (by default a 64 KiB tmpfs, which a large write fills); detached
// when done with.
class OwnFileSystem {
public:
    explicit OwnFileSystem(const std::string& at, const char* type = "tmpfs", const char* options = "size=64k") : at_(at) {
        QDir().mkpath(QString::fromStdString(at));
        if (::mount(type, at.c_str(), type, 0, options) != 0) error_ = std::strerror(errno);
    }
    ~OwnFileSystem() {
        if (error_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
    }
    OwnFileSystem(const OwnFileSystem&) = delete;
    OwnFileSystem& operator=(const OwnFileSystem&) = delete;
    // Why it could not be mounted; empty when it is.
    const std::string& error() const { return error_; }

private:
    std::string at_, error_;
};

// On a full disk, every writer names the system's reason and keeps the previous file.
TEST_F(FileIOTest, AFullDiskIsNamedAsTheReasonAndKeepsThePreviousFile) {
    if (!oculane::testing::runsAsRoot()) GTEST_SKIP() << "mounting a small file system needs root";
    const std::string disk = path("disk");
    const OwnFileSystem mounted(disk);
    if (!mounted.error().empty()) GTEST_SKIP() << "cannot mount a tmpfs: " << mounted.error();
    CurveRecord small, large;
    small.curves["ILM"] = NdArray::full(DType::Float32, {2, 3}, 7.5);
    small.volume_size = std::vector<std::int64_t>{2, 10, 3};
    large.curves["ILM"] = noise({100, 400});
    large.volume_size = std::vector<std::int64_t>{100, 100, 400};
    const struct {
        std::string file;
        std::function<void(const std::string& file, const CurveRecord& record)> write;
    } writers[] = {
        {disk + "/c.json", fio::write_curve_json},
        {disk + "/v.npy", [](const std::string& file, const CurveRecord& record) {
             fio::write_npy(file, record.curves.begin()->second);
         }},
        {disk + "/c.qvz", [](const std::string& file, const CurveRecord& record) {
             fio::write_curve_qvz_file(file, record);
         }},
    };
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.file);
        writer.write(writer.file, small);
        const std::string before = contentOf(writer.file);
        try {
            writer.write(writer.file, large);
            ADD_FAILURE() << "was written";
        } catch (const fio::FileFormatError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot write " + writer.file + ": No space left on device");
        }
        EXPECT_EQ(contentOf(writer.file), before);
    }
    EXPECT_EQ(QDir(QString::fromStdString(disk)).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"c.json", "c.qvz", "v.npy"}))
        << "no temporary file stays";
}

// A sticky folder lets only the folder's owner and a file's own replace the file: another user
// who may write the file is refused before anything is written, not when the finished file is
// renamed over it.
TEST_F(FileIOTest, AFileTheStickyFolderKeepsFromTheWriterIsRefusedBeforeWriting) {
    if (!oculane::testing::runsAsRoot()) GTEST_SKIP() << "acting as another user needs root";
    ::chmod(dir_.path().toUtf8().constData(), 0755);
    QDir(dir_.path()).mkdir("shared");
    ::chmod(path("shared").c_str(), 01777);
    const std::string theirs = raw("shared/theirs.json", "old"), mine = raw("shared/mine.json", "old");
    ::chmod(theirs.c_str(), 0666);
    ASSERT_EQ(::chown(mine.c_str(), oculane::testing::kNobody, oculane::testing::kNobody), 0);
    CurveRecord record;
    record.curves["ILM"] = NdArray::full(DType::Float32, {2, 3}, 7.5);

    oculane::testing::ChildOptions options;
    options.unprivileged = true;
    const auto run = oculane::testing::runInChild(
        [&] {
            std::printf("%s\n", fio::replacement_problem(theirs).value_or("no problem").c_str());
            bool written = false;
            try {
                fio::replace_file_atomically(theirs, [&](const std::string&) { written = true; });
            } catch (const fio::FileFormatError& e) {
                std::printf("%s\n", e.what());
            }
            fio::write_curve_json(mine, record);
            return written ? 1 : 0;
        },
        options);
    EXPECT_EQ(run.exitCode, 0) << "nothing written for " << theirs << ": " << run.out << run.err;
    const std::string refusal = "cannot write " + theirs + ": it belongs to another user, and the sticky folder " +
                                path("shared") + " lets only its owner or the file's replace it; write into a folder of your own\n";
    EXPECT_EQ(run.out, refusal + refusal);
    EXPECT_EQ(contentOf(theirs), "old");
    EXPECT_EQ(fio::read_curve_json(mine).curves.size(), 1u) << "the user's own file is replaced";
    EXPECT_EQ(QDir(QString::fromStdString(path("shared"))).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"mine.json", "theirs.json"}));
}

// What the user `nobody` may open of the file `name` in `folder` and of the temporary files
// beside it, as they are now: 1 for reading, 2 for writing; 0 where the test does not run as
// root, which has no other user to try.
int whatNobodyMayOpen(const std::string& folder, const std::string& name) {
    if (!oculane::testing::runsAsRoot()) return 0;
    oculane::testing::ChildOptions asNobody;
    asNobody.unprivileged = true;
    int may = 0;
    for (const QString& entry : QDir(QString::fromStdString(folder)).entryList(QDir::Files | QDir::Hidden)) {
        if (entry.toStdString() != name && !entry.contains(".tmp-")) continue;
        const std::string file = folder + "/" + entry.toStdString();
        may |= oculane::testing::runInChild(
                   [&] {
                       int opened = 0;
                       for (const auto& [how, bit] : {std::pair{O_RDONLY, 1}, std::pair{O_WRONLY, 2}}) {
                           const int fd = ::open(file.c_str(), how | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
                           if (fd >= 0) opened |= bit;
                           if (fd >= 0) ::close(fd);
                       }
                       return opened;
                   },
                   asNobody)
                   .exitCode;
    }
    return may;
}

// The system calls of a writer's hand-over of its temporary file, and its rename.
std::vector<oculane::testing::HeldCall> handOverCalls() {
    std::vector<oculane::testing::HeldCall> calls{{SYS_fsetxattr}, {SYS_fchown}, {SYS_fchmod}, {SYS_renameat2}};
#ifdef SYS_renameat
    calls.push_back({SYS_renameat});
#endif
    return calls;
}

// A replaced file keeps its access list, named entries, group entry and mask alike (the owning
// group must not gain the mask's rights), and its `user.` extended attributes; a file without
// named entries gets none from its folder's default list. The writer, held (as if killed) before
// each step of its hand-over and its rename, never leaves another user (as root: `nobody`) a
// temporary file or a result they may open where they could not open the target, not even when
// the folder's default list names them.
TEST_F(FileIOTest, AReplacedFileKeepsItsAccessListAndItsUserAttributes) {
    const struct {
        const char* name;
        const char* list;
        const char* folderDefault;  // the default list of its folder; empty: none
    } cases[] = {
        {"a named user granted more than the owning group", "u::rw-,u:65534:rw-,g::r--,m::rw-,o::---", ""},
        {"a named group", "u::rw-,g::---,g:65534:r--,m::r--,o::---", ""},
        {"a mask narrower than the group entry", "u::rw-,u:65534:rw-,g::rw-,m::r--,o::r--", ""},
        {"no named entries, in a folder whose default list names a user", "u::rw-,g::r--,o::---",
         "u::rwx,u:65534:rw-,g::r-x,m::rwx,o::---"},
        {"mode 660, in a folder whose default list names a user", "u::rw-,g::rw-,o::---",
         "u::rwx,u:65534:rw-,g::rwx,m::rwx,o::---"},
        {"a named user, in a folder whose default list names another", "u::rw-,u:1:rw-,g::rw-,m::rw-,o::---",
         "u::rwx,u:65534:rw-,g::rwx,m::rwx,o::---"},
    };
    ::chmod(dir_.path().toUtf8().constData(), 0755);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir_.path()).mkdir("listed");
        const std::string folder = path("listed");
        const oculane::ScopeExit removeFolder([&] { QDir(QString::fromStdString(folder)).removeRecursively(); });
        if (*c.folderDefault && !giveAccessList(folder, ACL_TYPE_DEFAULT, c.folderDefault))
            GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
        const std::string file = raw("listed/listed.txt", "old");
        if (!giveAccessList(file, ACL_TYPE_ACCESS, c.list)) GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
        if (::setxattr(file.c_str(), "user.origin", c.name, std::strlen(c.name), 0) != 0)
            GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
        const std::string before = accessListText(file, ACL_TYPE_ACCESS);
        struct stat was {}, now {};
        ::stat(file.c_str(), &was);
        const int targetGrants = whatNobodyMayOpen(folder, "listed.txt");
        std::string steps, widened;

        ASSERT_TRUE(oculane::testing::runHeldAtSystemCalls(
            handOverCalls(), [&] { fio::replace_file_with(file, {"new"}); },
            [&](long call) {
                steps += " " + std::to_string(call);
                if (whatNobodyMayOpen(folder, "listed.txt") & ~targetGrants) widened += " before call " + std::to_string(call);
            }))
            << "the writer cannot be held";
        EXPECT_NE(steps, "") << "the writer was never held";
        EXPECT_EQ(widened, "") << "another user could open what they could not open of the target";
        EXPECT_EQ(whatNobodyMayOpen(folder, "listed.txt") & ~targetGrants, 0) << "the result grants another user more";
        ::stat(file.c_str(), &now);
        EXPECT_EQ(contentOf(file), "new");
        EXPECT_NE(now.st_ino, was.st_ino) << "replaced, not written over";
        EXPECT_EQ(accessListText(file, ACL_TYPE_ACCESS), before);
        EXPECT_EQ(now.st_mode, was.st_mode);
        EXPECT_EQ(userAttribute(file, "user.origin"), c.name);
    }
}

// A writer that cannot keep a file's group (it is not in it) gives the owning group no more than
// others get: the file's group is then the writer's, not the one those rights were given to.
TEST_F(FileIOTest, AGroupTheWriterCannotKeepGetsNoMoreThanOthers) {
    if (!oculane::testing::runsAsRoot()) GTEST_SKIP() << "a file of a group the writer is not in needs root";
    using oculane::testing::kNobody;
    const struct {
        const char* list;
        const char* kept;  // the result's
    } cases[] = {
        {"u::rw-,g::rw-,o::r--", "u::rw-,g::r--,o::r--"},
        {"u::rw-,u:0:rw-,g::rw-,m::rw-,o::---", "u::rw-,u:0:rw-,g::---,m::rw-,o::---"},
    };
    ::chmod(dir_.path().toUtf8().constData(), 0755);
    QDir(dir_.path()).mkdir("theirs");
    ASSERT_EQ(::chown(path("theirs").c_str(), kNobody, kNobody), 0);
    const std::string file = raw("theirs/out.txt", "old");
    ASSERT_EQ(::chown(file.c_str(), kNobody, 0), 0);
    oculane::testing::ChildOptions asNobody;
    asNobody.unprivileged = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        ASSERT_EQ(::chown(file.c_str(), kNobody, 0), 0);
        if (!giveAccessList(file, ACL_TYPE_ACCESS, c.list)) GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
        const auto run = oculane::testing::runInChild(
            [&] {
                fio::replace_file_with(file, {"new"});
                return 0;
            },
            asNobody);
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        struct stat now {};
        ::stat(file.c_str(), &now);
        EXPECT_EQ(now.st_gid, kNobody) << "the writer's own group";
        EXPECT_EQ(accessListText(file, ACL_TYPE_ACCESS), c.kept);
    }
}

// A new file gets exactly what a plain creation in its folder gives: the folder's default
// access list, the group class masked by 0666, whatever the umask.
TEST_F(FileIOTest, ANewFileGetsWhatAPlainCreationInItsFolderGives) {
    const char* const lists[] = {
        "u::rwx,g::r-x,g:65534:rw-,m::rwx,o::r-x",  // a shared project folder granting a group rw-
        "u::rw-,g::r--,o::---",                     // no named entries, so no mask
        "u::rwx,u:65534:rwx,g::rwx,m::r-x,o::---",  // a mask that withholds write
    };
    const mode_t umaskWas = ::umask(077);
    const oculane::ScopeExit restoreUmask([&] { ::umask(umaskWas); });
    for (const char* list : lists) {
        SCOPED_TRACE(list);
        QDir(dir_.path()).mkdir("project");
        const std::string folder = path("project");
        if (!giveAccessList(folder, ACL_TYPE_DEFAULT, list)) GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
        const std::string plain = folder + "/plain.txt", written = folder + "/written.txt";
        ::close(::open(plain.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));

        fio::replace_file_with(written, {"new"});
        struct stat expected {}, now {};
        ::stat(plain.c_str(), &expected);
        ::stat(written.c_str(), &now);
        EXPECT_EQ(accessListText(written, ACL_TYPE_ACCESS), accessListText(plain, ACL_TYPE_ACCESS));
        EXPECT_EQ(now.st_mode, expected.st_mode);
        QDir(QString::fromStdString(folder)).removeRecursively();
    }
}

// A file system without access lists or extended attributes (ramfs here; FAT and many network
// mounts alike) is written as any other: a new file gets 0666 less the umask, a replaced one
// keeps its mode.
TEST_F(FileIOTest, AFileSystemWithoutAccessListsIsWrittenAsAnyOther) {
    if (!oculane::testing::runsAsRoot()) GTEST_SKIP() << "mounting a file system needs root";
    const std::string disk = path("ramfs");
    const OwnFileSystem mounted(disk, "ramfs", "");
    if (!mounted.error().empty()) GTEST_SKIP() << "cannot mount a ramfs: " << mounted.error();
    const mode_t umaskWas = ::umask(027);
    const oculane::ScopeExit restoreUmask([&] { ::umask(umaskWas); });
    const std::string file = disk + "/out.txt";

    fio::replace_file_with(file, {"first"});
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    ASSERT_EQ(::chmod(file.c_str(), 0604), 0);
    fio::replace_file_with(file, {"second"});
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0604u);
    EXPECT_EQ(contentOf(file), "second");
}

// A relative path is judged as the absolute one it stands for, from the root; and a ".." below
// another user's folder in a shared folder is refused: that user may move the folder while the
// path is walked, and the write would land where the path never led. Every refusal there, the
// system's own reasons too, ends with what to do. The writer is root without the capabilities
// that pass over permission bits, which then hold for it as for any user.
TEST_F(FileIOTest, PathsFromOrOutOfAnotherUsersFolderInASharedFolderAreRefused) {
    if (!oculane::testing::runsAsRoot()) GTEST_SKIP() << "another user's folder needs root";
    using oculane::testing::kNobody;
    const std::string useYourOwn = "; write into a folder of your own";
    const struct {
        const char* name;
        std::string workingFolder;
        std::string target;
        std::string refusal;
    } cases[] = {
        {"a relative path from inside their folder", path("shared/theirs"), "out.txt", "the symbolic link"},
        {"a \"..\" out of their folder", path(""), path("shared/theirs/../out.txt"), "climbs out of"},
        {"a relative \"..\" out of their folder", path("shared/theirs"), "../out.txt", "climbs out of"},
        {"a FIFO in their folder", path(""), path("shared/theirs/fifo"), "is a FIFO, not a regular file" + useYourOwn},
        {"a name in their folder, which the writer may not write", path(""), path("shared/theirs/new.txt"),
         "cannot write in directory " + path("shared/theirs") + ": Permission denied" + useYourOwn},
    };
    const std::string real = raw("real.txt", "old");
    const QDir dir(dir_.path());
    dir.mkdir("shared");
    ASSERT_EQ(::chmod(path("shared").c_str(), 01777), 0);
    dir.mkdir("shared/theirs");
    ASSERT_EQ(::chmod(path("shared/theirs").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(path("shared/theirs/fifo").c_str(), 0666), 0);
    ASSERT_EQ(::chown(path("shared/theirs").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::symlink(real.c_str(), path("shared/theirs/out.txt").c_str()), 0);
    ASSERT_EQ(::lchown(path("shared/theirs/out.txt").c_str(), kNobody, kNobody), 0);
    oculane::testing::ChildOptions withoutOverrides;
    withoutOverrides.withoutOverrides = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = oculane::testing::runInChild(
            [&] {
                std::filesystem::current_path(c.workingFolder);
                try {
                    fio::replace_file_with(c.target, {"new"});
                } catch (const fio::FileFormatError& e) {
                    std::printf("%s", e.what());
                    return 0;
                }
                return 1;
            },
            withoutOverrides);
        EXPECT_EQ(run.exitCode, 0) << "written: " << run.out << run.err;
        EXPECT_NE(run.out.find(c.refusal), std::string::npos) << run.out;
        EXPECT_EQ(run.out.substr(run.out.size() - std::min(run.out.size(), useYourOwn.size())), useYourOwn) << run.out;
        EXPECT_EQ(contentOf(real), "old");
        EXPECT_FALSE(QFile::exists(QString::fromStdString(path("shared/out.txt"))));
        EXPECT_FALSE(QFile::exists(QString::fromStdString(path("shared/theirs/new.txt"))));
    }
}

// A relative path whose working folder the writer cannot walk to from the root (a folder above
// it may not be searched) is refused naming the absolute path walked, not with a bare reason.
TEST_F(FileIOTest, ARelativePathRefusedOnTheWayToItsWorkingFolderNamesThePathWalked) {
    if (!oculane::testing::runsAsRoot()) GTEST_SKIP() << "a working folder its user cannot reach needs root";
    ASSERT_EQ(::chmod(dir_.path().toUtf8().constData(), 0700), 0);
    QDir(dir_.path()).mkdir("open");
    ASSERT_EQ(::chmod(path("open").c_str(), 0777), 0);
    const std::string workingWas = std::filesystem::current_path().string();
    const oculane::ScopeExit restoreWorkingFolder([&] { std::filesystem::current_path(workingWas); });
    std::filesystem::current_path(path("open"));
    oculane::testing::ChildOptions asNobody;
    asNobody.unprivileged = true;
    const auto run = oculane::testing::runInChild(
        [] {
            std::printf("%s", fio::replacement_problem("out.txt").value_or("no problem").c_str());
            return 0;
        },
        asNobody);
    EXPECT_EQ(run.out, "cannot write out.txt (walked from the root as " + path("open/out.txt") + "): Permission denied");
}

// A new file gets the mode a plainly created one would have, 0666 less the umask, and the
// writer never changes the umask to learn it (it is process-wide: other threads create files
// meanwhile). Until the result is complete its temporary file is the writer's alone (0600), so
// no other user can open it, nor lock it.
TEST_F(FileIOTest, ANewFileTakesItsModeFromTheUmaskAndItsTemporaryFileIsTheWritersAlone) {
    for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}, mode_t{0}}) {
        const auto result = oculane::testing::runInChild([&] {
            ::umask(mask);
            struct stat temp[2] {}, done {};
            for (int round = 0; round < 2; ++round)  // a new file, then over an existing one
                fio::replace_file_atomically(path("v.txt"), [&](const std::string& tempPath) {
                    ::stat(tempPath.c_str(), &temp[round]);
                    std::ofstream(tempPath) << "content";
                });
            ::stat(path("v.txt").c_str(), &done);
            const mode_t expected = 0666 & ~mask;
            std::printf("temporary %o then %o, file %o, umask %o", unsigned(temp[0].st_mode & 0777),
                        unsigned(temp[1].st_mode & 0777), unsigned(done.st_mode & 0777), unsigned(::umask(0)));
            return (temp[0].st_mode & 0777) == 0600 && (temp[1].st_mode & 0777) == 0600 && (done.st_mode & 0777) == expected
                       ? 0
                       : 1;
        });
        EXPECT_EQ(result.exitCode, 0) << "umask " << std::oct << mask << ": " << result.out;
        EXPECT_NE(result.out.find("umask " + (std::ostringstream() << std::oct << mask).str()), std::string::npos);
        QFile::remove(QString::fromStdString(path("v.txt")));
    }
}

// The file a result replaces is judged, and gives its mode and owner, as it is once the result
// is complete: a mode changed meanwhile is the one kept, and another user's file put in its
// place in a shared folder meanwhile is left to that user rather than replaced.
TEST_F(FileIOTest, TheReplacedFileIsJudgedAsItIsWhenTheResultIsComplete) {
    ::chmod(dir_.path().toUtf8().constData(), 0755);
    QDir(dir_.path()).mkdir("shared");
    ::chmod(path("shared").c_str(), 01777);
    const std::string out = raw("shared/out.json", "old");
    ::chmod(out.c_str(), 0644);
    fio::replace_file_atomically(out, [&](const std::string& temp) {
        fio::write_file_parts(temp, {"new"}, temp);
        ::chmod(out.c_str(), 0600);
    });
    struct stat info {};
    ::stat(out.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(contentOf(out), "new");

    // A link put at the name meanwhile is named as what it is.
    const std::string linked = raw("linked.json", "linked");
    try {
        fio::replace_file_atomically(out, [&](const std::string& temp) {
            fio::write_file_parts(temp, {"newer"}, temp);
            ASSERT_EQ(::unlink(out.c_str()), 0);
            ASSERT_EQ(::symlink(linked.c_str(), out.c_str()), 0);
        });
        ADD_FAILURE() << "was written";
    } catch (const fio::FileFormatError& e) {
        EXPECT_EQ(std::string(e.what()), out + " is a symbolic link, not a regular file");
    }
    EXPECT_EQ(contentOf(linked), "linked");
    ASSERT_EQ(::unlink(out.c_str()), 0);
    raw("shared/out.json", "new");
    if (!oculane::testing::runsAsRoot()) GTEST_SKIP() << "another user's file needs root";

    try {
        fio::replace_file_atomically(out, [&](const std::string& temp) {
            fio::write_file_parts(temp, {"newer"}, temp);
            const std::string theirs = raw("shared/theirs.json", "theirs");
            ASSERT_EQ(::chown(theirs.c_str(), oculane::testing::kNobody, oculane::testing::kNobody), 0);
            ASSERT_EQ(::rename(theirs.c_str(), out.c_str()), 0);
        });
        ADD_FAILURE() << "was written";
    } catch (const fio::FileFormatError& e) {
        EXPECT_NE(std::string(e.what()).find("belongs to another user in the shared folder"), std::string::npos) << e.what();
    }
    ::stat(out.c_str(), &info);
    EXPECT_EQ(info.st_uid, oculane::testing::kNobody);
    EXPECT_EQ(contentOf(out), "theirs");
    EXPECT_EQ(QDir(QString::fromStdString(path("shared"))).entryList(QDir::Files | QDir::Hidden), QStringList{"out.json"});
}

// Writes "text" to `target` in a child that is killed once its temporary file holds it, before
// the rename: what a crash or SIGKILL leaves behind.
void writeKilled(const std::string& target) {
    const auto run = oculane::testing::runInChild([&] {
        fio::replace_file_atomically(target, [](const std::string& temp) {
            fio::write_file_parts(temp, {"text"}, temp);
            ::raise(SIGKILL);
        });
        return 0;
    });
    ASSERT_EQ(run.signal, SIGKILL) << run.out << run.err;
}

QStringList entriesOf(const std::string& folder) {
    return QDir(QString::fromStdString(folder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A killed writer leaves its temporary file; the next write into that folder to the same name,
// killed or not, removes it, the shortened names of long targets included. What only looks like one stays: a
// name of another pattern or target, a link, a folder, a FIFO, and another user's file.
TEST_F(FileIOTest, TheNextWriteRemovesTheTemporaryFilesKilledWritersLeft) {
    const std::string longest(255, 'n');
    QDir(dir_.path()).mkdir(".out.json.tmp-folder01");
    ::mkfifo(path(".out.json.tmp-fifo0001").c_str(), 0644);
    QFile::link(QString::fromStdString(raw("mine.json", "mine")), QString::fromStdString(path(".out.json.tmp-alink001")));
    const QStringList lookAlikes = {".out.json.tmp-alink001", ".out.json.tmp-fifo0001", ".out.json.tmp-folder01",
                                    QString::fromStdString(raw(".out.json.tmp-short", "x")).section('/', -1),
                                    QString::fromStdString(raw(".out.jsonx.tmp-abcdefgh", "x")).section('/', -1),
                                    QString::fromStdString(raw(".other.json.tmp-abcdefgh", "x")).section('/', -1)};
    QStringList kept = lookAlikes;
    if (oculane::testing::runsAsRoot()) {
        const std::string theirs = raw(".out.json.tmp-theirs01", "x");
        ASSERT_EQ(::chown(theirs.c_str(), oculane::testing::kNobody, oculane::testing::kNobody), 0);
        kept << ".out.json.tmp-theirs01";
    }
    kept << "mine.json";
    for (const std::string& name : {std::string("out.json"), longest}) {
        SCOPED_TRACE(name.size());
        writeKilled(path(name));
        writeKilled(path(name));  // which removes the first one's
        EXPECT_EQ(entriesOf(dir_.path().toStdString()).size(), kept.size() + 1) << "a temporary file left";
        fio::replace_file_atomically(path(name), [&](const std::string& temp) { fio::write_file_parts(temp, {"done"}, temp); });
        EXPECT_EQ(contentOf(path(name)), "done");
        QStringList expected = kept;
        expected << QString::fromStdString(name);
        expected.sort();
        EXPECT_EQ(entriesOf(dir_.path().toStdString()), expected);
        QFile::remove(QString::fromStdString(path(name)));
    }
}

// A writer stopped in the middle of its write keeps its temporary file through other writes to
// the same name, and finishes its own when it goes on.
TEST_F(FileIOTest, AWriterAtWorkKeepsItsTemporaryFile) {
    std::fflush(nullptr);
    const pid_t writer = ::fork();
    if (writer == 0) {
        fio::replace_file_atomically(path("out.json"), [](const std::string& temp) {
            fio::write_file_parts(temp, {"stopped"}, temp);
            ::raise(SIGSTOP);
        });
        ::_exit(0);
    }
    // Whatever becomes of the write below, the stopped writer does not outlive the test.
    oculane::ScopeExit endWriter([writer] {
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);
    });
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, WUNTRACED), writer);
    ASSERT_TRUE(WIFSTOPPED(status));
    fio::replace_file_atomically(path("out.json"), [](const std::string& temp) { fio::write_file_parts(temp, {"first"}, temp); });
    EXPECT_EQ(contentOf(path("out.json")), "first");
    EXPECT_EQ(entriesOf(dir_.path().toStdString()).size(), 2) << "the stopped writer's temporary file stays";

    ::kill(writer, SIGCONT);
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    endWriter.release();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(contentOf(path("out.json")), "stopped");
    EXPECT_EQ(entriesOf(dir_.path().toStdString()), QStringList{"out.json"});
}

// From now on the process is killed the moment it makes one of the system calls `calls`: a
// crash at an exact step of a write. Without a core file, which would only fill the disk.
bool killAtSystemCalls(const std::vector<long>& calls) {
    const rlimit noCore{0, 0};
    std::vector<sock_filter> filter{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    for (const long call : calls) {
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(call), 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return ::setrlimit(RLIMIT_CORE, &noCore) == 0 && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The system calls a rename can be made with.
std::vector<long> renameCalls() {
    return {
#ifdef SYS_renameat
        SYS_renameat,
#endif
        SYS_renameat2};
}

// A file its user may write but not read (mode 200): the temporary files of its writers killed
// at the flush, or just before the rename once the file has the target's mode, are removed by
// the next write all the same.
TEST_F(FileIOTest, AWriteOnlyFilesKilledWritesAreRemovedByTheNextWrite) {
    ::chmod(dir_.path().toUtf8().constData(), 0755);
    QDir(dir_.path()).mkdir("own");
    const std::string folder = path("own"), target = raw("own/out.json", "old");
    if (oculane::testing::runsAsRoot()) {  // root may open any file: the user is another one
        ASSERT_EQ(::chown(folder.c_str(), oculane::testing::kNobody, oculane::testing::kNobody), 0);
        ASSERT_EQ(::chown(target.c_str(), oculane::testing::kNobody, oculane::testing::kNobody), 0);
    }
    oculane::testing::ChildOptions asTheUser;
    asTheUser.unprivileged = true;
    const struct {
        const char* step;
        std::vector<long> calls;
    } steps[] = {{"killed at the flush", {SYS_fsync}}, {"killed just before the rename", renameCalls()}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        ::chmod(target.c_str(), 0200);
        for (int i = 0; i < 3; ++i) {
            const auto run = oculane::testing::runInChild(
                [&] {
                    if (!killAtSystemCalls(step.calls)) return 3;
                    fio::replace_file_atomically(target, [&](const std::string& temp) { fio::write_file_parts(temp, {"text"}, temp); });
                    return 0;
                },
                asTheUser);
            ASSERT_EQ(run.signal, SIGSYS) << "exit " << run.exitCode << ": " << run.out << run.err;
        }
        EXPECT_GT(entriesOf(folder).size(), 1) << "a temporary file left";
        const auto run = oculane::testing::runInChild(
            [&] {
                fio::replace_file_atomically(target, [&](const std::string& temp) { fio::write_file_parts(temp, {"done"}, temp); });
                return 0;
            },
            asTheUser);
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_EQ(entriesOf(folder).join(' ').toStdString(), "out.json");
        struct stat info {};
        ::stat(target.c_str(), &info);
        EXPECT_EQ(info.st_mode & 0777, 0200u);
        ::chmod(target.c_str(), 0600);
        EXPECT_EQ(contentOf(target), "done");
    }
}

// Watches `folder` and, the moment a temporary file appears in it, opens it and takes its lock,
// holding both until told to stop; then reports how many it opened, how many of those were
// still empty (opened before their writer wrote and handed them over) and how many it locked
// while they were still temporary files.
int grabTemporaryFiles(const std::string& folder, int ready, int stop, int report) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (watch < 0 || dir < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_CREATE) < 0) return 1;
    if (::write(ready, "r", 1) != 1) return 1;
    int opened = 0, empty = 0, locked = 0;
    pollfd watched[2] = {{watch, POLLIN, 0}, {stop, POLLIN, 0}};
    alignas(inotify_event) char events[4096];
    while (::poll(watched, 2, -1) >= 0) {
        if (watched[0].revents & POLLIN) {  // every event before the stop
            const ssize_t size = ::read(watch, events, sizeof events);
            for (ssize_t at = 0; at < size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->len == 0 || !std::strstr(event->name, ".tmp-")) continue;
                const int fd = ::openat(dir, event->name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
                if (fd < 0) continue;
                ++opened;  // kept open, with its lock, for the watcher's life
                struct stat status {};
                if (::fstat(fd, &status) != 0) continue;
                if (status.st_size == 0) ++empty;
                // A lock taken after its writer renamed the file and let it go is on the target,
                // not on a temporary file.
                struct stat named {};
                if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(dir, event->name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                    named.st_dev == status.st_dev && named.st_ino == status.st_ino)
                    ++locked;
            }
        } else if (watched[1].revents) {
            break;
        }
    }
    return ::dprintf(report, "%d %d %d", opened, empty, locked) > 0 ? 0 : 1;
}

// A process that grabs every temporary file made in a folder (`grabTemporaryFiles`), as
// another user would to stall or keep a write (as `nobody`, where the test runs as root) or as
// one of the writer's own processes. It dies with this object.
class TemporaryFileGrabber {
public:
    TemporaryFileGrabber(const std::string& folder, bool asNobody) {
        int ready[2], stop[2], report[2];
        if (::pipe(ready) != 0 || ::pipe(stop) != 0 || ::pipe(report) != 0) return;
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            for (int fd : {ready[0], stop[1], report[0]}) ::close(fd);
            if (asNobody) oculane::testing::detail::dropPrivileges();
            ::_exit(grabTemporaryFiles(folder, ready[1], stop[0], report[1]));
        }
        for (int fd : {ready[1], stop[0], report[1]}) ::close(fd);
        char c = 0;
        ready_ = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
        stop_ = stop[1];
        report_ = report[0];
    }
    ~TemporaryFileGrabber() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {stop_, report_})
            if (fd >= 0) ::close(fd);
    }
    TemporaryFileGrabber(const TemporaryFileGrabber&) = delete;
    TemporaryFileGrabber& operator=(const TemporaryFileGrabber&) = delete;
    // Whether it watches the folder.
    bool ready() const { return ready_; }
    struct Grabbed {
        int opened = -1;
        int openedEmpty = -1;  // before their writer handed them over
        int locked = -1;
    };
    // Stops it: how many temporary files it opened, how many of them while still empty, and how
    // many it locked while still temporary files.
    Grabbed stop() {
        ::close(stop_);
        stop_ = -1;
        char text[64] = {};
        const ssize_t size = ::read(report_, text, sizeof text - 1);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        Grabbed grabbed;
        if (size > 0) std::sscanf(text, "%d %d %d", &grabbed.opened, &grabbed.openedEmpty, &grabbed.locked);
        return grabbed;
    }

private:
    pid_t pid_ = -1;
    int stop_ = -1, report_ = -1;
    bool ready_ = false;
};

// Writes "round N" to `target` `rounds` times, one after another, in a child that is ended if
// a write waits: its time limit stands for a hang. It prints the round last written; a write
// refused because other processes locked each temporary file made for it is passed over, any
// other failure ends it with 1. Each write waits `pause` before it writes: a watcher then meets
// the fresh, empty file, as it would a writer with more to write.
oculane::testing::ChildResult writeRounds(const std::string& target, int rounds,
                                          std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
    oculane::testing::ChildOptions options;
    options.timeout = std::chrono::seconds(30);
    return oculane::testing::runInChild(
        [&] {
            int written = -1;
            for (int round = 0; round < rounds; ++round) {
                const std::string text = "round " + std::to_string(round);
                try {
                    fio::replace_file_atomically(target, [&](const std::string& temp) {
                        std::this_thread::sleep_for(pause);
                        fio::write_file_parts(temp, {text}, temp);
                    });
                    written = round;
                } catch (const fio::FileFormatError& e) {
                    if (std::string(e.what()) != "Cannot write " + target + ": another process locked each temporary file made for it") {
                        std::printf("%s\n", e.what());
                        return 1;
                    }
                }
            }
            std::printf("round %d", written);
            return 0;
        },
        options);
}

// Another user who watches a shared folder can neither open a writer's temporary files nor
// lock them: not the fresh ones, to make the write wait, nor those of a killed writer, to keep
// them from the next write's clean-up. They are the writer's alone until the hand-over just
// before the rename; a watcher slower than the writer may open one in between, then already
// written and locked by its writer, which is no harm and no fault.
TEST_F(FileIOTest, AnotherUserCanNeitherStallAWriteNorKeepItsTemporaryFiles) {
    if (!oculane::testing::runsAsRoot()) GTEST_SKIP() << "acting as another user needs root";
    ::chmod(dir_.path().toUtf8().constData(), 0755);
    QDir(dir_.path()).mkdir("shared");
    ::chmod(path("shared").c_str(), 01777);
    const std::string target = path("shared/out.json");
    TemporaryFileGrabber grabber(path("shared"), true);
    ASSERT_TRUE(grabber.ready());
    writeKilled(target);
    const auto run = writeRounds(target, 50, std::chrono::milliseconds(5));
    EXPECT_FALSE(run.timedOut) << "a write waited";
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "round 49") << "every write is done";
    const auto grabbed = grabber.stop();
    EXPECT_EQ(grabbed.openedEmpty, 0) << "temporary files another user opened before their hand-over";
    EXPECT_EQ(grabbed.locked, 0) << "temporary files another user locked";
    EXPECT_EQ(contentOf(target), "round 49");
    EXPECT_EQ(entriesOf(path("shared")).join(' ').toStdString(), "out.json") << "the killed writer's temporary file is removed";
}

// The writer's own processes can open its temporary files. One that locks each fresh one before
// its writer could never makes the write wait: the writer gives the file up for another name,
// and after as many names as it tries, refuses with the reason. What it did write is whole, and
// no temporary file stays.
TEST_F(FileIOTest, ATemporaryFileLockedBeforeItsWriterIsGivenUpWithoutWaiting) {
    QDir(dir_.path()).mkdir("watched");
    const std::string target = path("watched/out.json");
    TemporaryFileGrabber grabber(path("watched"), false);
    ASSERT_TRUE(grabber.ready());
    const auto run = writeRounds(target, 100);
    EXPECT_FALSE(run.timedOut) << "a write waited";
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const auto grabbed = grabber.stop();
    EXPECT_GT(grabbed.opened, 0) << "the watcher saw the temporary files";
    std::printf("the watcher opened %d temporary files and locked %d first; the writer wrote up to %s\n", grabbed.opened, grabbed.locked,
                run.out.c_str());
    if (run.out != "round -1") {
        EXPECT_EQ(contentOf(target), run.out);
    }
    EXPECT_EQ(entriesOf(path("watched")).join(' ').toStdString(), QFile::exists(QString::fromStdString(target)) ? "out.json" : "");
}

TEST_F(FileIOTest, CurveJsonRoundTripsInCatalogueOrder) {
    CurveRecord r;
    r.curves["RPEBM"] = NdArray::fromVector<float>({100.5f, 101.f, std::nanf(""), 99.25f}, {2, 2});
    r.curves["ILM"] = NdArray::fromVector<float>({10.f, 11.f, 12.f, 13.f}, {2, 2});
    r.curves["PVD"] = NdArray::zeros(DType::Float32, {2, 2});
    r.volume_size = std::vector<std::int64_t>{2, 496, 2};
    r.flatten_offset = 5.0;
    r.flatten_baseline = 300.0;
    fio::write_curve_json(path("c.json"), r);

    const CurveRecord back = fio::read_curve_json(path("c.json"));
    EXPECT_EQ(back.curves.keys(), (std::vector<std::string>{"PVD", "ILM", "RPEBM"}));
    EXPECT_EQ(back.curves.at("RPEBM").value({0, 0}), 100.5);
    EXPECT_TRUE(std::isnan(back.curves.at("RPEBM").value({1, 0})));
    EXPECT_EQ(back.curves.at("ILM").value({1, 1}), 13.0);
    EXPECT_EQ(back.volume_size, r.volume_size);
    EXPECT_EQ(back.permute, "0,1,2");
    EXPECT_EQ(back.flip, "None");
    EXPECT_EQ(std::get<double>(*back.flatten_offset), 5.0);
    EXPECT_EQ(back.flatten_baseline, 300.0);
    EXPECT_FALSE(back.flatten_permute);

    CurveRecord plain;
    plain.curves["EZ"] = NdArray::zeros(DType::Float64, {1, 3});
    plain.permute = "2,1,0";
    plain.flip = "Up-Down";
    fio::write_curve_json(path("p.json"), plain);
    const CurveRecord p = fio::read_curve_json(path("p.json"));
    EXPECT_FALSE(p.flatten_offset);
    EXPECT_FALSE(p.flatten_baseline);
    EXPECT_EQ(p.permute, "2,1,0");
    EXPECT_EQ(p.flip, "Up-Down");
}

TEST_F(FileIOTest, CurveJsonBadInputsAreClearErrors) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{not json", "malformed JSON"},
        {"[1, 2]", "top-level value is not an object"},
        {"{\"volume_size\": [1, 2, 3]}", "\"curves\" is missing"},
        {"{\"curves\": {\"ILM\": [[1, 2], [3]]}}", "not a rectangular"},
        {"{\"curves\": {\"ILM\": [[1, \"x\"]]}}", "not a number"},
        {"{\"curves\": {\"ILM\": 4}}", "not a list of lists"},
        {"{\"curves\": {}, \"volume_size\": [1, 2]}", "three sizes"},
        {"{\"curves\": {}, \"volume_size\": [1, -2, 3]}", "not a size"},
        // Numbers a cast to a 64-bit size would turn into garbage (or undefined behaviour).
        {"{\"curves\": {}, \"volume_size\": [1e300, 2, 3]}", "not a size"},
        {"{\"curves\": {}, \"volume_size\": [1, 9223372036854775808, 3]}", "not a size"},
        {"{\"curves\": {}, \"volume_size\": [1, 2, 18446744073709551616]}", "not a size"},
        {"{\"curves\": {}, \"volume_size\": [-1, 2, 3]}", "not a size"},
        {"{\"curves\": {}, \"volume_size\": [1, 2.5, 3]}", "not a size"},
        {"{\"curves\": {}, \"volume_size\": [1, \"2\", 3]}", "not a size"},
        {"{\"curves\": {}, \"permute\": 12}", "\"permute\" is not a text"},
    };
    for (const auto& [text, message] : cases) {
        const auto file = raw("bad.json", text);
        try {
            fio::read_curve_json(file);
            ADD_FAILURE() << text << " was read";
        } catch (const fio::FileFormatError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(fio::read_curve_json(path("absent.json")), fio::FileFormatError);
}

// A record larger than the largest one written for the largest scan is refused by its size,
// before a byte of it is read or parsed (a sparse file costs nothing to make that large); one
// at the bound is parsed.
TEST_F(FileIOTest, CurveJsonPastTheBoundIsRefusedUnparsed) {
    const std::string file = path("large.json");
    const auto sized = [&](std::uint64_t size) {
        std::ofstream(file, std::ios::binary | std::ios::trunc).close();
        EXPECT_EQ(::truncate(file.c_str(), static_cast<off_t>(size)), 0);
        try {
            fio::read_curve_json(file);
            return std::string("read");
        } catch (const fio::FileFormatError& e) {
            return std::string(e.what());
        }
    };
    EXPECT_EQ(sized(fio::kMaxCurveRecordBytes + 1), "Cannot read " + file + " as a curve record: a document of " +
                                                        std::to_string(fio::kMaxCurveRecordBytes + 1) +
                                                        " bytes, larger than the largest curve record (268435456 bytes, 256 MiB)");
    EXPECT_NE(sized(fio::kMaxCurveRecordBytes).find("malformed JSON"), std::string::npos);
}

// A record of more lists than the largest record holds (each costs the parser about 190 bytes)
// is refused before it is parsed; brackets within its texts are no lists.
TEST_F(FileIOTest, CurveJsonOfMoreListsThanTheLargestRecordIsRefusedUnparsed) {
    const auto lists = [](std::uint64_t rows) {
        QByteArray json = "{\"curves\": {\"[[{\": [";  // three lists opened, and a key of brackets
        json.reserve(static_cast<qsizetype>(rows * 4 + 8));
        for (std::uint64_t r = 0; r < rows; ++r) json += r ? ",[0]" : "[0]";
        return json + "]}}";
    };
    try {
        fio::curve_record_from_json(lists(fio::kMaxCurveRecordLists - 2), "many.json");
        ADD_FAILURE() << "parsed";
    } catch (const fio::FileFormatError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read many.json as a curve record: a document of more than 16777216 lists and "
                                         "objects, more than the largest curve record holds");
    }
    EXPECT_EQ(fio::curve_record_from_json(lists(2), "few.json").curves.at("[[{").shape(), (Shape{2, 1}));
}
