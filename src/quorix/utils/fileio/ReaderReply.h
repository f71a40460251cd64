#pragma once
// How the host's file functions and quorix-file-reader talk. The program runs as a reader
// server beside the host, listening on an abstract socket whose name the host chose; it tells
// the host its pid on the pipe it finds as kServerPidFd, and the host talks only to a peer
// of that pid. For each file the host connects, sends a socket for the reply and its current
// folder (each one byte carrying the descriptor), then a request header, the reader kind's
// name and the path as the user gave it. The server forks a reader for the connection: the
// reader reads the path in the host's folder and sends on the reply socket a header, each
// shared memory object as one byte carrying its descriptor, then the payload (the encoded
// value, or the text of the error raised); the server sends the reader's wait status on the
// connection when it ends, and kills it when the host closes the connection first.

#include <cstddef>
#include <cstdint>

namespace quorix::FileIO::reader {

inline constexpr int kReplyFd = 3;      // where the reader finds its reply socket
inline constexpr int kServerPidFd = 3;  // where the starting program finds the pipe for the server's pid
inline constexpr std::uint32_t kReplyMagic = 0x51524431;    // "QRD1"
inline constexpr std::uint32_t kRequestMagic = 0x51525131;  // "QRQ1"
// More large arrays than one file ever holds; it bounds what the caller accepts.
inline constexpr std::uint32_t kMaxShared = 4096;
inline constexpr std::uint32_t kMaxPath = 1 << 16;

// The payload of a FormatError or OtherError is the error's text; of OutOfMemory the memory
// limit that was in force, in MiB, as decimal digits, then, when the reader refused what the
// file declares as larger than that, a space and what it declares.
enum class Status : std::uint32_t { Value = 0, FormatError = 1, OutOfMemory = 2, OtherError = 3 };

struct ReplyHeader {
    std::uint32_t magic = kReplyMagic;
    Status status = Status::Value;
    std::uint32_t sharedCount = 0;
    std::uint32_t unused = 0;  // what would be padding: every byte sent is a defined one
    std::uint64_t payloadSize = 0;
};

struct RequestHeader {
    std::uint32_t magic = kRequestMagic;
    std::uint32_t kindSize = 0;
    std::uint32_t pathSize = 0;
    std::int64_t memoryMiB = 0;
};

// Sends all of `data`; false when the other end is gone.
bool sendAll(int socket, const void* data, std::size_t size);
// Sends one byte carrying the descriptor `fd`.
bool sendDescriptor(int socket, int fd);
// The descriptor of one such byte (close-on-exec), or -1; waits until it comes. A message that
// carries none, more than one, or more than its control buffer took (MSG_CTRUNC) gives -1, and
// every descriptor it brought is closed.
int receiveDescriptor(int socket);

}  // namespace quorix::FileIO::reader
