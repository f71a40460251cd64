#include "ReaderSandbox.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "FileDescriptor.h"

// GCC says so with __SANITIZE_ADDRESS__, clang only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define READER_UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define READER_UNDER_ADDRESS_SANITIZER 1
#endif
#endif

namespace quorix::FileIO::reader {

namespace {

// What a reader does, as traced (strace -ff) on every kind of file it reads (MAT v5 and v7.3,
// compressed and plain, .qvz, DICOM native, RLE and JPEG 2000, damaged ones too): read files,
// hold memory, run threads, end.
constexpr int kReading[] = {
    SCMP_SYS(read), SCMP_SYS(pread64), SCMP_SYS(lseek), SCMP_SYS(close), SCMP_SYS(newfstatat), SCMP_SYS(statx),
    SCMP_SYS(fstat),
    SCMP_SYS(getcwd),    // HDF5 makes a relative path whole
    SCMP_SYS(readlink),  // HDF5 resolves the path it is given: the read's one open file, /proc/self/fd/N
    SCMP_SYS(flock),   // HDF5 locks every file it opens, and refuses the file when it cannot
    SCMP_SYS(brk), SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mprotect), SCMP_SYS(madvise),
    SCMP_SYS(futex), SCMP_SYS(set_robust_list), SCMP_SYS(rseq), SCMP_SYS(rt_sigprocmask), SCMP_SYS(exit),
    SCMP_SYS(exit_group),
    SCMP_SYS(clock_nanosleep),  // HDF5 waits before it reads damaged metadata again
    SCMP_SYS(restart_syscall),  // that wait going on after the reader was stopped and continued
    SCMP_SYS(getpid), SCMP_SYS(gettid),  // abort() signals the process by its ids
    // The reply: memory files sealed against change, sent on the reply socket.
    SCMP_SYS(memfd_create), SCMP_SYS(ftruncate), SCMP_SYS(sendmsg), SCMP_SYS(sendto),
};

#ifdef READER_UNDER_ADDRESS_SANITIZER
// What the sanitizers' runtime does in a reader, as traced the same way: its reports and their
// look at the program's name and mappings, its threads' signal stacks, and the pipe through
// which it probes whether memory can be read (without it every check of an object's dynamic
// type fails). Tracing other processes stays refused, and so does the external symbolizer it
// would start: test children that confine themselves end with _exit, never through the leak
// check, which needs to trace.
constexpr int kSanitizerRuntime[] = {
    SCMP_SYS(write),        SCMP_SYS(pipe2),
    SCMP_SYS(sigaltstack),  SCMP_SYS(rt_sigaction),
    SCMP_SYS(sched_getaffinity),  // of each thread it starts, by its id (pthread_getattr_np)
};
#endif

// The operations on descriptors a reader uses: its flags, and the seals of its memory files.
// Others (F_SETOWN, F_SETSIG) would aim signals at other processes.
constexpr int kDescriptorOperations[] = {F_GETFD, F_SETFD, F_GETFL, F_SETFL, F_ADD_SEALS, F_GET_SEALS};

// Flags that make an open write, create, empty or make a file: none may be set.
constexpr unsigned kWritingOpenFlags = O_ACCMODE | O_CREAT | O_TRUNC | (O_TMPFILE & ~O_DIRECTORY);

using Filter = std::unique_ptr<void, decltype(&seccomp_release)>;

[[noreturn]] void fail(const std::string& what, int error) {
    throw std::runtime_error("cannot confine the reader: " + what + " (" + std::strerror(error) + ")");
}

// Landlock's version on this kernel; 0 where it has none: not built (ENOSYS) or turned off
// (EOPNOTSUPP). Any other error is a refusal from above (a container's seccomp profile), which
// would leave every file open to a reader without a word: it is an error of its own.
int landlockVersion() {
    const long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (version >= 0) return static_cast<int>(version);
    if (errno == ENOSYS || errno == EOPNOTSUPP) return 0;
    throw std::runtime_error(std::string("cannot confine the reader: Landlock's version query failed (") + std::strerror(errno) +
                             "); let the container pass Landlock's system calls, or answer them with ENOSYS where there is "
                             "no Landlock");
}

// The file a confined process may read: the one of its rule, or none. Unset before it confines itself.
struct RuleFile {
    dev_t device;
    ino_t inode;
};
bool confined = false;
std::optional<RuleFile> ruleFile;

// The identity of `file`, a regular file (one rule over a folder would cover its whole tree).
std::optional<RuleFile> ruleFileOf(int file) {
    if (file < 0) return std::nullopt;
    struct stat info{};
    if (::fstat(file, &info) != 0) fail("its file", errno);
    if (!S_ISREG(info.st_mode)) throw std::runtime_error("cannot confine the reader: its file is not a regular file");
    return RuleFile{info.st_dev, info.st_ino};
}

// Every way of reaching a file by its path that Landlock's first two versions know; what no rule
// allows is refused. These two versions are also all that Debian 12's kernel (6.1) has.
constexpr __u64 kFileAccessV1 = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
                                LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
                                LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                                LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
                                LANDLOCK_ACCESS_FS_MAKE_SYM;

void allowBeneath(int ruleset, int object, __u64 access, const char* what) {
    landlock_path_beneath_attr rule{};
    rule.allowed_access = access;
    rule.parent_fd = object;
    if (::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0) fail(what, errno);
}

// Leaves the process able to open `file` for reading (also as /proc/self/fd/N, which HDF5 is
// handed), and nothing else; under the sanitizers also its own /proc entries, where their
// runtime reads its mappings. Any Landlock domain also keeps the process from every process
// outside it as ptrace would reach it: another process's /proc/<pid>/mem and environ no longer
// open.
void confineOpens(int file) {
    const int version = landlockVersion();
    if (version == 0) return;  // the filter alone: every file stays readable
    landlock_ruleset_attr handled{};
    handled.handled_access_fs = kFileAccessV1 | (version >= 2 ? LANDLOCK_ACCESS_FS_REFER : 0);
    const quorix::FileIO::detail::Fd ruleset(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &handled, sizeof handled, 0)));
    if (!ruleset.valid()) fail("Landlock rule set", errno);
    if (file >= 0) allowBeneath(ruleset.get(), file, LANDLOCK_ACCESS_FS_READ_FILE, "Landlock rule for its file");
