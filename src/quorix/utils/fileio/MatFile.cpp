// MATLAB files through matio: v5 (compressed or not) and v7.3 (HDF5). Every variable's
// header is read and its size checked against what the file can hold before its data are.
// v7.3 volumes whose class attribute matio cannot read are read with HDF5 (see below).

#include <matio.h>

#include <QString>
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ContainerSupport.h"
#include "FileRange.h"
#include "Hdf5Support.h"
#include "FileIO.h"
#include "ReaderProcess.h"

namespace quorix::FileIO {

namespace {

constexpr const char* kFormat = ".mat";
constexpr int kMaxRank = 32;
constexpr std::int64_t kMaxEntries = 1'000'000;

// matio reports through a log function whose default aborts on some errors; ours only keeps
// the text for the failure we then throw.
thread_local std::string lastMatioMessage;
void keepMatioMessage(int, char* message) { lastMatioMessage = message ? message : ""; }
void installMatioLog() {
    static const bool installed = (Mat_LogInitFunc("quorix", keepMatioMessage), true);
    (void)installed;
}

struct MatClose {
    void operator()(mat_t* mat) const { Mat_Close(mat); }
};
struct VarFree {
    void operator()(matvar_t* var) const { Mat_VarFree(var); }
};
using MatPtr = std::unique_ptr<mat_t, MatClose>;
using VarPtr = std::unique_ptr<matvar_t, VarFree>;

// The element type a MATLAB numeric class is kept as: int8 widens to int16, the larger
// integers to float64; none for classes that are not plain numbers.
std::optional<DType> arrayType(matio_classes cls) {
    switch (cls) {
    case MAT_C_DOUBLE: return DType::Float64;
    case MAT_C_SINGLE: return DType::Float32;
    case MAT_C_INT8: return DType::Int16;
    case MAT_C_UINT8: return DType::UInt8;
    case MAT_C_INT16: return DType::Int16;
    case MAT_C_UINT16: return DType::UInt16;
    case MAT_C_INT32: return DType::Int32;
    case MAT_C_UINT32:
    case MAT_C_INT64:
    case MAT_C_UINT64: return DType::Float64;
    default: return std::nullopt;
    }
}

bool isPlainNumeric(const matvar_t* v) { return arrayType(v->class_type) && !v->isComplex; }

// Whether matio hands over data of this class in exactly our element type.
bool storedAsIs(matio_classes cls) {
    return cls == MAT_C_DOUBLE || cls == MAT_C_SINGLE || cls == MAT_C_UINT8 || cls == MAT_C_INT16 ||
           cls == MAT_C_UINT16 || cls == MAT_C_INT32;
}

Shape dimsOf(const matvar_t* v, const std::string& path) {
    if (v->rank < 0 || v->rank > kMaxRank || (v->rank > 0 && !v->dims))
        detail::fail(path, kFormat, std::string("variable ") + (v->name ? v->name : "?") + " has a bad rank");
    Shape shape;
    for (int i = 0; i < v->rank; ++i) {
        if (v->dims[i] > static_cast<size_t>(INT64_MAX)) detail::fail(path, kFormat, "a dimension is too large");
        shape.push_back(static_cast<std::int64_t>(v->dims[i]));
    }
    return shape;
}

// A C-order buffer of the reversed shape is exactly MATLAB's column-major memory: its
// transposed view has MATLAB's shape and indices without moving data.
NdArray fortranView(const NdArray& reversedBuffer) {
    std::vector<int> perm(static_cast<std::size_t>(reversedBuffer.ndim()));
    for (int i = 0; i < reversedBuffer.ndim(); ++i) perm[static_cast<std::size_t>(i)] = reversedBuffer.ndim() - 1 - i;
    return reversedBuffer.transpose(perm);
}

// Column-major elements of a MATLAB class as our array with MATLAB's shape.
template <class Source>
NdArray fromColumnMajor(DType dtype, const Shape& matlabShape, const Source* data) {
    Shape reversed(matlabShape.rbegin(), matlabShape.rend());
    NdArray a = NdArray::empty(dtype, reversed);
    oculane::visitDType(dtype, [&](auto tag) {
        using T = decltype(tag);
        if (a.size()) std::transform(data, data + a.size(), a.data<T>(), [](Source s) { return static_cast<T>(s); });
    });
    return fortranView(a);
}

template <class Fn>
decltype(auto) visitClass(matio_classes cls, Fn&& fn) {
    switch (cls) {
    case MAT_C_DOUBLE: return fn(double{});
    case MAT_C_SINGLE: return fn(float{});
    case MAT_C_INT8: return fn(std::int8_t{});
    case MAT_C_UINT8: return fn(std::uint8_t{});
    case MAT_C_INT16: return fn(std::int16_t{});
    case MAT_C_UINT16: return fn(std::uint16_t{});
    case MAT_C_INT32: return fn(std::int32_t{});
    case MAT_C_UINT32: return fn(std::uint32_t{});
    case MAT_C_INT64: return fn(std::int64_t{});
    case MAT_C_UINT64: return fn(std::uint64_t{});
    default: throw std::logic_error("not a numeric class");
    }
}

std::string className(matio_classes cls) {
    switch (cls) {
    case MAT_C_SPARSE: return "sparse";
    case MAT_C_FUNCTION: return "function_handle";
    case MAT_C_OBJECT: return "object";
    case MAT_C_OPAQUE: return "opaque";
    default: return "matlab";
    }
}

// matio 1.5.23 drops some elements of compressed cells (one after an odd-length text): the
// entry stays visible instead of silently becoming no value.
HostValue unreadable() { return OtherValue{"unreadable", "matio could not read this element"}; }

// The dataset left unread when the reader process asks for that and its storage allows it
// (FileRange.h): an array of `shape` that stands for its bytes; else the null array.
NdArray unreadArray(hid_t file, hid_t set, DType dtype, const Shape& shape) {
    const UnreadArrayMaker make = unreadArrayMaker();
    if (!make) return {};
    const auto range = detail::plainStorage(file, set, dtype, shape);
    return range ? make(*range, dtype, shape) : NdArray();
}

// A v7.3 variable's dataset, opened with HDF5 beside matio; `set` is not valid where HDF5 cannot
// open it (matio's own read then says what is wrong).
struct Hdf5Variable {
    Hdf5Variable(const detail::SourceFile& source, const std::string& name)
        : file((H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr), H5Fopen(source.name().c_str(), H5F_ACC_RDONLY, H5P_DEFAULT)),
               H5Fclose),
          set(file.valid() ? H5Dopen2(file.get(), name.c_str(), H5P_DEFAULT) : -1, H5Dclose) {}
    detail::Handle file;
    detail::Handle set;
};

class Reader {
public:
    explicit Reader(const detail::SourceFile& file) : file_(file), path_(file.path()) {
        installMatioLog();
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);  // matio's HDF5 calls would print HDF5's error stack
        detail::checkMatHeader(file_);
        detail::checkHdf5Structure(file_);  // a v7.3 file, before HDF5 decodes it
        lastMatioMessage.clear();
        mat_.reset(Mat_Open(file_.name().c_str(), MAT_ACC_RDONLY));
        if (!mat_) fail("not a MATLAB file" + matioDetail());
        const mat_ft version = Mat_GetVersion(mat_.get());
        if (version != MAT_FT_MAT5 && version != MAT_FT_MAT73) fail("not a MATLAB v5 or v7.3 file");
        if (version == MAT_FT_MAT73 && !detail::hdf5FileOpens(file_.name())) fail("its HDF5 part is missing or cut short");
        if (version == MAT_FT_MAT5) detail::checkMatV5Structure(file_);
        const std::int64_t size = file_.size();
        fileSize_ = size;
        // Elements are charged at 8 bytes, the widest kept type; compressed data (v7's zlib,
        // v7.3's gzip chunks) expand by at most kMaxInflation.
        budget_.emplace(std::min<std::int64_t>(size, INT64_MAX / detail::kMaxInflation / 8) * detail::kMaxInflation * 8 + 4096,
                        path_, kFormat);
    }

