#include "Hdf5Support.h"

#include <cstdint>
#include <vector>

namespace quorix::FileIO::detail {

std::optional<std::string> stringAttribute(hid_t object, const char* name, std::size_t maxBytes) {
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
    const auto damaged = [&](const std::string& what) { fail(file.path(), file.format(), "damaged HDF5 structure (" + what + ")"); };
    const Handle type(H5Dget_type(set), H5Tclose);
    if (!type.valid()) return;  // the read that follows fails and says so
    const H5T_class_t typeClass = H5Tget_class(type.get());
    const std::uint64_t size = H5Tget_size(type.get());
    const char* number = typeClass == H5T_INTEGER ? "an integer" : typeClass == H5T_FLOAT ? "a floating-point"
                         : typeClass == H5T_BITFIELD ? "a bit field" : typeClass == H5T_ENUM ? "an enumeration" : nullptr;
    if (number && size != 1 && size != 2 && size != 4 && size != 8)
        damaged(std::string(number) + " type of " + std::to_string(size) + " bytes");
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
        damaged("a compact dataset whose data does not match its size");
    if (layout != H5D_CHUNKED) return;
    const int rank = H5Pget_chunk(create.get(), 0, nullptr);
    if (rank <= 0) return;
    std::vector<hsize_t> chunk(static_cast<std::size_t>(rank));
    H5Pget_chunk(create.get(), rank, chunk.data());
    std::uint64_t bytes = size;
    for (const hsize_t d : chunk)
        if (__builtin_mul_overflow(bytes, d, &bytes)) bytes = UINT64_MAX;
    if (const auto why = oversizedChunk(bytes, counted ? std::optional(datasetBytes) : std::nullopt)) damaged(*why);
}

bool storedElsewhere(hid_t set) {
    const Handle create(H5Dget_create_plist(set), H5Pclose);
    return !create.valid() || H5Pget_external_count(create.get()) != 0;
}

}  // namespace quorix::FileIO::detail
