/*
 * Holds what the container readers share: errors worded to name the file and format, a source file
 * opened once whose stat is kept for later comparison, size checks that refuse a shape before it
 * is allocated, and the conversion of a curve record to and from its nested mapping. A reader
 * opens a SourceFile first. It calls dataFollow just before reading data, so the hook runs once,
 * and readUnchanged calls checkUnchanged after the read. DecodeBudget spends one byte total across
 * every array of a file through checkedElementCount. curveRecordFromMapping keeps unknown keys in
 * `extra`, and curveRecordToMapping writes them back.
 */
#include "ContainerSupport.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

#include "ReaderSandbox.h"

namespace quorix::FileIO::detail {

// Every container failure reads "Cannot read <path> as a <format> file: <why>".
void fail(const std::string& path, const std::string& format, const std::string& why) {
    throw FileFormatError("Cannot read " + path + " as a " + format + " file: " + why);
}

std::optional<std::string> oversizedChunk(std::uint64_t chunkBytes, std::optional<std::uint64_t> datasetBytes) {
    // A chunk is refused only when it exceeds both bounds. A 300 MiB chunk of a 400 MiB dataset
    // passes. The same chunk of a 100 MiB dataset, or of one whose size cannot be counted, is
    // refused.
    if (chunkBytes <= kMaxChunkBytes || (datasetBytes && chunkBytes <= *datasetBytes)) return std::nullopt;
    return "a chunk of " + std::to_string(chunkBytes) + " bytes, more than its dataset's " +
           (datasetBytes ? std::to_string(*datasetBytes) : std::string("uncountable bytes")) + " and than 256 MiB";
}

// The message carries `found`, and `found_` keeps it apart so the reader process can set the limit
// in force beside it.
LargerThanMemory::LargerThanMemory(const std::string& path, const std::string& format, std::string found)
    : FileFormatError("Cannot read " + path + " as a " + format + " file: " + found + ", larger than the memory a reader may take"),
      found_(std::move(found)) {}

SourceFile::SourceFile(std::string path, std::string format, std::function<void()> beforeData)
    : path_(std::move(path)), format_(std::move(format)), beforeData_(std::move(beforeData)) {
    // A confined reader has no rule for what is not a regular file (ReaderSandbox.h): named
    // as such before the open, which would fail for want of the rule.
    struct stat named{};
    // A failing stat is not fatal here: the open below then reports the errno.
    if (::stat(path_.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) fail(path_, format_, "not a regular file");
    // Without O_NONBLOCK the open of a FIFO waits for a writer, for good.
    fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // strerror is read before any other call can change errno.
    if (fd_ < 0) fail(path_, format_, std::string("not a readable file (") + std::strerror(errno) + ")");
    // The checks are repeated on the open descriptor, because the path may lead elsewhere since
    // the stat. Each failure closes fd_ itself: a constructor that throws runs no destructor.
    if (::fstat(fd_, &opened_) != 0) {
        ::close(fd_);
        fail(path_, format_, "not a readable file");
    }
    if (!S_ISREG(opened_.st_mode)) {
        ::close(fd_);
        fail(path_, format_, "not a regular file");
    }
    // The opened file must pass reader::mayRead, or it is closed and refused.
    if (!reader::mayRead(opened_)) {
        ::close(fd_);
        fail(path_, format_, "its name no longer leads to the file its reader was confined to");
    }
    // Libraries open this name, which reaches this descriptor whatever the path names later.
    name_ = "/proc/self/fd/" + std::to_string(fd_);
}

// fd_ is open for every constructed SourceFile, since each failed open throws.
SourceFile::~SourceFile() { ::close(fd_); }

void SourceFile::dataFollow() const {
    // std::exchange empties beforeData_ before the hook is called, so the hook runs at most once,
    // even if dataFollow is called again or the hook throws. `mutable` lets this const method
    // clear it.
    if (beforeData_) std::exchange(beforeData_, {})();
}

void SourceFile::checkUnchanged() const {
    struct stat now{};
    const auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    // Device, inode, size and both times are compared with the stat taken at open. A failing fstat
    // also counts as a change.
    if (::fstat(fd_, &now) != 0 || now.st_dev != opened_.st_dev || now.st_ino != opened_.st_ino ||
        now.st_size != opened_.st_size || !same(now.st_mtim, opened_.st_mtim) || !same(now.st_ctim, opened_.st_ctim))
        fail(path_, format_, "the file changed while it was read");
}

std::uint64_t addressSpaceLimit() {
    rlimit limit{};
    // With no limit, or when getrlimit fails, every size is below the returned value.
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

// An empty shape gives 1, one scalar element.
std::int64_t checkedElementCount(const Shape& shape, std::int64_t maxElements, const std::string& path,
                                 const std::string& format, const std::string& what) {
    std::int64_t n = 1;
    for (const std::int64_t d : shape) {
        // The sign is checked before the multiplication, so a negative dimension cannot pass by
        // cancelling out.
        if (d < 0) fail(path, format, what + " has a negative dimension");
        // The bound is checked after each dimension, so the product never grows past maxElements.
        // With maxElements 10^8, the shape {1000, 1000, 1000} fails at the third dimension (10^9).
        // A zero dimension keeps n at 0 for the rest.
        if (__builtin_mul_overflow(n, d, &n) || n > maxElements)
            fail(path, format, what + " of shape " + oculane::shapeText(shape) + " is larger than the file can hold");
    }
    return n;
}

std::int64_t DecodeBudget::charge(const Shape& shape, std::int64_t elementSize, const std::string& what) {
    // The element bound is the bytes left divided by the element size, with 0 taken as 1 in the
    // divisor. With 1000 bytes left and 8-byte elements, at most 125 elements fit: {10, 10}
    // charges 800 bytes, and a second {10, 10} then fails against a bound of 25.
    const std::int64_t n = checkedElementCount(shape, left_ / std::max<std::int64_t>(elementSize, 1), path_, format_, what);
    // Because n is at most left_ / elementSize, this product cannot overflow and left_ stays at
    // least zero.
    left_ -= n * elementSize;
    return n;
}

namespace {

// Text is carried as an OtherValue of type "str", the form textOf recognises.
OtherValue text(const std::string& s) { return {"str", s}; }

NdArray scalar(double v) {
    // A zero-dimensional float64 array holds one number.
    NdArray a = NdArray::empty(DType::Float64, {});
    a.setValue({}, v);
    return a;
}

const std::string* textOf(const HostValue& v) {
    // The pointer points into `v` and is valid only while `v` lives.
    return v.isOther() && v.other().typeName == "str" ? &v.other().text : nullptr;
}

// MATLAB keeps even a scalar as a 1x1 matrix: any array of one element reads as a number.
std::optional<double> numberOf(const HostValue& v) {
    if (!v.isArray() || v.array().size() != 1) return std::nullopt;
    // The copy is made contiguous and reshaped to one element, so the value is read whatever the
    // shape or strides. A 1x1 matrix gives its only entry.
    const NdArray flat = v.array().contiguous().reshape({1});
    return flat.value({0});
}

}  // namespace

HostMapping curveRecordToMapping(const CurveRecord& record) {
    HostMapping out;
    // The curves go into a nested mapping held by shared pointer, as curveRecordFromMapping
    // expects to find them.
    auto curves = std::make_shared<HostMapping>();
    for (const auto& [key, curve] : record.curves) curves->insert_or_assign(key, curve);
    out["curves"] = curves;
    if (record.volume_size) {
        std::vector<std::int32_t> dims;
        for (const std::int64_t d : *record.volume_size) {
            // Sizes are stored as int32, so any size outside 0..2^31-1 is refused with
            // invalid_argument.
            if (d < 0 || d > std::numeric_limits<std::int32_t>::max())
                throw std::invalid_argument("volume_size " + std::to_string(d) + " cannot be stored");
            dims.push_back(static_cast<std::int32_t>(d));
        }
        out["volume_size"] = NdArray::fromVector(dims, {static_cast<std::int64_t>(dims.size())});
    }
    // permute and flip are always written; the optional fields are written only when set.
    out["permute"] = text(record.permute);
    out["flip"] = text(record.flip);
    if (record.flatten_offset) {
        if (const double* v = std::get_if<double>(&*record.flatten_offset)) out["flatten_offset"] = scalar(*v);
        else out["flatten_offset"] = std::get<NdArray>(*record.flatten_offset);
    }
    if (record.flatten_baseline) out["flatten_baseline"] = scalar(*record.flatten_baseline);
    if (record.flatten_permute) out["flatten_permute"] = text(*record.flatten_permute);
    for (const auto& [key, value] : record.extra)
        if (!out.contains(key)) out[key] = value;
    return out;
}

CurveRecord curveRecordFromMapping(const HostMapping& mapping, const std::string& path, const std::string& format) {
    // `bad` throws through fail, so the first failed check ends the conversion.
    auto bad = [&](const std::string& why) { fail(path, format, "not a curve record: " + why); };
    CurveRecord record;
    const HostValue* curves = mapping.get("curves");
    // A null mapping pointer counts as missing, since it is dereferenced below.
    if (!curves || !curves->isMapping() || !curves->mapping()) bad("\"curves\" is missing or not a mapping");
    for (const auto& [key, value] : *curves->mapping()) {
        if (!value.isArray() || value.array().ndim() != 2) bad("curve " + key + " is not a 2-D array");
        record.curves[key] = value.array();
    }
    for (const auto& [key, value] : mapping) {
        if (key == "curves") continue;
        if (key == "volume_size") {
            // An empty array leaves volume_size unset rather than failing the three-size check.
            if (value.isArray() && value.array().size() == 0) continue;  // MATLAB's [] for none
            if (!value.isArray() || value.array().size() != 3) bad("\"volume_size\" does not hold three sizes");
            const NdArray flat = value.array().contiguous().reshape({3});
            std::vector<std::int64_t> dims;
            for (std::int64_t i = 0; i < 3; ++i) {
                const double d = flat.value({i});
                // The negated test also rejects NaN. Below 9e15 the double is an exact integer, so
                // the cast keeps it.
                if (!(d >= 0 && d == std::floor(d) && d < 9.0e15)) bad("\"volume_size\" holds a value that is not a size");
                dims.push_back(static_cast<std::int64_t>(d));
            }
            record.volume_size = dims;
        } else if (key == "permute" || key == "flip" || key == "flatten_permute") {
            const std::string* s = textOf(value);
            if (!s) bad("\"" + key + "\" is not a text");
            if (key == "permute") record.permute = *s;
            else if (key == "flip") record.flip = *s;
            else record.flatten_permute = *s;
        } else if (key == "flatten_offset") {
            // A one-element array becomes a plain number before the 2-D test. A 1x1 matrix is
            // therefore stored as a double, not as an array.
            if (const auto v = numberOf(value)) record.flatten_offset = *v;
            else if (value.isArray() && value.array().ndim() == 2) record.flatten_offset = value.array();
            else bad("\"flatten_offset\" is neither a number nor a 2-D array");
        } else if (key == "flatten_baseline") {
            const auto v = numberOf(value);
            if (!v) bad("\"flatten_baseline\" is not a number");
            record.flatten_baseline = *v;
        } else {
            // Any other key is kept as it is in `extra`.
            record.extra[key] = value;
        }
    }
    return record;
}

}  // namespace quorix::FileIO::detail