    // Headers of every variable in file order, each checked.
    std::vector<VarPtr> headers() {
        std::vector<VarPtr> vars;
        while (true) {
            lastMatioMessage.clear();
            VarPtr v(Mat_VarReadNextInfo(mat_.get()));
            if (!v) break;
            if (!v->name) fail("a variable has no name");
            checkHeader(v.get(), 0, v->name);
            vars.push_back(std::move(v));
            if (static_cast<std::int64_t>(vars.size()) > kMaxEntries) fail("too many variables");
        }
        if (!lastMatioMessage.empty()) fail(matioDetail().substr(2));
        return vars;
    }

    // A top-level numeric variable, read straight into the array when matio's element type
    // is ours.
    NdArray readArray(matvar_t* header) {
        const Shape shape = dimsOf(header, path_);
        const DType dtype = *arrayType(header->class_type);
        Shape reversed(shape.rbegin(), shape.rend());
        if (header->rank < 1 || std::any_of(shape.begin(), shape.end(), [](std::int64_t d) { return d == 0; }))
            return fortranView(NdArray::zeros(dtype, reversed));
        std::vector<int> start(static_cast<std::size_t>(header->rank), 0), stride(start.size(), 1), edge;
        for (const std::int64_t d : shape) {
            if (d > INT32_MAX) fail(std::string("variable ") + header->name + " has a dimension too large to read");
            edge.push_back(static_cast<int>(d));
        }
        // matio reads a whole uncompressed v5 array as one run only through its linear
        // reader; its slab reader seeks once per column, hundreds of thousands of times for a volume.
        const std::int64_t count = elementCount(shape);
        const bool linear = Mat_GetVersion(mat_.get()) == MAT_FT_MAT5 && header->compression == MAT_COMPRESSION_NONE &&
                            count <= INT32_MAX;
        // HDF5 allocates by a v7.3 variable's declared sizes (its stored type, its chunks) before
        // it reads a value; matio reads by the variable's class alone.
        std::optional<Hdf5Variable> stored;
        if (isV73()) stored.emplace(file_, header->name);
        if (stored && stored->set.valid()) detail::checkDeclaredSizes(stored->set.get(), file_);
        auto readInto = [&](void* data) {
            file_.dataFollow();
            lastMatioMessage.clear();
            const int status = linear ? Mat_VarReadDataLinear(mat_.get(), header, data, 0, 1, static_cast<int>(count))
                                      : Mat_VarReadData(mat_.get(), header, data, start.data(), stride.data(), edge.data());
            if (status != 0) fail(std::string("cannot read variable ") + header->name + matioDetail());
        };
        if (storedAsIs(header->class_type)) {
            if (NdArray unread = unreadDataset(stored, dtype, reversed); !unread.isNull()) return fortranView(unread);
            NdArray a = detail::readBuffer(dtype, reversed);  // matio reads a v7.3 variable through HDF5
            oculane::visitDType(dtype, [&](auto tag) { readInto(a.data<decltype(tag)>()); });
            return fortranView(a);
        }
        return visitClass(header->class_type, [&](auto tag) {
            using S = decltype(tag);
            std::vector<S> raw(static_cast<std::size_t>(count));
            readInto(raw.data());
            return fromColumnMajor(dtype, shape, raw.data());
        });
    }

