// What neither a reader taken over by its file nor the world around it gets past: the host
// holds no descriptor it did not ask for and keeps no error text past its bound; a reader
// whose Landlock query is refused reads nothing, and one confined to a file reads that file only.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ContainerFixtures.h"
#include "FileIO.h"
#include "ReaderProcess.h"
#include "ReaderReply.h"
#include "ReaderSandbox.h"

namespace fio = quorix::FileIO;
namespace reader = quorix::FileIO::reader;

namespace {

std::size_t descriptorsHeld() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// Sends one byte carrying `fds`, `perControlMessage[i]` of them in the i-th control message.
bool sendDescriptors(int socket, const std::vector<int>& fds, const std::vector<std::size_t>& perControlMessage) {
    char byte = 0;
    iovec io{&byte, 1};
    std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()) * perControlMessage.size());
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    std::size_t used = 0, sent = 0;
    for (const std::size_t count : perControlMessage) {
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * count);
        std::memcpy(CMSG_DATA(c), fds.data() + sent, sizeof(int) * count);
        sent += count;
        used += CMSG_SPACE(sizeof(int) * count);
        c = CMSG_NXTHDR(&message, c);
    }
    message.msg_controllen = used;
    return ::sendmsg(socket, &message, MSG_NOSIGNAL) == 1;
}

const fio::ReaderLimits kLimits{64, 10};

std::chrono::steady_clock::time_point inTenSeconds() { return std::chrono::steady_clock::now() + std::chrono::seconds(10); }

