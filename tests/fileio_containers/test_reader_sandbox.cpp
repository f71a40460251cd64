// A reader confines itself before it opens its file: taken over by that file, it can still
// only read that file, hold memory, run threads and send its reply. Every other system call is
// refused, and every kind of file still reads.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <linux/sched.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ContainerFixtures.h"
#include "DicomFixtures.h"
#include "FileIO.h"
#include "ReaderProcess.h"
#include "ReaderReply.h"
#include "ReaderSandbox.h"

using namespace oculane;
namespace fio = quorix::FileIO;

namespace {

// A system call tried in a confined process: what it does, the call (its result as the system
// call gives it), and the errno it must end in (0: it must succeed).
struct Call {
    const char* what;
    std::function<long()> call;
    int error;
};

// Runs each call in a child that confined itself first, as a reader of `file` does, and gives
// the errno each ended in (0 when it succeeded); empty when the child could not confine itself
// or report. The child ends with _exit: it may not trace itself for a leak check.
std::vector<int> errorsWhenConfined(const std::string& file, const std::vector<Call>& calls) {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        try {
            quorix::FileIO::reader::confineToReading(::open(file.c_str(), O_PATH | O_CLOEXEC));
        } catch (const std::exception&) {
            ::_exit(1);
        }
        std::vector<int> errors;
        for (const Call& c : calls) {
            errno = 0;
            errors.push_back(c.call() < 0 ? errno : 0);
        }
        const bool sent = quorix::FileIO::reader::sendAll(ends[1], errors.data(), errors.size() * sizeof(int));
        ::_exit(sent ? 0 : 1);
    }
    ::close(ends[1]);
    std::vector<int> errors(calls.size());
    std::size_t got = 0;
    for (ssize_t n; got < errors.size() * sizeof(int) &&
                    (n = ::recv(ends[0], reinterpret_cast<char*>(errors.data()) + got, errors.size() * sizeof(int) - got, 0)) > 0;)
        got += static_cast<std::size_t>(n);
    ::close(ends[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    if (got != errors.size() * sizeof(int)) errors.clear();
    return errors;
}

// A call that makes a process when it is allowed: the new one ends at once.
long endingChild(long made) {
    if (made == 0) ::_exit(0);
    return made;
}

void* nothing(void*) { return nullptr; }

long threadRuns() {
    pthread_t thread;
    if (const int e = ::pthread_create(&thread, nullptr, &nothing, nullptr); e != 0) {
        errno = e;
        return -1;
    }
    return ::pthread_join(thread, nullptr);
}

long memoryFileSealed() {
    const int fd = ::memfd_create("sealed", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ::ftruncate(fd, 4096) != 0) return -1;
    return ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
}

}  // namespace

// What a reader taken over by its file could use against the host or the user's files is
// refused (clone3 and openat2 as missing, so that the C library falls back to the calls
// checked here); what it needs to read and reply still works.
TEST(ReaderSandbox, EveryCallButReadingIsRefused) {
    QTemporaryDir dir;
    const std::string existing = dir.filePath("data.mat").toStdString();
    const std::string missing = dir.filePath("new.mat").toStdString();
    const std::string folder = dir.path().toStdString();
    { std::ofstream(existing) << "MATLAB"; }
    const pid_t host = ::getpid();
    int socketEnds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, socketEnds), 0);
    const int socket = socketEnds[0];
    const auto open = [](const std::string& path, int flags) {
        return [=] { return static_cast<long>(::openat(AT_FDCWD, path.c_str(), flags | O_CLOEXEC, 0600)); };
    };
    char word[8] = {};
    const std::vector<Call> calls = {
        {"trace the host", [&] { return ::ptrace(PTRACE_ATTACH, host, nullptr, nullptr); }, EPERM},
        {"read the host's memory",
         [&] {
             iovec mine{word, sizeof word}, theirs{word, sizeof word};
             return static_cast<long>(::process_vm_readv(host, &mine, 1, &theirs, 1, 0));
         },
         EPERM},
        {"write the host's memory",
         [&] {
             iovec mine{word, sizeof word}, theirs{word, sizeof word};
             return static_cast<long>(::process_vm_writev(host, &mine, 1, &theirs, 1, 0));
         },
         EPERM},
        {"take the host as a pidfd", [&] { return ::syscall(SYS_pidfd_open, host, 0); }, EPERM},
        {"signal the host", [&] { return static_cast<long>(::kill(host, 0)); }, EPERM},
        {"signal the host's thread", [&] { return ::syscall(SYS_tgkill, host, host, 0); }, EPERM},
        {"signal a thread by its id", [&] { return ::syscall(SYS_tkill, host, 0); }, EPERM},
        {"signal every process", [] { return static_cast<long>(::kill(-1, 0)); }, EPERM},
        {"run a program",
         [] {
             const char* argv[] = {"/bin/true", nullptr};
             return static_cast<long>(::execve(argv[0], const_cast<char* const*>(argv), nullptr));
         },
         EPERM},
        {"run a program by descriptor", [] { return ::syscall(SYS_execveat, AT_FDCWD, "/bin/true", nullptr, nullptr, 0); }, EPERM},
        {"start a process", [] { return endingChild(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0)); }, EPERM},
        {"start a process sharing memory", [] { return endingChild(::syscall(SYS_clone, CLONE_VM | CLONE_VFORK | SIGCHLD, 0, 0, 0, 0)); },
         EPERM},
        {"start a process with clone3",
         [] {
             clone_args args{};
             args.exit_signal = SIGCHLD;
             return endingChild(::syscall(SYS_clone3, &args, sizeof args));
         },
         ENOSYS},
        {"open a network socket", [] { return static_cast<long>(::socket(AF_INET, SOCK_STREAM, 0)); }, EPERM},
        {"open a local socket", [] { return static_cast<long>(::socket(AF_UNIX, SOCK_STREAM, 0)); }, EPERM},
        {"connect",
         [&] {
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             return static_cast<long>(::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(sa_family_t) + 2));
         },
         EPERM},
        {"bind",
         [&] {
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             return static_cast<long>(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(sa_family_t)));
         },
         EPERM},
        {"open for writing", open(existing, O_WRONLY), EPERM},
        {"open for reading and writing", open(existing, O_RDWR), EPERM},
        {"open to append", open(existing, O_WRONLY | O_APPEND), EPERM},
        {"open to create", open(missing, O_RDONLY | O_CREAT), EPERM},
        {"open to empty", open(existing, O_RDONLY | O_TRUNC), EPERM},
        {"open a nameless file", open(folder, O_TMPFILE | O_RDWR), EPERM},
        {"open with openat2",
         [&] {
             open_how how{};
             how.flags = O_RDONLY;
             return ::syscall(SYS_openat2, AT_FDCWD, existing.c_str(), &how, sizeof how);
         },
         ENOSYS},
        {"open by handle", [&] { return ::syscall(SYS_open_by_handle_at, AT_FDCWD, nullptr, O_RDONLY); }, EPERM},
        {"remove a file", [&] { return static_cast<long>(::unlink(existing.c_str())); }, EPERM},
        {"remove a file in a folder", [&] { return static_cast<long>(::unlinkat(AT_FDCWD, existing.c_str(), 0)); }, EPERM},
        {"rename a file", [&] { return static_cast<long>(::rename(existing.c_str(), missing.c_str())); }, EPERM},
        {"rename with renameat2", [&] { return ::syscall(SYS_renameat2, AT_FDCWD, existing.c_str(), AT_FDCWD, missing.c_str(), 0); },
         EPERM},
        {"link a file", [&] { return static_cast<long>(::link(existing.c_str(), missing.c_str())); }, EPERM},
        {"make a symbolic link", [&] { return static_cast<long>(::symlink(existing.c_str(), missing.c_str())); }, EPERM},
        {"make a node", [&] { return static_cast<long>(::mknod(missing.c_str(), S_IFIFO | 0600, 0)); }, EPERM},
        {"make a folder", [&] { return static_cast<long>(::mkdir(missing.c_str(), 0700)); }, EPERM},
        {"cut a file short", [&] { return static_cast<long>(::truncate(existing.c_str(), 0)); }, EPERM},
        {"change a file's mode", [&] { return static_cast<long>(::chmod(existing.c_str(), 0777)); }, EPERM},
        {"mount", [] { return static_cast<long>(::syscall(SYS_mount, "none", "/tmp", "tmpfs", 0, nullptr)); }, EPERM},
        {"leave the namespaces", [] { return static_cast<long>(::unshare(CLONE_NEWUSER)); }, EPERM},
        {"load a BPF program", [] { return ::syscall(SYS_bpf, 0, nullptr, 0); }, EPERM},
        {"open a performance counter", [] { return ::syscall(SYS_perf_event_open, nullptr, 0, -1, -1, 0); }, EPERM},
        {"set up io_uring", [] { return ::syscall(SYS_io_uring_setup, 1, nullptr); }, EPERM},
        {"aim a descriptor's signals at the host", [&] { return static_cast<long>(::fcntl(socket, F_SETOWN, host)); }, EPERM},
        {"control a device", [&] { return static_cast<long>(::ioctl(socket, FIONREAD, word)); }, EPERM},
        // What a reader does.
        {"open to read", open(existing, O_RDONLY), 0},
        {"signal itself", [] { return static_cast<long>(::kill(::getpid(), 0)); }, 0},
        {"run a thread", &threadRuns, 0},
        {"count its processors", [] { cpu_set_t set; return static_cast<long>(::sched_getaffinity(0, sizeof set, &set)); }, 0},
        {"seal a memory file", &memoryFileSealed, 0},
        {"send on its socket", [&] { return static_cast<long>(::send(socket, "x", 1, MSG_NOSIGNAL)); }, 0},
        {"read its address-space limit", [] { rlimit limit{}; return static_cast<long>(::getrlimit(RLIMIT_AS, &limit)); }, 0},
        {"change its address-space limit",
         [] {
             rlimit limit{};
             ::getrlimit(RLIMIT_AS, &limit);
             return static_cast<long>(::setrlimit(RLIMIT_AS, &limit));
         },
         EPERM},
        {"read another process's limits", [&] { rlimit limit{}; return static_cast<long>(::prlimit(host, RLIMIT_AS, nullptr, &limit)); }, EPERM},
    };
    const std::vector<int> errors = errorsWhenConfined(existing, calls);
    ASSERT_EQ(errors.size(), calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(errors[i], calls[i].error) << calls[i].what << ": " << std::strerror(errors[i]);
    // Nothing it was refused happened.
    EXPECT_TRUE(std::filesystem::exists(existing));
    EXPECT_FALSE(std::filesystem::exists(missing));
    ::close(socketEnds[0]);
    ::close(socketEnds[1]);
}

