/*
 * Writes the container files the tests read: MAT v5 and v7.3 files through matio, HDF5 files
 * through the HDF5 library, and one HDF5 file laid out byte by byte. Matio variables are built by
 * small helpers, nested into structs and cells, and handed to MatWriter, which writes and then
 * frees each. The HDF5 writers reserve a user block, close the file, and only then write MATLAB's
 * 128-byte header into that block. writeLaterChunks builds one chunked dataset from a LaterChunks
 * description and returns the values a reader should get back, adjusted for unwritten chunks,
 * shrinking and scale-offset rounding.
 */
#include "ContainerFixtures.h"

#include <hdf5.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <fstream>
#include <vector>

#include "ContainerSupport.h"

namespace oculane::fixtures {

namespace {

// Holds one open matio file for its lifetime; the file is closed only when the writer goes out of
// scope, so a test must let it end before reading the file.
class MatWriter {
public:
    // The compression given here applies to every variable written; creation failure throws with
    // the path.
    MatWriter(const std::string& path, mat_ft version, matio_compression compression) : compression_(compression) {
        mat_ = Mat_CreateVer(path.c_str(), nullptr, version);
        if (!mat_) throw std::runtime_error("cannot create " + path);
    }
    ~MatWriter() { Mat_Close(mat_); }

