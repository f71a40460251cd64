// The host's .qvz container: HDF5 with link creation order tracked, so a mapping comes back
// in the order it was written. Mappings are groups, arrays are datasets (gzip-compressed in
// chunks), texts are string datasets; an attribute "host_type" keeps the type name of a text
// value that is not a plain "str".
//
// HDF5 trusts the addresses and sizes in a file's metadata and can crash on a damaged file,
// so our writer seals the file: HDF5's 512-byte user block carries the length and CRC-32 of
// everything after it, and the reader checks them before HDF5 parses anything.

#include <fcntl.h>
#include <hdf5.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "AtomicReplace.h"
#include "ContainerSupport.h"
#include "Hdf5Support.h"
#include "FileIO.h"
#include "ReaderProcess.h"

namespace quorix::FileIO {

namespace {

constexpr const char* kFormat = ".qvz";
constexpr const char* kTypeAttribute = "host_type";
constexpr int kMaxRank = 32;
constexpr std::int64_t kMaxEntries = 1'000'000;
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
constexpr std::int64_t kMaxTextBytes = std::int64_t{1} << 30;
constexpr hsize_t kSealSize = 512;  // HDF5's smallest user block
constexpr char kSealMagic[8] = {'Q', 'V', 'Z', 'S', 'E', 'A', 'L', '1'};

// The seal: magic, then the payload's length (8 bytes) and CRC-32 (4 bytes), little-endian.
struct Seal {
    std::uint64_t length = 0;
    std::uint32_t crc = 0;
};

Seal payloadSeal(std::FILE* file) {
    Seal seal;
    std::vector<unsigned char> block(std::size_t{1} << 20);
    uLong crc = crc32(0L, Z_NULL, 0);
    if (std::fseek(file, static_cast<long>(kSealSize), SEEK_SET) != 0) return seal;
    for (std::size_t n; (n = std::fread(block.data(), 1, block.size(), file)) > 0;) {
        crc = crc32(crc, block.data(), static_cast<uInt>(n));
        seal.length += n;
    }
    seal.crc = static_cast<std::uint32_t>(crc);
    return seal;
}

void putLittleEndian(unsigned char* out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint64_t getLittleEndian(const unsigned char* in, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes; i-- > 0;) v = (v << 8) | in[i];
    return v;
}

// Seals the whole file, in memory before it is written: the seal goes out in the same write as
// the rest, so a failure is the writer's, with its reason.
void sealImage(std::vector<unsigned char>& image) {
    const unsigned char* payload = image.data() + kSealSize;
    const std::size_t length = image.size() - kSealSize;
    std::memcpy(image.data(), kSealMagic, 8);
    putLittleEndian(image.data() + 8, length, 8);
    putLittleEndian(image.data() + 16, crc32_z(crc32(0L, Z_NULL, 0), payload, length), 4);
}

// Files of other HDF5 writers carry no seal and go to HDF5 as they are.
void checkSeal(const detail::SourceFile& source) {
    const std::string& path = source.path();
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(source.name().c_str(), "rb"), std::fclose);
    if (!file) detail::fail(path, kFormat, "not a readable file");
    unsigned char header[20];
    if (std::fread(header, 1, sizeof header, file.get()) != sizeof header || std::memcmp(header, kSealMagic, 8) != 0) return;
    const Seal expected{getLittleEndian(header + 8, 8), static_cast<std::uint32_t>(getLittleEndian(header + 16, 4))};
    const Seal actual = payloadSeal(file.get());
    if (actual.length != expected.length) detail::fail(path, kFormat, "the file is cut short or extended");
    if (actual.crc != expected.crc) detail::fail(path, kFormat, "the file is damaged (checksum mismatch)");
}

using detail::Handle;

// HDF5 prints its error stack by default; the readers report failures themselves.
void silenceHdf5() { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); }