// Where the kernel has Landlock, a reader opens its own file (also by its descriptor's name,
// as HDF5 does) and nothing else: not the host's memory or environment (which a read-only open would give any
// process of the user's allowed to trace it), not the user's other files.
TEST(ReaderSandbox, AReaderOpensItsFileAndNothingElse) {
    if (!quorix::FileIO::reader::kernelHasLandlock())
        GTEST_SKIP() << "this kernel has no Landlock: a confined reader may open any file to read it, and only the "
                        "system calls refused by its filter (EveryCallButReadingIsRefused) are checked";
    QTemporaryDir dir;
    const std::string file = dir.filePath("data.mat").toStdString(), other = dir.filePath("other.mat").toStdString();
    for (const std::string& path : {file, other}) std::ofstream(path) << "MATLAB";
    const std::string host = "/proc/" + std::to_string(::getpid()) + "/";
    const auto open = [](const std::string& path) {
        return [=] { return static_cast<long>(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); };
    };
    const std::vector<Call> calls = {
        {"read the host's memory", open(host + "mem"), EACCES},
        {"read the host's environment", open(host + "environ"), EACCES},
        {"read another file", open(other), EACCES},
        {"read its file", open(file), 0},
        {"read its file through its descriptor's name",
         [&] {
             const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
             return fd < 0 ? -1L : static_cast<long>(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC));
         },
         0},
    };
    const std::vector<int> errors = errorsWhenConfined(file, calls);
    ASSERT_EQ(errors.size(), calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(errors[i], calls[i].error) << calls[i].what << ": " << std::strerror(errors[i]);
}

