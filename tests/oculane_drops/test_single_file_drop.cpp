// load_droped_file, kind by kind: what each state of the window becomes.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "DataProcessing.h"
#include "DropChecks.h"
#include "DropFixture.h"

namespace oculane::testing {
namespace {

// Adds helpers that create an empty file in the temporary folder and register what a read of it
// returns, keyed by the path as a std::string, so a test names a file once and then drops it.
class SingleFileDrop : public DropWindow {
protected:
    // Maps the new path to a ramp of the given shape in `volumes`, so a later volume read of that
    // path yields it; returns the path to drop.
    QString volumeFile(const QString& name, const Shape& shape) {
        const QString path = file(name);
        volumes[path.toStdString()] = ramp(shape);
        return path;
    }
    // The record is taken by value and moved into `records`, so a caller's own pointer stays valid
    // and shares the record the read returns.
    QString recordFile(const QString& name, std::shared_ptr<CurveRecord> record) {
        const QString path = file(name);
        records[path.toStdString()] = std::move(record);
        return path;
    }
    // The window's shape label, e.g. "Data Shape: 3x6x4" after a (3, 6, 4) volume.
    QString shapeLabel() const { return w->status_data_shape->text(); }
};

// Kinds are matched case-sensitively: "OCT" and the call with no kind both get "Invalid file
// type", and each refused read leaves the first OCT volume, checked by its id, in place.
TEST_F(SingleFileDrop, UnknownKindsAndEmptyReadsChangeNothing) {
    const QString oct = volumeFile("a.foct", {2, 6, 4});
    w->load_droped_file(oct, QStringLiteral("oct"));
    const auto id = w->oct_data_raw.id();
    w->load_droped_file(oct, QStringLiteral("OCT"));
    EXPECT_EQ(status(), "Invalid file type");
    w->load_droped_file(oct);
    EXPECT_EQ(status(), "Invalid file type");
    // Zero-length and absent from `volumes`, so the OCT read yields no volume; the other kinds
    // refuse it by its ending before reading.
    const QString empty = file("empty.foct");
    const std::pair<const char*, QString> reads[] = {
        {"oct", "OCT file " + empty + " could not be read (the reader found no volume in it): not loaded"},
        {"octa", "OCTA file " + empty + " could not be read (its ending .foct is not one the readers take): not loaded"},
        {"seg", "Segmentation file " + empty + " could not be read (its ending .foct is not one the readers take): not loaded"}};
    for (const auto& [kind, why] : reads) {
        w->load_droped_file(empty, QString::fromLatin1(kind));
        EXPECT_EQ(status(), why) << kind;
    }
    EXPECT_EQ(w->oct_data_raw.id(), id);
}

// An OCT drop replaces the earlier volume and does not look for an OCTA beside it: b.ssada exists
// with b.foct's stem, yet the OCTA stays null and its field empty.
TEST_F(SingleFileDrop, OctReplacesEverythingAndFillsNoCompanion) {
    volumeFile("b.ssada", {2, 6, 4});
    const QString first = volumeFile("first.foct", {2, 6, 4});
    w->load_droped_file(first, QStringLiteral("oct"));
    const QString oct = volumeFile("b.foct", {3, 6, 4});
    w->load_droped_file(oct, QStringLiteral("oct"));
    EXPECT_EQ(w->oct_data_raw.shape(), (Shape{3, 6, 4}));
    EXPECT_TRUE(w->octa_data_raw.isNull());
    EXPECT_EQ(w->ui->lineEdit_OCTFilename->text(), oct);
    EXPECT_EQ(w->ui->lineEdit_OCTAFilename->text(), "");  // written with its signals blocked
    // The curve cache is rebuilt for the new volume and holds 18 entries.
    EXPECT_EQ(w->curve_data_dict.size(), 18u);
    EXPECT_EQ(w->volume_size, (Shape{3, 6, 4}));
    // The total frame count is the first dimension (3), and the ROI bottom limit is the second
    // (6).
    EXPECT_EQ(w->ui->lineEdit_totalFrame->text(), "3");
    EXPECT_EQ(w->ui->spinBox_roi_bot->maximum(), 6);
    EXPECT_EQ(status(), "Data Loaded");
    EXPECT_EQ(shapeLabel(), "Data Shape: 3x6x4");
}

// An OCTA is accepted only if its loaded shape equals the OCT's. A (4, 6, 4) OCTA against a (3, 6,
// 4) OCT is refused, the earlier OCTA keeps its id, and the message starts with the dropped path.
TEST_F(SingleFileDrop, OctaJoinsAnOctOfItsShapeAndIsRefusedOtherwise) {
    w->load_droped_file(volumeFile("a.foct", {3, 6, 4}), QStringLiteral("oct"));
    const auto cache = w->gCurve_data;
    w->ui->comboBox_permute->setCurrentText("2,1,0");  // compare loaded shapes, not shown ones
    w->load_droped_file(volumeFile("a.ssada", {3, 6, 4}), QStringLiteral("octa"));
    EXPECT_EQ(w->octa_data_raw.shape(), (Shape{3, 6, 4}));
    EXPECT_FALSE(w->oct_data_raw.isNull());
    EXPECT_EQ(w->volume_size, (Shape{3, 6, 4}));
    EXPECT_EQ(status(), "Data Loaded");

    const auto octaId = w->octa_data_raw.id();
    const QString other = volumeFile("b.ssada", {4, 6, 4});
    w->load_droped_file(other, QStringLiteral("octa"));
    EXPECT_EQ(w->octa_data_raw.id(), octaId);
    EXPECT_FALSE(w->oct_data_raw.isNull());
    EXPECT_EQ(status(), other + ": OCTA volume (4, 6, 4) does not match the OCT volume (3, 6, 4): not loaded");
}

// With no OCT loaded, the OCTA alone sets `volume_size`, the size of the curve cache and the frame
// count, all from its shape (5, 6, 4).
TEST_F(SingleFileDrop, OctaAloneSizesTheCurves) {
    w->load_droped_file(volumeFile("a.ssada", {5, 6, 4}), QStringLiteral("octa"));
    EXPECT_EQ(w->volume_size, (Shape{5, 6, 4}));
    EXPECT_EQ(window::cacheVolumeSize(w->curve_data_dict), (Shape{5, 6, 4}));
    EXPECT_EQ(w->ui->lineEdit_totalFrame->text(), "5");
}

TEST_F(SingleFileDrop, SegmentationFitsTheVolumeOrIsRefused) {
    w->load_droped_file(volumeFile("a.foct", {3, 6, 4}), QStringLiteral("oct"));
    // The zero record made for the OCT; pointer equality below shows the refused record did not
    // replace it.
    const auto zero = w->gCurve_data;
    const QString big = recordFile("big.json", zeroRecordFor({4, 6, 4}));
    w->load_droped_file(big, QStringLiteral("seg"));
    EXPECT_EQ(w->gCurve_data, zero);
    EXPECT_EQ(status(), big + ": Segmentation of size (4, 6, 4) does not fit the volume (3, 6, 4): not loaded");

    // After this record loads, the permute and flip selectors take its "1,0,2" and "Left-Right",
    // so it is shown under its own transform.
    const auto record = zeroRecordFor({3, 6, 4}, "1,0,2", "Left-Right");
    const QString seg = recordFile("a_seg.json", record);
    w->load_droped_file(seg, QStringLiteral("seg"));
    EXPECT_EQ(w->ui->lineEdit_SegFilename->text(), seg);
    EXPECT_EQ(w->gCurve_data->permute, "1,0,2");
    EXPECT_EQ(w->ui->comboBox_permute->currentText(), "1,0,2");
    EXPECT_EQ(w->ui->comboBox_flip->currentText(), "Left-Right");
    EXPECT_EQ(status(), "Data Loaded");
}

// With no volume loaded, the frame count and shape label come from the record's own size (4, 6,
// 5), while `volume_size` stays (1, 1, 1).
TEST_F(SingleFileDrop, SegmentationWithoutAVolumeBringsItsOwnSize) {
    auto record = zeroRecordFor({4, 6, 5});
    w->load_droped_file(recordFile("a.json", record), QStringLiteral("seg"));
    EXPECT_EQ(w->ui->lineEdit_totalFrame->text(), "4");
    EXPECT_EQ(shapeLabel(), "Data Shape: 4x6x5");
    EXPECT_EQ(w->volume_size, (Shape{1, 1, 1}));
    // A record without a complete size takes the window's; one that then does not fit is refused.
    auto sizeless = zeroRecordFor({1, 1, 1});
    // An empty size is incomplete, so the record is given the window's (1, 1, 1), which the check
    // after the dereference below confirms.
    sizeless->volume_size = std::vector<std::int64_t>{};
    w->load_droped_file(recordFile("b.json", sizeless), QStringLiteral("seg"));
    ASSERT_TRUE(w->gCurve_data);
    EXPECT_EQ(*w->gCurve_data->volume_size, (std::vector<std::int64_t>{1, 1, 1}));
    EXPECT_EQ(status(), "Data Loaded");
}

// The loader settings serve a dropped file as they serve "Load Data": the same loader, the
// same checks of what it returns, the same refusal of a loader that is not there.
TEST_F(SingleFileDrop, CustomLoadersReadDroppedFiles) {
    // Module "vendor" has three functions: a 3-D volume, a 2-D array and a curve record with
    // permute "0,2,1". The settings point the OCT and segmentation loaders at the first and third.
    auto table = std::make_shared<LoaderTable>();
    (*table)["vendor"]["volume"] = [](const std::string&) { return HostValue(ramp({3, 6, 4})); };
    (*table)["vendor"]["flat"] = [](const std::string&) { return HostValue(NdArray::zeros(DType::UInt8, {6, 4})); };
    (*table)["vendor"]["curves"] = [](const std::string&) { return HostValue(zeroRecordFor({3, 6, 4}, "0,2,1")); };
    LoaderSettings settings;
    settings.loaded_functions = table;
    settings.oct_loader = {"vendor", "volume"};
    settings.seg_loader = {"vendor", "curves"};
    w->data_loader_settings = settings;
    const QString raw = file("scan.raw");
    w->load_droped_file(raw, QStringLiteral("oct"));
    EXPECT_EQ(w->oct_data_raw.shape(), (Shape{3, 6, 4}));
    w->load_droped_file(raw, QStringLiteral("seg"));
    ASSERT_TRUE(w->gCurve_data);
    EXPECT_EQ(w->gCurve_data->permute, "0,2,1");
    // `reads` counts only the fixture's built-in fakes, so an empty map shows that both drops went
    // through the custom loaders.
    EXPECT_TRUE(reads.empty());  // no built-in reader was asked

    const auto id = w->oct_data_raw.id();
    struct Case {
        LoaderChoice choice;
        std::string failure;
    };
    // A 2-D result, an unknown function and an unknown module each end in a std::runtime_error
    // with the text given.
    const Case cases[] = {
        {{"vendor", "flat"}, "The OCT volume read is (6, 4), not a 3-D volume"},
        {{"vendor", "missing"}, "No loader function missing in module vendor"},
        {{"other", "volume"}, "No loader module other"},
    };
    for (const Case& c : cases) {
        w->data_loader_settings->oct_loader = c.choice;
        // The inner catch checks the message and rethrows, so EXPECT_THROW still sees the
        // exception type; after each failure the OCT keeps its id.
        EXPECT_THROW(
            try { w->load_droped_file(raw, QStringLiteral("oct")); } catch (const std::runtime_error& e) {
                EXPECT_EQ(e.what(), c.failure);
                throw;
            },
            std::runtime_error);
        EXPECT_EQ(w->oct_data_raw.id(), id);
    }
}

TEST_F(SingleFileDrop, GroupTakesWhatThePicksGive) {
    const QString container = file("visit.qvz");
    const NdArray oct = ramp({3, 6, 4}), octa = ramp({2, 6, 4});
    const auto record = zeroRecordFor({3, 6, 4});
    // A group drop takes the OCT, OCTA and segmentation picks in that order; an empty HostValue
    // means nothing was picked for that slot.
    w->load_droped_file(container, QStringLiteral("group"), GroupSelection{HostValue(oct), HostValue(), HostValue(record)});
    EXPECT_EQ(w->oct_data_raw.id(), oct.id());
    EXPECT_EQ(w->gCurve_data, record);
    // The segmentation field shows the container path; the OCTA field stays empty since nothing
    // was picked for it.
    EXPECT_EQ(w->ui->lineEdit_SegFilename->text(), container);
    EXPECT_EQ(w->ui->lineEdit_OCTAFilename->text(), "");
    EXPECT_EQ(status(), "Data Loaded");

    // OCTA of another shape is dropped, the OCT stays; a 2-D pick and a bad record are refused.
    auto badRecord = zeroRecordFor({3, 6, 4});
    // A 1x1 ILM curve cannot belong to a (3, 6, 4) volume, so the whole record is refused.
    badRecord->curves.insert_or_assign("ILM", NdArray::zeros(DType::Float32, {1, 1}));
    w->load_droped_file(container, QStringLiteral("group"), GroupSelection{HostValue(oct), HostValue(octa), HostValue(badRecord)});
    EXPECT_FALSE(w->oct_data_raw.isNull());
    EXPECT_TRUE(w->octa_data_raw.isNull());
    // The record from the first group drop is kept ("0,1,2" is its permute).
    EXPECT_EQ(w->gCurve_data->permute, "0,1,2");
    EXPECT_NE(w->gCurve_data, badRecord);
    EXPECT_TRUE(status().contains("OCTA volume (2, 6, 4) does not match the OCT volume (3, 6, 4)")) << status().toStdString();
    EXPECT_TRUE(status().contains("The segmentation pick is not a valid curve record")) << status().toStdString();

    const auto id = w->oct_data_raw.id();
    // With only a 2-D OCT pick, nothing can load: the message joins the pick's reason and "No data
    // was loaded" with "; ".
    w->load_droped_file(container, QStringLiteral("group"),
                        GroupSelection{HostValue(NdArray::zeros(DType::UInt8, {6, 4})), HostValue(), HostValue()});
    EXPECT_EQ(w->oct_data_raw.id(), id);  // nothing usable: the data shown stays
    EXPECT_EQ(status(), container + ": The OCT pick is (6, 4), not a 3-D volume: not loaded; No data was loaded");
}

// A mapping whose "curves" entry maps curve names to arrays is turned into a record. Its single
// ILM curve is frames by columns (3, 4), and it takes its size (3, 6, 4) from the OCT pick.
TEST_F(SingleFileDrop, GroupAcceptsASegmentationInItsMappingForm) {
    auto curves = std::make_shared<HostMapping>();
    curves->insert_or_assign("ILM", HostValue(NdArray::zeros(DType::Float64, {3, 4})));
    auto mapping = std::make_shared<HostMapping>();
    mapping->insert_or_assign("curves", HostValue(curves));
    w->load_droped_file(file("v.mat"), QStringLiteral("group"), GroupSelection{HostValue(ramp({3, 6, 4})), HostValue(), HostValue(mapping)});
    ASSERT_TRUE(w->gCurve_data);
    EXPECT_EQ(w->gCurve_data->curves.size(), 1u);
    EXPECT_EQ(*w->gCurve_data->volume_size, (std::vector<std::int64_t>{3, 6, 4}));
}

}  // namespace
}  // namespace oculane::testing