// The innermost description of the current HDF5 error, for messages.
std::string hdf5Detail() {
    std::string detail;
    H5Ewalk2(
        H5E_DEFAULT, H5E_WALK_UPWARD,
        [](unsigned, const H5E_error2_t* e, void* out) -> herr_t {
            auto* text = static_cast<std::string*>(out);
            if (text->empty() && e->desc) *text = e->desc;
            return 0;
        },
        &detail);
    return detail.empty() ? "" : " (" + detail + ")";
}

hid_t fileType(DType t) {
    switch (t) {
    case DType::UInt8: return H5T_STD_U8LE;
    case DType::UInt16: return H5T_STD_U16LE;
    case DType::Int16: return H5T_STD_I16LE;
    case DType::Int32: return H5T_STD_I32LE;
    case DType::Float32: return H5T_IEEE_F32LE;
    case DType::Float64: return H5T_IEEE_F64LE;
    }
    throw std::logic_error("unknown dtype");
}

using detail::memoryType;

// ---- writing

class Writer {
public:
    Writer(const std::string& path, bool gzip) : path_(path), gzip_(gzip) {}

    void writeMapping(hid_t parent, const HostMapping& mapping, int depth) {
        if (depth > detail::kMaxNesting) throw std::invalid_argument("mapping nested too deeply for " + path_);
        for (const auto& [key, value] : mapping) {
            if (key.empty() || key == "." || key.find('/') != std::string::npos)
                throw std::invalid_argument("key \"" + key + "\" cannot be stored in " + path_);
            writeValue(parent, key, value, depth);
        }
    }

private:
    void check(herr_t status, const std::string& what) {
        if (status < 0) throw FileFormatError("Cannot write " + path_ + ": " + what + hdf5Detail());
    }
    void check(const Handle& h, const std::string& what) {
        if (!h.valid()) throw FileFormatError("Cannot write " + path_ + ": " + what + hdf5Detail());
    }

    void writeValue(hid_t parent, const std::string& key, const HostValue& value, int depth) {
        if (value.isMapping()) {
            writeGroup(parent, key, value.mapping() ? *value.mapping() : HostMapping{}, depth);
        } else if (value.isRecord()) {
            writeGroup(parent, key, value.record() ? detail::curveRecordToMapping(*value.record()) : HostMapping{}, depth);
        } else if (value.isArray()) {
            writeArray(parent, key, value.array());
        } else if (value.isOther()) {
            writeText(parent, key, value.other());
        } else {
            writeText(parent, key, OtherValue{"NoneType", "None"});
        }
    }

    void writeGroup(hid_t parent, const std::string& key, const HostMapping& mapping, int depth) {
        Handle gcpl(H5Pcreate(H5P_GROUP_CREATE), H5Pclose);
        check(H5Pset_link_creation_order(gcpl.get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED), "group order");
        Handle group(H5Gcreate2(parent, key.c_str(), H5P_DEFAULT, gcpl.get(), H5P_DEFAULT), H5Gclose);
        check(group, "cannot create group " + key);
        writeMapping(group.get(), mapping, depth + 1);
    }

