// .qvz files: a curve record round trip keeps key order, element types and the flatten
// entries; the generic reader lists files of other writers too, without following links out.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <QDir>
#include <QTemporaryDir>
#include <cmath>

#include "ContainerFixtures.h"
#include "FileIO.h"

using namespace oculane;
namespace fio = quorix::FileIO;

namespace {

// Both arrays are made contiguous and flattened so one index walks all elements whatever their
// strides; NaN counts as equal to NaN, which == alone would not.
void expectSameArray(const NdArray& a, const NdArray& b) {
    ASSERT_EQ(a.dtype(), b.dtype());
    ASSERT_EQ(a.shape(), b.shape());
    const NdArray ca = a.contiguous().reshape({a.size()}), cb = b.contiguous().reshape({b.size()});
    for (std::int64_t i = 0; i < a.size(); ++i) {
        const double x = ca.value({i}), y = cb.value({i});
        EXPECT_TRUE(x == y || (std::isnan(x) && std::isnan(y))) << i;
    }
}

// Compares recursively, requiring equal type names first, then equal key order at every mapping
// level, so a reordering anywhere fails.
void expectSameValue(const HostValue& a, const HostValue& b) {
    ASSERT_EQ(a.typeName(), b.typeName());
    if (a.isArray()) return expectSameArray(a.array(), b.array());
    if (a.isOther()) {
        EXPECT_EQ(a.other(), b.other());
        return;
    }
    ASSERT_TRUE(a.isMapping());
    ASSERT_EQ(a.mapping()->keys(), b.mapping()->keys());
    for (const auto& [key, value] : *a.mapping()) expectSameValue(value, b.mapping()->at(key));
}

class QvzFiles : public ::testing::Test {
protected:
    std::string file(const char* name) const { return dir_.filePath(name).toStdString(); }
    QTemporaryDir dir_;
};

}  // namespace

TEST_F(QvzFiles, CurveRecordRoundTripKeepsOrderTypesAndFlattenEntries) {
    // The sample record holds an array flatten offset, so std::get<NdArray> below is the
    // alternative it stores.
    const CurveRecord record = fixtures::sampleRecord();
    const std::string path = file("seg.qvz");
    fio::write_curve_qvz_file(path, record, "gzip");
    const CurveRecord back = fio::read_curve_qvz_file(path);

    EXPECT_EQ(back.curves.keys(), record.curves.keys());
    for (const auto& [key, curve] : record.curves) expectSameArray(back.curves.at(key), curve);
    EXPECT_EQ(back.volume_size, record.volume_size);
    EXPECT_EQ(back.permute, record.permute);
    EXPECT_EQ(back.flip, record.flip);
    expectSameArray(std::get<NdArray>(*back.flatten_offset), std::get<NdArray>(*record.flatten_offset));
    EXPECT_EQ(back.flatten_baseline, record.flatten_baseline);
    EXPECT_EQ(back.flatten_permute, record.flatten_permute);
    EXPECT_EQ(back.extra.keys(), record.extra.keys());
    for (const auto& [key, value] : record.extra) expectSameValue(back.extra.at(key), value);

    // A record with only curves and a scalar offset, written uncompressed over the same path,
    // checks that unset optional fields stay unset instead of reading back as empty values.
    CurveRecord plain;
    plain.curves["ILM"] = NdArray::fromVector<double>({1, 2}, {1, 2});
    plain.flatten_offset = 4.0;
    fio::write_curve_qvz_file(path, plain, "none");
    const CurveRecord plainBack = fio::read_curve_qvz_file(path);
    // A scalar offset returns as the double alternative, matching what was written.
    EXPECT_EQ(std::get<double>(*plainBack.flatten_offset), 4.0);
    EXPECT_FALSE(plainBack.volume_size);
    EXPECT_FALSE(plainBack.flatten_baseline);
    EXPECT_FALSE(plainBack.flatten_permute);
}

