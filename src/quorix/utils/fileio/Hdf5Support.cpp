#include "Hdf5Support.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Hdf5ChunkPipeline.h"

namespace quorix::FileIO::detail {

namespace {

[[noreturn]] void damaged(const SourceFile& file, const std::string& what) {
    fail(file.path(), file.format(), "damaged HDF5 structure (" + what + ")");
}

// Why the chunk at `offset` of the dataset `set` is refused; nothing where HDF5 decodes it to
// the chunk's bytes (`check`) or refuses it itself (nothing stored, bytes past the file's end).
// `unfiltered`: stored as it is, whatever the dataset's filters.
std::optional<ChunkRefusal> chunkRefusal(hid_t set, const hsize_t* offset, ChunkPipelineCheck& check, bool unfiltered,
                                         std::uint64_t fileSize, std::vector<std::uint8_t>& stored) {
    // The chunk's size, then its bytes and filter mask, each by one lookup in its index
    // (HDF5 1.10's H5Dget_chunk_info_by_coord took about 130 µs a chunk, 75 times as much).
    // A chunk not stored, or past the file's end, fails the raw read: HDF5 refuses it itself.
    hsize_t size = 0;
    std::uint32_t mask = 0;
    if (H5Dget_chunk_storage_size(set, offset, &size) < 0 || size > fileSize) return std::nullopt;
    stored.resize(std::max<hsize_t>(size, 1));
    if (H5Dread_chunk(set, H5P_DEFAULT, offset, &mask, stored.data()) < 0) return std::nullopt;
    return check.refusal({stored.data(), size}, unfiltered ? ~0u : mask);
}

// The offset of the chunk after `offset` in C order within `dims`; false past the last.
bool nextChunk(std::vector<hsize_t>& offset, const std::vector<hsize_t>& chunk, const std::vector<hsize_t>& dims) {
    for (std::size_t d = offset.size(); d-- > 0;) {
        offset[d] += chunk[d];
        if (offset[d] < dims[d]) return true;
        offset[d] = 0;
    }
    return false;
}

// HDF5 1.10 decodes a chunk into a buffer of the chunk's bytes it never initialised and hands
// out the whole buffer, whatever the chunk's stored bytes or filters gave: a stored size or
// filter mask forged in a chunk's entry, a deflate stream that decodes short, or a scale-offset
// chunk cut short, read as "ok" with the reader's heap as values. Why a chunk of the dataset
// `set`, of `elements` of `elementBytes`, is refused; nothing when each decodes to its chunk's
// bytes. (HDF5's filters cannot be swapped for ones that check: H5Zregister refuses
// predefined filters.)
std::optional<ChunkRefusal> chunksRefusal(hid_t set, hid_t create, hid_t space, const std::vector<hsize_t>& chunk,
                                          std::uint64_t elements, std::uint64_t elementBytes, std::uint64_t fileSize) {
    std::vector<hsize_t> dims(chunk.size()), offset(chunk.size(), 0);
    if (H5Sget_simple_extent_ndims(space) != static_cast<int>(chunk.size()) ||
        H5Sget_simple_extent_dims(space, dims.data(), nullptr) < 0 || std::count(dims.begin(), dims.end(), 0))
        return std::nullopt;
    ChunkPipelineCheck check(chunkFilters(create), elements, elementBytes);
    // Chunks past the dataset's edge may be stored unfiltered, as their writer asked.
    unsigned options = 0;
    const bool edgesUnfiltered = H5Pget_chunk_opts(create, &options) >= 0 && (options & H5D_CHUNK_DONT_FILTER_PARTIAL_CHUNKS);
    std::vector<std::uint8_t> stored;
    do {
        bool edge = false;
        for (std::size_t d = 0; d < dims.size(); ++d) edge = edge || dims[d] - offset[d] < chunk[d];
        if (auto why = chunkRefusal(set, offset.data(), check, edgesUnfiltered && edge, fileSize, stored)) return why;
    } while (nextChunk(offset, chunk, dims));
    return std::nullopt;
}

}  // namespace

std::optional<std::string> stringAttribute(hid_t object, const char* name, std::size_t maxBytes, const SourceFile& file) {
    if (H5Aexists(object, name) <= 0) return std::nullopt;
    const Handle attr(H5Aopen(object, name, H5P_DEFAULT), H5Aclose);
    const Handle type(attr.valid() ? H5Aget_type(attr.get()) : -1, H5Tclose);
    const Handle space(attr.valid() ? H5Aget_space(attr.get()) : -1, H5Sclose);
    // HDF5 reads every element the space holds, whatever buffer it is given.
    if (!type.valid() || !space.valid() || H5Tget_class(type.get()) != H5T_STRING ||
        H5Sget_simple_extent_npoints(space.get()) != 1)
        return std::nullopt;
    // The memory type keeps the stored character set: HDF5 converts no text between ASCII and
    // UTF-8, and refuses the read instead.
    const Handle memory(H5Tcopy(type.get()), H5Tclose);
    if (H5Tis_variable_str(type.get()) > 0) {
        const Handle character(H5Tget_super(type.get()), H5Tclose);
        const std::size_t characterBytes = character.valid() ? H5Tget_size(character.get()) : 0;
        if (characterBytes != 1) damaged(file, "a string attribute of " + std::to_string(characterBytes) + "-byte characters");
        char* text = nullptr;
        if (H5Aread(attr.get(), memory.get(), &text) < 0 || !text) return std::nullopt;
        std::string value(text);
        H5free_memory(text);
        if (value.size() > maxBytes) return std::nullopt;
        return value;
    }
    const std::size_t size = H5Tget_size(type.get());
    if (size == 0 || size > maxBytes) return std::nullopt;
    std::string value(size, '\0');
    if (H5Aread(attr.get(), memory.get(), value.data()) < 0) return std::nullopt;
    value.resize(value.find('\0') == std::string::npos ? size : value.find('\0'));
    return value;
}

void checkDeclaredSizes(hid_t set, const SourceFile& file) {
    const Handle type(H5Dget_type(set), H5Tclose);
    if (!type.valid()) return;  // the read that follows fails and says so
    const H5T_class_t typeClass = H5Tget_class(type.get());
    const std::uint64_t size = H5Tget_size(type.get());
    const char* number = typeClass == H5T_INTEGER ? "an integer" : typeClass == H5T_FLOAT ? "a floating-point"
                         : typeClass == H5T_BITFIELD ? "a bit field" : typeClass == H5T_ENUM ? "an enumeration" : nullptr;
    if (number && size != 1 && size != 2 && size != 4 && size != 8)
        damaged(file, std::string(number) + " type of " + std::to_string(size) + " bytes");
    const Handle create(H5Dget_create_plist(set), H5Pclose);
    const Handle space(H5Dget_space(set), H5Sclose);
    if (!create.valid() || !space.valid()) return;
    std::uint64_t datasetBytes = 0;
    const hssize_t elements = H5Sget_simple_extent_npoints(space.get());
    const bool counted = elements >= 0 && !__builtin_mul_overflow(static_cast<std::uint64_t>(elements), size, &datasetBytes);
    const H5D_layout_t layout = H5Pget_layout(create.get());
    // The library copies a compact dataset's data by the dataset's size, not the stored one
    // (elements of variable length are stored as references, of another size than in memory).
    const bool variable = H5Tis_variable_str(type.get()) > 0 || H5Tdetect_class(type.get(), H5T_VLEN) > 0;
    if (layout == H5D_COMPACT && !variable && (!counted || H5Dget_storage_size(set) != datasetBytes))
        damaged(file, "a compact dataset whose data does not match its size");
    if (layout != H5D_CHUNKED) return;
    const int rank = H5Pget_chunk(create.get(), 0, nullptr);
    if (rank <= 0) return;
    std::vector<hsize_t> chunk(static_cast<std::size_t>(rank));
    H5Pget_chunk(create.get(), rank, chunk.data());
    std::uint64_t chunkElements = 1, bytes = 0;
    for (const hsize_t d : chunk)
        if (__builtin_mul_overflow(chunkElements, d, &chunkElements)) chunkElements = UINT64_MAX;
    if (__builtin_mul_overflow(chunkElements, size, &bytes)) bytes = UINT64_MAX;
    if (const auto why = oversizedChunk(bytes, counted ? std::optional(datasetBytes) : std::nullopt)) damaged(file, *why);
    // Elements of variable length are stored as references, of another size than in memory.
    if (!variable)
        if (const auto refused =
                chunksRefusal(set, create.get(), space.get(), chunk, chunkElements, size, static_cast<std::uint64_t>(file.size()))) {
            if (refused->kind == ChunkRefusal::Damage) damaged(file, refused->why);
            fail(file.path(), file.format(), refused->why);
        }
}

bool storedElsewhere(hid_t set) {
    const Handle create(H5Dget_create_plist(set), H5Pclose);
    return !create.valid() || H5Pget_external_count(create.get()) != 0;
}

}  // namespace quorix::FileIO::detail