#ifdef READER_UNDER_ADDRESS_SANITIZER
    const quorix::FileIO::detail::Fd self(::open("/proc/self", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!self.valid()) fail("its own /proc entries", errno);
    allowBeneath(ruleset.get(), self.get(), LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR, "Landlock rule for /proc/self");
#endif
    if (::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0) fail("Landlock", errno);
}

// Argument `arg` of the call compared as `op` with `datum` (masked compares: `datum` is the
// mask, `value` what the masked argument must be).
scmp_arg_cmp argument(unsigned arg, scmp_compare op, scmp_datum_t datum, scmp_datum_t value = 0) { return {arg, op, datum, value}; }

void add(const Filter& filter, std::uint32_t action, int call, std::initializer_list<scmp_arg_cmp> conditions = {}) {
    const int r = seccomp_rule_add_array(filter.get(), action, call, static_cast<unsigned>(conditions.size()), conditions.begin());
    if (r != 0) fail("rule for system call " + std::to_string(call), -r);
}

}  // namespace

bool kernelHasLandlock() { return landlockVersion() > 0; }

bool mayRead(const struct stat& opened) {
    return !confined || (ruleFile && ruleFile->device == opened.st_dev && ruleFile->inode == opened.st_ino);
}

void confineToReading(int file) {
    ruleFile = ruleFileOf(file);
    confined = true;
    // Without it no unprivileged process may install a filter or a Landlock domain; it also
    // keeps set-user-ID programs from giving the reader more rights (it may not start any anyway).
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail("no new privileges", errno);
    confineOpens(file);
    const Filter filter(seccomp_init(SCMP_ACT_ERRNO(EPERM)), &seccomp_release);
    if (!filter) fail("filter", ENOMEM);
    for (const int call : kReading) add(filter, SCMP_ACT_ALLOW, call);
#ifdef READER_UNDER_ADDRESS_SANITIZER
    for (const int call : kSanitizerRuntime) add(filter, SCMP_ACT_ALLOW, call);
#endif
    // glibc tries these first and takes ENOSYS as "use clone and openat instead".
    add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3));
    add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(openat2));
    add(filter, SCMP_ACT_ALLOW, SCMP_SYS(openat), {argument(2, SCMP_CMP_MASKED_EQ, kWritingOpenFlags, O_RDONLY)});
#ifdef READER_UNDER_ADDRESS_SANITIZER
    // The sanitizers' runtime opens /proc files with the older call.
    add(filter, SCMP_ACT_ALLOW, SCMP_SYS(open), {argument(1, SCMP_CMP_MASKED_EQ, kWritingOpenFlags, O_RDONLY)});
#endif
    // Reading its own limits only: the structure check bounds what a dataset may declare by
    // the reader's address space (getrlimit is this call with no new limit).
    add(filter, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), {argument(0, SCMP_CMP_EQ, 0), argument(2, SCMP_CMP_EQ, 0)});
#ifndef READER_UNDER_ADDRESS_SANITIZER
    // Its own processors only: the JPEG 2000 codec counts them to start as many threads (the C
    // library's count, whose files in /sys and /proc no longer open).
    add(filter, SCMP_ACT_ALLOW, SCMP_SYS(sched_getaffinity), {argument(0, SCMP_CMP_EQ, 0)});
#endif
    // Threads only (the JPEG 2000 codec starts its own), never a new process.
    add(filter, SCMP_ACT_ALLOW, SCMP_SYS(clone), {argument(0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)});
    // Signals only to itself (abort() is one).
    const auto self = static_cast<scmp_datum_t>(::getpid());
    for (const int call : {SCMP_SYS(kill), SCMP_SYS(tgkill), SCMP_SYS(tkill)})
        add(filter, SCMP_ACT_ALLOW, call, {argument(0, SCMP_CMP_EQ, self)});
    for (const int operation : kDescriptorOperations)
        add(filter, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), {argument(1, SCMP_CMP_EQ, static_cast<scmp_datum_t>(operation))});
    if (const int r = seccomp_load(filter.get()); r != 0) fail("filter", -r);
}

}  // namespace quorix::FileIO::reader