TEST_F(QvzFiles, NestedMappingListsEntriesInCreationOrder) {
    const std::string path = file("seg.qvz");
    fio::write_curve_qvz_file(path, fixtures::sampleRecord());
    const auto content = fio::read_qvz_file(path);
    // Record fields come first in their fixed order, then the extra entries in insertion order;
    // names with spaces or dots are kept as they are.
    EXPECT_EQ(content->keys(), (std::vector<std::string>{"curves", "volume_size", "permute", "flip", "flatten_offset",
                                                         "flatten_baseline", "flatten_permute", "meta", "operator name",
                                                         "scan.v2"}));
    const HostMapping& meta = *content->at("meta").mapping();
    EXPECT_EQ(meta.keys(), (std::vector<std::string>{"scans", "line", "cube", "tesseract"}));
    EXPECT_EQ(meta.at("tesseract").array().shape(), (Shape{2, 2, 2, 2}));
    // An empty group reads as an empty mapping, not as a missing entry.
    EXPECT_TRUE(meta.at("scans").mapping()->at("empty").mapping()->empty());
    EXPECT_EQ(content->at("scan.v2").other(), (OtherValue{"int", "42"}));
    // A scalar dataset reads as a zero-dimensional array, shape {}.
    EXPECT_EQ(content->at("flatten_baseline").array().shape(), Shape{});
}

TEST_F(QvzFiles, DatasetsAreGzipCompressed) {
    const std::string path = file("seg.qvz");
    fio::write_curve_qvz_file(path, fixtures::sampleRecord(), "gzip");
    const hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t d = H5Dopen2(f, "/curves/ILM", H5P_DEFAULT);
    const hid_t dcpl = H5Dget_create_plist(d);
    unsigned flags = 0;
    size_t n = 0;
    // Filter index 0 is the first in the dataset's pipeline; no client data or name is asked for,
    // so n stays 0 and the null buffers are not written.
    EXPECT_EQ(H5Pget_filter2(dcpl, 0, &flags, &n, nullptr, 0, nullptr, nullptr), H5Z_FILTER_DEFLATE);
    H5Pclose(dcpl), H5Dclose(d), H5Fclose(f);
}

TEST_F(QvzFiles, WriterReplacesTheFileWholeAndRefusesWhatItCannotStore) {
    const std::string path = file("seg.qvz");
    fio::write_curve_qvz_file(path, fixtures::sampleRecord());
    CurveRecord bad = fixtures::sampleRecord();
    // A key containing '/' would be taken by HDF5 as a path into a group, so the writer refuses
    // it.
    bad.extra["a/b"] = OtherValue{"str", "x"};
    EXPECT_THROW(fio::write_curve_qvz_file(path, bad), std::invalid_argument);
    // "lzf" is not a compression the writer accepts, so the whole write is refused.
    EXPECT_THROW(fio::write_curve_qvz_file(path, fixtures::sampleRecord(), "lzf"), std::invalid_argument);
    // The failed write left the earlier file whole and no temporary file beside it.
    EXPECT_EQ(fio::read_curve_qvz_file(path).flip, "LR");
    // Hidden files are listed too, so a leftover dot-named temporary would show up here.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"seg.qvz"});
}

