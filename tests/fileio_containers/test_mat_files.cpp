// MATLAB files: the nested mapping of every variable kind, the volume readers' choice and
// axis order, and curve records, for v5 (plain and compressed) and v7.3.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "ContainerFixtures.h"
#include "FileIO.h"

using namespace oculane;
namespace fio = quorix::FileIO;

namespace {

struct MatVersion {
    const char* name;
    mat_ft version;
    matio_compression compression;
};

class MatFiles : public ::testing::TestWithParam<MatVersion> {
protected:
    std::string file(const char* name) const { return dir_.filePath(name).toStdString(); }
    QTemporaryDir dir_;
};

const HostMapping& mappingAt(const HostMapping& m, const std::string& key) {
    EXPECT_TRUE(m.contains(key)) << key;
    return *m.at(key).mapping();
}

}  // namespace

// Each variable's kind is checked through the reader's mapping: numeric arrays as NdArray, char
// arrays as OtherValue of "str", structs as nested mappings keyed by field, and cell and struct
// arrays as mappings keyed by element index.
TEST_P(MatFiles, WholeFileBecomesANestedMappingInFileOrder) {
    const std::string path = file("sample.mat");
    fixtures::writeSampleMat(path, GetParam().version, GetParam().compression);
    const auto content = fio::read_mat_file(path);

    // v7.3 files list their variables in HDF5's name order, as matio and MATLAB do.
    const bool byName = GetParam().version == MAT_FT_MAT73;
    // v5 files keep the order the fixture wrote the variables in, while v7.3 lists them sorted by
    // name, so the same seven names come in two orders.
    const std::vector<std::string> order = byName ? std::vector<std::string>{"big", "cells", "flags", "layers", "people", "tiny", "volume"}
                                                  : std::vector<std::string>{"volume", "layers", "cells", "big", "tiny", "flags", "people"};
    EXPECT_EQ(content->keys(), order);

    // MATLAB's indices are kept: volume(i, j, k) of the column-major data.
    const NdArray volume = content->at("volume").array();
    EXPECT_EQ(volume.dtype(), DType::UInt8);
    EXPECT_EQ(volume.shape(), (Shape{2, 3, 4}));
    // For shape {2, 3, 4} the column-major strides are 1, 2 and 6, so element (1, 2, 3) sits at 1
    // + 2·2 + 6·3 = 23, and the fixture's values equal their linear index.
    EXPECT_EQ(volume.value({1, 2, 3}), 1 + 2 * 2 + 6 * 3);
    EXPECT_EQ(volume.value({0, 1, 0}), 2);

    const HostMapping& layers = mappingAt(*content, "layers");
    // Struct fields come back in their declared order, not sorted, so "params" precedes "ILM".
    EXPECT_EQ(layers.keys(), (std::vector<std::string>{"params", "ILM"}));
    const HostMapping& params = mappingAt(layers, "params");
    EXPECT_EQ(params.at("mode").other(), (OtherValue{"str", "auto"}));
    EXPECT_EQ(params.at("offsets").array().dtype(), DType::Int32);
    EXPECT_EQ(params.at("offsets").array().shape(), (Shape{1, 3}));
    // The int32 row vector keeps its 1×3 shape instead of being flattened to one dimension.
    EXPECT_EQ(params.at("offsets").array().value({0, 2}), 3);
    const NdArray ilm = layers.at("ILM").array();
    EXPECT_EQ(ilm.shape(), (Shape{2, 4}));
    EXPECT_EQ(ilm.value({1, 0}), 0.5);
    // NaN entries in a double array survive the read, so a missing curve point stays missing
    // instead of becoming a number.
    EXPECT_TRUE(std::isnan(ilm.value({1, 3})));

    const HostMapping& cells = mappingAt(*content, "cells");
    // Cell elements become a mapping whose keys are their zero-based linear indices written in
    // decimal.
    EXPECT_EQ(cells.keys(), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(cells.at("0").array().value({0, 0}), 3.5);
    EXPECT_EQ(cells.at("2").other().text, "two words");
    const NdArray four = cells.at("1").array();
    EXPECT_EQ(four.dtype(), DType::Int16);
    EXPECT_EQ(four.shape(), (Shape{2, 1, 2, 2}));
    // Shape {2, 1, 2, 2} has strides 1, 2, 2 and 4, so (1, 0, 1, 1) is at 1 + 0 + 2 + 4 = 7,
    // showing that a singleton middle axis is kept, not squeezed.
    EXPECT_EQ(four.value({1, 0, 1, 1}), 1 + 2 + 4);

    // Classes outside the six element types are widened without losing their values.
    EXPECT_EQ(content->at("big").array().dtype(), DType::Float64);
    // 2^40 and −5 come back exactly, because a double holds every integer up to 2^53 without
    // rounding.
    EXPECT_EQ(content->at("big").array().value({0, 0}), std::ldexp(1.0, 40));
    EXPECT_EQ(content->at("big").array().value({0, 1}), -5);
    EXPECT_EQ(content->at("tiny").array().dtype(), DType::Int16);
    EXPECT_EQ(content->at("tiny").array().value({0, 0}), -3);
    EXPECT_EQ(content->at("flags").array().dtype(), DType::UInt8);
    EXPECT_EQ(content->at("flags").array().value({0, 2}), 1);

    // A struct array becomes a mapping of elements keyed "0", "1", each itself a mapping of that
    // element's fields.
    const HostMapping& people = mappingAt(*content, "people");
    EXPECT_EQ(people.keys(), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(mappingAt(people, "1").at("name").other().text, "bob");
}

// The sample's only 3-D variable is "volume", so both volume readers fall back to it; the curve
// file holds no 3-D variable, so the volume reader refuses it instead of returning something else.
TEST_P(MatFiles, VolumeReadersPreferTheirNamedVariableElseTheFirst3DOne) {
    const std::string sample = file("sample.mat");
    fixtures::writeSampleMat(sample, GetParam().version, GetParam().compression);
    const NdArray first = fio::read_mat_oct_file(sample);
    EXPECT_EQ(first.shape(), (Shape{2, 3, 4}));
    // 23 is the same column-major element checked in the whole-file test, so both paths agree on
    // axis order.
    EXPECT_EQ(first.value({1, 2, 3}), 23);
    EXPECT_EQ(fio::read_mat_octa_file(sample).shape(), (Shape{2, 3, 4}));

    const std::string curves = file("curves.mat");
    fixtures::writeCurveMat(curves, GetParam().version);
    EXPECT_THROW(fio::read_mat_oct_file(curves), fio::FileFormatError);
}

TEST_P(MatFiles, CurveRecordFromVariablesNamedAsTheJsonKeys) {
    const std::string path = file("seg.mat");
    fixtures::writeCurveMat(path, GetParam().version);
    const CurveRecord r = fio::read_curve_mat_file(path);
    EXPECT_EQ(r.curves.keys(), (std::vector<std::string>{"ILM", "RPE"}));
    EXPECT_EQ(r.curves.at("ILM").shape(), (Shape{2, 5}));
    // Index (1, 0) here is MATLAB's ILM(2, 1), since indices are zero-based but not transposed.
    EXPECT_EQ(r.curves.at("ILM").value({1, 0}), 11);  // MATLAB ILM(2, 1)
    EXPECT_TRUE(std::isnan(r.curves.at("RPE").value({1, 1})));
    EXPECT_EQ(r.volume_size, (std::vector<std::int64_t>{2, 3, 5}));
    EXPECT_EQ(r.permute, "0,1,2");
    EXPECT_EQ(r.flip, "None");
    // ASSERT rather than EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(r.flatten_offset);
    // A scalar offset variable is stored as the double alternative of the variant, not as a
    // one-element array.
    EXPECT_EQ(std::get<double>(*r.flatten_offset), 3);
    EXPECT_EQ(r.flatten_baseline, 10);
    EXPECT_EQ(r.flatten_permute, "1,0,2");
    // Every variable in the curve file maps onto a named record field, so nothing lands in extra.
    EXPECT_TRUE(r.extra.empty());

    const std::string notRecord = file("sample.mat");
    fixtures::writeSampleMat(notRecord, GetParam().version, GetParam().compression);
    // A file without the record's variables is a format error, not an empty record.
    EXPECT_THROW(fio::read_curve_mat_file(notRecord), fio::FileFormatError);
}

// Each MatFiles test runs for both containers with and without zlib; the name lambda supplies the
// test-name suffix, which gtest requires to be alphanumeric or underscore.
INSTANTIATE_TEST_SUITE_P(Versions, MatFiles,
                         ::testing::Values(MatVersion{"v5", MAT_FT_MAT5, MAT_COMPRESSION_NONE},
                                           MatVersion{"v5zlib", MAT_FT_MAT5, MAT_COMPRESSION_ZLIB},
                                           MatVersion{"v73", MAT_FT_MAT73, MAT_COMPRESSION_ZLIB},
                                           MatVersion{"v73plain", MAT_FT_MAT73, MAT_COMPRESSION_NONE}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MatFileNames, VolumeNamedOctOrOctaWinsOverEarlierVolumes) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("pair.mat").toStdString();
    {
        // Three equal-shape 1×2×2 single volumes filled with 1, 2 and 3 are written as scan, octa,
        // oct, so "scan" is the first 3-D variable but neither reader should pick it.
        mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT5);
        size_t dims[3] = {1, 2, 2};
        const float a[4] = {1, 1, 1, 1}, b[4] = {2, 2, 2, 2}, c[4] = {3, 3, 3, 3};
        for (auto [name, data] : {std::pair{"scan", a}, std::pair{"octa", b}, std::pair{"oct", c}}) {
            // Mat_VarCreate takes a non-const data pointer, hence the const_cast; the write only
            // reads it.
            matvar_t* v = Mat_VarCreate(name, MAT_C_SINGLE, MAT_T_SINGLE, 3, dims, const_cast<float*>(data), 0);
            Mat_VarWrite(mat, v, MAT_COMPRESSION_NONE);
            Mat_VarFree(v);
        }
        Mat_Close(mat);
    }
    // Every element of a variable is the same, so any index identifies which variable was chosen:
    // 3 is "oct", 2 is "octa".
    EXPECT_EQ(fio::read_mat_oct_file(path).value({0, 1, 1}), 3);
    EXPECT_EQ(fio::read_mat_octa_file(path).value({0, 1, 1}), 2);
}


// HDF5 keeps a group of many links in a tree of more than one node, whose nodes each hold up to
// twice the superblock's internal K (not its leaf K, which bounds the symbol nodes).
TEST(MatFileWriters, AV73FileOfManyVariablesReadsWhole) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("many.mat").toStdString();
    mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT73);
    ASSERT_TRUE(mat);
    // 200 links is enough for the root group's tree to need more than one node.
    for (int i = 0; i < 200; ++i) {
        double value = i;
        size_t dims[2] = {1, 1};
        std::string name = "v";
        name += std::to_string(i);
        matvar_t* v = Mat_VarCreate(name.c_str(), MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, &value, 0);
        Mat_VarWrite(mat, v, MAT_COMPRESSION_NONE);
        Mat_VarFree(v);
    }
    Mat_Close(mat);
    const auto all = fio::read_mat_file(path);
    ASSERT_EQ(all->size(), 200u);
    // Reading the last-written name checks that entries in later tree nodes are reached, not only
    // the count.
    EXPECT_EQ(all->at("v199").array().value({0, 0}), 199);
}