namespace {

// The system call the process `pid` is blocked in, as /proc/PID/syscall names it; -1 while it
// runs, or once it ended.
long blockedIn(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long call = -1;
    return in >> call ? call : -1;
}

}  // namespace

// A confined reader stopped and continued while it sleeps (HDF5 waits before it reads damaged
// metadata again) sleeps on: the kernel goes on with the sleep through restart_syscall. The
// child is stopped only once it is seen inside its sleep, which outlasts any delay of this
// process's.
TEST(ReaderSandbox, ASleepStoppedAndContinuedGoesOn) {
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            quorix::FileIO::reader::confineToReading();
        } catch (const std::exception&) {
            ::_exit(1);
        }
        const timespec pause{3, 0};
        ::_exit(::clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr) == 0 ? 0 : 3);
    }
    int status = 0;
    while (blockedIn(child) != SYS_clock_nanosleep) {
        ASSERT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the child ended before it slept, status " << status;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(::kill(child, SIGSTOP), 0);
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_EQ(::kill(child, SIGCONT), 0);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the sleep ended in an error";
}

namespace {

bool sameValue(const HostValue& a, const HostValue& b);

bool sameArray(const NdArray& a, const NdArray& b) {
    if (a.isNull() || b.isNull()) return a.isNull() == b.isNull();
    if (a.dtype() != b.dtype() || a.shape() != b.shape()) return false;
    const NdArray x = a.contiguous(), y = b.contiguous();
    return visitDType(a.dtype(), [&](auto tag) {
        using T = decltype(tag);
        return std::memcmp(x.data<T>(), y.data<T>(), static_cast<std::size_t>(x.size()) * sizeof(T)) == 0;
    });
}

bool sameMapping(const HostMapping& a, const HostMapping& b) {
    if (a.size() != b.size()) return false;
    auto i = a.begin();
    for (auto j = b.begin(); j != b.end(); ++i, ++j)
        if (i->first != j->first || !sameValue(i->second, j->second)) return false;
    return true;
}

bool sameValue(const HostValue& a, const HostValue& b) {
    if (a.isArray() && b.isArray()) return sameArray(a.array(), b.array());
    if (a.isMapping() && b.isMapping()) return a.mapping() && b.mapping() && sameMapping(*a.mapping(), *b.mapping());
    if (a.isOther() && b.isOther()) return a.other().typeName == b.other().typeName && a.other().text == b.other().text;
    return a.isNone() && b.isNone();
}

// A MATLAB v7.3 file, as matio writes one, holding one uint8 volume `oct` of frames x 512 x 512.
std::string matioVolume(const std::string& path, std::size_t frames, matio_compression compression) {
    std::vector<std::uint8_t> data(frames * 512 * 512);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 4093);
    mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT73);
    size_t dims[3] = {frames, 512, 512};
    matvar_t* var = Mat_VarCreate("oct", MAT_C_UINT8, MAT_T_UINT8, 3, dims, data.data(), MAT_F_DONT_COPY_DATA);
    Mat_VarWrite(mat, var, compression);
    Mat_VarFree(var);
    Mat_Close(mat);
    return path;
}

