#pragma once
// The reader program's processes that serve this test process, and a way to hold one of its
// readers at work (traced, where it opens the file it reads) and end it as the test wants: as
// another process kills it, or as a parser's fault crashes it.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace oculane::testing {

// The processes of the reader program serving this process (servers and their readers),
// found by their command lines, each with its parent and the socket name it serves.
struct ReaderProgram {
    pid_t pid, parent, session;
    std::string name;
};
inline std::vector<ReaderProgram> readerPrograms() {
    const std::string host = std::to_string(::getpid());
    std::vector<ReaderProgram> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline");
        std::vector<std::string> args;
        for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
        if (args.size() != 4 || std::filesystem::path(args[0]).filename() != "quorix-file-reader" || args[1] != "serve" ||
            args[3] != host)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        if (line.rfind(')') == std::string::npos) continue;  // it ended while it was listed
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string state;
        pid_t parent = 0, group = 0, session = 0;
        fields >> state >> parent >> group >> session;
        if (state != "Z")
            found.push_back({static_cast<pid_t>(std::stol(entry.path().filename().string())), parent, session, args[2]});
    }
    return found;
}

// Servers are not children of one another; readers are children of a server.
inline std::vector<ReaderProgram> readerServers() {
    std::vector<ReaderProgram> all = readerPrograms(), servers;
    for (const ReaderProgram& p : all)
        if (std::none_of(all.begin(), all.end(), [&](const ReaderProgram& q) { return q.pid == p.parent; })) servers.push_back(p);
    return servers;
}

// The next reader the server `server` forks, held where it opens the file it reads (past the
// set-up that ties it to its server and confines it) for as long as the test wants: this thread
// traces the server's forks, then the reader's calls. A reader at work whatever the file, until
// the test kills it or its server; killed when the test ends without that.
class HeldReader {
public:
    explicit HeldReader(pid_t server) : server_(server) {
        EXPECT_EQ(::ptrace(PTRACE_SEIZE, server, nullptr, PTRACE_O_TRACEFORK), 0) << "cannot trace the server: " << std::strerror(errno);
    }
    ~HeldReader() {
        if (reader_ > 0) kill();
    }
    HeldReader(const HeldReader&) = delete;
    HeldReader& operator=(const HeldReader&) = delete;

    // The reader, held as it opens `path` to read it; 0 (with a failure) when none came within
    // the bound.
    pid_t await(const std::string& path) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int status = 0;
        while (!stopped(server_, status, deadline) || status >> 8 != (SIGTRAP | (PTRACE_EVENT_FORK << 8))) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "no reader was forked within 30 s";
                return 0;
            }
            ::ptrace(PTRACE_CONT, server_, nullptr, signalOf(status));
        }
        unsigned long child = 0;
        ::ptrace(PTRACE_GETEVENTMSG, server_, nullptr, &child);
        ::ptrace(PTRACE_DETACH, server_, nullptr, 0);
        reader_ = static_cast<pid_t>(child);
        // The forked reader starts stopped, traced: it runs on from call to call until it opens
        // its file (not the name it confines itself to, opened with O_PATH before).
        if (!stopped(reader_, status, deadline) || ::ptrace(PTRACE_SETOPTIONS, reader_, nullptr, PTRACE_O_TRACESYSGOOD) != 0) {
            ADD_FAILURE() << "the reader was not held";
            return 0;
        }
        for (int signal = 0;; signal = signalOf(status)) {
            ::ptrace(PTRACE_SYSCALL, reader_, nullptr, signal);
            if (!stopped(reader_, status, deadline)) {
                ADD_FAILURE() << "the reader opened no file within 30 s";
                return 0;
            }
            __ptrace_syscall_info call{};
            if (WSTOPSIG(status) == (SIGTRAP | 0x80) && ::ptrace(PTRACE_GET_SYSCALL_INFO, reader_, sizeof call, &call) > 0 &&
                call.op == PTRACE_SYSCALL_INFO_ENTRY && call.entry.nr == SYS_openat && !(call.entry.args[2] & O_PATH) &&
                opens(call.entry.args[1], path))
                return reader_;
        }
    }

    // Ends the held reader by `signal` and lets its server learn of its end (a signal other
    // than SIGKILL waits for the reader to go on, untraced).
    void kill(int signal = SIGKILL) {
        ::kill(reader_, signal);
        if (signal != SIGKILL) ::ptrace(PTRACE_DETACH, reader_, nullptr, 0);
        ::waitpid(reader_, nullptr, __WALL);
        reader_ = 0;
    }

    // Ends the held reader as a reader whose work is done ends (exit status 0), before it sent
    // anything: the open it is held at becomes exit_group(0). False where this cannot be done.
    bool exitAsDone() {
#if defined(__x86_64__)
        user_regs_struct regs{};
        if (::ptrace(PTRACE_GETREGS, reader_, nullptr, &regs) != 0) return false;
        regs.orig_rax = SYS_exit_group;
        regs.rdi = 0;
        if (::ptrace(PTRACE_SETREGS, reader_, nullptr, &regs) != 0) return false;
        ::ptrace(PTRACE_DETACH, reader_, nullptr, 0);
        ::waitpid(reader_, nullptr, __WALL);
        reader_ = 0;
        return true;
#else
        return false;
#endif
    }

private:
    // Whether the path the held reader passes at `address` is `path`.
    bool opens(std::uint64_t address, const std::string& path) const {
        std::string passed(path.size() + 1, '\x7f');
        iovec mine{passed.data(), passed.size()}, theirs{reinterpret_cast<void*>(address), passed.size()};
        return ::process_vm_readv(reader_, &mine, 1, &theirs, 1, 0) == static_cast<ssize_t>(passed.size()) &&
               passed == path + '\0';
    }

    // The signal a stop with `status` holds back, to be delivered as the tracee goes on; none
    // for the stops of tracing itself.
    static int signalOf(int status) {
        return WIFSTOPPED(status) && (status >> 16) == 0 && WSTOPSIG(status) != (SIGTRAP | 0x80) ? WSTOPSIG(status) : 0;
    }

    // Whether `pid` stopped (its status in `status`) before `deadline`.
    static bool stopped(pid_t pid, int& status, std::chrono::steady_clock::time_point deadline) {
        while (std::chrono::steady_clock::now() < deadline) {
            const pid_t got = ::waitpid(pid, &status, __WALL | WNOHANG);
            if (got == pid) return WIFSTOPPED(status);
            if (got < 0) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    pid_t server_;
    pid_t reader_ = 0;
};

}  // namespace oculane::testing