// What the host makes of the reply on `socket`, read as the file "reply": the error it raised,
// "read", or "ended" when the reply ended before it was complete.
std::string received(int socket) {
    try {
        bool timedOut = false;
        return fio::detail::receiveValue(socket, AT_FDCWD, "reply", kLimits, inTenSeconds(), timedOut) ? "read" : "ended";
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace

// A reply that announces one memory file and brings more in the byte that carries it is
// malformed, said so, and every descriptor it brought is closed: once the reader closed its own
// copies, nothing of them stays held by the host.
TEST(ReaderReplies, DescriptorsTheHostDidNotAskForAreClosed) {
    struct Case {
        const char* what;
        std::vector<std::size_t> perControlMessage;
    };
    const Case cases[] = {
        {"two in one control message", {2}},
        {"one in each of two control messages", {1, 1}},
        {"three in two control messages", {2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = descriptorsHeld();
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        std::vector<int> files;
        for (const std::size_t count : c.perControlMessage)
            for (std::size_t i = 0; i < count; ++i) files.push_back(::memfd_create("unasked", MFD_CLOEXEC));
        reader::ReplyHeader header;
        header.sharedCount = 1;
        ASSERT_TRUE(reader::sendAll(ends[1], &header, sizeof header));
        ASSERT_TRUE(sendDescriptors(ends[1], files, c.perControlMessage));
        for (const int fd : files) ::close(fd);
        ::close(ends[1]);
        EXPECT_EQ(received(ends[0]),
                  "Cannot read reply: its reader sent a malformed reply: a memory file's byte that carries no single descriptor");
        ::close(ends[0]);
        EXPECT_EQ(descriptorsHeld(), before);
    }
}

// A reply whose header is not one (another kind, more memory files than a reply may bring, a
// payload past the memory limit) is named as what it is, not as a reader that crashed.
TEST(ReaderReplies, AMalformedReplyIsNamedSo) {
    reader::ReplyHeader notAReply, tooManyFiles, tooLarge;
    notAReply.magic = 0x4a554e4b;
    tooManyFiles.sharedCount = reader::kMaxShared + 1;
    tooLarge.status = reader::Status::FormatError;
    tooLarge.payloadSize = (static_cast<std::uint64_t>(kLimits.memoryMiB) << 20) + 1;
    const struct {
        const char* what;
        const reader::ReplyHeader& header;
        std::string reason;
    } cases[] = {
        {"another kind", notAReply, "its reader sent a malformed reply: no reply header"},
        {"too many memory files", tooManyFiles, "its reader sent a malformed reply: 4097 memory files, more than 4096"},
        {"a payload past the memory limit", tooLarge, "its reader sent more than its memory limit (64 MiB, QUORIX_READER_MEMORY_MIB)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        ASSERT_TRUE(reader::sendAll(ends[1], &c.header, sizeof c.header));
        ::close(ends[1]);
        EXPECT_EQ(received(ends[0]), "Cannot read reply: " + c.reason);
        ::close(ends[0]);
    }
}

// An error text of any length comes to the host cut to 4 KiB, at the start of a character,
// ending in the mark that it was cut; the rest is never received.
TEST(ReaderReplies, AnOverlongErrorTextIsCut) {
    const std::string mark = " \u2026 (cut at 4 KiB)";
    for (const reader::Status status : {reader::Status::FormatError, reader::Status::OtherError}) {
        SCOPED_TRACE(static_cast<int>(status));
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        std::string text = "x";
        while (text.size() < (8 << 20)) text += "\u00e9t\u00e9 ";  // two-byte characters, at odd offsets too
        reader::ReplyHeader header;
        header.status = status;
        header.payloadSize = text.size();
        std::thread sender([&] { reader::sendAll(ends[1], &header, sizeof header) && reader::sendAll(ends[1], text.data(), text.size()); });
        std::string error;
        try {
            bool timedOut = false;
            fio::detail::receiveValue(ends[0], AT_FDCWD, "reply", kLimits, inTenSeconds(), timedOut);
        } catch (const std::exception& e) {
            error = e.what();
        }
        ::shutdown(ends[0], SHUT_RDWR);
        sender.join();
        for (const int end : ends) ::close(end);
        EXPECT_LE(error.size(), 4096u);
        ASSERT_GT(error.size(), mark.size());
        EXPECT_EQ(error.substr(error.size() - mark.size()), mark);
        const std::string kept = error.substr(0, error.size() - mark.size());
        EXPECT_EQ(text.rfind(kept, 0), 0u);
        EXPECT_EQ(QString::fromUtf8(kept.data(), static_cast<qsizetype>(kept.size())).toStdString(), kept) << "a character cut in two";
    }
}

namespace {

// Has the kernel answer Landlock's calls with `error`, as a container's seccomp profile may.
void landlockAnswers(int error) {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(3);
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    for (const long call : {SYS_landlock_create_ruleset, SYS_landlock_add_rule, SYS_landlock_restrict_self})
        if (!filter || seccomp_rule_add(filter, SCMP_ACT_ERRNO(static_cast<std::uint32_t>(error)), static_cast<int>(call), 0) != 0)
            ::_exit(3);
    if (seccomp_load(filter) != 0) ::_exit(3);
    seccomp_release(filter);
}

// What `run` gives in a child (its text, or the text of what it threw), after `prepare` ran
// there. The child ends with _exit: once confined it may not trace itself for a leak check.
std::string inChild(const std::function<void()>& prepare, const std::function<std::string()>& run) {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        prepare();
        std::string outcome;
        try {
            outcome = run();
        } catch (const std::exception& e) {
            outcome = e.what();
        }
        ::_exit(reader::sendAll(ends[1], outcome.data(), outcome.size()) ? 0 : 1);
    }
    ::close(ends[1]);
    std::string outcome;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(ends[0], buffer, sizeof buffer, 0)) > 0;) outcome.append(buffer, static_cast<std::size_t>(n));
    ::close(ends[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return outcome;
}

// Confines the process as a reader of `path` does and reads it as a MATLAB volume.
std::string readConfined(const std::string& path) {
    reader::confineToReading(::open(path.c_str(), O_PATH | O_CLOEXEC));
    return "read " + oculane::shapeText(fio::inprocess::read_mat_oct_file(path).shape());
}

}  // namespace

// Only ENOSYS (not built) and EOPNOTSUPP (turned off) from Landlock's version query mean that
// the kernel has none, and the filter stands alone; any other answer (a container refusing the
// call) fails the read, naming the error and what to do, instead of reading unconfined.
TEST(ReaderSandbox, ALandlockQueryRefusedFailsTheRead) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("volume.mat").toStdString();
    oculane::fixtures::writeH5pyMat(path, false);
    struct Case {
        int error;
        std::string outcome;
    };
    const std::string refused = "cannot confine the reader: Landlock's version query failed (";
    const std::string whatToDo = "); let the container pass Landlock's system calls, or answer them with ENOSYS where there is no Landlock";
    const Case cases[] = {
        {ENOSYS, "read (2, 4, 5)"},
        {EOPNOTSUPP, "read (2, 4, 5)"},
        {EPERM, refused + std::strerror(EPERM) + whatToDo},
        {EACCES, refused + std::strerror(EACCES) + whatToDo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::strerror(c.error));
        EXPECT_EQ(inChild([&] { landlockAnswers(c.error); }, [&] { return readConfined(path); }), c.outcome);
    }
    // Through a reader server of its own, the refusal names the file it was to read.
    const auto readIsolated = [&] { return "read " + oculane::shapeText(fio::read_mat_oct_file(path).shape()); };
    const auto refusedServer = [] {
        landlockAnswers(EPERM);
        ::setenv("OCULANE_TEST_SERVER", "Landlock refused", 1);
    };
    EXPECT_EQ(inChild(refusedServer, readIsolated), "Cannot read " + path + ": " + refused + std::strerror(EPERM) + whatToDo);
}

// The file of a reader's rule is a regular file (a rule over a folder would cover its tree),
// and the reader reads that file: a name that leads elsewhere by the time it is opened is
// refused, also where no Landlock keeps the other file from opening.
TEST(ReaderSandbox, AReaderReadsTheRegularFileOfItsRuleOnly) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("volume.mat").toStdString(), other = dir.filePath("other.mat").toStdString();
    oculane::fixtures::writeH5pyMat(path, false);
    EXPECT_EQ(inChild([] {},
                      [&] {
                          reader::confineToReading(::open(dir.path().toStdString().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
                          return std::string("confined");
                      }),
              "cannot confine the reader: its file is not a regular file");
    const auto swappedRead = [&] {
        oculane::fixtures::writeH5pyMat(other, false);
        const int rule = ::open(path.c_str(), O_PATH | O_CLOEXEC);
        if (std::rename(other.c_str(), path.c_str()) != 0) return std::string("not renamed");
        reader::confineToReading(rule);
        return "read " + oculane::shapeText(fio::inprocess::read_mat_oct_file(path).shape());
    };
    const std::string swapped =
        "Cannot read " + path + " as a .mat file: its name no longer leads to the file its reader was confined to";
    EXPECT_EQ(inChild([] { landlockAnswers(ENOSYS); }, swappedRead), swapped);
    // With Landlock the other file does not even open.
    EXPECT_EQ(inChild([] {}, swappedRead).rfind("Cannot read " + path + " as a .mat file: ", 0), 0u);
}
