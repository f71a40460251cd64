/*
 * Sends and receives the bytes and descriptors that the host and its readers exchange. sendAll
 * loops until a whole buffer is sent. sendDescriptor passes one descriptor with SCM_RIGHTS on a
 * single data byte. receiveDescriptor keeps a received descriptor only when its message held
 * exactly that one, and closes any other. Every call retries on EINTR, and sends use MSG_NOSIGNAL.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "ReaderReply.h"

namespace quorix::FileIO::reader {

bool sendAll(int socket, const void* data, std::size_t size) {
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL makes a closed peer return EPIPE, which leads to false, instead of raising
        // SIGPIPE; send may take fewer bytes than asked, so the loop advances by n.
        const ssize_t n = ::send(socket, at, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 also ends the loop with false, so it cannot spin when nothing is sent.
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool sendDescriptor(int socket, int fd) {
    char byte = 0;
    iovec io{&byte, 1};
    // alignas keeps the control header that CMSG_FIRSTHDR returns aligned; the zero fill leaves no
    // undefined bytes in it.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    ssize_t n;
    while ((n = ::sendmsg(socket, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    // True only when the one data byte went, since the descriptor travels with that byte.
    return n == 1;
}

namespace {

// Every descriptor a message brought, in any of its control messages.
std::vector<int> descriptorsOf(msghdr& message) {
    std::vector<int> fds;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        // Messages too short for a header are skipped, so the subtraction below cannot wrap.
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(0)) continue;
        // With a 4-byte int, a cmsg_len of CMSG_LEN(8) gives 2 descriptors.
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            // memcpy, because CMSG_DATA need not be aligned for an int.
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof fd, sizeof fd);
            fds.push_back(fd);
        }
    }
    return fds;
}

}  // namespace

int receiveDescriptor(int socket) {
    char byte = 0;
    iovec io{&byte, 1};
    // Room for as many descriptors as one message may carry (the kernel's SCM_MAX_FD), so that
    // every one a peer sent arrives here and is closed, not left open by a cut control message.
    constexpr std::size_t kMostPerMessage = 253;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostPerMessage)];
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    // MSG_CMSG_CLOEXEC sets close-on-exec on every received descriptor as it arrives.
    while ((n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (n < 0) return -1;
    std::vector<int> fds = descriptorsOf(message);
    // n == 0 means the peer closed. Every case other than one byte with one descriptor and an
    // uncut control buffer closes all the descriptors received, so none stays open.
    if (n == 1 && fds.size() == 1 && !(message.msg_flags & MSG_CTRUNC)) return fds.front();
    for (const int fd : fds) ::close(fd);
    return -1;
}

}  // namespace quorix::FileIO::reader
