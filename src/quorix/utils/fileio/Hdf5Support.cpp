#include "Hdf5Support.h"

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

bool storedElsewhere(hid_t set) {
    const Handle create(H5Dget_create_plist(set), H5Pclose);
    return !create.valid() || H5Pget_external_count(create.get()) != 0;
}

}  // namespace quorix::FileIO::detail