    // The whole variable with its data, as a host value.
    HostValue readValue(matvar_t* header) {
        if (isPlainNumeric(header)) return readArray(header);
        file_.dataFollow();
        lastMatioMessage.clear();
        VarPtr full(Mat_VarRead(mat_.get(), header->name));
        if (!full) fail(std::string("cannot read variable ") + header->name + matioDetail());
        checkHeader(full.get(), 0, header->name);  // the data read may disagree with the header
        return convert(full.get(), 0, header->name);
    }

    [[noreturn]] void fail(const std::string& why) const { detail::fail(path_, kFormat, why); }
    bool isV73() const { return Mat_GetVersion(mat_.get()) == MAT_FT_MAT73; }

private:
    // matio's last message, naming the file as the user gave it rather than as matio opened it.
    std::string matioDetail() const {
        if (lastMatioMessage.empty()) return "";
        std::string text = lastMatioMessage;
        for (std::size_t at = 0; (at = text.find(file_.name(), at)) != std::string::npos; at += path_.size())
            text.replace(at, file_.name().size(), path_);
        return " (" + text + ")";
    }

    // A v7.3 variable's dataset, left unread if it can be.
    NdArray unreadDataset(const std::optional<Hdf5Variable>& stored, DType dtype, const Shape& reversed) const {
        const auto count = static_cast<std::uint64_t>(elementCount(reversed));
        if (!unreadArrayMaker() || !stored || count < kUnreadArrayBytes / oculane::dtypeSize(dtype)) return {};
        return stored->set.valid() ? unreadArray(stored->file.get(), stored->set.get(), dtype, reversed) : NdArray();
    }

