// Truncated, corrupted and forged container files end in FileFormatError naming the file:
// never a crash, never another kind of failure, never an allocation a header merely claims.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <set>

#include "ChildProcess.h"
#include "ContainerFixtures.h"
#include "ContainerSupport.h"
#include "FileIO.h"
#include "Hdf5Support.h"
#include "ReaderProcess.h"

using namespace oculane;
namespace fio = quorix::FileIO;

namespace {

const std::string kDeclaredSizes = OCULANE_SOURCE_DIR "/tests/fixtures/damaged-containers/";

enum class Outcome { Read, FormatError };

// Runs a reader; any failure other than FileFormatError (naming the file) fails the test.
Outcome outcome(const std::function<void()>& read, const std::string& path, const std::string& what) {
    try {
        read();
        return Outcome::Read;
    } catch (const fio::FileFormatError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        return Outcome::FormatError;
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": " << e.what();
    }
    return Outcome::FormatError;
}

QByteArray contents(const std::string& path) {
    QFile f(QString::fromStdString(path));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

void store(const std::string& path, const QByteArray& bytes) {
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

struct Format {
    const char* name;
    std::function<void(const std::string&)> write;
    std::vector<std::function<void(const std::string&)>> readers;
    // Lengths at which a cut leaves a valid, shorter file.
    std::function<std::set<qsizetype>(const QByteArray&)> wholeCuts = [](const QByteArray&) { return std::set<qsizetype>{}; };
};

// A v5 file is a 128-byte header and a run of tagged elements, one per variable: a cut at an
// element's end is a valid file with fewer variables.
std::set<qsizetype> variableEnds(const QByteArray& bytes) {
    std::set<qsizetype> ends{128};
    for (qsizetype at = 128; at + 8 <= bytes.size();) {
        quint32 size = 0;
        std::memcpy(&size, bytes.constData() + at + 4, 4);
        at += 8 + static_cast<qsizetype>(size);
        ends.insert(at);
    }
    return ends;
}

// JSON may lose its trailing blanks.
std::set<qsizetype> jsonEnds(const QByteArray& bytes) {
    std::set<qsizetype> ends;
    for (qsizetype n = bytes.lastIndexOf('}') + 1; n <= bytes.size(); ++n) ends.insert(n);
    return ends;
}

// The tables below run the container readers in this process: they test the readers and their
// structure checks, thousands of reads, not the reader process (whose own tests, and the single
// cases further down, take the public road).
std::vector<Format> formats() {
    namespace in = fio::inprocess;
    auto matReaders = std::vector<std::function<void(const std::string&)>>{
        [](const std::string& p) { in::read_mat_file(p); }, [](const std::string& p) { in::read_mat_oct_file(p); }};
    auto curveMatReaders = std::vector<std::function<void(const std::string&)>>{
        [](const std::string& p) { fio::detail::curveRecordFromMapping(*in::read_mat_file(p), p, ".mat"); }};
    auto qvzReaders = std::vector<std::function<void(const std::string&)>>{
        [](const std::string& p) { in::read_qvz_file(p); },
        [](const std::string& p) { fio::detail::curveRecordFromMapping(*in::read_qvz_file(p), p, ".qvz"); }};
    return {
        {"mat v5", [](const std::string& p) { fixtures::writeSampleMat(p, MAT_FT_MAT5, MAT_COMPRESSION_NONE); }, matReaders, variableEnds},
        {"mat v5 zlib", [](const std::string& p) { fixtures::writeSampleMat(p, MAT_FT_MAT5, MAT_COMPRESSION_ZLIB); }, matReaders, variableEnds},
        {"mat v7.3", [](const std::string& p) { fixtures::writeSampleMat(p, MAT_FT_MAT73, MAT_COMPRESSION_ZLIB); }, matReaders},
        {"curve mat v5", [](const std::string& p) { fixtures::writeCurveMat(p, MAT_FT_MAT5); }, curveMatReaders, variableEnds},
        {"qvz", [](const std::string& p) { fio::write_curve_qvz_file(p, fixtures::sampleRecord()); }, qvzReaders},
        {"json",
         [](const std::string& p) {
             CurveRecord r;
             r.curves["ILM"] = NdArray::fromVector<double>({1, 2, 3, 4}, {2, 2});
             r.volume_size = std::vector<std::int64_t>{2, 8, 2};
             fio::write_curve_json(p, r);
         },
         {[](const std::string& p) { fio::read_curve_json_file(p); }}, jsonEnds},
    };
}

class DamagedFiles : public ::testing::Test {
protected:
    std::string file(const char* name) const { return dir_.filePath(name).toStdString(); }
    QTemporaryDir dir_;
};

}  // namespace

TEST_F(DamagedFiles, TruncatedFilesEndInFormatError) {
    for (const Format& format : formats()) {
        const std::string whole = file("whole"), cut = file("cut");
        format.write(whole);
        const QByteArray bytes = contents(whole);
        const std::set<qsizetype> valid = format.wholeCuts(bytes);
        for (qsizetype length = 0; length < bytes.size(); length += std::max<qsizetype>(1, bytes.size() / 97)) {
            store(cut, bytes.left(length));
            for (const auto& read : format.readers) {
                const Outcome o = outcome([&] { read(cut); }, cut, std::string(format.name) + " cut at " + std::to_string(length));
                if (!valid.contains(length)) {
                    EXPECT_EQ(o, Outcome::FormatError) << format.name << " cut at " << length;
                }
            }
        }
    }
}

// A cut inside the last variable's data must not read as a shorter valid file.
TEST_F(DamagedFiles, MatFileCutInsideItsLastVariableEndsInFormatError) {
    const std::string path = file("vol.mat");
    for (const matio_compression compression : {MAT_COMPRESSION_NONE, MAT_COMPRESSION_ZLIB}) {
        {
            mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT5);
            size_t dims[3] = {4, 8, 8};
            std::vector<double> data(256);  // values that do not compress away
            for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::sin(static_cast<double>(i) * 1.7) * 1e3;
            matvar_t* v = Mat_VarCreate("oct", MAT_C_DOUBLE, MAT_T_DOUBLE, 3, dims, data.data(), 0);
            Mat_VarWrite(mat, v, compression);
            Mat_VarFree(v);
            Mat_Close(mat);
        }
        const QByteArray bytes = contents(path);
        for (const qsizetype keep : {bytes.size() - 1, bytes.size() - 100, bytes.size() / 2, qsizetype{200}}) {
            store(path, bytes.left(keep));
            EXPECT_EQ(outcome([&] { fio::read_mat_oct_file(path); }, path, "cut volume"), Outcome::FormatError) << keep;
            EXPECT_EQ(outcome([&] { fio::read_mat_file(path); }, path, "cut volume"), Outcome::FormatError) << keep;
        }
    }
}

TEST_F(DamagedFiles, CorruptedBytesReadOrEndInFormatError) {
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (const Format& format : formats()) {
        const std::string whole = file("whole"), bad = file("bad");
        format.write(whole);
        const QByteArray bytes = contents(whole);
        for (int trial = 0; trial < 150; ++trial) {
            QByteArray damaged = bytes;
            for (int k = 0; k < 1 + trial % 3; ++k)
                damaged[static_cast<qsizetype>(next() % damaged.size())] ^= static_cast<char>(1 + next() % 255);
            store(bad, damaged);
            for (const auto& read : format.readers)
                outcome([&] { read(bad); }, bad, std::string(format.name) + " trial " + std::to_string(trial));
        }
    }
}

// Dimensions forged in a header are refused before anything of that size is allocated.
TEST_F(DamagedFiles, ForgedDimensionsAreRefusedBeforeAllocation) {
    const std::string mat = file("forged.mat");
    fixtures::writeSampleMat(mat, MAT_FT_MAT5, MAT_COMPRESSION_NONE);
    QByteArray bytes = contents(mat);
    // The volume's dimensions sub-element: miINT32, 12 bytes, 2 3 4.
    const QByteArray dims = QByteArray::fromHex("050000000c000000020000000300000004000000");
    const qsizetype at = bytes.indexOf(dims);
    ASSERT_GE(at, 0);
    bytes.replace(at + 8, 12, QByteArray::fromHex("ffffff7fffffff7fffffff7f"));
    store(mat, bytes);
    EXPECT_EQ(outcome([&] { fio::read_mat_file(mat); }, mat, "forged mat"), Outcome::FormatError);
    EXPECT_EQ(outcome([&] { fio::read_mat_oct_file(mat); }, mat, "forged mat"), Outcome::FormatError);

    // An HDF5 dataset may claim any size while storing nothing.
    const std::string qvz = file("forged.qvz");
    {
        const hid_t f = H5Fcreate(qvz.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        const hsize_t dims1[1] = {hsize_t{1} << 40}, chunk[1] = {1024};
        const hid_t s = H5Screate_simple(1, dims1, nullptr);
        const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
        H5Pset_chunk(dcpl, 1, chunk);
        const hid_t d = H5Dcreate2(f, "huge", H5T_IEEE_F64LE, s, H5P_DEFAULT, dcpl, H5P_DEFAULT);
        H5Dclose(d), H5Pclose(dcpl), H5Sclose(s), H5Fclose(f);
    }
    EXPECT_EQ(outcome([&] { fio::read_qvz_file(qvz); }, qvz, "forged qvz"), Outcome::FormatError);
}

// HDF5 1.10 takes an attribute's part sizes, a number's bit fields and a dataset's chunk shape
// from a v7.3 file as they are (that format has no checksums) and reads or writes out of bounds
// when they are forged: the reader refuses them first.
TEST_F(DamagedFiles, ForgedSizesInAMat73FileAreRefusedBeforeHdf5ReadsThem) {
    const std::string mat = file("forged73.mat");
    fixtures::writeSampleMat(mat, MAT_FT_MAT73, MAT_COMPRESSION_ZLIB);
    const QByteArray whole = contents(mat);
    // A version 1 attribute message: version, reserved, then the sizes of its name, type and
    // space (2 bytes each), then the name.
    const qsizetype name = whole.indexOf(QByteArray("MATLAB_class\0", 13));
    ASSERT_GE(name, 8);
    ASSERT_EQ(whole.mid(name - 8, 4), QByteArray::fromHex("01000d00"));
    // An attribute's integer type, after its name padded to 8 bytes: class and flags, size 4,
    // then the bit offset and precision (2 bytes each).
    const qsizetype decodeType = whole.indexOf(QByteArray("MATLAB_int_decode\0", 18)) + 24;
    ASSERT_GE(decodeType, 24);
    ASSERT_EQ(whole.mid(decodeType, 12), QByteArray::fromHex("100800000400000000002000"));
    // matio stores a compressed variable in chunks, which HDF5 copies by their stored shape: the
    // volume's layout message (version 3, chunked, rank 3 + 1, the chunk index's address, then
    // the chunk's dimensions 4 2 2 and its element size 1, 4 bytes each).
    const qsizetype layout = whole.indexOf(QByteArray::fromHex("030204"));
    ASSERT_GE(layout, 0);
    const qsizetype chunk = layout + 3 + 8;
    ASSERT_EQ(whole.mid(chunk, 16), QByteArray::fromHex("04000000020000000200000001000000"));
    // A struct's field names are a variable-length attribute kept in the global heap, whose
    // objects' sizes HDF5 also takes as they are: the first object made to reach past its
    // collection (signature, version, reserved, size; then index, count, reserved, size).
    const qsizetype heap = whole.indexOf("GCOL");
    ASSERT_GE(heap, 0);
    const struct {
        const char* what;
        qsizetype at;
        QByteArray bytes;
    } cases[] = {
        {"name size", name - 6, QByteArray::fromHex("0df4")},
        {"type size", name - 4, QByteArray::fromHex("ffff")},
        {"space size", name - 2, QByteArray::fromHex("00f0")},
        {"version", name - 8, QByteArray::fromHex("07")},
        {"bit offset", decodeType + 8, QByteArray::fromHex("b800")},
        {"heap object size", heap + 16 + 8, QByteArray::fromHex("00ffffff00000000")},
        {"chunk dimension far past the extent", chunk + 4, QByteArray::fromHex("02002300")},
        {"chunk dimension past the extent", chunk + 4, QByteArray::fromHex("04000000")},
        {"zero chunk dimension", chunk, QByteArray::fromHex("00000000")},
        {"chunk element size", chunk + 12, QByteArray::fromHex("08000000")},
        {"chunk rank", layout + 2, QByteArray::fromHex("03")},
    };
    for (const auto& c : cases) {
        QByteArray bytes = whole;
        bytes.replace(c.at, c.bytes.size(), c.bytes);
        store(mat, bytes);
        EXPECT_EQ(outcome([&] { fio::read_mat_file(mat); }, mat, c.what), Outcome::FormatError) << c.what;
        EXPECT_EQ(outcome([&] { fio::read_mat_oct_file(mat); }, mat, c.what), Outcome::FormatError) << c.what;
    }
}

// A group of HDF5's original format keeps its links in a B-tree whose every node has one
// parent. Nodes whose entries name one child again and again would let a small file make the
// structure check walk that child exponentially often: a node reached twice is refused.
TEST_F(DamagedFiles, GroupTreeNodesReachedTwiceAreRefusedBeforeHdf5ReadsThem) {
    const std::string path = file("links.qvz");
    {
        // Enough links that the root group's tree grows a second level (HDF5's default format).
        const hid_t f = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        const hid_t scalar = H5Screate(H5S_SCALAR);
        for (int i = 0; i < 300; ++i) {
            const std::string name = "link" + std::to_string(i);
            H5Dclose(H5Dcreate2(f, name.c_str(), H5T_STD_I32LE, scalar, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
        }
        H5Sclose(scalar), H5Fclose(f);
    }
    const QByteArray whole = contents(path);
    const auto address = [&](qsizetype at) {
        std::uint64_t v = 0;
        std::memcpy(&v, whole.constData() + at, 8);
        return static_cast<qsizetype>(v);
    };
    // Superblock version 0 with 8-byte addresses: the root's symbol table entry at 56 caches
    // the tree's address in its scratch space (after the name offset, header address, cache
    // type and reserved word). A tree node: "TREE", type, level, entries used (2 bytes), two
    // sibling addresses, then keys and child addresses alternating, 8 bytes each.
    ASSERT_EQ(whole[8], 0);
    const qsizetype tree = address(56 + 24);
    ASSERT_EQ(whole.mid(tree, 4), QByteArray("TREE"));
    ASSERT_EQ(whole[tree + 5], 1) << "the root's tree has one level of nodes under its root";
    const int children = static_cast<unsigned char>(whole[tree + 6]);
    ASSERT_GE(children, 2);
    fio::detail::checkHdf5Structure(fio::detail::SourceFile(path, ".qvz"));
    EXPECT_EQ(outcome([&] { fio::read_qvz_file(path); }, path, "intact"), Outcome::Read);

    QByteArray repeated = whole;
    const qsizetype firstChild = tree + 24 + 8;
    for (int i = 1; i < children; ++i) repeated.replace(firstChild + 16 * i, 8, whole.mid(firstChild, 8));
    store(path, repeated);
    try {
        fio::detail::checkHdf5Structure(fio::detail::SourceFile(path, ".qvz"));
        FAIL() << "a tree naming one node twice passed";
    } catch (const fio::FileFormatError& e) {
        EXPECT_NE(std::string(e.what()).find("reached twice"), std::string::npos) << e.what();
    }
    EXPECT_EQ(outcome([&] { fio::read_qvz_file(path); }, path, "repeated node"), Outcome::FormatError);
}

// matio takes a file without a v5 or v7.3 header for a headerless v4 file and allocates what
// its first bytes claim: these 20 bytes, a v4 matrix header naming a variable of 1 GiB, are
// refused before matio reads them (in a child, so a reader that does not keeps its gigabyte there).
TEST_F(DamagedFiles, BytesWithoutAMatlabHeaderAreRefusedBeforeMatioAllocates) {
    const std::string mat = file("headerless.mat");
    store(mat, QByteArray::fromHex("0000000000000000000000000000000000000040"));
    for (const auto& read : std::vector<std::function<void()>>{[&] { fio::read_mat_file(mat); },
                                                              [&] { fio::read_mat_oct_file(mat); }}) {
        const auto run = oculane::testing::runInChild([&] { return outcome(read, mat, "headerless") == Outcome::FormatError ? 0 : 1; });
        EXPECT_TRUE(run.exited && run.exitCode == 0) << run.err;
        EXPECT_LT(run.peakMemoryKiB, 512 << 10) << "KiB at the peak";
    }
}

TEST_F(DamagedFiles, MissingAndForeignFilesEndInFormatError) {
    const std::string missing = file("missing.mat");
    EXPECT_EQ(outcome([&] { fio::read_mat_file(missing); }, missing, "missing"), Outcome::FormatError);
    EXPECT_EQ(outcome([&] { fio::read_qvz_file(missing); }, missing, "missing"), Outcome::FormatError);
    const std::string text = file("notes.qvz");
    store(text, "just some text, not a container\n");
    EXPECT_EQ(outcome([&] { fio::read_qvz_file(text); }, text, "text"), Outcome::FormatError);
    EXPECT_EQ(outcome([&] { fio::read_mat_file(text); }, text, "text"), Outcome::FormatError);
    EXPECT_EQ(outcome([&] { fio::read_curve_mat_file(dir_.path().toStdString()); }, dir_.path().toStdString(), "folder"),
              Outcome::FormatError);
}

namespace {

// The text of what `read` raised, or "read".
std::string outcomeText(const std::function<void()>& read) {
    try {
        read();
        return "read";
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Writes `size` into the datatype of the one dataset of little-endian uint8 in `bytes`: its
// datatype message (type 3, 16 bytes, constant), whose datatype is version 1, fixed-point, no
// flags, size 1, bit offset 0 and precision 8. (A variable-length text's characters are such a
// type too, without that message header.)
QByteArray withUint8Size(const QByteArray& bytes, std::uint32_t size) {
    const QByteArray message = QByteArray::fromHex("0300100001000000" "100000000100000000000800");
    const qsizetype at = bytes.indexOf(message);
    EXPECT_GE(at, 0);
    EXPECT_EQ(bytes.indexOf(message, at + 1), -1) << "one uint8 dataset in the file";
    QByteArray patched = bytes;
    for (int i = 0; i < 4; ++i) patched[at + 8 + 4 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
    return patched;
}

// The bytes with the 4-byte little-endian `value` written `at` bytes into the attribute message
// of their one variable-length UTF-8 string (h5py's MATLAB_class), counted from its datatype:
// class 9 (variable length), version 1, a UTF-8 string, size 16, then the base type, a 1-byte
// unsigned integer (its size at 12), padded to 24 bytes; a scalar dataspace (8 bytes); the
// value, its length first (at 32), then where the global heap keeps its characters.
QByteArray withStringAttributeField(const QByteArray& bytes, qsizetype at, std::uint32_t value) {
    const QByteArray message = QByteArray::fromHex("1901010010000000" "100000000100000000000800");
    const qsizetype type = bytes.indexOf(message);
    EXPECT_GE(type, 0);
    EXPECT_EQ(bytes.indexOf(message, type + 1), -1) << "one variable-length string type in the file";
    QByteArray patched = bytes;
    for (int i = 0; i < 4; ++i) patched[type + at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return patched;
}

constexpr qsizetype kCharacterSize = 12, kStringLength = 32;

}  // namespace

// A file another program rewrites while it is read (h5py's "w" cuts it to nothing first)
// is never loaded: HDF5 reads zeros past a file's end, and matio hands them on as values.
// The file is cut after its container's structure was read, before its data are.
TEST_F(DamagedFiles, AFileCutWhileItIsReadIsNeverLoaded) {
    namespace in = fio::inprocess;
    const std::string path = file("changing");
    using Cut = std::function<void()>;
    const struct {
        const char* what;
        std::function<void()> write;
        std::function<void(Cut)> read;
        const char* format;
    } cases[] = {
        {"v7.3 volume stored plainly, read by matio", [&] { fixtures::writeH5pyMat(path, false, {112, 256, 256}); },
         [&](Cut cut) { in::read_mat_oct_file(path, cut); }, ".mat"},
        {"v7.3 volume stored plainly, read by HDF5", [&] { fixtures::writeH5pyMat(path, true, {112, 256, 256}); },
         [&](Cut cut) { in::read_mat_oct_file(path, cut); }, ".mat"},
        {"v7.3 whole file", [&] { fixtures::writeH5pyMat(path, true, {112, 256, 256}); },
         [&](Cut cut) { in::read_mat_file(path, cut); }, ".mat"},
        {"v5 whole file", [&] { fixtures::writeSampleMat(path, MAT_FT_MAT5, MAT_COMPRESSION_NONE); },
         [&](Cut cut) { in::read_mat_file(path, cut); }, ".mat"},
        {"qvz", [&] { fio::write_curve_qvz_file(path, fixtures::sampleRecord(), "none"); },
         [&](Cut cut) { in::read_qvz_file(path, cut); }, ".qvz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path);
        c.write();
        const auto size = std::filesystem::file_size(path);
        bool cut = false;
        const std::string outcome = outcomeText([&] {
            c.read([&] {
                std::filesystem::resize_file(path, size / 7);
                cut = true;
            });
        });
        EXPECT_TRUE(cut);
        EXPECT_EQ(outcome, "Cannot read " + path + " as a " + c.format + " file: the file changed while it was read");
    }
}

// Each reader opens the file without waiting and takes nothing but a regular file: a FIFO put
// in a file's place after the caller looked is refused at once, not after the time limit.
TEST_F(DamagedFiles, AFifoIsRefusedAtOnceAsNotARegularFile) {
    const std::string path = file("swapped");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const struct {
        const char* format;
        std::function<void()> read;
    } cases[] = {
        {".mat", [&] { fio::read_mat_oct_file(path); }},
        {".mat", [&] { fio::read_mat_file(path); }},
        {".qvz", [&] { fio::read_qvz_file(path); }},
        {"DICOM", [&] { fio::read_dicom_file(path); }},
        {"DICOM", [&] { fio::read_curve_dicom_file(path); }},
        {".npy", [&] { fio::read_npy(path); }},
        {".json", [&] { fio::read_curve_json_file(path); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        auto read = std::async(std::launch::async, [&] { return outcomeText(c.read); });
        while (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the read waits in the open of the FIFO";
            if (const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
        }
        EXPECT_EQ(read.get(), "Cannot read " + path + " as a " + c.format + " file: not a regular file");
    }
}

// HDF5 allocates the buffers of a read by the datatype's declared size before it reads a
// value: a uint8 volume whose size field claims 4 GiB per element took 40 s and 4 GiB, and one
// chunk of a one-element dataset 2 GiB and the whole time limit. The structure check refuses a
// number of a size no number has, a dataset stored plainly that declares more bytes than the
// file holds, a chunk larger than its dataset and than any writer makes, and compact data that
// is not as large as its dataset (HDF5 copies it by the dataset's size, the reader's heap bytes
// then read as the volume), before the library reads it: in the later format too, whose
// checksums anyone can compute again, and in a group's dense storage.
TEST_F(DamagedFiles, ADeclaredSizeIsCheckedBeforeAnythingIsAllocatedForIt) {
    const std::string h5py = OCULANE_SOURCE_DIR "/tests/fixtures/h5py/h5py-v73.mat";
    const std::string latestType = kDeclaredSizes + "latest-type-4294967295.mat", largeChunk = kDeclaredSizes + "one-element-2gib-chunk.mat";
    const std::string latestDense = kDeclaredSizes + "latest-dense-type-4294967295.mat";
    const std::string latestCompact = kDeclaredSizes + "latest-dense-compact-3000x5x7.mat";
    const std::string larger = file("larger.mat"), hugeCharacters = file("huge-characters.mat");
    const std::string wideCharacters = file("wide-characters.mat");
    fixtures::writeH5pyMat(larger, false, {40, 40, 40});
    // HDF5 converts a variable-length string character by character: of 134,217,729 bytes each,
    // a 17 KB file's MATLAB_class held its reader for 45 s. It allocates the string's length
    // times that size and reads the string's whole heap object into it. "uint8" as one
    // character of 5 bytes is as long as its heap object.
    fixtures::writeH5pyMat(hugeCharacters, true);
    const QByteArray variableLengthClass = contents(hugeCharacters);
    store(hugeCharacters, withStringAttributeField(variableLengthClass, kCharacterSize, 134217729));
    store(wideCharacters, withStringAttributeField(withStringAttributeField(variableLengthClass, kStringLength, 1), kCharacterSize, 5));
    const struct {
        const std::string& source;
        std::uint32_t size;  // written into the uint8 type; 0: the file as it is
        const char* reason;
    } cases[] = {
        {h5py, 0xffffffffu, "an integer type of 4294967295 bytes"},
        {h5py, 0x80000001u, "an integer type of 2147483649 bytes"},
        {h5py, 3, "an integer type of 3 bytes"},
        {larger, 8, "a dataset larger than the file"},
        {latestType, 0, "an integer type of 4294967295 bytes"},
        {latestDense, 0, "an integer type of 4294967295 bytes"},
        {largeChunk, 0, "a chunk of 2147483648 bytes, more than its dataset's 1 and than 256 MiB"},
        {latestCompact, 0, "a compact dataset whose data does not match its size"},
        {hugeCharacters, 0, "an attribute's variable-length value of other than its stored size"},
        {wideCharacters, 0, "a string attribute of 5-byte characters"},
    };
    const std::string path = file("declared.mat");
    const fixtures::ScopedEnv limit("QUORIX_READER_MEMORY_MIB", "1024");  // a read that allocates what the file claims ends soon
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        store(path, c.size ? withUint8Size(contents(c.source), c.size) : contents(c.source));
        for (const auto& read : {std::function<void()>([&] { fio::read_mat_oct_file(path); }),
                                 std::function<void()>([&] { fio::read_mat_file(path); })})
            EXPECT_EQ(outcomeText(read), "Cannot read " + path + " as a .mat file: damaged HDF5 structure (" + c.reason + ")");
    }
}

// Each dataset a reader opens is checked again by the structure check's rules, in case the
// walk did not reach it.
TEST_F(DamagedFiles, EachDatasetAReaderOpensIsCheckedByTheStructureChecksRules) {
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {
        {"latest-dense-type-4294967295.mat", "an integer type of 4294967295 bytes"},
        {"one-element-2gib-chunk.mat", "a chunk of 2147483648 bytes, more than its dataset's 1 and than 256 MiB"},
        {"latest-dense-compact-3000x5x7.mat", "a compact dataset whose data does not match its size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = kDeclaredSizes + c.file;
        const fio::detail::SourceFile source(path, ".mat");
        const fio::detail::Handle hdf5(H5Fopen(source.name().c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
        const fio::detail::Handle set(H5Dopen2(hdf5.get(), "oct", H5P_DEFAULT), H5Dclose);
        ASSERT_TRUE(set.valid());
        EXPECT_EQ(outcomeText([&] { fio::detail::checkDeclaredSizes(set.get(), source); }),
                  "Cannot read " + path + " as a .mat file: damaged HDF5 structure (" + c.reason + ")");
    }
}

namespace {

// The bytes with the little-endian `value` of `width` bytes written `at` bytes into the first
// block that begins with `signature`, and that block's checksum, the 4 bytes at `checksumAt`,
// computed again.
QByteArray withField(QByteArray bytes, const char* signature, qsizetype at, int width, std::uint64_t value, qsizetype checksumAt) {
    const qsizetype block = bytes.indexOf(signature);
    EXPECT_GE(block, 0) << signature;
    auto* head = reinterpret_cast<std::uint8_t*>(bytes.data() + block);
    for (int i = 0; i < width; ++i) head[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    const std::uint32_t sum = fio::detail::hdf5Checksum(head, static_cast<std::size_t>(checksumAt));
    std::memcpy(head + checksumAt, &sum, 4);
    return bytes;
}

// The bytes with the filter pipeline of gzip alone flagged as a shared message (one kept
// elsewhere), its object header's checksum computed again. The message: type 0x0B, size 12,
// flags, then version 2 and one filter, deflate. The header: "OHDR", version, flags, times when
// its flags say so, the first chunk's size (1 to 8 bytes), its messages, the checksum.
QByteArray withSharedFilters(QByteArray bytes) {
    const qsizetype message = bytes.indexOf(QByteArray::fromHex("0b0c0001020101"));
    const qsizetype header = bytes.lastIndexOf("OHDR", message);
    EXPECT_GE(message, 0);
    EXPECT_GE(header, 0);
    bytes[message + 3] = 0x02;
    auto* head = reinterpret_cast<std::uint8_t*>(bytes.data() + header);
    const int sizeAt = 6 + ((head[5] & 0x20) ? 16 : 0) + ((head[5] & 0x10) ? 4 : 0), sizeBytes = 1 << (head[5] & 3);
    std::uint64_t size = 0;
    std::memcpy(&size, head + sizeAt, static_cast<std::size_t>(sizeBytes));
    const std::size_t checksumAt = static_cast<std::size_t>(sizeAt + sizeBytes) + size;
    const std::uint32_t sum = fio::detail::hdf5Checksum(head, checksumAt);
    std::memcpy(head + checksumAt, &sum, 4);
    return bytes;
}

// The bytes of a file whose gzip dataset's chunks are indexed by a B-tree of three levels, with
// the root node's first child, an internal node, counted `records` records, the root's checksum
// computed again. The B-tree's header holds its depth at 12, the root's address (relative to
// the superblock) at 16 and its records at 24. The root: "BTIN", version, type, its records
// (31 bytes each: a chunk's address, stored size in 3 bytes, filter mask and place along the
// two dimensions), then per child its address (8 bytes), records (1) and all records under it
// (2), then the checksum.
QByteArray withRootChildCounting(QByteArray bytes, std::uint8_t records) {
    const qsizetype superblock = bytes.indexOf("\x89HDF\r\n\x1a\n"), header = bytes.indexOf("BTHD");
    EXPECT_GE(superblock, 0);
    EXPECT_GE(header, 0);
    const auto* head = reinterpret_cast<const std::uint8_t*>(bytes.data() + header);
    EXPECT_EQ(head[12], 2) << "not three levels";
    std::uint64_t root = 0;
    std::uint16_t rootRecords = 0;
    std::memcpy(&root, head + 16, 8);
    std::memcpy(&rootRecords, head + 24, 2);
    auto* node = reinterpret_cast<std::uint8_t*>(bytes.data() + superblock + static_cast<qsizetype>(root));
    EXPECT_EQ(std::memcmp(node, "BTIN", 4), 0);
    const std::size_t children = 6 + std::size_t{rootRecords} * 31, checksumAt = children + (rootRecords + 1) * std::size_t{11};
    node[children + 8] = records;
    const std::uint32_t sum = fio::detail::hdf5Checksum(node, checksumAt);
    std::memcpy(node + checksumAt, &sum, 4);
    return bytes;
}

// The bytes with the little-endian `value` of `width` bytes written `at` bytes into the root of
// the original format's chunk B-tree, its node of the highest level: "TREE", type 1, level,
// entries (2 bytes), the two siblings (8 each), then keys (a chunk's stored size in 4 bytes,
// filter mask and place along the two dimensions and the element size, 8 bytes each) and
// children (8 bytes) alternating. No checksum guards it.
QByteArray withChunkTreeRootField(QByteArray bytes, qsizetype at, int width, std::uint64_t value) {
    qsizetype root = -1;
    for (qsizetype node = bytes.indexOf("TREE\x01"); node >= 0; node = bytes.indexOf("TREE\x01", node + 1))
        if (root < 0 || bytes[node + 5] > bytes[root + 5]) root = node;
    EXPECT_GE(root, 0);
    for (int i = 0; i < width; ++i) bytes[root + at + i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

constexpr qsizetype kEntries = 6, kFirstKey = 24, kKeyBytes = 32, kFirstChild = kFirstKey + kKeyBytes;

// Where key `key` of such a root keeps its chunk's offset along `dimension`.
constexpr qsizetype chunkKeyOffset(qsizetype key, qsizetype dimension) { return kFirstKey + key * (kKeyBytes + 8) + 8 + 8 * dimension; }

// The bytes with the address of the first chunk of the first version 2 B-tree node that
// begins with `signature` ("BTLF" or "BTIN": signature, version, type, then its records, a
// chunk's address first) set to `value`, the node's checksum computed again where it is: the
// first 4 bytes after its records that are the checksum of all the node's bytes before them.
QByteArray withFirstChunkAddress(QByteArray bytes, const char* signature, std::uint64_t value) {
    const qsizetype node = bytes.indexOf(signature);
    EXPECT_GE(node, 0) << signature;
    auto* head = reinterpret_cast<std::uint8_t*>(bytes.data() + node);
    const auto checksumAt = [&](std::size_t at) {
        std::uint32_t stored = 0;
        std::memcpy(&stored, head + at, 4);
        return stored == fio::detail::hdf5Checksum(head, at);
    };
    std::size_t at = 6;
    while (!checksumAt(at)) ++at;
    for (int i = 0; i < 8; ++i) head[6 + i] = static_cast<std::uint8_t>(value >> (8 * i));
    const std::uint32_t sum = fio::detail::hdf5Checksum(head, at);
    std::memcpy(head + at, &sum, 4);
    return bytes;
}

// While it lives, memory nobody wrote reads as other than 0: glibc fills every allocation but
// calloc's with the complement of the byte given (M_PERTURB).
class UnwrittenMemoryMarked {
public:
    UnwrittenMemoryMarked() { mallopt(M_PERTURB, 0x5a); }
    ~UnwrittenMemoryMarked() { mallopt(M_PERTURB, 0); }
    UnwrittenMemoryMarked(const UnwrittenMemoryMarked&) = delete;
    UnwrittenMemoryMarked& operator=(const UnwrittenMemoryMarked&) = delete;
};

}  // namespace

// The later format's chunk indexes as the HDF5 library writes them, a fixed array's pages, an
// extensible array's secondary blocks and a B-tree's internal nodes included: the structure
// check holds their headers to the dataset and the file, and every one reads back whole. Chunks
// never written, of a dataset whose fill time is "never", read as 0, not as the reader's memory.
TEST_F(DamagedFiles, LaterChunkIndexesAsHdf5WritesThemRead) {
    const struct {
        const char* what;
        fixtures::LaterChunks write;
        const char* signature;  // of the index's blocks, when it has any
    } cases[] = {
        {"single chunk", {1, 0, false, fixtures::LaterChunks::Single}, nullptr},
        {"single chunk, gzip", {1, 0, true, fixtures::LaterChunks::Single}, nullptr},
        {"implicit", {10, 0, false, fixtures::LaterChunks::Implicit}, nullptr},
        {"fixed array", {10, 0, false}, "FAHD"},
        {"fixed array, gzip", {10, 0, true}, "FAHD"},
        {"fixed array, gzip, the filters a shared message", {10, 0, true, fixtures::LaterChunks::Indexed, 0, false, true}, "FAHD"},
        {"fixed array in pages", {1500, 0, false}, "FAHD"},
        {"fixed array in pages, gzip", {1500, 0, true}, "FAHD"},
        {"extensible array", {10, 1, false}, "EAHD"},
        {"extensible array, gzip", {10, 1, true}, "EAHD"},
        {"extensible array with secondary blocks", {300, 1, false}, "EASB"},
        {"extensible array with secondary blocks, gzip", {300, 1, true}, "EASB"},
        {"extensible array shrunk after it was written", {300, 1, true, fixtures::LaterChunks::Indexed, 20}, "EASB"},
        {"v2 B-tree", {10, 2, false}, "BTHD"},
        {"v2 B-tree, gzip", {10, 2, true}, "BTHD"},
        {"v2 B-tree of two levels, gzip", {300, 2, true}, "BTIN"},
        {"v2 B-tree shrunk after it was written", {300, 2, false, fixtures::LaterChunks::Indexed, 20}, "BTHD"},
        {"v2 B-tree of three levels", {6144, 2, false}, "BTIN"},
        {"v2 B-tree of three levels, gzip", {6144, 2, true}, "BTIN"},
        {"v2 B-tree of three levels shrunk after it was written, gzip", {6144, 2, true, fixtures::LaterChunks::Indexed, 3000}, "BTIN"},
        {"fixed array, gzip, MATLAB v7.3", {10, 0, true, fixtures::LaterChunks::Indexed, 0, true}, "FAHD"},
        {"extensible array with secondary blocks, MATLAB v7.3", {300, 1, false, fixtures::LaterChunks::Indexed, 0, true}, "EASB"},
        {"v2 B-tree, gzip, MATLAB v7.3", {10, 2, true, fixtures::LaterChunks::Indexed, 0, true}, "BTHD"},
        // The filters h5py and HDF5 write, in their orders (h5py 2 took the checksum first).
        {"fixed array, integer scale-offset",
         {.chunks = 10, .unlimited = 0, .gzip = false, .filters = {H5Z_FILTER_SCALEOFFSET}, .integers = true}, "FAHD"},
        {"extensible array, integer scale-offset and gzip",
         {.chunks = 10, .unlimited = 1, .gzip = false, .filters = {H5Z_FILTER_SCALEOFFSET, H5Z_FILTER_DEFLATE}, .integers = true}, "EAHD"},
        {"single chunk, integer scale-offset, shuffle and gzip (h5py's order)",
         {.chunks = 1, .unlimited = 0, .gzip = false, .kind = fixtures::LaterChunks::Single,
          .filters = {H5Z_FILTER_SCALEOFFSET, H5Z_FILTER_SHUFFLE, H5Z_FILTER_DEFLATE}, .integers = true},
         nullptr},
        {"v2 B-tree, float scale-offset", {.chunks = 10, .unlimited = 2, .gzip = false, .filters = {H5Z_FILTER_SCALEOFFSET}}, "BTHD"},
        {"fixed array, fletcher32, shuffle and gzip (h5py 2's order)",
         {.chunks = 10, .unlimited = 0, .gzip = false, .filters = {H5Z_FILTER_FLETCHER32, H5Z_FILTER_SHUFFLE, H5Z_FILTER_DEFLATE}}, "FAHD"},
        {"extensible array, shuffle, gzip and fletcher32 (h5py 3's order)",
         {.chunks = 10, .unlimited = 1, .gzip = false, .filters = {H5Z_FILTER_SHUFFLE, H5Z_FILTER_DEFLATE, H5Z_FILTER_FLETCHER32}}, "EAHD"},
        {"fixed array, n-bit", {.chunks = 10, .unlimited = 0, .gzip = false, .filters = {H5Z_FILTER_NBIT}, .integers = true}, "FAHD"},
        {"fixed array, szip (h5py's compression='szip')", {.chunks = 10, .unlimited = 0, .gzip = false, .filters = {H5Z_FILTER_SZIP}}, "FAHD"},
        {"v2 B-tree, shuffle, szip and fletcher32, MATLAB v7.3",
         {.chunks = 10, .unlimited = 2, .gzip = false, .matlab = true, .filters = {H5Z_FILTER_SHUFFLE, H5Z_FILTER_SZIP, H5Z_FILTER_FLETCHER32}},
         "BTHD"},
        {"fixed array, fill time never, half the chunks unwritten", {.chunks = 10, .unlimited = 0, .gzip = false, .halfUnwritten = true},
         "FAHD"},
        {"extensible array, gzip, fill time never, half the chunks unwritten, MATLAB v7.3",
         {.chunks = 10, .unlimited = 1, .gzip = true, .matlab = true, .halfUnwritten = true}, "EAHD"},
        // HDF5 allocates an extensible array's blocks as indexes are set: its elements count
        // those of the blocks allocated, fewer than its largest index set when sparse.
        {"extensible array of its last chunk alone", {.chunks = 300, .unlimited = 1, .gzip = false, .lastChunkOnly = true}, "EASB"},
        // The original format's version 1 B-tree, as HDF5 writes it by default.
        {"v1 B-tree", {.chunks = 10, .unlimited = 0, .gzip = false, .original = true}, "TREE\x01"},
        {"v1 B-tree, gzip", {.chunks = 10, .unlimited = 0, .gzip = true, .original = true}, "TREE\x01"},
        {"v1 B-tree of two levels, gzip", {.chunks = 300, .unlimited = 0, .gzip = true, .original = true}, "TREE\x01"},
        {"v1 B-tree of three levels, K 2", {.chunks = 40, .unlimited = 0, .gzip = false, .original = true, .istoreK = 2}, "TREE\x01"},
        {"v1 B-tree of three levels, K 2, gzip", {.chunks = 40, .unlimited = 0, .gzip = true, .original = true, .istoreK = 2}, "TREE\x01"},
        {"v1 B-tree shrunk after it was written, gzip",
         {.chunks = 300, .unlimited = 1, .gzip = true, .shrunkTo = 20, .original = true}, "TREE\x01"},
        {"v1 B-tree, gzip, MATLAB v7.3", {.chunks = 10, .unlimited = 0, .gzip = true, .matlab = true, .original = true}, "TREE\x01"},
        {"v1 B-tree of three levels, K 2, MATLAB v7.3",
         {.chunks = 40, .unlimited = 0, .gzip = false, .matlab = true, .original = true, .istoreK = 2}, "TREE\x01"},
        // A shrinking dataset leaves its nodes' final keys where its dropped chunks were, past
        // its extent; one grown leaves them where its chunks ended.
        {"v1 B-tree of three levels shrunk after it was written, K 2",
         {.chunks = 40, .unlimited = 1, .gzip = false, .shrunkTo = 7, .original = true, .istoreK = 2}, "TREE\x01"},
        {"v1 B-tree of three levels grown and shrunk, K 2, gzip",
         {.chunks = 40, .unlimited = 1, .gzip = true, .shrunkTo = 23, .original = true, .istoreK = 2, .grownFrom = 9}, "TREE\x01"},
        {"v1 B-tree grown, K 2, MATLAB v7.3",
         {.chunks = 40, .unlimited = 1, .gzip = false, .matlab = true, .original = true, .istoreK = 2, .grownFrom = 25}, "TREE\x01"},
        // A chunk may be larger than the dataset's extent, up to its fixed maximum.
        {"fixed array shrunk below its chunk",
         {.chunks = 10, .unlimited = 0, .gzip = false, .shrunkTo = 2, .chunkDims = {8, 16}}, "FAHD"},
        {"v1 B-tree shrunk below its chunk, gzip, MATLAB v7.3",
         {.chunks = 10, .unlimited = 0, .gzip = true, .shrunkTo = 2, .matlab = true, .original = true, .chunkDims = {8, 16}},
         "TREE\x01"},
        // h5py's create_dataset(chunks=True) chunks 9 x 20 x 33 float64 in 5 x 10 x 17
        // (h5py's guess_chunk), a MATLAB volume's chunks leave part chunks at every edge.
        {"v1 B-tree of h5py's chunks=True, 3-D",
         {.chunks = 0, .unlimited = 0, .gzip = false, .original = true, .dims = {9, 20, 33}, .chunkDims = {5, 10, 17}}, "TREE\x01"},
        {"v1 B-tree of three levels, 3-D, K 2, gzip, MATLAB v7.3",
         {.chunks = 0, .unlimited = 0, .gzip = true, .matlab = true, .original = true, .istoreK = 2, .dims = {5, 40, 30},
          .chunkDims = {3, 7, 8}},
         "TREE\x01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = file(c.write.matlab ? "chunks.mat" : "chunks.qvz");
        const NdArray expected = fixtures::writeLaterChunks(path, c.write);
        const QByteArray bytes = contents(path);
        if (c.signature) {
            EXPECT_GE(bytes.indexOf(c.signature), 0);
        } else {
            for (const char* index : {"FAHD", "EAHD", "BTHD"}) EXPECT_EQ(bytes.indexOf(index), -1) << index;
        }
        const UnwrittenMemoryMarked marked;
        const auto content = c.write.matlab ? fio::inprocess::read_mat_file(path) : fio::inprocess::read_qvz_file(path);
        ASSERT_EQ(content->keys(), std::vector<std::string>{"v"});
        // MATLAB's dimensions are HDF5's reversed.
        const NdArray read = content->at("v").array();
        std::vector<int> reversed(static_cast<std::size_t>(read.ndim()));
        for (int axis = 0; axis < read.ndim(); ++axis) reversed[static_cast<std::size_t>(axis)] = read.ndim() - 1 - axis;
        const NdArray back = c.write.matlab ? read.transpose(reversed) : read;
        ASSERT_EQ(back.shape(), expected.shape());
        ASSERT_EQ(back.dtype(), expected.dtype());
        const auto inOrder = [](const NdArray& a) {
            const NdArray values = a.astype(DType::Float64);
            return std::vector<double>(values.values<double>().begin(), values.values<double>().end());
        };
        ASSERT_EQ(inOrder(back), inOrder(expected));
    }
}

// HDF5 1.10 takes a chunk index's counts and sizes as they are: a fixed array counting 2^64-1
// chunks crashed the reader, an extensible array whose largest index set lies past its blocks
// held it for its whole time limit (HDF5 looks up every index up to there), and a filter
// pipeline flagged as shared where no shared message is crashed it too, whatever their
// checksums say, which anyone can compute again. The structure check refuses each with its
// damage named; filters the reader does not read are named as such, not as damage.
TEST_F(DamagedFiles, DamagedChunkIndexesAreRefusedWithTheDamageNamed) {
    const std::string path = file("chunks.mat");
    fixtures::writeLaterChunks(path, {10, 0, true, fixtures::LaterChunks::Indexed, 0, true});
    const QByteArray fixedArray = contents(path);
    fixtures::writeLaterChunks(path, {10, 1, true, fixtures::LaterChunks::Indexed, 0, true});
    const QByteArray extensibleArray = contents(path);
    fixtures::writeLaterChunks(path, {10, 0, true, fixtures::LaterChunks::Indexed, 0, true, false, true});
    const QByteArray shortChunk = contents(path);
    // 6,144 gzip chunks, indexed by a B-tree of three levels: HDF5 read each node as its parent
    // counted it, and crashed where a count was more than a node holds.
    fixtures::writeLaterChunks(path, {6144, 2, true, fixtures::LaterChunks::Indexed, 0, true});
    const QByteArray threeLevelTree = contents(path);
    const auto written = [&](const fixtures::LaterChunks& how) {
        fixtures::writeLaterChunks(path, how);
        return contents(path);
    };
    using Stored = std::vector<std::uint8_t>;
    // The original format's: 10 chunks in one node, unfiltered or gzip, 40 unfiltered in three
    // levels of nodes of 2K = 4 entries.
    const QByteArray originalTree = written({.chunks = 10, .unlimited = 0, .gzip = false, .matlab = true, .original = true});
    const QByteArray gzipOriginalTree = written({.chunks = 10, .unlimited = 0, .gzip = true, .matlab = true, .original = true});
    const QByteArray threeLevelOriginalTree =
        written({.chunks = 40, .unlimited = 0, .gzip = false, .matlab = true, .original = true, .istoreK = 2});
    const QByteArray btree = written({.chunks = 10, .unlimited = 2, .gzip = true, .matlab = true});
    // Addresses count from the superblock, after MATLAB's 512-byte user block.
    const auto fileEnd = [](const QByteArray& bytes) { return static_cast<std::uint64_t>(bytes.size()) - 512; };
    // A fixed array's header: signature, version, client, element size, page bits, elements
    // (8 bytes), the data block's address, the checksum. An extensible array's: signature,
    // version, client, element size, five parameters, six counts (8 bytes each: the largest
    // index set plus one is the fifth), the index block's address, the checksum. A fixed
    // array's data block: signature, version, client, the header's address, then per chunk its
    // address (8 bytes), stored size (3) and filter mask (4), then the checksum.
    enum Refused { AsDamage, AsUnreadFilters };
    const struct {
        const char* what;
        QByteArray bytes;
        const char* reason;
        Refused refused = AsDamage;
    } cases[] = {
        {"fixed array counting 2^64-1 chunks", withField(fixedArray, "FAHD", 8, 8, ~std::uint64_t{0}, 24),
         "a fixed array index whose count does not match its dataset's chunks"},
        {"extensible array whose max index set is past its blocks", withField(extensibleArray, "EAHD", 44, 8, std::uint64_t{1} << 32, 68),
         "an extensible array index whose max index set exceeds its elements"},
        {"filters flagged shared in a file without shared messages", withSharedFilters(fixedArray),
         "a shared filter pipeline not among the file's shared messages"},
        {"fixed array entry whose filter mask skips gzip", withField(fixedArray, "FADB", 14 + 11, 4, 1, 14 + 10 * 15),
         "a chunk stored uncompressed in other than its 256 bytes"},
        {"chunk whose gzip stream decodes to half its bytes", shortChunk, "a chunk whose deflate stream decodes to 128 bytes, not its 256"},
        {"fixed array entry whose gzip chunk is stored in 1 byte", withField(fixedArray, "FADB", 14 + 8, 3, 1, 14 + 10 * 15),
         "a chunk whose deflate stream cannot be decoded"},
        {"3-level chunk B-tree whose root counts 1,000 records", withField(threeLevelTree, "BTHD", 24, 2, 1000, 34),
         "a chunk B-tree node of more records than a node holds"},
        {"3-level chunk B-tree whose internal node claims 255 records", withRootChildCounting(threeLevelTree, 255),
         "a chunk B-tree node of more records than a node holds"},
        // The original format's B-tree has no checksum: HDF5 copied an unfiltered chunk by its
        // own 256 bytes out of a buffer of its key's 8, and crashed reading a node at the
        // undefined address.
        {"v1 B-tree key giving an unfiltered chunk 8 bytes", withChunkTreeRootField(originalTree, kFirstKey, 4, 8),
         "a chunk stored uncompressed in other than its 256 bytes"},
        {"3-level v1 B-tree whose root's first child is the undefined address",
         withChunkTreeRootField(threeLevelOriginalTree, kFirstChild, 8, ~std::uint64_t{0}),
         "a chunk B-tree node whose child is past the end of the file"},
        {"3-level v1 B-tree whose root counts 5 entries of 4", withChunkTreeRootField(threeLevelOriginalTree, kEntries, 2, 5),
         "a chunk B-tree node of more entries than a node holds"},
        // HDF5 finds a chunk by its key's offsets, and reads the chunks a key off the dataset
        // hides as zeros.
        {"v1 B-tree key of a bit flipped, offset 16 + 2^54", withChunkTreeRootField(originalTree, chunkKeyOffset(8, 0), 8, 16 + (1ull << 54)),
         "a chunk B-tree key whose chunk offset is past the dataset's extent"},
        {"v1 B-tree key past the extent", withChunkTreeRootField(originalTree, chunkKeyOffset(9, 0), 8, 20),
         "a chunk B-tree key whose chunk offset is past the dataset's extent"},
        {"v1 B-tree node of gzip chunks counting 13 entries of 10 written", withChunkTreeRootField(gzipOriginalTree, kEntries, 2, 13),
         "a chunk B-tree key whose chunk offset is past the dataset's extent"},
        {"v1 B-tree key off the chunk grid", withChunkTreeRootField(originalTree, chunkKeyOffset(1, 0), 8, 3),
         "a chunk B-tree key whose chunk offset is not on the dataset's chunk grid"},
        {"v1 B-tree key before the key before it", withChunkTreeRootField(originalTree, chunkKeyOffset(2, 0), 8, 0),
         "a chunk B-tree key whose chunk offset is out of order"},
        {"3-level v1 B-tree whose root's second key is its first chunk's",
         withChunkTreeRootField(threeLevelOriginalTree, chunkKeyOffset(1, 0), 8, 0), "a chunk B-tree key whose chunk offset is out of order"},
        {"v2 B-tree leaf record whose gzip chunk runs past the end of the file", withFirstChunkAddress(btree, "BTLF", fileEnd(btree) - 4),
         "a chunk past the end of the file"},
        {"3-level v2 B-tree internal node record past the end of the file", withFirstChunkAddress(threeLevelTree, "BTIN", fileEnd(threeLevelTree)),
         "a chunk past the end of the file"},
        {"v2 B-tree whose root counts no records", withField(btree, "BTHD", 24, 2, 0, 34), "a chunk B-tree whose root counts no records"},
        {"fixed array entry past the end of the file", withField(fixedArray, "FADB", 14, 8, fileEnd(fixedArray), 14 + 10 * 15),
         "a chunk past the end of the file"},
        // HDF5 decodes scale-offset by its own parameters and header, and takes fletcher32's 4
        // bytes off whatever is stored: what a chunk decodes to is established first, through
        // the pipelines writers make only.
        {"chunk through deflate twice that decodes to half its bytes",
         written({.chunks = 10, .unlimited = 0, .gzip = false, .matlab = true, .shortFirstChunk = true,
                  .filters = {H5Z_FILTER_DEFLATE, H5Z_FILTER_DEFLATE}}),
         "chunk filters in an order the reader does not read: deflate, deflate", AsUnreadFilters},
        {"h5py's lzf filter", contents(OCULANE_SOURCE_DIR "/tests/fixtures/h5py/h5py-lzf.mat"),
         "a chunk uses the lzf filter, which the reader does not read", AsUnreadFilters},
        {"a filter plugin the reader knows no name for",
         written({.chunks = 10, .unlimited = 0, .gzip = false, .matlab = true, .filters = {fixtures::kPluginFilter}}),
         "a chunk uses filter 307, which the reader does not read", AsUnreadFilters},
        {"scale-offset chunk cut to half its stored bytes",
         written({.chunks = 10, .unlimited = 0, .gzip = false, .matlab = true, .filters = {H5Z_FILTER_SCALEOFFSET},
                  .firstChunk = [](Stored bytes) { return Stored(bytes.begin(), bytes.begin() + bytes.size() / 2); }}),
         "a scale-offset chunk of 25 bytes, too few for its 21-byte header and 32 values of 7 bits"},
        {"n-bit chunk cut to half its stored bytes",
         written({.chunks = 10, .unlimited = 0, .gzip = false, .matlab = true, .filters = {H5Z_FILTER_NBIT}, .integers = true,
                  .firstChunk = [](Stored bytes) { return Stored(bytes.begin(), bytes.begin() + bytes.size() / 2); }}),
         "an n-bit chunk of 40 bytes, too few for its 32 values of 20 bits"},
        {"szip chunk cut to half its stored bytes",
         written({.chunks = 10, .unlimited = 0, .gzip = false, .matlab = true, .filters = {H5Z_FILTER_SZIP},
                  .firstChunk = [](Stored bytes) { return Stored(bytes.begin(), bytes.begin() + bytes.size() / 2); }}),
         "an szip chunk whose stream does not decode to its 256 bytes"},
        {"gzip and fletcher32 chunk stored in 2 bytes",
         written({.chunks = 10, .unlimited = 0, .gzip = false, .matlab = true, .filters = {H5Z_FILTER_DEFLATE, H5Z_FILTER_FLETCHER32},
                  .firstChunk = [](Stored bytes) { return Stored(bytes.begin(), bytes.begin() + 2); }}),
         "a chunk stored in 2 bytes, fewer than its 4-byte fletcher32 checksum"},
        {"chunk whose fletcher32 checksum does not match",
         written({.chunks = 10, .unlimited = 0, .gzip = false, .matlab = true,
                  .filters = {H5Z_FILTER_SHUFFLE, H5Z_FILTER_DEFLATE, H5Z_FILTER_FLETCHER32}, .firstChunk = [](Stored bytes) {
                      bytes.back() ^= 1;
                      return bytes;
                  }}),
         "a chunk whose fletcher32 checksum does not match"},
    };
    // The same bytes as a .qvz file of another writer (HDF5 finds its superblock after the user
    // block): the .qvz reader lists the chunks HDF5 holds, the MATLAB readers read them.
    const std::string qvz = file("chunks.qvz");
    const struct {
        const std::string& path;
        const char* format;
        std::function<void()> read;
    } reads[] = {
        {qvz, ".qvz", [&] { fio::read_qvz_file(qvz); }},
        {path, ".mat", [&] { fio::read_mat_oct_file(path); }},
        {path, ".mat", [&] { fio::read_mat_file(path); }},
    };
    const fixtures::ScopedEnv limit("QUORIX_READER_SECONDS", "10");  // a read HDF5 holds ends soon
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store(path, c.bytes);
        store(qvz, c.bytes);
        const std::string why = c.refused == AsDamage ? "damaged HDF5 structure (" + std::string(c.reason) + ")" : c.reason;
        for (const auto& r : reads) EXPECT_EQ(outcomeText(r.read), "Cannot read " + r.path + " as a " + r.format + " file: " + why);
    }
}

namespace {

// A .qvz file of our writer whose one group keeps its ten links in dense storage.
QByteArray denseQvz(const std::string& path) {
    CurveRecord record;
    for (int i = 0; i < 10; ++i) record.curves["layer" + std::to_string(i)] = NdArray::fromVector<double>({1, 2, 3, 4}, {2, 2});
    record.volume_size = std::vector<std::int64_t>{2, 8, 2};
    fio::write_curve_qvz_file(path, record, "none");
    return contents(path);
}

// The bytes with `patch` written at `at`.
QByteArray patched(QByteArray bytes, qsizetype at, const QByteArray& patch) {
    EXPECT_GE(at, 0);
    return bytes.replace(at, patch.size(), patch);
}

// The file sealed again as our writer seals it: its 512-byte user block holds "QVZSEAL1", then
// the length and CRC-32 of the rest.
QByteArray sealedAgain(QByteArray bytes) {
    const auto* rest = reinterpret_cast<const Bytef*>(bytes.constData() + 512);
    const quint32 crc = static_cast<quint32>(crc32_z(crc32(0L, Z_NULL, 0), rest, static_cast<z_size_t>(bytes.size() - 512)));
    for (int i = 0; i < 4; ++i) bytes[16 + i] = static_cast<char>(crc >> (8 * i));
    return bytes;
}

// The link name index's header (type 5) with its count of all records raised by one, its
// checksum computed again: signature, version, type, node size, record size, depth,
// percentages, the root's address (8 bytes) and records (2), all records (8), the checksum.
QByteArray nameIndexCountingOneMore(QByteArray bytes) {
    qsizetype at = bytes.indexOf("BTHD");
    while (at >= 0 && bytes[at + 5] != 5) at = bytes.indexOf("BTHD", at + 1);
    EXPECT_GE(at, 0);
    auto* head = reinterpret_cast<std::uint8_t*>(bytes.data() + at);
    ++head[26];
    const std::uint32_t sum = fio::detail::hdf5Checksum(head, 34);
    std::memcpy(head + 34, &sum, 4);
    return bytes;
}

// The first fractal heap header of `bytes` with its field at `field` (`size` bytes) set to
// `value`, its checksum computed again. With 8-byte addresses and lengths the header holds the
// largest managed object at 10, the huge objects' index at 22, the managed space at 46, the
// doubling table's width at 110 and root block at 132, the checksum at 142.
QByteArray heapHeaderWith(QByteArray bytes, int field, int size, std::uint64_t value) {
    const qsizetype at = bytes.indexOf("FRHP");
    EXPECT_GE(at, 0);
    auto* head = reinterpret_cast<std::uint8_t*>(bytes.data() + at);
    for (int i = 0; i < size; ++i) head[field + i] = static_cast<std::uint8_t>(value >> (8 * i));
    const std::uint32_t sum = fio::detail::hdf5Checksum(head, 142);
    std::memcpy(head + 142, &sum, 4);
    return bytes;
}

constexpr int kLargestManagedObject = 10, kHugeObjectIndex = 22, kManagedSpace = 46, kTableWidth = 110, kRootBlock = 132;

// A .qvz file of HDF5's later format (no seal) whose root group and whose dataset `value`, the
// int32 7, keep `attributes` attributes each, `attribute i` the int32 i: in dense storage from
// nine on.
void writeAttributesQvz(const std::string& path, int attributes) {
    const fio::detail::Handle fapl(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
    H5Pset_libver_bounds(fapl.get(), H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
    const fio::detail::Handle f(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl.get()), H5Fclose);
    const fio::detail::Handle scalar(H5Screate(H5S_SCALAR), H5Sclose);
    const fio::detail::Handle set(H5Dcreate2(f.get(), "value", H5T_STD_I32LE, scalar.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                                  H5Dclose);
    const std::int32_t seven = 7;
    H5Dwrite(set.get(), H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, &seven);
    for (const hid_t object : {set.get(), f.get()})
        for (std::int32_t i = 0; i < attributes; ++i) {
            const std::string name = "attribute " + std::to_string(i);
            const fio::detail::Handle attribute(H5Acreate2(object, name.c_str(), H5T_STD_I32LE, scalar.get(), H5P_DEFAULT, H5P_DEFAULT),
                                                H5Aclose);
            H5Awrite(attribute.get(), H5T_NATIVE_INT32, &i);
        }
}

}  // namespace

// HDF5 1.10 lists a group's links, or an object's attributes, kept in dense storage (a fractal
// heap and B-trees that index it) by reading every message the name index names, and when any
// of that fails frees pointers it never set: the reader crashed, whatever the damage. The
// structure check walks that storage first, the heap header against its doubling table, and
// names the damage.
TEST_F(DamagedFiles, DamagedDenseStorageIsRefusedWithTheDamageNamed) {
    const std::string qvz = file("dense.qvz"), mat = file("dense.mat");
    const QByteArray dense = denseQvz(qvz);
    const qsizetype heap = dense.indexOf("FRHP");
    const QByteArray unsealed = patched(dense, 0, QByteArray(8, '\0'));  // as another writer's file
    writeAttributesQvz(qvz, 12);
    const QByteArray attributes = contents(qvz);
    const auto qvzRead = [&] { fio::read_qvz_file(qvz); };
    const auto matReads = [&] {
        fio::read_mat_oct_file(mat);
        fio::read_mat_file(mat);
    };
    const struct {
        const char* what;
        QByteArray bytes;
        const std::string& path;
        std::function<void()> read;
        const char* format;
        const char* reason;
    } cases[] = {
        {"FRHP to VRHP, sealed again", sealedAgain(patched(dense, heap, "V")), qvz, qvzRead, ".qvz", "bad fractal heap header"},
        {"FRHP to VRHP, unsealed", patched(unsealed, heap, "V"), qvz, qvzRead, ".qvz", "bad fractal heap header"},
        {"heap header version", patched(unsealed, heap + 4, "\x01"), qvz, qvzRead, ".qvz", "bad fractal heap header"},
        {"heap header checksum", patched(unsealed, heap + 10, "\x01"), qvz, qvzRead, ".qvz",
         "a fractal heap header whose checksum does not match"},
        {"name index counting one link more", nameIndexCountingOneMore(unsealed), qvz, qvzRead, ".qvz",
         "a link index whose count does not match its records"},
        {"dense-links.qvz: a direct block's place in the heap", contents(kDeclaredSizes + "dense-links.qvz"), qvz, qvzRead, ".qvz",
         "bad fractal heap direct block"},
        {"dense-links.mat: a direct block's signature", contents(kDeclaredSizes + "dense-links.mat"), mat, matReads, ".mat",
         "bad fractal heap direct block"},
        {"a 2-byte link message that ends its header", {}, qvz, qvzRead, ".qvz", "link message too short"},
        {"link heap managed space 0", heapHeaderWith(unsealed, kManagedSpace, 8, 0), qvz, qvzRead, ".qvz",
         "a fractal heap whose managed space is not its root block's"},
        {"link heap largest managed object 1", heapHeaderWith(unsealed, kLargestManagedObject, 4, 1), qvz, qvzRead, ".qvz",
         "a link larger than its heap's largest managed object"},
        {"link heap with a huge-object index but no huge objects", heapHeaderWith(unsealed, kHugeObjectIndex, 8, 0), qvz, qvzRead,
         ".qvz", "a fractal heap whose huge objects are not its index's"},
        {"attribute heap of table width 0", heapHeaderWith(attributes, kTableWidth, 2, 0), qvz, qvzRead, ".qvz",
         "bad fractal heap doubling table"},
        {"attribute heap without its root block", heapHeaderWith(attributes, kRootBlock, 8, ~std::uint64_t{0}), qvz, qvzRead, ".qvz",
         "a fractal heap whose root block is not there"},
        {"attribute heap largest managed object 1", heapHeaderWith(attributes, kLargestManagedObject, 4, 1), qvz, qvzRead, ".qvz",
         "an attribute larger than its heap's largest managed object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.bytes.isEmpty())
            fixtures::writeTwoByteLinkMessage(c.path);
        else
            store(c.path, c.bytes);
        EXPECT_EQ(outcomeText(c.read), "Cannot read " + c.path + " as a " + c.format + " file: damaged HDF5 structure (" + c.reason + ")");
    }
}

// The original format keeps a chunk's stored size and filter mask in its key in a version 1
// B-tree, without a checksum: a gzip chunk of our writer's .qvz file whose key says no filter
// applies was read as its compressed bytes and the uninitialised rest of HDF5's buffer.
TEST_F(DamagedFiles, AnOriginalFormatChunkKeyIsHeldToItsChunk) {
    const std::string path = file("chunks.qvz");
    CurveRecord record;
    record.curves["ILM"] = NdArray::fromVector<double>(std::vector<double>(64, 0.25), {8, 8});
    fio::write_curve_qvz_file(path, record, "gzip");
    QByteArray bytes = contents(path);
    // A chunk B-tree node: "TREE", type 1, level, entries (2 bytes), two siblings (8 each),
    // then its first key: the chunk's stored size (4 bytes), filter mask (4) and offsets.
    qsizetype node = bytes.indexOf("TREE");
    while (node >= 0 && bytes[node + 4] != 1) node = bytes.indexOf("TREE", node + 1);
    ASSERT_GE(node, 0);
    bytes[node + 28] = 1;
    store(path, sealedAgain(bytes));
    EXPECT_EQ(outcomeText([&] { fio::read_qvz_file(path); }),
              "Cannot read " + path + " as a .qvz file: damaged HDF5 structure (a chunk stored uncompressed in other than its 512 bytes)");
}

// The walk follows dense storage as HDF5 writes it: for every link however few (h5py's
// track_order=True, in HDF5's default format), and however many (a name index of three levels,
// a heap whose root table holds a table of its own); after deletions, a heap with holes, one
// whose root table shrank, and one left with no managed space; a link too long for the heap's
// blocks, stored by itself as a huge object.
TEST_F(DamagedFiles, DenseStorageAsHdf5WritesItReads) {
    using Kept = bool (*)(std::size_t link, std::size_t links);  // links deleted again when false
    const struct {
        const char* what;
        int links;
        bool latest;
        Kept kept = nullptr;
        bool longName = false;  // one more link, last, whose name has 4,090 characters
    } cases[] = {
        {"every link dense, default format", 3, false},
        {"many links, later format", 12000, true},
        {"every other link deleted", 3000, true, [](std::size_t i, std::size_t) { return i % 2 == 0; }},
        {"the later three quarters deleted: the root table shrinks", 12000, true, [](std::size_t i, std::size_t n) { return i < n / 4; }},
        {"a link name of 4,090 characters", 12, true, nullptr, true},
        {"only the long name left: no managed space", 12, true, [](std::size_t i, std::size_t n) { return i == n - 1; }, true},
    };
    const std::string path = file("dense.qvz");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const hid_t fcpl = H5Pcreate(H5P_FILE_CREATE), fapl = H5Pcreate(H5P_FILE_ACCESS);
        H5Pset_link_creation_order(fcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
        H5Pset_link_phase_change(fcpl, 0, 0);
        if (c.latest) H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
        const hid_t f = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl, fapl);
        const hid_t scalar = H5Screate(H5S_SCALAR);
        const hid_t set = H5Dcreate2(f, "value", H5T_STD_I32LE, scalar, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        const std::int32_t seven = 7;
        H5Dwrite(set, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, &seven);
        std::vector<std::string> names{"value"}, kept;
        for (int i = 1; i < c.links; ++i) names.push_back("a link with a name long enough to fill the heap " + std::to_string(i));
        if (c.longName) names.push_back(std::string(4090, 'n'));
        for (std::size_t i = 1; i < names.size(); ++i) H5Lcreate_hard(set, ".", f, names[i].c_str(), H5P_DEFAULT, H5P_DEFAULT);
        for (std::size_t i = 0; i < names.size(); ++i)
            if (!c.kept || c.kept(i, names.size()))
                kept.push_back(names[i]);
            else
                H5Ldelete(f, names[i].c_str(), H5P_DEFAULT);
        H5Dclose(set), H5Sclose(scalar), H5Fclose(f), H5Pclose(fapl), H5Pclose(fcpl);
        const QByteArray bytes = contents(path);
        ASSERT_GE(bytes.indexOf("FRHP"), 0);
        EXPECT_EQ(bytes.indexOf("FHIB") >= 0 && bytes.indexOf("BTIN") >= 0, c.links > 1000);
        fio::detail::checkHdf5Structure(fio::detail::SourceFile(path, ".qvz"));
        const auto content = fio::inprocess::read_qvz_file(path);
        ASSERT_EQ(content->keys(), kept);
        for (const auto& [name, value] : *content) EXPECT_EQ(value.array().data<std::int32_t>()[0], 7) << name;
    }
}

// Twelve attributes on a dataset and on the root group, in dense storage, are read as HDF5
// wrote them.
TEST_F(DamagedFiles, DenseAttributeStorageAsHdf5WritesItReads) {
    const std::string path = file("attributes.qvz");
    writeAttributesQvz(path, 12);
    ASSERT_GE(contents(path).indexOf("FRHP"), 0);
    fio::detail::checkHdf5Structure(fio::detail::SourceFile(path, ".qvz"));
    const auto content = fio::inprocess::read_qvz_file(path);
    ASSERT_EQ(content->keys(), std::vector<std::string>{"value"});
    EXPECT_EQ(content->at("value").array().data<std::int32_t>()[0], 7);
    const fio::detail::Handle f(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    for (const char* object : {"/value", "/"}) {
        H5O_info_t info{};
        ASSERT_GE(H5Oget_info_by_name2(f.get(), object, &info, H5O_INFO_NUM_ATTRS, H5P_DEFAULT), 0);
        EXPECT_EQ(info.num_attrs, 12u) << object;
        for (std::int32_t i = 0; i < 12; ++i) {
            const std::string name = "attribute " + std::to_string(i);
            const fio::detail::Handle attribute(H5Aopen_by_name(f.get(), object, name.c_str(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
            std::int32_t value = -1;
            EXPECT_GE(H5Aread(attribute.get(), H5T_NATIVE_INT32, &value), 0);
            EXPECT_EQ(value, i) << object << " " << name;
        }
    }
}

namespace {

const char* const kLayerNames[] = {"BM", "ILM", "RPE"};

// A .qvz file of another writer, addresses and lengths of `sizes`: the group `layers` of three
// 2x3 doubles, the n-th of `kLayerNames` holding 10 n + its element's index, and the 2x3x4
// uint8 `oct` holding its element's index. In HDF5's later format the root's links are in
// dense storage and `oct` is in gzip chunks (a fixed array index).
void writeQvzOfSizes(const std::string& path, fixtures::Hdf5Sizes sizes, bool laterFormat) {
    const fio::detail::Handle fcpl(H5Pcreate(H5P_FILE_CREATE), H5Pclose), fapl(H5Pcreate(H5P_FILE_ACCESS), H5Pclose),
        dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    ASSERT_GE(H5Pset_sizes(fcpl.get(), sizes.address, sizes.length), 0);
    const hsize_t planeDims[2] = {2, 3}, volumeDims[3] = {2, 3, 4}, chunk[3] = {1, 3, 4};
    if (laterFormat) {
        H5Pset_libver_bounds(fapl.get(), H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
        H5Pset_link_creation_order(fcpl.get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
        H5Pset_link_phase_change(fcpl.get(), 0, 0);
        H5Pset_chunk(dcpl.get(), 3, chunk);
        H5Pset_deflate(dcpl.get(), 4);
    }
    const fio::detail::Handle f(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl.get(), fapl.get()), H5Fclose);
    const fio::detail::Handle layers(H5Gcreate2(f.get(), "layers", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
    const fio::detail::Handle plane(H5Screate_simple(2, planeDims, nullptr), H5Sclose);
    for (int layer = 0; layer < 3; ++layer) {
        std::vector<double> values(6);
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = 10 * layer + static_cast<double>(i);
        const fio::detail::Handle set(
            H5Dcreate2(layers.get(), kLayerNames[layer], H5T_IEEE_F64LE, plane.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Dclose);
        H5Dwrite(set.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
    }
    const fio::detail::Handle volume(H5Screate_simple(3, volumeDims, nullptr), H5Sclose);
    std::vector<std::uint8_t> voxels(24);
    for (std::size_t i = 0; i < voxels.size(); ++i) voxels[i] = static_cast<std::uint8_t>(i);
    const fio::detail::Handle oct(H5Dcreate2(f.get(), "oct", H5T_STD_U8LE, volume.get(), H5P_DEFAULT, dcpl.get(), H5P_DEFAULT), H5Dclose);
    H5Dwrite(oct.get(), H5T_NATIVE_UINT8, H5S_ALL, H5S_ALL, H5P_DEFAULT, voxels.data());
}

}  // namespace

// HDF5 stores addresses and lengths in the sizes a file chooses, each its own: a symbol table
// entry holds its link name's place as a length, then the object's address. Files of each size
// HDF5 writes and reads again read back whole, through the readers the window uses (not dense
// storage with lengths of 2 bytes: HDF5 cuts its heaps' block sizes to them, and cannot read
// such a file).
TEST_F(DamagedFiles, FilesOfAnyAddressAndLengthSizesRead) {
    const struct {
        fixtures::Hdf5Sizes sizes;
        bool laterFormat;
    } cases[] = {{{4, 8}, false}, {{8, 4}, false}, {{2, 8}, false}, {{8, 2}, false},
                 {{4, 8}, true},  {{8, 4}, true},  {{2, 8}, true}};
    for (const auto& [sizes, laterFormat] : cases) {
        SCOPED_TRACE(std::string(laterFormat ? "later" : "original") + " format, addresses of " + std::to_string(sizes.address) +
                     " bytes, lengths of " + std::to_string(sizes.length));
        const std::string qvz = file("sizes.qvz"), mat = file("sizes.mat");
        writeQvzOfSizes(qvz, sizes, laterFormat);
        if (laterFormat) {
            const QByteArray bytes = contents(qvz);
            ASSERT_TRUE(bytes.contains("FRHP") && bytes.contains("FAHD"));
        }
        const auto content = fio::read_qvz_file(qvz);
        ASSERT_EQ(content->keys(), (std::vector<std::string>{"layers", "oct"}));
        ASSERT_TRUE(content->at("layers").isMapping());
        const HostMapping& layers = *content->at("layers").mapping();
        ASSERT_EQ(layers.keys(), (std::vector<std::string>(std::begin(kLayerNames), std::end(kLayerNames))));
        for (int layer = 0; layer < 3; ++layer) {
            SCOPED_TRACE(kLayerNames[layer]);
            const NdArray& plane = layers.at(kLayerNames[layer]).array();
            ASSERT_EQ(plane.shape(), (Shape{2, 3}));
            for (std::int64_t i = 0; i < 6; ++i) EXPECT_EQ(plane.value({i / 3, i % 3}), 10 * layer + i);
        }
        const NdArray& oct = content->at("oct").array();
        ASSERT_EQ(oct.shape(), (Shape{2, 3, 4}));
        for (std::int64_t i = 0; i < 24; ++i) EXPECT_EQ(oct.value({i / 12, i / 4 % 3, i % 4}), i);
        if (laterFormat) continue;

        fixtures::writeH5pyMat(mat, true, {2, 4, 5}, 512, sizes);
        const NdArray volume = fio::read_mat_oct_file(mat);
        ASSERT_EQ(volume.shape(), (Shape{2, 4, 5}));
        EXPECT_EQ(volume.dtype(), DType::UInt8);
        for (std::int64_t n = 0; n < 40; ++n) EXPECT_EQ(volume.value({n % 2, n / 2 % 4, n / 8}), n);
    }
}
