// Writes the fuzz targets' seed files, small and valid, with the project's own writers and the
// tests' fixture writers: make_fuzz_seeds DIR writes DIR/<target>/*. The seeds are committed;
// run it again only when a format changes.
#include <cmath>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <hdf5.h>

#include "BoundaryCatalogue.h"
#include "ContainerFixtures.h"
#include "ContainerSupport.h"
#include "DicomFixtures.h"
#include "FileIO.h"
#include "ReplyInput.h"
#include "ValueWire.h"

namespace io = quorix::FileIO;
using oculane::CurveRecord;
using oculane::NdArray;

namespace {

std::string folder(const std::filesystem::path& root, const char* target) {
    std::filesystem::create_directories(root / target);
    return (root / target).string() + "/";
}

// Every catalogue boundary over 2 frames x 3 A-scans, gaps included, as the window saves it.
CurveRecord catalogueRecord() {
    CurveRecord record;
    double depth = 1;
    for (const auto& info : oculane::boundaryCatalogue()) {
        record.curves[info.key] = NdArray::fromVector<double>({depth, depth + 0.5, std::nan(""), depth, depth, depth}, {2, 3});
        depth += 3;
    }
    record.volume_size = std::vector<std::int64_t>{2, 64, 3};
    return record;
}

// A .npy file the writer does not write: version 2, big-endian float32, Fortran order.
void writeBigEndianFortranNpy(const std::string& path) {
    std::string header = "{'descr': '>f4', 'fortran_order': True, 'shape': (2, 2, 3), }";
    header.append((64 - (12 + header.size() + 1) % 64) % 64, ' ');
    header += '\n';
    std::ofstream out(path, std::ios::binary);
    out.write("\x93NUMPY\x02\x00", 8);
    for (int i = 0; i < 4; ++i) out.put(static_cast<char>((header.size() >> (8 * i)) & 0xff));
    out << header;
    for (int i = 0; i < 12; ++i) {
        const float v = 0.25f * static_cast<float>(i);
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int b = 3; b >= 0; --b) out.put(static_cast<char>((bits >> (8 * b)) & 0xff));
    }
}

void writeNpySeeds(const std::string& dir) {
    std::vector<std::uint8_t> bytes(24);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    io::write_npy(dir + "uint8_c.npy", NdArray::fromVector(bytes, {2, 3, 4}));
    io::write_npy(dir + "int16_c.npy", NdArray::fromVector<std::int16_t>({-3, 0, 5, 300, -200, 7, 1, 2, 3, 4, 5, 6}, {3, 2, 2}));
    io::write_npy(dir + "float64_c.npy", NdArray::fromVector<double>({0.5, -1, 2, 1e10, -0.0, 3}, {1, 2, 3}));
    io::write_npy(dir + "int32_empty.npy", NdArray::zeros(oculane::DType::Int32, {0, 4, 2}));
    writeBigEndianFortranNpy(dir + "float32_big_fortran.npy");
}

void writeJsonSeeds(const std::string& dir) {
    io::write_curve_json(dir + "catalogue.json", catalogueRecord());
    CurveRecord flattened = oculane::fixtures::sampleRecord();
    io::write_curve_json(dir + "flattened.json", flattened);
    flattened.flatten_offset = 4.0;
    flattened.volume_size.reset();
    io::write_curve_json(dir + "scalar_offset.json", flattened);
}

// One 2 x 3 x 4 uint8 volume named "oct", the smallest file the OCT field reads.
void writeVolumeMat(const std::string& path, mat_ft version) {
    mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, version);
    if (!mat) throw std::runtime_error("cannot create " + path);
    std::vector<std::uint8_t> volume(24);
    for (std::size_t i = 0; i < volume.size(); ++i) volume[i] = static_cast<std::uint8_t>(i * 9);
    size_t dims[3] = {2, 3, 4};
    matvar_t* var = Mat_VarCreate("oct", MAT_C_UINT8, MAT_T_UINT8, 3, dims, volume.data(), 0);
    const bool written = var && Mat_VarWrite(mat, var, MAT_COMPRESSION_NONE) == 0;
    Mat_VarFree(var);
    Mat_Close(mat);
    if (!written) throw std::runtime_error("cannot write " + path);
}