    std::int64_t elementCount(const Shape& shape) const {
        return detail::checkedElementCount(shape, INT64_MAX, path_, kFormat, "an array");
    }

    void checkHeader(matvar_t* v, int depth, const std::string& where) {
        if (depth > detail::kMaxNesting) fail("variables nested too deeply at " + where);
        if (++entries_ > kMaxEntries) fail("too many entries");
        const Shape shape = dimsOf(v, path_);
        if (isPlainNumeric(v) || v->class_type == MAT_C_CHAR) {
            const std::int64_t n = budget_->charge(shape, 8, where);
            // Uncompressed v5 data take at least one byte per element.
            if (Mat_GetVersion(mat_.get()) != MAT_FT_MAT73 && v->compression == MAT_COMPRESSION_NONE && n > fileSize_)
                fail(where + " of shape " + oculane::shapeText(shape) + " is larger than the file");
            return;
        }
        const std::int64_t n = elementCount(shape);
        if (v->class_type == MAT_C_STRUCT || v->class_type == MAT_C_CELL) {
            // A forged count must not drive the loops below: the children matio holds must
            // number exactly elements x fields.
            const std::int64_t fields = v->class_type == MAT_C_STRUCT ? Mat_VarGetNumberOfFields(v) : 1;
            std::int64_t children = 0;
            if (__builtin_mul_overflow(n, fields, &children) || children > kMaxEntries - entries_)
                fail("too many entries at " + where);
            entries_ += children;
            if (v->data && v->nbytes / sizeof(matvar_t*) != static_cast<size_t>(children))
                fail(where + " holds a different number of elements than its shape");
        }
        if (v->class_type == MAT_C_STRUCT) {
            const std::int64_t fields = Mat_VarGetNumberOfFields(v);
            for (std::int64_t i = 0; i < n && v->data; ++i)
                for (std::int64_t f = 0; f < fields; ++f)
                    if (matvar_t* field = Mat_VarGetStructFieldByIndex(v, static_cast<size_t>(f), static_cast<size_t>(i)))
                        checkHeader(field, depth + 1, where + "." + (field->name ? field->name : "?"));
        } else if (v->class_type == MAT_C_CELL) {
            for (std::int64_t i = 0; i < n && v->data; ++i)
                if (matvar_t* cell = Mat_VarGetCell(v, static_cast<int>(std::min<std::int64_t>(i, INT32_MAX))))
                    checkHeader(cell, depth + 1, where + "{" + std::to_string(i) + "}");
        }
    }

    HostValue convert(matvar_t* v, int depth, const std::string& where) {
        const Shape shape = dimsOf(v, path_);
        const std::int64_t n = elementCount(shape);
        if (v->class_type == MAT_C_CHAR) return OtherValue{"str", charText(v, shape, n, where)};
        if (isPlainNumeric(v)) {
            if (n == 0) return fortranView(NdArray::zeros(*arrayType(v->class_type), Shape(shape.rbegin(), shape.rend())));
            return visitClass(v->class_type, [&](auto tag) {
                using S = decltype(tag);
                if (!v->data || v->data_size != sizeof(S) || v->nbytes / sizeof(S) < static_cast<size_t>(n))
                    fail("variable " + where + " holds fewer data than its shape needs");
                return HostValue(fromColumnMajor(*arrayType(v->class_type), shape, static_cast<const S*>(v->data)));
            });
        }
        if (v->class_type == MAT_C_STRUCT) return structValue(v, n, depth, where);
        if (v->class_type == MAT_C_CELL) {
            auto cells = std::make_shared<HostMapping>();
            for (std::int64_t i = 0; i < n; ++i) {
                matvar_t* cell = v->data ? Mat_VarGetCell(v, static_cast<int>(i)) : nullptr;
                cells->append_new(std::to_string(i), cell ? convert(cell, depth + 1, where + "{" + std::to_string(i) + "}") : unreadable());
            }
            return cells;
        }
        const std::string kind = v->isComplex ? "complex" : className(v->class_type);
        return OtherValue{kind, oculane::shapeText(shape)};
    }