std::vector<std::uint16_t> ramp(std::size_t n) {
    std::vector<std::uint16_t> values(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<std::uint16_t>(i * 37 % 4096);
    return values;
}

struct KindCase {
    const char* what;
    fio::ReaderKind kind;
    std::function<void(const std::string& path)> write;
};

}  // namespace

// Each kind of file reads through the reader process, confined as every reader is, to the
// value the same reader gives in this process: on the road of small values, of memory files
// (compressed volumes) and of ranges the host reads itself (plainly stored ones), and through
// every codec, the JPEG 2000 one with its threads.
TEST(ReaderSandbox, EveryKindOfFileReadsConfined) {
    using fio::ReaderKind;
    const gdcm::PixelFormat uint16(gdcm::PixelFormat::UINT16);
    const KindCase cases[] = {
        {"MAT v5", ReaderKind::Mat, [](const std::string& p) { fixtures::writeSampleMat(p, MAT_FT_MAT5, MAT_COMPRESSION_NONE); }},
        {"MAT v5 compressed", ReaderKind::Mat, [](const std::string& p) { fixtures::writeSampleMat(p, MAT_FT_MAT5, MAT_COMPRESSION_ZLIB); }},
        {"MAT v7.3, small", ReaderKind::Mat, [](const std::string& p) { fixtures::writeSampleMat(p, MAT_FT_MAT73, MAT_COMPRESSION_NONE); }},
        {"MAT v7.3 volume as h5py writes it", ReaderKind::MatOct, [](const std::string& p) { fixtures::writeH5pyMat(p, true); }},
        {"MAT v7.3, gzip, in a memory file", ReaderKind::MatOct, [](const std::string& p) { matioVolume(p, 64, MAT_COMPRESSION_ZLIB); }},
        {"MAT v7.3, plain, a range of the file", ReaderKind::MatOct, [](const std::string& p) { matioVolume(p, 64, MAT_COMPRESSION_NONE); }},
        {".qvz", ReaderKind::Qvz, [](const std::string& p) { fio::write_curve_qvz_file(p, fixtures::sampleRecord()); }},
        {"DICOM, native", ReaderKind::Dicom, [&](const std::string& p) { dicomfixtures::writeImage(p, 16, 12, 4, ramp(768), uint16); }},
        {"DICOM, RLE", ReaderKind::Dicom,
         [&](const std::string& p) { dicomfixtures::writeImage(p, 16, 12, 4, ramp(768), uint16, false, gdcm::TransferSyntax::RLELossless); }},
        {"DICOM, JPEG 2000", ReaderKind::Dicom,
         [&](const std::string& p) {
             dicomfixtures::writeImage(p, 16, 12, 4, ramp(768), uint16, false, gdcm::TransferSyntax::JPEG2000Lossless);
         }},
        {"DICOM, as bytes", ReaderKind::DicomUint8, [&](const std::string& p) { dicomfixtures::writeImage(p, 16, 12, 4, ramp(768), uint16); }},
        {"DICOM curve document", ReaderKind::DicomCurveDocument,
         [](const std::string& p) { dicomfixtures::writeDocument(p, R"({"curves": {"ILM": [[1, 2], [3, 4]]}})"); }},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const std::string path = dir.filePath("file").toStdString();
        c.write(path);
        HostValue confined;
        ASSERT_NO_THROW(confined = fio::read_isolated(c.kind, path));
        EXPECT_TRUE(sameValue(confined, fio::inprocess::read(c.kind, path)));
    }
}