// The files h5py wrote (tests/fixtures/h5py), whose every MATLAB_class is h5py's
// variable-length UTF-8 string: in HDF5's original format and in its later one (libver "latest").
void copyH5pyMat(const std::string& dir) {
    std::filesystem::copy_file(OCULANE_SOURCE_DIR "/tests/fixtures/h5py/h5py-v73.mat", dir + "h5py.mat",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(OCULANE_SOURCE_DIR "/tests/fixtures/h5py/h5py-latest.mat", dir + "h5py_latest.mat",
                               std::filesystem::copy_options::overwrite_existing);
}

void writeMatSeeds(const std::string& dir, mat_ft version) {
    writeVolumeMat(dir + "volume.mat", version);
    if (version == MAT_FT_MAT5) oculane::fixtures::writeSampleMat(dir + "sample.mat", version, MAT_COMPRESSION_NONE);
    oculane::fixtures::writeCurveMat(dir + "curves.mat", version);
    if (version == MAT_FT_MAT5) oculane::fixtures::writeSampleMat(dir + "sample_compressed.mat", version, MAT_COMPRESSION_ZLIB);
    if (version == MAT_FT_MAT73) copyH5pyMat(dir);
}

// A record as h5py writes it with track_order=True: no seal, HDF5's default (earliest) format,
// and links kept in dense storage (fractal heap and v2 B-trees) however few they are.
void writeForeignQvz(const std::string& path) {
    const hid_t fcpl = H5Pcreate(H5P_FILE_CREATE), gcpl = H5Pcreate(H5P_GROUP_CREATE);
    for (const hid_t list : {fcpl, gcpl}) {
        H5Pset_link_creation_order(list, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
        H5Pset_link_phase_change(list, 0, 0);
    }
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl, H5P_DEFAULT);
    const hid_t curves = H5Gcreate2(file, "curves", H5P_DEFAULT, gcpl, H5P_DEFAULT);
    const hsize_t curveDims[2] = {2, 3}, sizeDims[1] = {3};
    const double depths[6] = {1, 2, 3, 4, 5, 6};
    const std::int32_t size[3] = {2, 8, 3};
    auto write = [](hid_t where, const char* name, hid_t type, int rank, const hsize_t* dims, const void* values) {
        const hid_t space = H5Screate_simple(rank, dims, nullptr);
        const hid_t set = H5Dcreate2(where, name, type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        H5Dwrite(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
        H5Dclose(set);
        H5Sclose(space);
    };
    write(curves, "ILM", H5T_IEEE_F64LE, 2, curveDims, depths);
    write(curves, "RPE", H5T_IEEE_F64LE, 2, curveDims, depths);
    write(file, "volume_size", H5T_STD_I32LE, 1, sizeDims, size);
    const hid_t text = H5Tcopy(H5T_C_S1);
    H5Tset_size(text, 5);
    H5Tset_cset(text, H5T_CSET_UTF8);
    const hid_t scalar = H5Screate(H5S_SCALAR);
    const hid_t permute = H5Dcreate2(file, "permute", text, scalar, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Dwrite(permute, text, H5S_ALL, H5S_ALL, H5P_DEFAULT, "0,1,2");
    H5Dclose(permute);
    H5Sclose(scalar);
    H5Tclose(text);
    H5Gclose(curves);
    H5Fclose(file);
    H5Pclose(gcpl);
    H5Pclose(fcpl);
}

void writeQvzSeeds(const std::string& dir) {
    writeForeignQvz(dir + "foreign_dense.qvz");
    oculane::fixtures::writeTwoByteLinkMessage(dir + "two_byte_link.qvz");
    io::write_curve_qvz_file(dir + "sample.qvz", oculane::fixtures::sampleRecord(), "none");
    CurveRecord compressed;
    compressed.curves["ILM"] = NdArray::fromVector<double>({3, 4, std::nan(""), 5}, {2, 2});
    compressed.volume_size = std::vector<std::int64_t>{2, 8, 2};
    io::write_curve_qvz_file(dir + "gzip.qvz", compressed, "gzip");
}

void writeDicomSeeds(const std::string& images, const std::string& documents) {
    std::vector<std::uint8_t> grey(3 * 4 * 5);
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint8_t>(i * 4);
    dicomfixtures::writeImage(images + "uint8_frames.dcm", 4, 5, 3, grey, gdcm::PixelFormat::UINT8);
    std::vector<std::uint16_t> wide(4 * 5);
    for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<std::uint16_t>(i * 1000);
    dicomfixtures::writeImage(images + "uint16_single.dcm", 4, 5, 0, wide, gdcm::PixelFormat::UINT16);
    std::vector<std::int16_t> signedValues(2 * 3 * 4);
    for (std::size_t i = 0; i < signedValues.size(); ++i) signedValues[i] = static_cast<std::int16_t>(i * 300) - 3000;
    dicomfixtures::writeImage(images + "int16_single.dcm", 6, 4, 0, signedValues, gdcm::PixelFormat::INT16);
    dicomfixtures::writeImage(images + "uint16_rle.dcm", 4, 5, 3, std::vector<std::uint16_t>(60, 700), gdcm::PixelFormat::UINT16,
                              false, gdcm::TransferSyntax::RLELossless);

    // The document is the JSON file's text, as the writer writes it.
    const std::string text = documents + "record.json";
    io::write_curve_json(text, oculane::fixtures::sampleRecord());
    dicomfixtures::writeDocument(documents + "record.dcm", dicomfixtures::readBytes(text));
    std::filesystem::remove(text);
}

// Dense storage as HDF5 writes it in its later format, small and with every part the check
// walks: fifty links of a group, and fifty attributes of a dataset, each in a heap whose root
// block is an indirect one and indexed by name and by creation order in B-trees with an
// internal node; and a link whose name is too long for the heap's blocks, a huge object with
// an index of its own.
void writeDenseStorageSeeds(const std::string& dir) {
    const auto create = [](const std::string& path) {
        const hid_t fcpl = H5Pcreate(H5P_FILE_CREATE), fapl = H5Pcreate(H5P_FILE_ACCESS);
        H5Pset_link_creation_order(fcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
        H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
        const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl, fapl);
        H5Pclose(fapl);
        H5Pclose(fcpl);
        return file;
    };
    const auto name = [](int i) { return "n" + std::to_string(10 + i); };
    const hid_t scalar = H5Screate(H5S_SCALAR);
    const std::int8_t value = 7;

    hid_t file = create(dir + "dense_links.qvz");
    hid_t set = H5Dcreate2(file, "value", H5T_STD_I8LE, scalar, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Dwrite(set, H5T_NATIVE_INT8, H5S_ALL, H5S_ALL, H5P_DEFAULT, &value);
    for (int i = 1; i < 50; ++i) H5Lcreate_hard(set, ".", file, name(i).c_str(), H5P_DEFAULT, H5P_DEFAULT);
    H5Dclose(set);
    H5Fclose(file);

    file = create(dir + "dense_attributes.qvz");
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_attr_creation_order(dcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
    set = H5Dcreate2(file, "value", H5T_STD_I8LE, scalar, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    H5Dwrite(set, H5T_NATIVE_INT8, H5S_ALL, H5S_ALL, H5P_DEFAULT, &value);
    for (int i = 0; i < 50; ++i) {
        const hid_t attribute = H5Acreate2(set, name(i).c_str(), H5T_STD_I8LE, scalar, H5P_DEFAULT, H5P_DEFAULT);
        H5Awrite(attribute, H5T_NATIVE_INT8, &value);
        H5Aclose(attribute);
    }
    H5Dclose(set);
    H5Pclose(dcpl);
    H5Fclose(file);

    file = create(dir + "dense_huge_link.qvz");
    set = H5Dcreate2(file, "value", H5T_STD_I8LE, scalar, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Dwrite(set, H5T_NATIVE_INT8, H5S_ALL, H5S_ALL, H5P_DEFAULT, &value);
    for (int i = 1; i < 9; ++i) H5Lcreate_hard(set, ".", file, name(i).c_str(), H5P_DEFAULT, H5P_DEFAULT);
    H5Lcreate_hard(set, ".", file, std::string(4090, 'n').c_str(), H5P_DEFAULT, H5P_DEFAULT);
    H5Dclose(set);
    H5Fclose(file);
    H5Sclose(scalar);
}

// The structure checks' targets start from the files of the readers each check guards.
void writeStructureCheckSeeds(const std::filesystem::path& root) {
    writeMatSeeds(folder(root, "fuzz_mat_v5_check"), MAT_FT_MAT5);
    const std::string hdf5 = folder(root, "fuzz_hdf5_check");
    writeMatSeeds(hdf5, MAT_FT_MAT73);
    writeQvzSeeds(hdf5);
    writeDenseStorageSeeds(hdf5);
    // Chunk indexes of the later format, which neither the .qvz writer nor matio makes.
    oculane::fixtures::writeLaterChunks(hdf5 + "fixed_array.qvz", {10, 0, true});
    oculane::fixtures::writeLaterChunks(hdf5 + "extensible_array.qvz", {10, 1, false});
    oculane::fixtures::writeLaterChunks(hdf5 + "btree_two_levels.qvz", {300, 2, true});
    // The original format's chunk B-tree of three levels, its final keys left past the extent
    // by a shrink.
    oculane::fixtures::writeLaterChunks(hdf5 + "btree1_shrunk.qvz",
                                        {.chunks = 40, .unlimited = 1, .gzip = false, .shrunkTo = 7, .original = true, .istoreK = 2});
    // Addresses and lengths of different sizes, which the walk reads each in its own.
    oculane::fixtures::writeH5pyMat(hdf5 + "sizes_4_8.mat", false, {2, 4, 5}, 512, {4, 8});
    oculane::fixtures::writeH5pyMat(hdf5 + "sizes_8_4.mat", false, {2, 4, 5}, 512, {8, 4});
    const std::string dicom = folder(root, "fuzz_dicom_layout");
    writeDicomSeeds(dicom, dicom);
}

// A dataset "v" of 16-bit integers, (chunks x 4) x 16 of them in chunks of 4 x 16 (128 bytes),
// as HDF5 writes it by default (h5py's and MATLAB's files): in its earlier format, whose v1
// B-tree indexes the chunks, its nodes holding at most 2 `indexK` of them. `filters` sets the
// pipeline; `type` is the stored type, values -500 to 499 (float ones an eighth of that).
void writeEarlierChunks(const std::string& path, hid_t type, hsize_t chunks, void (*filters)(hid_t), unsigned indexK = 32) {
    const hid_t fcpl = H5Pcreate(H5P_FILE_CREATE);
    H5Pset_istore_k(fcpl, indexK);
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl, H5P_DEFAULT);
    const hsize_t dims[2] = {4 * chunks, 16}, chunk[2] = {4, 16};
    const hid_t space = H5Screate_simple(2, dims, nullptr), dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(dcpl, 2, chunk);
    filters(dcpl);
    const hid_t set = H5Dcreate2(file, "v", type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    std::vector<float> values(dims[0] * dims[1]);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(static_cast<int>(i * 37 % 1000) - 500);
    if (H5Tget_class(type) == H5T_FLOAT) {
        for (float& value : values) value /= 8;
        H5Dwrite(set, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
    } else {
        const std::vector<std::int16_t> integers(values.begin(), values.end());
        H5Dwrite(set, H5T_NATIVE_INT16, H5S_ALL, H5S_ALL, H5P_DEFAULT, integers.data());
    }
    H5Dclose(set), H5Pclose(dcpl), H5Sclose(space), H5Fclose(file), H5Pclose(fcpl);
}

// A v2 B-tree of three levels, the fewest chunks that make one: 63 chunks of one byte of a
// dataset of 32 dimensions, whose records (270 bytes each with gzip) fill HDF5's 2 KiB nodes
// the soonest. HDF5 indexes chunks so in its later format when more than one dimension has no
// fixed maximum.
void writeDeepChunkTree(const std::string& path) {
    const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
    H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl);
    constexpr int kRank = 32;
    std::vector<hsize_t> dims(kRank, 1), maxDims(kRank, H5S_UNLIMITED), chunk(kRank, 1);
    dims[0] = 63;
    const hid_t space = H5Screate_simple(kRank, dims.data(), maxDims.data()), dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(dcpl, kRank, chunk.data());
    H5Pset_deflate(dcpl, 4);
    const hid_t set = H5Dcreate2(file, "v", H5T_STD_U8LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    std::vector<std::uint8_t> values(dims[0]);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint8_t>(i * 7);
    H5Dwrite(set, H5T_NATIVE_UINT8, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
    H5Dclose(set), H5Pclose(dcpl), H5Sclose(space), H5Fclose(file), H5Pclose(fapl);
}

// The reader road's target starts from every chunk index HDF5 reads and from the filter
// pipelines writers make, each file a few KB.
void writeChunkReadSeeds(const std::string& dir) {
    // The later format's indexes, in MATLAB v7.3 files (which the .qvz reader reads too).
    using oculane::fixtures::LaterChunks;
    const auto later = [&](const char* name, LaterChunks how) {
        how.matlab = true;
        oculane::fixtures::writeLaterChunks(dir + name, how);
    };
    later("index_single_chunk.mat", {2, 0, false, LaterChunks::Single});
    later("index_single_chunk_gzip.mat", {2, 0, true, LaterChunks::Single});
    later("index_implicit.mat", {4, 0, false, LaterChunks::Implicit});
    later("index_fixed_array.mat", {10, 0, false});
    later("index_fixed_array_gzip.mat", {10, 0, true});
    later("index_extensible_array.mat", {10, 1, false});
    later("index_extensible_array_gzip.mat", {10, 1, true});
    later("index_btree2_1_level.mat", {10, 2, false});
    later("index_btree2_1_level_gzip.mat", {10, 2, true});
    later("index_btree2_2_levels_gzip.mat", {70, 2, true});
    // Fill time "never", half the chunks never written: HDF5 leaves their part of the buffer.
    later("fill_never_half_unwritten.mat", {.chunks = 4, .unlimited = 0, .gzip = false, .halfUnwritten = true});
    writeDeepChunkTree(dir + "index_btree2_3_levels_gzip.h5");
    // 16 chunks in nodes of at most 4: three levels.
    writeEarlierChunks(dir + "index_btree1_3_levels_gzip.h5", H5T_STD_I16LE, 16, [](hid_t dcpl) { H5Pset_deflate(dcpl, 4); }, 2);

    // Pipelines, in the order each filter is set: h5py's order (scale-offset, shuffle, a
    // compressor, fletcher32) and h5py 2.x's, which set fletcher32 first.
    const auto pipeline = [&](const char* name, void (*filters)(hid_t), hid_t type = H5T_STD_I16LE) {
        writeEarlierChunks(dir + "pipeline_" + name + ".h5", type, 2, filters);
    };
    pipeline("none", [](hid_t) {});
    pipeline("deflate", [](hid_t dcpl) { H5Pset_deflate(dcpl, 4); });
    pipeline("shuffle_deflate", [](hid_t dcpl) { H5Pset_shuffle(dcpl), H5Pset_deflate(dcpl, 4); });
    pipeline("fletcher32", [](hid_t dcpl) { H5Pset_fletcher32(dcpl); });
    pipeline("shuffle_deflate_fletcher32", [](hid_t dcpl) { H5Pset_shuffle(dcpl), H5Pset_deflate(dcpl, 4), H5Pset_fletcher32(dcpl); });
    pipeline("fletcher32_shuffle_deflate", [](hid_t dcpl) { H5Pset_fletcher32(dcpl), H5Pset_shuffle(dcpl), H5Pset_deflate(dcpl, 4); });
    pipeline("scaleoffset_int", [](hid_t dcpl) { H5Pset_scaleoffset(dcpl, H5Z_SO_INT, H5Z_SO_INT_MINBITS_DEFAULT); });
    pipeline("scaleoffset_int_deflate",
             [](hid_t dcpl) { H5Pset_scaleoffset(dcpl, H5Z_SO_INT, H5Z_SO_INT_MINBITS_DEFAULT), H5Pset_deflate(dcpl, 4); });
    pipeline("scaleoffset_float", [](hid_t dcpl) { H5Pset_scaleoffset(dcpl, H5Z_SO_FLOAT_DSCALE, 2); }, H5T_IEEE_F32LE);
    pipeline("deflate_deflate", [](hid_t dcpl) { H5Pset_deflate(dcpl, 4), H5Pset_deflate(dcpl, 4); });
    pipeline("shuffle_szip", [](hid_t dcpl) { H5Pset_shuffle(dcpl), H5Pset_szip(dcpl, H5_SZIP_NN_OPTION_MASK, 8); });
    // n-bit keeps the bits of each value its type's precision says: 12 of 16.
    const hid_t twelveBits = H5Tcopy(H5T_STD_I16LE);
    H5Tset_precision(twelveBits, 12);
    pipeline("nbit", [](hid_t dcpl) { H5Pset_nbit(dcpl); }, twelveBits);
    H5Tclose(twelveBits);
}

// Replies as a reader sends them: a mapping of every kind of value inline, an array in a
// memory file, an array left in the target's own file, an error, and mappings of many values of
// a few bytes each (each held in far more than it is sent in).
void writeReplySeeds(const std::string& dir) {
    namespace reader = quorix::FileIO::reader;
    namespace reply = oculane::fuzz::reply;
    const auto write = [&](const std::string& name, reader::Status status, const std::vector<reply::MemoryFile>& files,
                           const std::string& payload) {
        reader::ReplyHeader header;
        header.status = status;
        header.sharedCount = static_cast<std::uint32_t>(files.size());
        header.payloadSize = payload.size();
        std::ofstream(dir + name, std::ios::binary) << reply::input(header, files, payload);
    };
    const auto encoded = [](const oculane::HostValue& value, const std::optional<io::wire::Placement>& placement) {
        std::string payload;
        io::wire::encode(value, payload, [&](const std::byte*) { return placement; });
        return payload;
    };
    auto record = std::make_shared<oculane::HostMapping>(io::detail::curveRecordToMapping(oculane::fixtures::sampleRecord()));
    record->insert_or_assign("nothing", oculane::HostValue());
    record->insert_or_assign("null array", NdArray());
    write("mapping.reply", reader::Status::Value, {}, encoded(record, std::nullopt));
    const NdArray columnMajor = NdArray::zeros(oculane::DType::UInt16, {8, 4}).transpose({1, 0});
    write("shared.reply", reader::Status::Value,
          {{reply::kSealable | reply::kSealShrink | reply::kSealGrow, std::string(64, '\x11')}},
          encoded(columnMajor, io::wire::SharedRef{0, 0}));
    write("file.reply", reader::Status::Value, {},
          encoded(NdArray::zeros(oculane::DType::UInt8, {8, 8}), io::FileRange{reply::kThisFile, reply::kThisFile, reply::kThisFile, 0, 64}));
    write("error.reply", reader::Status::FormatError, {}, "Cannot read data.mat as a MATLAB file: not a readable file");
    const auto many = [](std::size_t count, const oculane::HostValue& value) {
        auto mapping = std::make_shared<oculane::HostMapping>();
        for (std::size_t i = 0; i < count; ++i) mapping->append_new("", value);
        return mapping;
    };
    write("many_none.reply", reader::Status::Value, {}, encoded(many(6000, oculane::HostValue()), std::nullopt));
    auto nested = std::make_shared<oculane::HostMapping>();
    nested->append_new("", many(3, NdArray::zeros(oculane::DType::UInt8, {0})));
    nested->append_new("", many(3, std::make_shared<oculane::HostMapping>()));
    nested->append_new("", oculane::OtherValue{"str", ""});
    write("many_small.reply", reader::Status::Value, {}, encoded(many(200, nested), std::nullopt));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_fuzz_seeds DIR\n";
        return 2;
    }
    const std::filesystem::path root = argv[1];
    writeNpySeeds(folder(root, "fuzz_npy"));
    writeJsonSeeds(folder(root, "fuzz_json"));
    writeMatSeeds(folder(root, "fuzz_mat_v5"), MAT_FT_MAT5);
    writeMatSeeds(folder(root, "fuzz_mat_v73"), MAT_FT_MAT73);
    writeQvzSeeds(folder(root, "fuzz_qvz"));
    writeDicomSeeds(folder(root, "fuzz_dicom_image"), folder(root, "fuzz_dicom_curve"));
    writeStructureCheckSeeds(root);
    writeChunkReadSeeds(folder(root, "fuzz_hdf5_read"));
    writeReplySeeds(folder(root, "fuzz_reply"));
    return 0;
}