    // A 1x1 struct is a mapping of its fields; a struct array maps "0", "1", ... to them.
    HostValue structValue(matvar_t* v, std::int64_t n, int depth, const std::string& where) {
        const unsigned fields = Mat_VarGetNumberOfFields(v);
        char* const* names = Mat_VarGetStructFieldnames(v);
        auto element = [&](std::int64_t i) {
            auto m = std::make_shared<HostMapping>();
            std::unordered_set<std::string> seen;
            for (unsigned f = 0; f < fields; ++f) {
                const std::string name = names && names[f] ? names[f] : std::to_string(f);
                if (!seen.insert(name).second) continue;
                matvar_t* field = v->data ? Mat_VarGetStructFieldByIndex(v, f, static_cast<size_t>(i)) : nullptr;
                m->append_new(name, field ? convert(field, depth + 1, where + "." + name) : unreadable());
            }
            return m;
        };
        if (n == 1) return element(0);
        auto items = std::make_shared<HostMapping>();
        for (std::int64_t i = 0; i < n; ++i) items->append_new(std::to_string(i), element(i));
        return items;
    }

    // Rows of a char matrix, joined by newlines; matio delivers UTF-8 bytes or UTF-16 units.
    std::string charText(matvar_t* v, const Shape& shape, std::int64_t n, const std::string& where) {
        if (n == 0) return "";
        const std::int64_t rows = shape.empty() ? 1 : shape[0];
        const std::int64_t cols = rows ? n / rows : 0;
        const bool wide = v->data_type == MAT_T_UINT16 || v->data_type == MAT_T_UTF16;
        const std::size_t unit = wide ? 2 : (v->data_type == MAT_T_UINT8 || v->data_type == MAT_T_UTF8 || v->data_type == MAT_T_INT8) ? 1 : 0;
        if (!unit || !v->data || v->nbytes / unit < static_cast<size_t>(n))
            fail("text " + where + " holds fewer characters than its shape needs");
        std::u16string wideText;
        std::string text;
        for (std::int64_t r = 0; r < rows; ++r) {
            if (r) (wide ? wideText.push_back(u'\n') : text.push_back('\n'));
            for (std::int64_t c = 0; c < cols; ++c) {
                const std::int64_t k = r + c * rows;
                if (wide) wideText.push_back(static_cast<const char16_t*>(v->data)[k]);
                else text.push_back(static_cast<const char*>(v->data)[k]);
            }
        }
        return wide ? QString::fromStdU16String(wideText).toStdString() : text;
    }

    const detail::SourceFile& file_;
    const std::string& path_;
    MatPtr mat_;
    std::optional<detail::DecodeBudget> budget_;
    std::int64_t fileSize_ = 0;
    std::int64_t entries_ = 0;
};

bool isVolume(const matvar_t* v) { return isPlainNumeric(v) && v->rank == 3; }

// ---- v7.3 variables whose class matio cannot read
//
// h5py writes a Python text attribute as a variable-length UTF-8 string; MATLAB writes MATLAB_class
// as a fixed-length ASCII one, the only form matio 1.5.23 reads: it stops listing a file's variables
// at the first other one. Such files' numeric datasets and structs are read here with HDF5.

// The object's MATLAB_class in any string form; none when it has no text there.
std::optional<std::string> matlabClassOf(hid_t object, const detail::SourceFile& source) {
    return detail::stringAttribute(object, "MATLAB_class", 64, source);
}

std::optional<matio_classes> numericClass(const std::string& name) {
    static const std::pair<const char*, matio_classes> classes[] = {
        {"double", MAT_C_DOUBLE}, {"single", MAT_C_SINGLE}, {"int8", MAT_C_INT8},   {"uint8", MAT_C_UINT8},
        {"int16", MAT_C_INT16},   {"uint16", MAT_C_UINT16}, {"int32", MAT_C_INT32}, {"uint32", MAT_C_UINT32},
        {"int64", MAT_C_INT64},   {"uint64", MAT_C_UINT64}};
    for (const auto& [text, cls] : classes)
        if (name == text) return cls;
    return std::nullopt;
}

// The hard links of an HDF5 group in name order (the order in which matio lists variables).
std::vector<std::string> linkNames(hid_t group) {
    std::vector<std::string> names;
    H5Literate(group, H5_INDEX_NAME, H5_ITER_INC, nullptr,
               [](hid_t, const char* name, const H5L_info_t* info, void* out) -> herr_t {
                   if (info->type == H5L_TYPE_HARD) static_cast<std::vector<std::string>*>(out)->push_back(name);
                   return static_cast<std::vector<std::string>*>(out)->size() > std::size_t(kMaxEntries) ? 1 : 0;
               },
               &names);
    return names;
}

