#pragma once
// The input of the reply target (fuzz_reply.cpp): a reader's reply as it comes on its socket,
// with each descriptor it carries written out as the memory file it stands for. In order: the
// reply's header (ReaderReply.h); for each shared memory object the header counts (the first
// kMaxFiles), a byte of FileFlags, its size (2 bytes, little-endian) and its bytes; then the
// payload, whatever is left. A file's identity (device, inode and change time) written as
// kThisFile three times stands for the file the target writes for ranges to name, whose
// identity is known only when it runs: the target puts it in before the input is sent.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ReaderReply.h"

namespace oculane::fuzz::reply {

// "HIS-FILE": device, inode and change time of the target's own file, each.
inline constexpr std::uint64_t kThisFile = 0x454c49462d534948;

// More memory files than this add nothing the first few do not.
inline constexpr std::uint32_t kMaxFiles = 4;

// How the memory file is made before it is sent: whether it can be sealed, the seals the
// sender put on it, and whether the sender keeps a writable mapping of it.
enum FileFlags : std::uint8_t {
    kSealable = 1,
    kSealShrink = 2,
    kSealGrow = 4,
    kSealWrite = 8,
    kSealSeal = 16,
    kKeepMapping = 32,
};

// A memory file: its flags and its bytes.
using MemoryFile = std::pair<std::uint8_t, std::string>;

inline std::string input(const quorix::FileIO::reader::ReplyHeader& header, const std::vector<MemoryFile>& files,
                         const std::string& payload) {
    std::string out(reinterpret_cast<const char*>(&header), sizeof header);
    for (const auto& [flags, bytes] : files) {
        out += static_cast<char>(flags);
        out += static_cast<char>(bytes.size() & 0xff);
        out += static_cast<char>((bytes.size() >> 8) & 0xff);
        out += bytes;
    }
    return out + payload;
}

}  // namespace oculane::fuzz::reply