TEST(MatFileWriters, AV73VolumeReadsWhicheverStringFormItsClassIsStoredIn) {
    for (const bool variableLength : {true, false}) {
        SCOPED_TRACE(variableLength ? "variable-length class" : "fixed-length class");
        QTemporaryDir dir;
        const std::string path = dir.filePath("h5py.mat").toStdString();
        fixtures::writeH5pyMat(path, variableLength);
        const NdArray volume = fio::read_mat_oct_file(path);
        ASSERT_EQ(volume.shape(), (Shape{2, 4, 5}));
        EXPECT_EQ(volume.dtype(), DType::UInt8);
        // Shape {2, 4, 5} gives strides 1, 2 and 8, so (1, 2, 3) is 1 + 4 + 24 = 29 and (0, 3, 4)
        // is 6 + 32 = 38.
        EXPECT_EQ(volume.value({1, 2, 3}), 1 + 2 * 2 + 8 * 3);
        EXPECT_EQ(volume.value({0, 3, 4}), 2 * 3 + 8 * 4);
    }
}

// The grouped-data dialog's whole-file reader and the curve reader take the same h5py files.
TEST(MatFileWriters, AV73FileWithVariableLengthClassesReadsWhole) {
    QTemporaryDir dir;
    for (const bool variableLength : {true, false}) {
        SCOPED_TRACE(variableLength ? "variable-length class" : "fixed-length class");
        const std::string path = dir.filePath("h5py.mat").toStdString();
        fixtures::writeH5pyMat(path, variableLength);
        const auto all = fio::read_mat_file(path);
        // The h5py volume file holds only "oct", so the whole-file reader must not add or drop
        // entries for the class attribute's form.
        ASSERT_EQ(all->size(), 1u);
        // get returns a pointer, so a missing key and a non-array value are both caught before
        // dereferencing.
        const HostValue* oct = all->get("oct");
        ASSERT_TRUE(oct && oct->isArray());
        EXPECT_EQ(oct->array().shape(), (Shape{2, 4, 5}));
        EXPECT_EQ(oct->array().value({1, 2, 3}), 1 + 2 * 2 + 8 * 3);
    }
    const std::string path = dir.filePath("h5py-curves.mat").toStdString();
    fixtures::writeH5pyCurveMat(path);
    const CurveRecord record = fio::read_curve_mat_file(path);
    ASSERT_EQ(record.curves.size(), 1u);
    const NdArray& ilm = record.curves.at("ILM");
    ASSERT_EQ(ilm.shape(), (Shape{2, 5}));
    EXPECT_EQ(ilm.value({1, 3}), 7);
    EXPECT_EQ(record.volume_size, (std::vector<std::int64_t>{2, 3, 5}));
}

