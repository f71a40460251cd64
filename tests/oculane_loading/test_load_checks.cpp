// The checks a load makes before it takes new data, and the names saving proposes.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "LoadChecks.h"

using namespace oculane;
using namespace oculane::window;

// checkedVolume gives a null array both for an empty host value and for one holding a null array,
// hands back a three-dimensional array as that same array (same id), and throws std::runtime_error
// for a two-dimensional array, a curve record or any other value; the second argument only names
// the field the value came from.
TEST(LoadChecks, VolumesFromReadersAndLoadersMustBeThreeDimensional) {
    EXPECT_TRUE(checkedVolume(HostValue(), "OCT").isNull());
    EXPECT_TRUE(checkedVolume(HostValue(NdArray()), "OCT").isNull());
    const NdArray volume = NdArray::zeros(DType::UInt8, {2, 3, 4});
    EXPECT_EQ(checkedVolume(HostValue(volume), "OCT").id(), volume.id());
    EXPECT_THROW(checkedVolume(HostValue(NdArray::zeros(DType::UInt8, {3, 4})), "OCT"), std::runtime_error);
    EXPECT_THROW(checkedVolume(HostValue(std::make_shared<CurveRecord>()), "OCTA"), std::runtime_error);
    EXPECT_THROW(checkedVolume(HostValue(OtherValue{"str", "x"}), "OCT"), std::runtime_error);
}

TEST(LoadChecks, LoaderCurvesMustBeRecords) {
    EXPECT_TRUE(checkedLoaderCurve(HostValue()).isNone());
    EXPECT_TRUE(checkedLoaderCurve(HostValue(std::make_shared<CurveRecord>())).isRecord());
    EXPECT_THROW(checkedLoaderCurve(HostValue(NdArray::zeros(DType::UInt8, {2, 3, 4}))), std::runtime_error);
}

// curveMismatch compares the record's volume_size with the volume after the record's own permute:
// with "0,2,1" the volume (5, 40, 8) becomes (5, 8, 40), which matches the stored size, while the
// unpermuted (5, 8, 40) no longer does. A record with no volume_size always counts as a mismatch.
// octaMismatch gives nothing for equal shapes and the full message otherwise.
TEST(LoadChecks, CurveFitsTheVolumeAfterItsOwnPermute) {
    CurveRecord record;
    record.volume_size = std::vector<std::int64_t>{5, 40, 8};
    EXPECT_FALSE(curveMismatch(record, {5, 40, 8}));
    EXPECT_TRUE(curveMismatch(record, {5, 41, 8}));
    record.permute = "0,2,1";
    record.volume_size = std::vector<std::int64_t>{5, 8, 40};
    EXPECT_FALSE(curveMismatch(record, {5, 40, 8}));
    EXPECT_TRUE(curveMismatch(record, {5, 8, 40}));
    record.volume_size.reset();
    EXPECT_TRUE(curveMismatch(record, {5, 40, 8}));
    EXPECT_FALSE(octaMismatch({5, 40, 8}, {5, 40, 8}));
    EXPECT_EQ(*octaMismatch({5, 40, 8}, {5, 40, 9}), "OCTA volume (5, 40, 9) does not match the OCT volume (5, 40, 8): not loaded");
}

// The base name of the OCT path loses only its last ending and gains "_seg"; the OCTA path is used
// only when the OCT field is empty, and "segmentation_data" when both are. "scan.tar.foct" keeps
// "scan.tar", a leading dot as in ".hidden" is not an ending, and a dot in a folder name
// ("dir.dcm") is ignored.
TEST(LoadChecks, SaveNameProposals) {
    const struct {
        const char *oct, *octa, *expected;
    } cases[] = {
        {"/data/p1/scan.foct", "", "scan_seg"},
        {"", "/data/p1/angio.ssada", "angio_seg"},
        {"", "", "segmentation_data"},
        {"scan.tar.foct", "x.ssada", "scan.tar_seg"},
        {"/d/.hidden", "", ".hidden_seg"},
        {"/d/dir.dcm/scan", "", "scan_seg"},
    };
    for (const auto& c : cases) EXPECT_EQ(proposedSaveName(c.oct, c.octa), c.expected) << c.oct << " | " << c.octa;
}

// Only a lower-case ".qvz" counts as already present, so "result.QVZ" gains a second ending. Under
// any other filter the path is returned unchanged when it already ends in ".qvz", and nothing is
// returned when it does not.
TEST(LoadChecks, QvzEndingIsAppendedOnlyUnderTheQvzFilter) {
    const QString qvz = "QVZ Files (*.qvz)";
    EXPECT_EQ(*qvzSavePath("/d/result", qvz), "/d/result.qvz");
    EXPECT_EQ(*qvzSavePath("/d/result.qvz", qvz), "/d/result.qvz");
    EXPECT_EQ(*qvzSavePath("/d/result.QVZ", qvz), "/d/result.QVZ.qvz");
    EXPECT_EQ(*qvzSavePath("/d/result.qvz", "All Files (*)"), "/d/result.qvz");
    EXPECT_FALSE(qvzSavePath("/d/result", "All Files (*)"));
}

// Why a built-in reader cannot be called for a named file, and the text the user reads.
TEST(LoadChecks, WhyANamedFileIsNotRead) {
    QTemporaryDir dir;
    const auto make = [&](const QString& name) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        return dir.filePath(name);
    };
    using R = HostReader;
    // The reasons come in this order: missing file, not a regular file (a folder here), a .qvz in
    // any case sent to the grouped-data dialog, an ending no reader takes, no ending at all;
    // nullopt means the reader may be called.
    EXPECT_EQ(unreadableFile(dir.filePath("gone.foct"), R::read_foct_file, "OCT"), "no such file");
    EXPECT_EQ(unreadableFile(dir.path(), R::None, "OCT"), "not a regular file");
    EXPECT_EQ(unreadableFile(make("visit.QVZ"), R::None, "OCT"),
              "not a kind the OCT reader takes: .qvz is read through the grouped-data dialog");
    EXPECT_EQ(unreadableFile(make("notes.txt"), R::None, "Segmentation"), "its ending .txt is not one the readers take");
    EXPECT_EQ(unreadableFile(make("volume"), R::None, "OCT"), "its name has no ending the readers take");
    EXPECT_EQ(unreadableFile(make("scan.foct"), R::read_foct_file, "OCT"), std::nullopt);

    const QString path = "/d/OD_seg.json";
    // The full path inside the reader's reason is cut to the file name: "Cannot open
    // /d/OD_seg.json: damaged" reads "Cannot open OD_seg.json: damaged". Without a reason, the
    // parentheses are left out.
    EXPECT_EQ(unreadFile("Segmentation", path, "Cannot open " + path + ": damaged"),
              "Segmentation file /d/OD_seg.json could not be read (Cannot open OD_seg.json: damaged): not loaded");
    EXPECT_EQ(unreadFile("OCTA", path, std::nullopt), "OCTA file /d/OD_seg.json could not be read: not loaded");
}