H5O_type_t objectType(hid_t parent, const std::string& name) {
    H5O_info_t info{};
    return H5Oget_info_by_name2(parent, name.c_str(), &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0 ? H5O_TYPE_UNKNOWN : info.type;
}

// The dataset `set` as MATLAB keeps a numeric array (of `rank` axes when given), read with HDF5;
// the null array when it is not one.
NdArray readNumericDataset(hid_t file, hid_t set, const detail::SourceFile& source, const std::string& where,
                           std::optional<int> rank) {
    const std::string& path = source.path();
    detail::checkDeclaredSizes(set, source);
    const detail::Handle type(H5Dget_type(set), H5Tclose);
    const detail::Handle space(H5Dget_space(set), H5Sclose);
    const auto cls = matlabClassOf(set, source);
    const H5T_class_t stored = H5Tget_class(type.get());
    const int ndims = H5Sget_simple_extent_ndims(space.get());
    if (!cls || !numericClass(*cls) || (stored != H5T_INTEGER && stored != H5T_FLOAT) || ndims < 1 || ndims > kMaxRank ||
        (rank && ndims != *rank))
        return {};
    std::vector<hsize_t> dims(static_cast<std::size_t>(ndims));
    H5Sget_simple_extent_dims(space.get(), dims.data(), nullptr);
    const Shape reversed(dims.begin(), dims.end());  // HDF5 keeps MATLAB's dimensions reversed
    const std::int64_t n = detail::checkedElementCount(reversed, INT64_MAX, path, kFormat, "variable " + where);
    // Stored data cannot decode to more than their size allows (compressed: kMaxInflation times).
    const auto storage = static_cast<std::int64_t>(H5Dget_storage_size(set));
    if (n && n / detail::kMaxInflation > storage / static_cast<std::int64_t>(H5Tget_size(type.get())))
        detail::fail(path, kFormat, "variable " + where + " needs more data than the file holds");
    // MATLAB keeps every variable in the file itself.
    if (detail::storedElsewhere(set))
        detail::fail(path, kFormat, "variable " + where + " is stored in another file");
    const DType dtype = *arrayType(*numericClass(*cls));
    if (NdArray unread = unreadArray(file, set, dtype, reversed); !unread.isNull()) return fortranView(unread);
    NdArray buffer = detail::readBuffer(dtype, reversed);
    if (n) {
        source.dataFollow();
        oculane::visitDType(dtype, [&](auto tag) {
            if (H5Dread(set, detail::memoryType(dtype), H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer.data<decltype(tag)>()) < 0)
                detail::fail(path, kFormat, "cannot read variable " + where);
        });
    }
    return fortranView(buffer);
}

class Hdf5File {
public:
    explicit Hdf5File(const detail::SourceFile& source)
        : file_((H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr), H5Fopen(source.name().c_str(), H5F_ACC_RDONLY, H5P_DEFAULT)),
                H5Fclose) {
        if (!file_.valid()) detail::fail(source.path(), kFormat, "its HDF5 part cannot be opened");
    }
    hid_t get() const { return file_.get(); }

private:
    detail::Handle file_;
};

// The top-level 3-D numeric dataset named `preferredName`, else the first in name order (as
// matio lists v7.3 variables); the null array when there is none.
NdArray readMat73VolumeWithHdf5(const detail::SourceFile& source, const std::string& preferredName) {
    const Hdf5File file(source);
    std::vector<std::string> names = linkNames(file.get());
    std::stable_partition(names.begin(), names.end(), [&](const std::string& n) { return n == preferredName; });
    for (const std::string& name : names) {
        if (objectType(file.get(), name) != H5O_TYPE_DATASET) continue;
        const detail::Handle set(H5Dopen2(file.get(), name.c_str(), H5P_DEFAULT), H5Dclose);
        if (NdArray volume = readNumericDataset(file.get(), set.get(), source, name, 3); !volume.isNull()) return volume;
    }
    return {};
}