// Files h5py wrote itself (tests/fixtures/h5py/make_h5py_mat.py), every MATLAB_class a
// variable-length UTF-8 string (a Python str) or a fixed-length NULL-padded one (NumPy bytes,
// which matio lists as of no class), in HDF5's original format or its later one (libver
// "latest", whose structure is checked too), the latter with szip chunks too: the volume, curve
// and whole-file readers each take them through the reader process.
TEST(MatFileWriters, AV73FileH5pyWroteReadsThroughEveryReader) {
    for (const char* name : {"h5py-v73.mat", "h5py-bytes-class.mat", "h5py-latest.mat", "h5py-szip.mat"}) {
        SCOPED_TRACE(name);
        // These files are checked into the source tree, not generated, so they carry h5py's own
        // layout.
        const std::string path = std::string(OCULANE_SOURCE_DIR "/tests/fixtures/h5py/") + name;
        const NdArray volume = fio::read_mat_oct_file(path);
        ASSERT_EQ(volume.shape(), (Shape{2, 12, 5}));
        EXPECT_EQ(volume.dtype(), DType::UInt8);
        // Shape {2, 12, 5} gives strides 1, 2 and 24, so (1, 5, 4) is 1 + 10 + 96 = 107.
        EXPECT_EQ(volume.value({1, 5, 4}), 1 + 2 * 5 + 24 * 4);

        const CurveRecord record = fio::read_curve_mat_file(path);
        ASSERT_EQ(record.curves.size(), 1u);
        ASSERT_EQ(record.curves.at("ILM").shape(), (Shape{2, 5}));
        EXPECT_EQ(record.curves.at("ILM").value({1, 3}), 7);
        EXPECT_EQ(record.volume_size, (std::vector<std::int64_t>{2, 12, 5}));

        const auto all = fio::read_mat_file(path);
        // These are v7.3 files, so the keys come in name order.
        EXPECT_EQ(all->keys(), (std::vector<std::string>{"curves", "oct", "volume_size"}));
        ASSERT_TRUE(all->at("oct").isArray());
        EXPECT_EQ(all->at("oct").array().value({1, 5, 4}), 1 + 2 * 5 + 24 * 4);
        EXPECT_EQ(mappingAt(*all, "curves").at("ILM").array().value({0, 4}), 8);
    }
}

TEST(CurveJsonFile, ReadsWhatTheSegmentCommandWrites) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("seg.json").toStdString();
    CurveRecord r;
    // fromVector fills row by row: with shape {2, 2}, element (1, 0) is the third value, 3.
    r.curves["ILM"] = NdArray::fromVector<double>({1, 2, 3, 4}, {2, 2});
    r.volume_size = std::vector<std::int64_t>{2, 8, 2};
    fio::write_curve_json(path, r);
    const CurveRecord back = fio::read_curve_json_file(path);
    EXPECT_EQ(back.curves.at("ILM").value({1, 0}), 3);
    EXPECT_EQ(back.volume_size, r.volume_size);
    // A missing file surfaces as FileFormatError, the same type the format checks throw.
    EXPECT_THROW(fio::read_curve_json_file(dir.filePath("missing.json").toStdString()), fio::FileFormatError);
}