    void writeArray(hid_t parent, const std::string& key, const NdArray& array) {
        if (array.isNull()) return writeText(parent, key, OtherValue{"NoneType", "None"});
        const NdArray data = array.contiguous();
        std::vector<hsize_t> dims(data.shape().begin(), data.shape().end());
        Handle space(H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr), H5Sclose);
        check(space, "cannot describe array " + key);
        Handle dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
        const bool chunked = gzip_ && !dims.empty() && data.size() > 0;
        if (chunked) {
            std::vector<hsize_t> chunk = dims;
            std::size_t bytes = static_cast<std::size_t>(data.size()) * oculane::dtypeSize(data.dtype());
            for (std::size_t i = 0; i < chunk.size() && bytes > kChunkBytes; ++i)
                while (chunk[i] > 1 && bytes > kChunkBytes) {
                    bytes = bytes / chunk[i] * ((chunk[i] + 1) / 2);
                    chunk[i] = (chunk[i] + 1) / 2;
                }
            check(H5Pset_chunk(dcpl.get(), static_cast<int>(chunk.size()), chunk.data()), "chunking");
            check(H5Pset_deflate(dcpl.get(), 4), "gzip");
        }
        Handle set(H5Dcreate2(parent, key.c_str(), fileType(data.dtype()), space.get(), H5P_DEFAULT, dcpl.get(), H5P_DEFAULT),
                   H5Dclose);
        check(set, "cannot create dataset " + key);
        if (data.size() > 0)
            oculane::visitDType(data.dtype(), [&](auto tag) {
                using T = decltype(tag);
                check(H5Dwrite(set.get(), memoryType(data.dtype()), H5S_ALL, H5S_ALL, H5P_DEFAULT, data.data<T>()),
                      "cannot write dataset " + key);
            });
    }

    void writeText(hid_t parent, const std::string& key, const OtherValue& value) {
        Handle type(H5Tcopy(H5T_C_S1), H5Tclose);
        check(H5Tset_size(type.get(), std::max<std::size_t>(value.text.size(), 1)), "text type");
        check(H5Tset_strpad(type.get(), H5T_STR_NULLPAD), "text type");
        check(H5Tset_cset(type.get(), H5T_CSET_UTF8), "text type");
        Handle space(H5Screate(H5S_SCALAR), H5Sclose);
        Handle set(H5Dcreate2(parent, key.c_str(), type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Dclose);
        check(set, "cannot create text " + key);
        std::string padded = value.text;
        padded.resize(std::max<std::size_t>(value.text.size(), 1), '\0');
        check(H5Dwrite(set.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, padded.data()), "cannot write text " + key);
        if (value.typeName != "str") writeTypeAttribute(set.get(), value.typeName);
    }

    void writeTypeAttribute(hid_t object, const std::string& typeName) {
        Handle type(H5Tcopy(H5T_C_S1), H5Tclose);
        check(H5Tset_size(type.get(), std::max<std::size_t>(typeName.size(), 1)), "type name");
        check(H5Tset_strpad(type.get(), H5T_STR_NULLPAD), "type name");
        Handle space(H5Screate(H5S_SCALAR), H5Sclose);
        Handle attr(H5Acreate2(object, kTypeAttribute, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
        check(attr, "cannot create the type attribute");
        std::string padded = typeName;
        padded.resize(std::max<std::size_t>(typeName.size(), 1), '\0');
        check(H5Awrite(attr.get(), type.get(), padded.data()), "cannot write the type attribute");
    }

    const std::string& path_;
    bool gzip_;
};

// ---- reading

class Reader {
public:
    explicit Reader(const detail::SourceFile& file) : file_(file), path_(file.path()) {}

    std::shared_ptr<HostMapping> read() {
        silenceHdf5();
        const std::int64_t size = file_.size();
        budget_.emplace(std::min<std::int64_t>(size, INT64_MAX / detail::kMaxInflation) * detail::kMaxInflation + (1 << 20),
                        path_, kFormat);
        checkSeal(file_);
        detail::checkHdf5Structure(file_);
        Handle file(H5Fopen(file_.name().c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
        if (!file.valid()) fail("cannot open it" + hdf5Detail());
        Handle root(H5Gopen2(file.get(), "/", H5P_DEFAULT), H5Gclose);
        if (!root.valid()) fail("no root group" + hdf5Detail());
        return readGroup(root.get(), 0);
    }

private:
    [[noreturn]] void fail(const std::string& why) { detail::fail(path_, kFormat, why); }

    std::shared_ptr<HostMapping> readGroup(hid_t group, int depth) {
        if (depth > detail::kMaxNesting) fail("groups nested too deeply");
        H5O_info_t info{};
        if (H5Oget_info2(group, &info, H5O_INFO_BASIC) < 0) fail("unreadable group" + hdf5Detail());
        if (!ancestors_.insert(info.addr).second) fail("a group contains itself");
        auto mapping = std::make_shared<HostMapping>();
        for (const auto& [name, isHard] : linkNames(group)) {
            if (++entries_ > kMaxEntries) fail("too many entries");
            // HDF5 link names are unique within a group.
            mapping->append_new(name, isHard ? readObject(group, name, depth) : HostValue(OtherValue{"link", "not followed"}));
        }
        ancestors_.erase(info.addr);
        return mapping;
    }

    // Link names in creation order when the group tracks it, else in name order; soft and
    // external links are listed but never followed (they could point anywhere).
    std::vector<std::pair<std::string, bool>> linkNames(hid_t group) {
        Handle gcpl(H5Gget_create_plist(group), H5Pclose);
        unsigned flags = 0;
        const bool tracked = gcpl.valid() && H5Pget_link_creation_order(gcpl.get(), &flags) >= 0 &&
                             (flags & H5P_CRT_ORDER_TRACKED);
        std::vector<std::pair<std::string, bool>> names;
        hsize_t index = 0;
        const herr_t status = H5Literate(
            group, tracked ? H5_INDEX_CRT_ORDER : H5_INDEX_NAME, H5_ITER_INC, &index,
            [](hid_t, const char* name, const H5L_info_t* link, void* out) -> herr_t {
                auto& list = *static_cast<std::vector<std::pair<std::string, bool>>*>(out);
                list.emplace_back(name, link->type == H5L_TYPE_HARD);
                return static_cast<std::int64_t>(list.size()) > kMaxEntries ? 1 : 0;  // stop early
            },
            &names);
        if (status < 0) fail("unreadable group" + hdf5Detail());
        if (static_cast<std::int64_t>(names.size()) > kMaxEntries) fail("too many entries");
        return names;
    }

    HostValue readObject(hid_t parent, const std::string& name, int depth) {
        H5O_info_t info{};
        if (H5Oget_info_by_name2(parent, name.c_str(), &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0)
            fail("unreadable entry " + name + hdf5Detail());
        if (info.type == H5O_TYPE_GROUP) {
            Handle group(H5Gopen2(parent, name.c_str(), H5P_DEFAULT), H5Gclose);
            if (!group.valid()) fail("unreadable group " + name + hdf5Detail());
            return readGroup(group.get(), depth + 1);
        }
        if (info.type != H5O_TYPE_DATASET) return OtherValue{"hdf5 object", name};
        Handle set(H5Dopen2(parent, name.c_str(), H5P_DEFAULT), H5Dclose);
        if (!set.valid()) fail("unreadable dataset " + name + hdf5Detail());
        detail::checkDeclaredSizes(set.get(), file_);
        return readDataset(set.get(), name);
    }

    HostValue readDataset(hid_t set, const std::string& name) {
        Handle type(H5Dget_type(set), H5Tclose);
        Handle space(H5Dget_space(set), H5Sclose);
        if (!type.valid() || !space.valid()) fail("unreadable dataset " + name + hdf5Detail());
        const int rank = H5Sget_simple_extent_ndims(space.get());
        if (rank < 0 || rank > kMaxRank) fail("dataset " + name + " has an unreadable shape");
        std::vector<hsize_t> dims(static_cast<std::size_t>(rank));
        if (rank && H5Sget_simple_extent_dims(space.get(), dims.data(), nullptr) < 0)
            fail("dataset " + name + " has an unreadable shape");
        Shape shape;
        for (const hsize_t d : dims) {
            if (d > static_cast<hsize_t>(INT64_MAX)) fail("dataset " + name + " is larger than the file can hold");
            shape.push_back(static_cast<std::int64_t>(d));
        }
        const H5T_class_t cls = H5Tget_class(type.get());
        if (cls == H5T_STRING) return readText(set, type.get(), space.get(), name);
        const auto dtype = elementType(type.get(), cls);
        if (!dtype) return OtherValue{"hdf5 dataset", oculane::shapeText(shape)};
        const std::int64_t n = budget_->charge(shape, static_cast<std::int64_t>(oculane::dtypeSize(*dtype)), "dataset " + name);
        // Storage in the file bounds what its data can decode to (a forged shape cannot make
        // us allocate more than the file could expand to).
        const std::int64_t stored = static_cast<std::int64_t>(H5Dget_storage_size(set));
        if (n > 0 && n * static_cast<std::int64_t>(oculane::dtypeSize(*dtype)) > stored * detail::kMaxInflation + 4096)
            fail("dataset " + name + " of shape " + oculane::shapeText(shape) + " is larger than its stored data");
        if (detail::storedElsewhere(set)) fail("dataset " + name + " is stored in another file");
        NdArray array = detail::readBuffer(*dtype, shape);
        if (n > 0) file_.dataFollow();
        if (n > 0)
            oculane::visitDType(*dtype, [&](auto tag) {
                using T = decltype(tag);
                if (H5Dread(set, memoryType(*dtype), H5S_ALL, H5S_ALL, H5P_DEFAULT, array.data<T>()) < 0)
                    fail("unreadable data in dataset " + name + hdf5Detail());
            });
        return array;
    }

    // Element types outside the system's six are widened: int8 to int16, larger integers to
    // float64.
    static std::optional<DType> elementType(hid_t type, H5T_class_t cls) {
        const std::size_t size = H5Tget_size(type);
        if (cls == H5T_FLOAT) {
            if (size == 4) return DType::Float32;
            if (size == 8) return DType::Float64;
            return std::nullopt;
        }
        if (cls != H5T_INTEGER) return std::nullopt;
        const bool isSigned = H5Tget_sign(type) == H5T_SGN_2;
        if (size == 1) return isSigned ? DType::Int16 : DType::UInt8;
        if (size == 2) return isSigned ? DType::Int16 : DType::UInt16;
        if (size == 4 && isSigned) return DType::Int32;
        if (size == 4 || size == 8) return DType::Float64;
        return std::nullopt;
    }

    HostValue readText(hid_t set, hid_t type, hid_t space, const std::string& name) {
        if (H5Sget_simple_extent_type(space) != H5S_SCALAR) return OtherValue{"hdf5 text array", name};
        Handle memType(H5Tcopy(type), H5Tclose);
        std::string text;
        if (H5Tis_variable_str(type) > 0) {
            char* value = nullptr;
            if (H5Dread(set, memType.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, &value) < 0)
                fail("unreadable text " + name + hdf5Detail());
            if (value) text = value;
            H5Dvlen_reclaim(memType.get(), space, H5P_DEFAULT, &value);
        } else {
            const std::size_t size = H5Tget_size(type);
            if (size == 0 || static_cast<std::int64_t>(size) > kMaxTextBytes) fail("text " + name + " has a bad size");
            budget_->charge({static_cast<std::int64_t>(size)}, 1, "text " + name);
            text.assign(size, '\0');
            if (H5Dread(set, memType.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, text.data()) < 0)
                fail("unreadable text " + name + hdf5Detail());
            text.resize(text.find('\0') == std::string::npos ? size : text.find('\0'));
        }
        return OtherValue{typeAttribute(set), text};
    }

    std::string typeAttribute(hid_t set) const { return detail::stringAttribute(set, kTypeAttribute, 4096, file_).value_or("str"); }

    const detail::SourceFile& file_;
    const std::string& path_;
    std::optional<detail::DecodeBudget> budget_;
    std::set<haddr_t> ancestors_;
    std::int64_t entries_ = 0;
};

// HDF5 1.10 clears the superblock's open-for-writing flags in a file image but leaves the
// checksum taken with them set, so that the library itself would refuse the image. The
// checksum is set again for the bytes as they are (superblock versions 2 and 3 carry one:
// signature, version, two sizes, flags, four addresses).
void resealSuperblock(unsigned char* superblock, std::size_t size, const std::string& path) {
    if (size < 12 || superblock[8] < 2) return;
    const std::size_t covered = 12 + 4 * std::size_t{superblock[9]};
    if (size < covered + 4) throw FileFormatError("Cannot write " + path + ": HDF5 gave an incomplete image");
    putLittleEndian(superblock + covered, detail::hdf5Checksum(superblock, covered), 4);
}

// The whole file, built by HDF5 in memory and handed over as bytes: writing them is then our
// own write, whose failure (a full disk, a file-size limit) leaves nothing open in the
// library. A file HDF5 writes itself stays open inside the library when its last flush fails
// at close, and the library's shutdown at exit then crashes on it. `name` only identifies the
// file inside the library; nothing is written there. The image leaves out the user block, which
// comes first, empty, for the seal.
std::vector<unsigned char> qvzImage(const HostMapping& content, const std::string& name, const std::string& path,
                                    bool gzip) {
    Handle fcpl(H5Pcreate(H5P_FILE_CREATE), H5Pclose);
    H5Pset_link_creation_order(fcpl.get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
    H5Pset_userblock(fcpl.get(), kSealSize);
    // The 1.8 format and later checksum their metadata, a second line against damage.
    Handle fapl(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
    H5Pset_libver_bounds(fapl.get(), H5F_LIBVER_V18, H5F_LIBVER_LATEST);
    if (H5Pset_fapl_core(fapl.get(), kChunkBytes, false) < 0) throw FileFormatError("Cannot write " + path + hdf5Detail());
    Handle file(H5Fcreate(name.c_str(), H5F_ACC_TRUNC, fcpl.get(), fapl.get()), H5Fclose);
    if (!file.valid()) throw FileFormatError("Cannot write " + path + hdf5Detail());
    Writer(path, gzip).writeMapping(file.get(), content, 0);
    if (H5Fflush(file.get(), H5F_SCOPE_GLOBAL) < 0) throw FileFormatError("Cannot write " + path + hdf5Detail());
    const ssize_t size = H5Fget_file_image(file.get(), nullptr, 0);
    if (size < 0) throw FileFormatError("Cannot write " + path + hdf5Detail());
    std::vector<unsigned char> bytes(kSealSize + static_cast<std::size_t>(size));
    unsigned char* image = bytes.data() + kSealSize;
    if (H5Fget_file_image(file.get(), image, static_cast<std::size_t>(size)) != size)
        throw FileFormatError("Cannot write " + path + hdf5Detail());
    resealSuperblock(image, static_cast<std::size_t>(size), path);
    return bytes;
}

}  // namespace

bool detail::hdf5FileOpens(const std::string& path) {
    silenceHdf5();
    if (H5Fis_hdf5(path.c_str()) <= 0) return false;
    return Handle(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose).valid();
}

void write_curve_qvz_file(const std::string& path, const CurveRecord& record, const std::string& compression) {
    if (compression != "gzip" && compression != "none")
        throw std::invalid_argument("write_curve_qvz_file: unknown compression \"" + compression + "\"");
    silenceHdf5();
    const HostMapping content = detail::curveRecordToMapping(record);
    replace_file_atomically(path, [&](const std::string& temp) {
        std::vector<unsigned char> bytes = qvzImage(content, temp, path, compression == "gzip");
        sealImage(bytes);
        write_file_parts(temp, {{reinterpret_cast<const char*>(bytes.data()), bytes.size()}}, path);
    });
}

std::shared_ptr<HostMapping> inprocess::read_qvz_file(const std::string& path, std::function<void()> beforeData) {
    return detail::readSourceFile(path, kFormat, std::move(beforeData), [](const detail::SourceFile& file) { return Reader(file).read(); });
}

CurveRecord read_curve_qvz_file(const std::string& path) {
    return detail::curveRecordFromMapping(*read_qvz_file(path), path, kFormat);
}

}  // namespace quorix::FileIO