    // Takes the variable over: it is freed after a successful write, so neither it nor any
    // variable nested in it may be used afterwards.
    void write(matvar_t* var) {
        if (Mat_VarWrite(mat_, var, compression_) != 0) throw std::runtime_error("cannot write a variable");
        Mat_VarFree(var);
    }

private:
    mat_t* mat_;
    matio_compression compression_;
};

// The rank is dims.size(), so {2, 3, 4} makes a 2x3x4 variable; flags passes matio flags such as
// MAT_F_LOGICAL through.
matvar_t* numeric(const char* name, matio_classes cls, matio_types type, std::vector<size_t> dims, const void* data,
                  int flags = 0) {
    return Mat_VarCreate(name, cls, type, static_cast<int>(dims.size()), dims.data(), const_cast<void*>(data), flags);
}

// A 1 x strlen(value) row of 8-bit characters; the terminating null is not part of the variable.
matvar_t* text(const char* name, const char* value) {
    size_t dims[2] = {1, std::strlen(value)};
    return Mat_VarCreate(name, MAT_C_CHAR, MAT_T_UINT8, 2, dims, const_cast<char*>(value), 0);
}

// Values fill every field of one element before the next: value i goes to field i % nfields of
// element i / nfields. For people (one field, count 2), 'ann' lands in element 0 and 'bob' in
// element 1; for layers (two fields), params is field 0 and ILM field 1.
matvar_t* structOf(const char* name, std::vector<const char*> fields, std::vector<matvar_t*> values, size_t count = 1) {
    size_t dims[2] = {1, count};
    const std::size_t nfields = fields.size();
    fields.push_back(nullptr);  // the field list ends with a null
    matvar_t* s = Mat_VarCreateStruct2(name, 2, dims, fields.data());
    for (std::size_t i = 0; i < values.size(); ++i)
        Mat_VarSetStructFieldByIndex(s, i % nfields, i / nfields, values[i]);
    return s;
}

// A 1 x n cell whose i-th cell is values[i], in the order given.
matvar_t* cellOf(const char* name, std::vector<matvar_t*> values) {
    size_t dims[2] = {1, values.size()};
    matvar_t* c = Mat_VarCreate(name, MAT_C_CELL, MAT_T_CELL, 2, dims, nullptr, 0);
    for (std::size_t i = 0; i < values.size(); ++i) Mat_VarSetCell(c, static_cast<int>(i), values[i]);
    return c;
}

double scalarValue(double v) { return v; }

}  // namespace

// Writes the variables in the order the header lists them, all through one writer, so they share
// one compression setting.
void writeSampleMat(const std::string& path, mat_ft version, matio_compression compression) {
    MatWriter mat(path, version, compression);
    std::vector<std::uint8_t> volume(24);
    // matio lays the 2x3x4 data out column-major, so byte n = i + 2j + 6k (0-based) is the element
    // at (i, j, k).
    for (std::size_t i = 0; i < volume.size(); ++i) volume[i] = static_cast<std::uint8_t>(i);
    mat.write(numeric("volume", MAT_C_UINT8, MAT_T_UINT8, {2, 3, 4}, volume.data()));

    const std::int32_t offsets[3] = {1, 2, 3};
    std::vector<double> ilm(8);
    for (std::size_t i = 0; i < ilm.size(); ++i) ilm[i] = 0.5 * static_cast<double>(i);
    // Index 7 is the last element of the 2x4 array in column-major order, MATLAB's (2, 4).
    ilm[7] = std::nan("");
    // The inner struct is built first and becomes a field value of layers; only top-level
    // variables carry a name.
    matvar_t* params = structOf(nullptr, {"mode", "offsets"},
                                {text(nullptr, "auto"), numeric(nullptr, MAT_C_INT32, MAT_T_INT32, {1, 3}, offsets)});
    mat.write(structOf("layers", {"params", "ILM"},
                       {params, numeric(nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, {2, 4}, ilm.data())}));

    // A pointer to this local is passed, so it must stay alive until the cell is written on the
    // next statement.
    const double three = scalarValue(3.5);
    std::vector<std::int16_t> four(8);
    for (std::size_t i = 0; i < four.size(); ++i) four[i] = static_cast<std::int16_t>(i);
    // The dims {2, 1, 2, 2} make a rank-4 array of 8 elements holding 0..7, with a singleton
    // second dimension.
    mat.write(cellOf("cells", {numeric(nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, {1, 1}, &three),
                               numeric(nullptr, MAT_C_INT16, MAT_T_INT16, {2, 1, 2, 2}, four.data()), text(nullptr, "two words")}));

    // 2^40 lies outside the int32 range, so only a 64-bit read gives it back.
    const std::int64_t big[2] = {std::int64_t{1} << 40, -5};
    mat.write(numeric("big", MAT_C_INT64, MAT_T_INT64, {1, 2}, big));
    const std::int8_t tiny = -3;
    mat.write(numeric("tiny", MAT_C_INT8, MAT_T_INT8, {1, 1}, &tiny));
    const std::uint8_t flags[3] = {1, 0, 1};
    // The same uint8 bytes, marked logical by the flag.
    mat.write(numeric("flags", MAT_C_UINT8, MAT_T_UINT8, {1, 3}, flags, MAT_F_LOGICAL));
    mat.write(structOf("people", {"name"}, {text(nullptr, "ann"), text(nullptr, "bob")}, 2));
}

// Always uncompressed; each variable matches one CurveRecord entry by name.
void writeCurveMat(const std::string& path, mat_ft version) {
    MatWriter mat(path, version, MAT_COMPRESSION_NONE);
    std::vector<double> ilm(10), rpe(10);
    for (std::size_t i = 0; i < 10; ++i) ilm[i] = 10.0 + static_cast<double>(i), rpe[i] = 40.0 + static_cast<double>(i);
    // Index 3 of a 2x5 column-major array is row 3 % 2 = 1, column 3 / 2 = 1 (0-based), MATLAB's
    // (2, 2).
    rpe[3] = std::nan("");
    mat.write(structOf("curves", {"ILM", "RPE"},
                       {numeric(nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, {2, 5}, ilm.data()),
                        numeric(nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, {2, 5}, rpe.data())}));
    const double size[3] = {2, 3, 5};
    mat.write(numeric("volume_size", MAT_C_DOUBLE, MAT_T_DOUBLE, {1, 3}, size));
    mat.write(text("permute", "0,1,2"));
    mat.write(text("flip", "None"));
    const double offset = 3, baseline = 10;
    mat.write(numeric("flatten_offset", MAT_C_DOUBLE, MAT_T_DOUBLE, {1, 1}, &offset));
    mat.write(numeric("flatten_baseline", MAT_C_DOUBLE, MAT_T_DOUBLE, {1, 1}, &baseline));
    mat.write(text("flatten_permute", "1,0,2"));
}

CurveRecord sampleRecord() {
    CurveRecord r;
    NdArray ilm = NdArray::fromVector<double>({10, 11, std::nan(""), 13, 14, 15}, {2, 3});
    r.curves["ILM"] = ilm;
    // RPE is float32 where ILM is float64, so the record carries two element types among its
    // curves.
    r.curves["RPE"] = NdArray::fromVector<float>({40, 41, 42, 43, 44, 45}, {2, 3});
    r.volume_size = std::vector<std::int64_t>{2, 64, 3};
    r.permute = "1,0,2";
    r.flip = "LR";
    r.flatten_offset = NdArray::fromVector<float>({1, 2, 3, 4, 5, 6}, {2, 3});
    r.flatten_baseline = 12.5;
    r.flatten_permute = "0,1,2";
    // inner holds a 2x2 uint16 array and an empty mapping; meta nests it under "scans", so the
    // extras reach two mapping levels below the record.
    auto inner = std::make_shared<HostMapping>();
    (*inner)["grid"] = NdArray::fromVector<std::uint16_t>({1, 2, 3, 4}, {2, 2});
    (*inner)["empty"] = std::make_shared<HostMapping>();
    auto meta = std::make_shared<HostMapping>();
    (*meta)["scans"] = inner;
    (*meta)["line"] = NdArray::fromVector<std::int32_t>({7, 8, 9}, {3});
    (*meta)["cube"] = NdArray::fromVector<std::int16_t>({0, 1, 2, 3, 4, 5, 6, 7}, {2, 2, 2});
    (*meta)["tesseract"] = NdArray::fromVector<std::uint8_t>(std::vector<std::uint8_t>(16, 5), {2, 2, 2, 2});
    r.extra["meta"] = meta;
    // Extras that are not arrays or mappings carry a type name and their text.
    r.extra["operator name"] = OtherValue{"str", "dr who"};
    r.extra["scan.v2"] = OtherValue{"int", "42"};
    return r;
}

namespace {

// h5py keeps a Python str as a variable-length UTF-8 string; MATLAB writes fixed-length ASCII.
void setMatlabClass(hid_t object, const char* cls, bool variableLength) {
    // A variable-length string takes a pointer to the characters as its value, a fixed-length one
    // the characters themselves, sized by strlen with no terminator ("double" is 6 bytes).
    const hid_t text = H5Tcopy(H5T_C_S1);
    H5Tset_size(text, variableLength ? H5T_VARIABLE : std::strlen(cls));
    if (variableLength) H5Tset_cset(text, H5T_CSET_UTF8);
    const hid_t scalar = H5Screate(H5S_SCALAR);
    const hid_t attr = H5Acreate2(object, "MATLAB_class", text, scalar, H5P_DEFAULT, H5P_DEFAULT);
    // Hence &cls here and cls below.
    if (variableLength) H5Awrite(attr, text, &cls);
    else H5Awrite(attr, text, cls);
    H5Aclose(attr), H5Sclose(scalar), H5Tclose(text);
}

// MATLAB's 128-byte v7.3 header at the start of the user block.
void writeMatHeader(const std::string& path) {
    // Text padded with blanks to 116 bytes, then 8 zero bytes, then 4 bytes at 124. The file is
    // opened "r+b" so only the first 128 bytes change; it must already exist with a user block of
    // at least 128 bytes, or the header lands on HDF5's own superblock.
    char header[128];
    std::memset(header, ' ', 116);
    // The text is shorter than 116 bytes; the bytes after it stay blank.
    const std::string title = "MATLAB 7.3 MAT-file, Platform: GLNXA64, Created on: Mon Dec 14 12:00:00 2026 HDF5 schema 1.00 .";
    std::memcpy(header, title.data(), title.size());
    std::memset(header + 116, 0, 8);
    const char version[4] = {0x00, 0x02, 'I', 'M'};
    std::memcpy(header + 124, version, 4);
    std::FILE* out = std::fopen(path.c_str(), "r+b");
    std::fwrite(header, 1, sizeof header, out);
    std::fclose(out);
}

// HDF5 takes a user block of 0 or a power of two of at least 512; the superblock starts after it,
// and the file's addresses count from there.
hid_t createWithUserBlock(const std::string& path, hsize_t userBlock, Hdf5Sizes sizes = {}) {
    const hid_t create = H5Pcreate(H5P_FILE_CREATE);
    H5Pset_userblock(create, userBlock);
    H5Pset_sizes(create, sizes.address, sizes.length);
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, create, H5P_DEFAULT);
    H5Pclose(create);
    return file;
}

// A double dataset of MATLAB shape rows x cols holding `values` in column-major order.
void writeDoubles(hid_t parent, const char* name, hsize_t rows, hsize_t cols, const std::vector<double>& values) {
    // HDF5's dimensions are MATLAB's reversed, so a row-major cols x rows dataset holds MATLAB's
    // column-major values in file order: ILM 2x5 is stored as 5x2.
    const hsize_t dims[2] = {cols, rows};
    const hid_t space = H5Screate_simple(2, dims, nullptr);
    const hid_t set = H5Dcreate2(parent, name, H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
    setMatlabClass(set, "double", true);
    H5Dclose(set), H5Sclose(space);
}

}  // namespace

void writeH5pyMat(const std::string& path, bool variableLengthClass, const std::array<hsize_t, 3>& shape, hsize_t userBlock,
                  Hdf5Sizes sizes) {
    const hid_t file = createWithUserBlock(path, userBlock, sizes);
    const hsize_t dims[3] = {shape[2], shape[1], shape[0]};  // MATLAB's dimensions reversed
    const hid_t space = H5Screate_simple(3, dims, nullptr);
    const hid_t set = H5Dcreate2(file, "oct", H5T_STD_U8LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    // The byte is n mod 256 once the cast wraps, so a 112x256x256 volume repeats 0..255.
    std::vector<unsigned char> data(shape[0] * shape[1] * shape[2]);
    for (std::size_t n = 0; n < data.size(); ++n) data[n] = static_cast<unsigned char>(n);  // column-major order
    H5Dwrite(set, H5T_NATIVE_UCHAR, H5S_ALL, H5S_ALL, H5P_DEFAULT, data.data());
    setMatlabClass(set, "uint8", variableLengthClass);
    H5Dclose(set), H5Sclose(space), H5Fclose(file);
    // Written after H5Fclose, once HDF5 has finished with the file.
    writeMatHeader(path);
}

void writeH5pyCurveMat(const std::string& path) {
    const hid_t file = createWithUserBlock(path, 512);
    const hid_t curves = H5Gcreate2(file, "curves", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    // The group stands for a MATLAB struct only through its MATLAB_class attribute.
    setMatlabClass(curves, "struct", true);
    writeDoubles(curves, "ILM", 2, 5, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    H5Gclose(curves);
    writeDoubles(file, "volume_size", 1, 3, {2, 3, 5});
    H5Fclose(file);
    writeMatHeader(path);
}

// Builds the file by hand: a 12-byte start, four 8-byte addresses and a 4-byte checksum make 48
// bytes, kHeader, where the root's object header begins; its 13 bytes and checksum make 17 more,
// 65 in all.
void writeTwoByteLinkMessage(const std::string& path) {
    std::vector<std::uint8_t> bytes = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n', 2, 8, 8, 0};
    // Appends an 8-byte little-endian address.
    const auto address = [&](std::uint64_t value) {
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    // Seals the bytes from `from` to the current end, so it must follow the block it covers
    // immediately.
    const auto sealed = [&](std::size_t from) {
        const std::uint32_t sum = quorix::FileIO::detail::hdf5Checksum(bytes.data() + from, bytes.size() - from);
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(sum >> (8 * i)));
    };
    constexpr std::uint64_t kHeader = 48, kFileSize = kHeader + 17;
    // All ones is HDF5's undefined address: the file has no superblock extension.
    address(0), address(~std::uint64_t{0}), address(kFileSize), address(kHeader);  // base, extension, end, root
    sealed(0);
    // "OHDR", version 2, no flags (the chunk's size in 1 byte), its 6 bytes: the message's type,
    // size (2 bytes) and flags, then its 2 bytes.
    bytes.insert(bytes.end(), {'O', 'H', 'D', 'R', 2, 0, 6, 0x06, 2, 0, 0, 1, 0x08});
    sealed(kHeader);
    // The temporary stream writes and closes the file within this statement.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

namespace {

// Sets the filter `id` as h5py sets it (LaterChunks::filters).
// A filter plugin of the writer's, registered in this process only (as a writer that loaded
// a plugin has it): it stores a chunk's bytes as they are.
std::size_t keepBytes(unsigned, std::size_t, const unsigned[], std::size_t bytes, std::size_t*, void**) { return bytes; }

// Registers the plugin only when this process has no filter of that number yet; the static class
// stays alive while HDF5 holds it. Marked mandatory, a failing filter fails the write rather than
// storing the chunk unfiltered.
void setPluginFilter(hid_t dcpl) {
    static const H5Z_class2_t plugin = {H5Z_CLASS_T_VERS, kPluginFilter, 1, 1, "plugin", nullptr, nullptr, keepBytes};
    if (H5Zfilter_avail(kPluginFilter) <= 0) H5Zregister(&plugin);
    H5Pset_filter(dcpl, kPluginFilter, H5Z_FLAG_MANDATORY, 0, nullptr);
}

// Integers let HDF5 choose the bits each chunk needs; floats keep 1 decimal. Deflate uses level 4,
// the same level deflated() uses. Any other id throws.
void setFilter(hid_t dcpl, H5Z_filter_t id, bool integers) {
    switch (id) {
    case kPluginFilter: setPluginFilter(dcpl); break;
    case H5Z_FILTER_DEFLATE: H5Pset_deflate(dcpl, 4); break;
    case H5Z_FILTER_SHUFFLE: H5Pset_shuffle(dcpl); break;
    case H5Z_FILTER_FLETCHER32: H5Pset_fletcher32(dcpl); break;
    case H5Z_FILTER_NBIT: H5Pset_nbit(dcpl); break;
    case H5Z_FILTER_SZIP: H5Pset_szip(dcpl, H5_SZIP_NN_OPTION_MASK, 8); break;
    case H5Z_FILTER_SCALEOFFSET:
        integers ? H5Pset_scaleoffset(dcpl, H5Z_SO_INT, H5Z_SO_INT_MINBITS_DEFAULT) : H5Pset_scaleoffset(dcpl, H5Z_SO_FLOAT_DSCALE, 1);
        break;
    default: throw std::invalid_argument("a filter the fixture does not set");
    }
}

// The bytes as HDF5's deflate filter at level 4 stores them: one zlib stream.
std::vector<std::uint8_t> deflated(const std::vector<std::uint8_t>& bytes) {
    // compressBound is the worst case for the input; the buffer is cut to the size compress2
    // reports.
    std::vector<std::uint8_t> stream(compressBound(bytes.size()));
    uLongf size = stream.size();
    compress2(stream.data(), &size, bytes.data(), bytes.size(), 4);
    stream.resize(size);
    return stream;
}

}  // namespace

NdArray writeLaterChunks(const std::string& path, const LaterChunks& how) {
    const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
    // The latest format bounds pick the later chunk indexes; without them HDF5 writes its default
    // format, a version 1 B-tree.
    if (!how.original) H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
    const hid_t fcpl = H5Pcreate(H5P_FILE_CREATE);
    // 512 bytes leave room for the header writeMatHeader puts there after closing.
    if (how.matlab) H5Pset_userblock(fcpl, 512);
    if (how.istoreK) H5Pset_istore_k(fcpl, how.istoreK);
    if (how.sharedFilters) {
        // One shared-message index for filter pipelines, with a minimum size of 1 so any pipeline
        // qualifies.
        H5Pset_shared_mesg_nindexes(fcpl, 1);
        H5Pset_shared_mesg_index(fcpl, 0, H5O_SHMESG_PLINE_FLAG, 1);
    }
    const hid_t f = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl, fapl);
    H5Pclose(fcpl);
    // By default (2n) x 16: n = 10 gives 20 x 16. maxDims starts as a copy of dims and is only
    // then opened up.
    std::vector<hsize_t> dims = how.dims.empty() ? std::vector<hsize_t>{2 * how.chunks, 16} : how.dims, maxDims = dims;
    const std::vector<hsize_t> chunk =
        how.chunkDims.empty() ? std::vector<hsize_t>{how.kind == LaterChunks::Single ? dims[0] : 2, 16} : how.chunkDims;
    const int rank = static_cast<int>(dims.size());
    // The first `unlimited` dimensions lose their maximum, which decides the index: 0 a fixed
    // array, 1 an extensible array, 2 a v2 B-tree.
    for (int d = 0; d < how.unlimited; ++d) maxDims[d] = H5S_UNLIMITED;
    std::vector<hsize_t> created = dims;
    // A grown dataset starts with 2 * grownFrom rows and reaches dims through H5Dset_extent.
    if (how.grownFrom) created[0] = 2 * how.grownFrom;
    const hid_t space = H5Screate_simple(rank, created.data(), maxDims.data()), dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(dcpl, rank, chunk.data());
    // gzip replaces the filters list with deflate alone.
    const std::vector<H5Z_filter_t> filters = how.gzip ? std::vector<H5Z_filter_t>{H5Z_FILTER_DEFLATE} : how.filters;
    for (const H5Z_filter_t filter : filters) setFilter(dcpl, filter, how.integers);
    // Early allocation with no filters gives the implicit index.
    if (how.kind == LaterChunks::Implicit) H5Pset_alloc_time(dcpl, H5D_ALLOC_TIME_EARLY);
    // With fill time never, unwritten chunks keep whatever bytes the file holds there.
    if (how.halfUnwritten) H5Pset_fill_time(dcpl, H5D_FILL_TIME_NEVER);
    const hid_t type = H5Tcopy(how.integers ? H5T_STD_I32LE : H5T_IEEE_F64LE);
    // n-bit packs only the type's precision, cut here to 20 bits of the int32.
    if (how.integers && std::count(filters.begin(), filters.end(), H5Z_FILTER_NBIT)) H5Tset_precision(type, 20);
    // HDF5 shares a message from its second user on, and keeps it shared when the first goes.
    if (how.sharedFilters) H5Dclose(H5Dcreate2(f, "first", type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT));
    const hid_t set = H5Dcreate2(f, "v", type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    if (how.sharedFilters) H5Ldelete(f, "first", H5P_DEFAULT);
    // Expected values in C order: element 5 is 1.25 as a float, or -95 as an integer.
    NdArray values = NdArray::empty(how.integers ? DType::Int32 : DType::Float64, Shape(dims.begin(), dims.end()));
    for (std::int64_t i = 0; i < values.size(); ++i) {
        if (how.integers) values.data<std::int32_t>()[i] = static_cast<std::int32_t>(i - 100);
        else values.data<double>()[i] = static_cast<double>(i) / 4;
    }
    const hid_t memory = how.integers ? H5T_NATIVE_INT32 : H5T_NATIVE_DOUBLE;
    auto* data = how.integers ? static_cast<void*>(values.data<std::int32_t>()) : values.data<double>();
    // H5S_ALL on the created extent writes its first rows from the start of the buffer, before the
    // extent grows.
    if (how.grownFrom) {
        H5Dwrite(set, memory, H5S_ALL, H5S_ALL, H5P_DEFAULT, data);  // its first rows
        H5Dset_extent(set, dims.data());
    }
    if (how.halfUnwritten || how.lastChunkOnly) {
        // lastChunkOnly writes rows [dims0 - chunk0, dims0), halfUnwritten rows [0, dims0 / 2):
        // with n = 10 and chunks of 2 rows, rows 18..19 or 0..9.
        const hsize_t from = how.lastChunkOnly ? dims[0] - chunk[0] : 0, to = how.lastChunkOnly ? dims[0] : dims[0] / 2;
        const hsize_t start[2] = {from, 0}, rows[2] = {to - from, dims[1]};
        const hid_t written = H5Screate_simple(2, rows, nullptr);
        H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, rows, nullptr);
        // Flat element indices of the written rows; the buffer is entered at first times the
        // element size.
        const auto first = static_cast<std::int64_t>(from * dims[1]), last = static_cast<std::int64_t>(to * dims[1]);
        H5Dwrite(set, memory, written, space, H5P_DEFAULT, static_cast<char*>(data) + first * dtypeSize(values.dtype()));
        H5Sclose(written);
        // Outside the written rows the expected values become 0, as a reader must return there.
        for (std::int64_t i = 0; i < values.size(); ++i) {
            if (i >= first && i < last) continue;
            if (how.integers) values.data<std::int32_t>()[i] = 0;
            else values.data<double>()[i] = 0;
        }
    } else {
        H5Dwrite(set, memory, H5S_ALL, H5S_ALL, H5P_DEFAULT, data);
    }
    const hsize_t first[2] = {0, 0};
    // The first 16 elements are one row, half of a 2 x 16 chunk (128 of 256 bytes for float64).
    // They are deflated once per deflate filter and written with mask 0, so every filter applies
    // when read.
    if (how.shortFirstChunk) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        std::vector<std::uint8_t> half(bytes, bytes + 16 * dtypeSize(values.dtype()));
        for (const H5Z_filter_t filter : filters)
            if (filter == H5Z_FILTER_DEFLATE) half = deflated(half);
        H5Dwrite_chunk(set, H5P_DEFAULT, 0, first, half.size(), half.data());
    }
    // Reads the first chunk's stored bytes and filter mask, lets the hook change the bytes, and
    // writes them back under the same mask.
    if (how.firstChunk) {
        hsize_t size = 0;
        std::uint32_t mask = 0;
        H5Dget_chunk_storage_size(set, first, &size);
        std::vector<std::uint8_t> stored(size);
        H5Dread_chunk(set, H5P_DEFAULT, first, &mask, stored.data());
        stored = how.firstChunk(stored);
        H5Dwrite_chunk(set, H5P_DEFAULT, mask, first, stored.size(), stored.data());
    }
    // MATLAB's own form: a fixed-length ASCII class.
    if (how.matlab) setMatlabClass(set, how.integers ? "int32" : "double", false);
    H5Dclose(set), H5Tclose(type), H5Pclose(dcpl), H5Sclose(space), H5Fclose(f);
    if (how.matlab) writeMatHeader(path);
    // Reopened with the same access list, shrunk to 2 * shrunkTo rows, and the expected values cut
    // to those rows.
    if (how.shrunkTo) {
        const hid_t again = H5Fopen(path.c_str(), H5F_ACC_RDWR, fapl);
        const hid_t shrinking = H5Dopen2(again, "v", H5P_DEFAULT);
        dims[0] = 2 * how.shrunkTo;
        H5Dset_extent(shrinking, dims.data());
        H5Dclose(shrinking), H5Fclose(again);
        values = values.slice(0, 0, static_cast<std::int64_t>(dims[0]));
    }
    // Scale-offset keeps a float to its decimals: what it loses, HDF5 reads back from the file
    // as h5py does (not from its cache of what was written).
    if (!how.integers && std::count(filters.begin(), filters.end(), H5Z_FILTER_SCALEOFFSET)) {
        const hid_t again = H5Fopen(path.c_str(), H5F_ACC_RDONLY, fapl);
        const hid_t set = H5Dopen2(again, "v", H5P_DEFAULT);
        // The expected values are replaced by what HDF5 reads back from the file.
        H5Dread(set, memory, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data<double>());
        H5Dclose(set), H5Fclose(again);
    }
    H5Pclose(fapl);
    return values;
}

}  // namespace oculane::fixtures
