#pragma once
// What the reader process sends its caller on the socket it finds at kReplyFd: a header,
// then each shared memory object as one byte carrying its descriptor, then the payload (the
// encoded value, or the text of the error raised).

#include <cstdint>

namespace quorix::FileIO::reader {

inline constexpr int kReplyFd = 3;
inline constexpr std::uint32_t kReplyMagic = 0x51524431;  // "QRD1"
// More large arrays than one file ever holds; it bounds what the caller accepts.
inline constexpr std::uint32_t kMaxShared = 4096;

enum class Status : std::uint32_t { Value = 0, FormatError = 1, OutOfMemory = 2, OtherError = 3 };

struct ReplyHeader {
    std::uint32_t magic = kReplyMagic;
    Status status = Status::Value;
    std::uint32_t sharedCount = 0;
    std::uint64_t payloadSize = 0;
};

}  // namespace quorix::FileIO::reader
