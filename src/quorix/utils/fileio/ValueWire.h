#pragma once
// The encoding of a host value between the reader process and its caller: tagged values,
// little-endian as the machine is (both ends are the same build). Arrays whose buffer lies in
// shared memory go by reference to that memory, arrays left unread by the range of their file;
// the others carry the bytes their view reaches.
// The decoder trusts nothing it is sent: every count, shape and view is checked.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "FileRange.h"
#include "HostValue.h"

namespace quorix::FileIO::wire {

// Where an array's buffer lies in shared memory: which of the memory objects sent, and at
// which byte of it the buffer starts.
struct SharedRef {
    std::uint32_t index = 0;
    std::uint64_t byteOffset = 0;
};

// Where the buffer that starts at `buffer` lies outside the encoding, if it does: in shared
// memory, or unread in the file (the whole buffer is the range's bytes).
using Placement = std::variant<SharedRef, FileRange>;
using PlacementLookup = std::function<std::optional<Placement>(const std::byte* buffer)>;
void encode(const oculane::HostValue& value, std::string& out, const PlacementLookup& placement);

// What one reply may make its receiver hold, all told, and until when it may keep it busy: a
// reply that names one large range of its file many times, memory files of any size, or
// millions of values of a few bytes each (each held in far more than it took to send) would
// otherwise take what the reader's own limits were set to keep from the reader.
class ReplyBudget {
public:
    using Clock = std::chrono::steady_clock;
    explicit ReplyBudget(std::uint64_t bytes, Clock::time_point deadline = Clock::time_point::max())
        : left_(bytes), deadline_(deadline) {}
    // Counts `bytes` as held; throws ReplyTooLarge when they do not fit in what is left, and
    // ReplyTooLate once the deadline passed.
    void take(std::uint64_t bytes);

private:
    std::uint64_t left_;
    Clock::time_point deadline_;
    unsigned untimed_ = 0;  // takes since the clock was last read
};

struct ReplyTooLarge : std::length_error {
    using std::length_error::length_error;
};

struct ReplyTooLate : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A contiguous 1-D array of `dtype` over the shared memory object `index`, from its start.
using SharedArray = std::function<oculane::NdArray(std::uint32_t index, oculane::DType dtype)>;
// A contiguous 1-D array of `dtype` holding the bytes of `range`, read from the file.
using FileArray = std::function<oculane::NdArray(const FileRange& range, oculane::DType dtype)>;
// Throws std::invalid_argument when `in` is not a well-formed value. Every value it makes (each
// entry, array and copy of a text, and the arrays it copies out of `in`) is taken from `budget`
// before it is made; `shared` and `file` take what they map or read from it themselves.
oculane::HostValue decode(std::string_view in, const SharedArray& shared, const FileArray& file, ReplyBudget& budget);

}  // namespace quorix::FileIO::wire
