#pragma once
// Runs a piece of a test in a child process, so that what it does to the process (a file-size
// limit, dropped privileges, a hang, a huge allocation) stays there: bounded in time, with its
// exit, its output and its peak memory reported back.

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace oculane::testing {

struct ChildOptions {
    std::chrono::milliseconds timeout{60000};
    // Limit on the size of any file the child writes (RLIMIT_FSIZE), with SIGXFSZ ignored so a
    // write past it fails with EFBIG instead of killing the child.
    std::optional<rlim_t> fileSizeLimit;
    // Run as the unprivileged user "nobody" when the test runs as root: permission bits then
    // hold for the child as they would for any user.
    bool unprivileged = false;
    // Run without the capabilities that let root pass over permission bits (CAP_DAC_OVERRIDE,
    // CAP_DAC_READ_SEARCH, CAP_FOWNER), nor give them to a program it starts, when the test runs
    // as root: the bits of root's files then hold for the child as a user's hold for that user,
    // and whatever the test reaches (a build tree in a folder only root may enter) stays in reach.
    bool withoutOverrides = false;
    // Limit on the child's address space (RLIMIT_AS): a huge allocation fails at once. Not
    // for sanitizer builds, whose shadow memory alone reserves terabytes.
    std::optional<rlim_t> addressSpaceLimit;
};

struct ChildResult {
    bool exited = false;  // ended through exit; otherwise killed by `signal`
    int exitCode = -1;
    int signal = 0;
    bool timedOut = false;
    long peakMemoryKiB = 0;
    std::string out, err;
};

inline constexpr uid_t kNobody = 65534;

// True when the child can be given another user, which the read-only situations need: as
// root, permission bits do not stop writes.
inline bool runsAsRoot() { return ::geteuid() == 0; }

namespace detail {

inline void dropPrivileges() {
    if (::geteuid() != 0) return;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
        std::perror("cannot become nobody");
        ::_exit(126);
    }
}

inline void dropOverrides() {
    if (::geteuid() != 0) return;
    constexpr int kOverrides[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
    bool dropped = ::syscall(SYS_capget, &header, sets) == 0;
    for (const int capability : kOverrides) {
        // Out of the bounding set too: a program root starts would get them back otherwise.
        dropped = dropped && ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) == 0;
        const __u32 allBut = ~(1u << (capability % 32));
        sets[capability / 32].effective &= allBut;
        sets[capability / 32].permitted &= allBut;
        sets[capability / 32].inheritable &= allBut;
    }
    if (!dropped || ::syscall(SYS_capset, &header, sets) != 0) {
        std::perror("cannot give up the permission overrides");
        ::_exit(126);
    }
}

// Reads both pipes until they close or the deadline passes; returns false on the deadline.
inline bool drain(int outFd, int errFd, std::string& out, std::string& err, std::chrono::steady_clock::time_point deadline) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    return true;
}

}  // namespace detail

// Forks; the child applies `options`, runs `body` and exits with its result (standard output
// and error go to the result). `body` may also exec another program.
inline ChildResult runInChild(const std::function<int()>& body, const ChildOptions& options = {}) {
    int outPipe[2], errPipe[2];
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) return {};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) ::close(fd);
        if (options.fileSizeLimit) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
        }
        if (options.addressSpaceLimit) {
            const rlimit limit{*options.addressSpaceLimit, *options.addressSpaceLimit};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(125);
        }
        if (options.unprivileged) detail::dropPrivileges();
        if (options.withoutOverrides) detail::dropOverrides();
        int code = 124;
        try {
            code = body();
        } catch (...) {
            code = 123;
        }
        std::fflush(nullptr);
        ::_exit(code);  // no destructors or exit handlers of the parent's state
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ChildResult result;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    if (!detail::drain(outPipe[0], errPipe[0], result.out, result.err, deadline)) {
        ::kill(pid, SIGKILL);
        result.timedOut = true;
    }
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    result.peakMemoryKiB = usage.ru_maxrss;
    result.exited = WIFEXITED(status);
    if (result.exited) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

// Runs a program with `args` and the environment `env` (each "NAME=value") added to this
// process's, in a child as runInChild does.
inline ChildResult runProgram(const std::string& program, const std::vector<std::string>& args,
                              const std::vector<std::string>& env = {}, const ChildOptions& options = {}) {
    return runInChild(
        [&] {
            for (const std::string& setting : env) {
                const auto eq = setting.find('=');
                ::setenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), 1);
            }
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            std::perror(program.c_str());
            return 127;
        },
        options);
}

// A process that takes an exclusive lock (flock) on `path` and then stops (SIGSTOP), as a
// preparation would that hangs or is stopped by its user; or, `asAnotherUser` (nobody, where the
// test runs as root), as another user would who opens the file read-only, all a lock needs, to
// hold the preparations back. It dies with this object, which releases its lock.
class StoppedLockHolder {
public:
    explicit StoppedLockHolder(const std::string& path, bool asAnotherUser = false) {
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            if (asAnotherUser) detail::dropPrivileges();
            const int fd = asAnotherUser ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC)
                                         : ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
            ::raise(SIGSTOP);
            ::_exit(0);
        }
        int status = 0;
        stopped_ = pid_ > 0 && ::waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
    }
    ~StoppedLockHolder() { kill(); }
    StoppedLockHolder(const StoppedLockHolder&) = delete;
    StoppedLockHolder& operator=(const StoppedLockHolder&) = delete;
    // Whether it holds the lock and is stopped.
    bool stopped() const { return stopped_; }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool stopped_ = false;
};

}  // namespace oculane::testing