// A file written without creation order, with a soft link and a group linking to its parent.
TEST_F(QvzFiles, OtherWritersFilesAreListedByNameWithoutFollowingLinks) {
    const std::string path = file("other.qvz");
    {
        // Default creation properties track no creation order, so the reader must fall back to
        // listing by name.
        const hid_t f = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        const hid_t g = H5Gcreate2(f, "zeta", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        H5Gclose(g);
        const hsize_t dims[1] = {2};
        const hid_t s = H5Screate_simple(1, dims, nullptr);
        const hid_t d = H5Dcreate2(f, "alpha", H5T_STD_I64LE, s, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        const std::int64_t v[2] = {5, -7};
        H5Dwrite(d, H5T_NATIVE_INT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, v);
        H5Dclose(d), H5Sclose(s);
        // The soft link points outside the file and must be listed as a link, not resolved.
        H5Lcreate_soft("/etc/elsewhere", f, "link", H5P_DEFAULT, H5P_DEFAULT);
        H5Fclose(f);
    }
    const auto content = fio::read_qvz_file(path);
    EXPECT_EQ(content->keys(), (std::vector<std::string>{"alpha", "link", "zeta"}));
    // A 64-bit integer dataset comes back as Float64, and −7 survives the conversion exactly.
    EXPECT_EQ(content->at("alpha").array().dtype(), DType::Float64);
    EXPECT_EQ(content->at("alpha").array().value({1}), -7);
    EXPECT_EQ(content->at("link").typeName(), "link");

    {
        const hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
        // A hard link from zeta back to the root makes the group graph cyclic, so a reader walking
        // it would never end.
        H5Lcreate_hard(f, "/", f, "zeta/back", H5P_DEFAULT, H5P_DEFAULT);
        H5Fclose(f);
    }
    try {
        fio::read_qvz_file(path);
        // FAIL returns from the test, so reaching it means no error was raised.
        FAIL() << "a group that contains itself was read";
    } catch (const fio::FileFormatError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("contains itself"), std::string::npos);
    }
}

// Other writers keep a text's type in any string form; h5py writes its variable-length UTF-8
// form. An attribute of more than one text is no type, whatever its first one says.
TEST_F(QvzFiles, TextTypeIsReadInEveryStringFormOfOneText) {
    struct Form {
        const char* name;
        bool variableLength;
        H5T_cset_t cset;
        hsize_t texts;
        const char* expected;
    };
    // For one text of any form the attribute names the type "int"; with two texts it is ignored
    // and the dataset falls back to "str".
    const Form forms[] = {
        {"variable-length UTF-8 (h5py)", true, H5T_CSET_UTF8, 1, "int"},
        {"variable-length ASCII", true, H5T_CSET_ASCII, 1, "int"},
        {"fixed-length ASCII", false, H5T_CSET_ASCII, 1, "int"},
        {"fixed-length UTF-8", false, H5T_CSET_UTF8, 1, "int"},
        {"two fixed-length texts", false, H5T_CSET_ASCII, 2, "str"},
        {"two variable-length texts", true, H5T_CSET_UTF8, 2, "str"},
    };
    const auto stringType = [](bool variableLength, H5T_cset_t cset, std::size_t size) {
        const hid_t type = H5Tcopy(H5T_C_S1);
        // Fixed-length types get size 3, exactly "int" with no room for a terminator.
        H5Tset_size(type, variableLength ? H5T_VARIABLE : size);
        H5Tset_cset(type, cset);
        return type;
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        const std::string path = file("typed.qvz");
        const hid_t f = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        const hid_t scalar = H5Screate(H5S_SCALAR);
        // The dataset itself is always one variable-length UTF-8 text, "42"; only the attribute's
        // form changes between cases.
        const hid_t textType = stringType(true, H5T_CSET_UTF8, 0);
        const hid_t set = H5Dcreate2(f, "answer", textType, scalar, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        const char* text = "42";
        // A variable-length write takes an array of char pointers, hence the address of text.
        H5Dwrite(set, textType, H5S_ALL, H5S_ALL, H5P_DEFAULT, &text);
        const hid_t space = form.texts == 1 ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &form.texts, nullptr);
        const hid_t type = stringType(form.variableLength, form.cset, 3);
        const hid_t attr = H5Acreate2(set, "host_type", type, space, H5P_DEFAULT, H5P_DEFAULT);
        const char* names[] = {"int", "int"};
        if (form.variableLength) H5Awrite(attr, type, names);
        else H5Awrite(attr, type, "intint");
        H5Aclose(attr), H5Tclose(type), H5Sclose(space), H5Dclose(set), H5Tclose(textType), H5Sclose(scalar), H5Fclose(f);

        const auto content = fio::read_qvz_file(path);
        ASSERT_TRUE(content->contains("answer") && content->at("answer").isOther());
        EXPECT_EQ(content->at("answer").other().typeName, form.expected);
        EXPECT_EQ(content->at("answer").other().text, "42");
    }
}