// The member `name` of `parent` read with HDF5 when it is a numeric array or a struct (a group
// of class struct, whose members are read the same way); none for anything else.
std::optional<HostValue> readHdf5Value(hid_t file, hid_t parent, const std::string& name, const detail::SourceFile& source,
                                       const std::string& where, int depth) {
    if (depth > detail::kMaxNesting) detail::fail(source.path(), kFormat, "variables nested too deeply at " + where);
    const H5O_type_t type = objectType(parent, name);
    if (type == H5O_TYPE_DATASET) {
        const detail::Handle set(H5Dopen2(parent, name.c_str(), H5P_DEFAULT), H5Dclose);
        NdArray array = set.valid() ? readNumericDataset(file, set.get(), source, where, std::nullopt) : NdArray();
        return array.isNull() ? std::nullopt : std::optional<HostValue>(array);
    }
    if (type != H5O_TYPE_GROUP) return std::nullopt;
    const detail::Handle group(H5Gopen2(parent, name.c_str(), H5P_DEFAULT), H5Gclose);
    if (!group.valid() || matlabClassOf(group.get(), source) != "struct") return std::nullopt;
    auto fields = std::make_shared<HostMapping>();
    for (const std::string& field : linkNames(group.get()))
        if (auto value = readHdf5Value(file, group.get(), field, source, where + "." + field, depth + 1))
            fields->append_new(field, std::move(*value));
    return HostValue(fields);
}

// v7.3 variables matio did not list (it stops at the first whose class it cannot read) that
// HDF5 reads as numeric arrays or structs, in name order.
void addUnlistedVariables(hid_t file, const detail::SourceFile& source, HostMapping& out, std::unordered_set<std::string>& seen) {
    for (const std::string& name : linkNames(file))
        if (!seen.count(name))
            if (auto value = readHdf5Value(file, file, name, source, name, 0)) {
                seen.insert(name);
                out.append_new(name, std::move(*value));
            }
}

NdArray readMatVolume(const detail::SourceFile& source, const std::string& preferredName) {
    Reader reader(source);
    std::vector<VarPtr> vars = reader.headers();
    auto named = std::find_if(vars.begin(), vars.end(), [&](const VarPtr& v) { return v->name == preferredName && isVolume(v.get()); });
    auto chosen = named != vars.end() ? named : std::find_if(vars.begin(), vars.end(), [](const VarPtr& v) { return isVolume(v.get()); });
    if (chosen == vars.end() && reader.isV73())
        if (NdArray volume = readMat73VolumeWithHdf5(source, preferredName); !volume.isNull()) return volume;
    if (chosen == vars.end()) reader.fail("no 3-D numeric variable");
    return reader.readArray(chosen->get());
}

// Every variable in matio's order. matio lists a v7.3 variable whose class text has another
// string form than MATLAB's (h5py's fixed-length NULL-padded bytes) as of no class: HDF5 reads
// those, and the variables matio did not list.
std::shared_ptr<HostMapping> readMatFile(const detail::SourceFile& source) {
    Reader reader(source);
    std::optional<Hdf5File> hdf5;
    if (reader.isV73()) hdf5.emplace(source);
    auto out = std::make_shared<HostMapping>();
    std::unordered_set<std::string> seen;
    for (const VarPtr& v : reader.headers()) {
        if (!seen.insert(v->name).second) continue;  // a repeated name: the first counts
        std::optional<HostValue> value;
        if (hdf5 && v->class_type == MAT_C_EMPTY) value = readHdf5Value(hdf5->get(), hdf5->get(), v->name, source, v->name, 0);
        out->append_new(v->name, value ? std::move(*value) : reader.readValue(v.get()));
    }
    if (hdf5) addUnlistedVariables(hdf5->get(), source, *out, seen);
    return out;
}

}  // namespace

NdArray inprocess::read_mat_oct_file(const std::string& path, std::function<void()> beforeData) {
    return detail::readSourceFile(path, kFormat, std::move(beforeData), [](const detail::SourceFile& source) { return readMatVolume(source, "oct"); });
}
NdArray inprocess::read_mat_octa_file(const std::string& path, std::function<void()> beforeData) {
    return detail::readSourceFile(path, kFormat, std::move(beforeData), [](const detail::SourceFile& source) { return readMatVolume(source, "octa"); });
}
std::shared_ptr<HostMapping> inprocess::read_mat_file(const std::string& path, std::function<void()> beforeData) {
    return detail::readSourceFile(path, kFormat, std::move(beforeData), &readMatFile);
}

CurveRecord read_curve_mat_file(const std::string& path) {
    return detail::curveRecordFromMapping(*read_mat_file(path), path, kFormat);
}

CurveRecord read_curve_json_file(const std::string& path) { return read_curve_json(path); }

}  // namespace quorix::FileIO
