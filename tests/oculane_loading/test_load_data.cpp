// "Load Data": outcomes and progress, the previous data kept when a load fails or finds
// nothing, reported misfits, the record's transform driving the selectors, custom loaders,
// the loader-settings dialog and the companion files of the OCT field.
#include <QDir>

#include <QLabel>
#include <future>

#include "BoundaryCatalogue.h"
#include "CurveEditorPlot.h"
#include "FileIO.h"
#include "HeldReader.h"
#include "LogCapture.h"
#include "LoadingFixture.h"

using namespace oculane;
using namespace oculane::testing;

namespace {

// Each test works on the fixture's window `w`; the fixture's `volumes` and `records` maps give
// what its fake readers return for a path, and `failing` names paths whose read fails.
class LoadData : public LoadingWindow {
protected:
    // A loaded OCT volume to compare with after a later load.
    NdArray loadFirst() {
        // Shape (4, 30, 6) is what expectStillShown checks afterwards: its first axis is the frame
        // count, "4".
        const QString oct = file("first.foct");
        volumes[oct.toStdString()] = ramp({4, 30, 6});
        load(oct);
        EXPECT_EQ(status(), "Data Loaded");
        return volumes[oct.toStdString()];
    }
    // Compares by id, so the test fails if the window holds a copy or a new array rather than the
    // array loaded first.
    void expectStillShown(const NdArray& first) {
        EXPECT_EQ(w->oct_data_raw.id(), first.id());
        EXPECT_EQ(w->volume_size, first.shape());
        EXPECT_EQ(w->ui->lineEdit_totalFrame->text(), "4");
        EXPECT_EQ(visibleProgressDialogs(), 0);
    }
};

}  // namespace

TEST_F(LoadData, FullLoadTakesEverythingInProgressOrder) {
    const QString oct = file("scan.foct"), octa = file("scan.ssada"), seg = file("scan.json");
    volumes[oct.toStdString()] = ramp({5, 40, 8}, 3);
    volumes[octa.toStdString()] = ramp({5, 40, 8}, 7);
    records[seg.toStdString()] = zeroRecordFor({5, 40, 8});
    load(oct, octa, seg);

    // Progress steps recorded in order over one load; a read that fails after the OCT file stops
    // the list at 30, as in the tests below.
    EXPECT_EQ(w->progress, (std::vector<int>{30, 60, 70, 80, 90, 100}));
    EXPECT_EQ(w->oct_data_raw.id(), volumes[oct.toStdString()].id());
    EXPECT_EQ(w->octa_data_raw.id(), volumes[octa.toStdString()].id());
    EXPECT_EQ(w->oct_data_range[0], 3);
    EXPECT_EQ(w->oct_data_range[1], 99);
    EXPECT_EQ(w->volume_size, (Shape{5, 40, 8}));
    // Records are kept under the flip name joined with the permute digits; with no flip and
    // permute "0,1,2" that is "None_012", and the test below gets "Left-Right_102".
    EXPECT_EQ(w->gCurve_data, w->curve_data_dict.at("None_012"));
    EXPECT_EQ(w->gCurve_data->volume_size, records[seg.toStdString()]->volume_size);
    EXPECT_EQ(w->last_opened_dir, dir.path());
    EXPECT_EQ(w->ui->lineEdit_totalFrame->text(), "5");
    EXPECT_EQ(w->ui->spinBox_frameIdx->maximum(), 5);
    EXPECT_EQ(status(), "Data Loaded");
    EXPECT_EQ(w->status_data_shape->text(), "Data Shape: 5x40x8");
    EXPECT_TRUE(w->load_problems.isEmpty());
    EXPECT_EQ(visibleProgressDialogs(), 0);
    EXPECT_EQ(w->ui->lineEdit_OCTAFilename->text(), octa);  // fields restored after the reset
}

// An empty OCT field, a missing OCTA file and a folder as segmentation are refused before any
// read: no progress is recorded.
TEST_F(LoadData, InvalidPathsChangeNothing) {
    const NdArray first = loadFirst();
    load("", dir.filePath("missing.ssada"), dir.path());
    EXPECT_EQ(status(), "Invalid file path");
    EXPECT_TRUE(w->progress.empty());
    expectStillShown(first);
}

TEST_F(LoadData, AFailedReadKeepsThePreviousDataAndSaysWhy) {
    const NdArray first = loadFirst();
    const QString oct = file("second.foct"), octa = file("second.ssada");
    volumes[oct.toStdString()] = ramp({2, 10, 3});
    failing.insert(octa.toStdString());
    load(oct, octa);
    // The OCT file was read (step 30), but the failed OCTA read stops the whole load before
    // anything is taken.
    EXPECT_EQ(w->progress, (std::vector<int>{30}));
    EXPECT_EQ(status(), "OCTA file " + octa + " could not be read (damaged file second.ssada): not loaded; No data was loaded");
    expectStillShown(first);
    EXPECT_FALSE(w->load_problems.isEmpty());
}

TEST_F(LoadData, NothingLoadedKeepsThePreviousData) {
    const NdArray first = loadFirst();
    load(file("picture.img"));
    EXPECT_EQ(w->progress, (std::vector<int>{30}));  // refused at the OCT file, before the others are read
    EXPECT_TRUE(status().endsWith("; No data was loaded")) << status().toStdString();  // after the reason
    expectStillShown(first);
}

// OCTA (5, 40, 9) does not match OCT (5, 40, 8), and the segmentation (6, 40, 8) is one frame too
// many; both are left out and reported, OCTA first, each prefixed by its path.
TEST_F(LoadData, MisfitsAreReportedAfterDataLoadedAndNotTaken) {
    const QString oct = file("a.foct"), octa = file("a.ssada"), seg = file("a.json");
    volumes[oct.toStdString()] = ramp({5, 40, 8});
    volumes[octa.toStdString()] = ramp({5, 40, 9});
    records[seg.toStdString()] = zeroRecordFor({6, 40, 8});
    load(oct, octa, seg);
    EXPECT_TRUE(w->octa_data_raw.isNull());
    EXPECT_EQ(w->volume_size, (Shape{5, 40, 8}));
    EXPECT_EQ(w->gCurve_data->volume_size, (std::vector<std::int64_t>{5, 40, 8}));  // the zero record
    ASSERT_EQ(w->load_problems.size(), 2);
    EXPECT_TRUE(w->load_problems[0].startsWith(octa + ": OCTA volume (5, 40, 9)"));
    EXPECT_TRUE(w->load_problems[1].startsWith(seg + ": Segmentation of size (6, 40, 8)"));
    EXPECT_TRUE(status().contains("does not fit")) << status().toStdString();
}

TEST_F(LoadData, AnUnreadableSegmentationIsReportedNotSilentlyZeroed) {
    const QString oct = file("b.foct"), seg = file("b.json");
    volumes[oct.toStdString()] = ramp({3, 20, 4});
    LogCapture log;
    load(oct, {}, seg);  // the fake JSON reader fails for a path it does not know
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Error loading curve file: no curve record in " + seg.toStdString()));
    ASSERT_EQ(w->load_problems.size(), 1);
    EXPECT_EQ(w->load_problems[0], "Segmentation file " + seg + " could not be read (no curve record in b.json): not loaded");
    // The OCT volume loaded, so the status is only the reason, without "No data was loaded", and
    // the zero record stands in.
    EXPECT_EQ(status(), w->load_problems[0]);
    EXPECT_EQ(w->gCurve_data, w->curve_data_dict.at("None_012"));
}

TEST_F(LoadData, TheRecordsTransformDrivesTheSelectors) {
    const QString oct = file("c.foct"), seg = file("c.json");
    volumes[oct.toStdString()] = ramp({5, 40, 8});
    const auto record = zeroRecordFor({5, 40, 8}, "1,0,2", "Left-Right");
    records[seg.toStdString()] = record;
    load(oct, {}, seg);
    EXPECT_TRUE(w->load_problems.isEmpty()) << w->load_problems.join("; ").toStdString();
    EXPECT_EQ(w->ui->comboBox_permute->currentText(), "1,0,2");
    EXPECT_EQ(w->ui->comboBox_flip->currentText(), "Left-Right");
    // Permute "1,0,2" swaps the first two axes, so (5, 40, 8) becomes (40, 5, 8) for both the
    // record's size and the shown volume.
    EXPECT_EQ(w->gCurve_data, w->curve_data_dict.at("Left-Right_102"));
    EXPECT_EQ(w->gCurve_data->volume_size, (std::vector<std::int64_t>{40, 5, 8}));
    EXPECT_EQ(w->oct_data.shape(), (Shape{40, 5, 8}));
}

// The loader table is keyed by module and then function name; "flat" returns a two-dimensional
// array, which the volume check refuses, so the first data stay shown.
TEST_F(LoadData, CustomLoadersAreNotCalledWithAnEmptyPathAndTheirResultIsChecked) {
    const NdArray first = loadFirst();
    std::vector<std::string> calls;
    auto table = std::make_shared<LoaderTable>();
    (*table)["mine"]["volume"] = [&](const std::string& path) {
        calls.push_back(path);
        return HostValue(ramp({2, 10, 3}));
    };
    (*table)["mine"]["flat"] = [&](const std::string& path) {
        calls.push_back(path);
        return HostValue(NdArray::zeros(DType::UInt8, {10, 3}));
    };
    LoaderSettings settings;
    settings.loaded_functions = table;
    settings.oct_loader = {"mine", "flat"};
    settings.octa_loader = {"mine", "volume"};
    w->data_loader_settings = settings;

    const QString seg = file("d.json");
    load(file("d.raw"), {}, seg);
    EXPECT_TRUE(status().startsWith("OCT file " + dir.filePath("d.raw") + " could not be read (The OCT volume read is (10, 3)"))
        << status().toStdString();
    expectStillShown(first);

    // The OCTA loader stays set while the OCTA field is empty, so only the OCT path may reach a
    // loader.
    w->data_loader_settings->oct_loader = {"mine", "volume"};
    calls.clear();
    load(file("d.raw"), {}, seg);
    EXPECT_EQ(calls, std::vector<std::string>{dir.filePath("d.raw").toStdString()});  // the empty OCTA field: no call
    EXPECT_EQ(w->volume_size, (Shape{2, 10, 3}));
}

TEST_F(LoadData, LoaderSettingsDialogRejectedKeepsTheSettings) {
    w->data_loader_settings = LoaderSettings{};
    w->data_loader_settings->path = "/nowhere";
    // Only the dialog request is rejected; any other request gets the default answer.
    modal::ScopedResponder accept([](const modal::Request& r) -> std::optional<modal::Answer> {
        if (r.kind == modal::Kind::Dialog) return modal::Answer::code(QDialog::Rejected);
        return modal::defaultAnswer(r);
    });
    w->_on_Load_Settings();
    ASSERT_TRUE(w->data_loader_settings);
    EXPECT_EQ(w->data_loader_settings->path, "/nowhere");
}

TEST_F(LoadData, ChangedOctPathClearsAStaleOctaFieldBeforeTheSearch) {
    const QString octa = file("other.ssada");
    w->ui->lineEdit_OCTAFilename->setText(octa);
    const QString oct = file("eye.foct");
    const QString seg = file("eye.json");
    // The surrounding quotes are dropped from the field, the stale OCTA field is cleared before
    // the search, and the search finds the segmentation eye.json.
    w->ui->lineEdit_OCTFilename->setText("\"" + oct + "\"");
    EXPECT_EQ(w->ui->lineEdit_OCTFilename->text(), oct);
    EXPECT_EQ(w->ui->lineEdit_OCTAFilename->text(), "");
    EXPECT_EQ(w->ui->lineEdit_SegFilename->text(), seg);

    const QString companion = file("eye.ssada");
    // After eye.ssada is created, the text is changed away and back so that the field changes
    // again and the search runs once more.
    w->ui->lineEdit_OCTFilename->setText(oct + " ");
    w->ui->lineEdit_OCTFilename->setText(oct);
    EXPECT_EQ(w->ui->lineEdit_OCTAFilename->text(), companion);

    // A missing OCT file is reported, and the companions found earlier stay in their fields.
    w->ui->lineEdit_OCTFilename->setText(dir.filePath("nothing.foct"));
    EXPECT_EQ(status(), "File not found");
    EXPECT_EQ(w->ui->lineEdit_OCTAFilename->text(), companion);
}

TEST_F(LoadData, OpenDialogFillsTheKindsFieldThroughTheSeam) {
    const QString chosen = file("picked.ssada");
    QString caption, filter;
    modal::ScopedResponder pick([&](const modal::Request& r) -> std::optional<modal::Answer> {
        caption = r.title;
        filter = r.filter;
        return modal::Answer::chosen(chosen);
    });
    w->on_openFileDialog("OCTA");
    EXPECT_EQ(caption, "Open OCTA File");
    EXPECT_EQ(filter.toStdString(), w->octa_file_filters);
    EXPECT_EQ(w->ui->lineEdit_OCTAFilename->text(), chosen);
    // "oct" is not a kind; the responder is not asked again, so the caption keeps the value from
    // the OCTA request.
    w->on_openFileDialog("oct");  // not a kind: nothing
    EXPECT_EQ(caption, "Open OCTA File");
}

// A boundary key outside the catalogue: the record loads and is shown by its catalogue keys,
// and the other key goes with it into the saved file.
TEST_F(LoadData, ARecordWithAKeyOutsideTheCatalogueLoadsAndKeepsItThroughSave) {
    const QString oct = file("e.foct"), seg = file("e.json");
    volumes[oct.toStdString()] = ramp({3, 20, 4});
    auto record = zeroRecordFor({3, 20, 4});
    NdArray extra = NdArray::zeros(DType::Float64, {3, 4});
    extra.setValue({1, 2}, 7.5);
    record->curves.insert_or_assign("EXTRA", extra);
    records[seg.toStdString()] = record;
    LogCapture log;
    load(oct, {}, seg);
    // Loading a record with an extra key must not log a warning or an error.
    for (const LogLine& line : log.lines())
        EXPECT_TRUE(line.type != QtWarningMsg && line.type != QtCriticalMsg) << line.message;
    EXPECT_EQ(status(), "Data Loaded");
    ASSERT_EQ(w->gCurve_data, w->curve_data_dict.at("None_012"));
    ASSERT_TRUE(w->gCurve_data->curves.get("EXTRA"));
    // The B-frame plot draws one curve for each catalogue boundary and none for "EXTRA".
    EXPECT_EQ(w->Stratelle->bframe_plot_a->curves().size(), kBoundaryCount);  // the catalogue's, drawn

    // The fixture's writer is replaced by the host's, so a real file is written for the read-back
    // below.
    fileFunctions.write_curve_qvz_file = hostFileFunctions().write_curve_qvz_file;
    modal::ScopedResponder answer([&](const modal::Request& r) -> std::optional<modal::Answer> {
        if (r.kind == modal::Kind::SaveFile) return modal::Answer::chosen(dir.filePath("saved.qvz"));
        return modal::defaultAnswer(r);
    });
    w->on_saveData();
    const CurveRecord back = hostFileFunctions().read_curve_qvz_file(dir.filePath("saved.qvz").toStdString());
    EXPECT_EQ(back.curves.keys(), w->gCurve_data->curves.keys());
    ASSERT_TRUE(back.curves.get("EXTRA"));
    EXPECT_EQ(back.curves.at("EXTRA").value({1, 2}), 7.5);
}

// With the shipped endings, the OCT file named in a folder of several volumes of one name
// takes its own companions and never another volume as its segmentation.
TEST_F(LoadData, TheShippedEndingsLoadTheNamedVolumeFromAFolderOfSeveral) {
    struct Case {
        const char* folder;
        QStringList files;  // the first is named; all other volumes of the folder follow it
        QString octa, seg;  // the companions expected
    };
    const Case cases[] = {
        {"matlab", {"eye.mat", "eye_octa.mat", "eye.dcm", "eye.json"}, "eye_octa.mat", "eye.json"},
        {"dicom", {"eye_oct.dcm", "eye_octa.dcm", "eye.dcm", "eye.mat", "eye_seg.dcm"}, "eye_octa.dcm", "eye_seg.dcm"},
    };
    WindowFileFunctions& io = fileFunctions;
    // Both MATLAB readers and the DICOM volume reader are routed to the fixture's `volumes` map,
    // and the DICOM curve reader to the fake JSON reader, so every file of the folder reads as one
    // of the fixture's volumes or records.
    io.read_mat_oct_file = io.read_mat_octa_file = io.read_foct_file;
    io.read_dicom_file = [this](const std::string& path, bool) { return volumes.at(path); };
    io.read_curve_dicom_file = io.read_curve_json_file;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        QDir(dir.path()).mkpath(c.folder);
        const auto path = [&](const QString& name) { return dir.filePath(QString(c.folder) + "/" + name); };
        for (const QString& name : c.files) {
            file(QString(c.folder) + "/" + name);
            volumes[path(name).toStdString()] = ramp({3, 20, 4});
        }
        records[path(c.seg).toStdString()] = zeroRecordFor({3, 20, 4});
        // Setting the OCT field runs the companion search, which fills the OCTA and segmentation
        // fields checked next.
        w->ui->lineEdit_OCTFilename->setText(path(c.files[0]));
        EXPECT_EQ(w->ui->lineEdit_OCTAFilename->text(), path(c.octa));
        EXPECT_EQ(w->ui->lineEdit_SegFilename->text(), path(c.seg));
        w->loadData();
        EXPECT_TRUE(w->load_problems.isEmpty()) << w->load_problems.join("; ").toStdString();
        // Compared by id: the volume shown is the one named, not another volume of the same name
        // in the folder.
        EXPECT_EQ(w->oct_data_raw.id(), volumes[path(c.files[0]).toStdString()].id());
    }
}

// A file whose ending no built-in reader takes: the user learns why nothing was loaded.
TEST_F(LoadData, AFileOfAnEndingNoReaderTakesSaysSoBeforeNothingWasLoaded) {
    const QString npy = file("vol.npy");
    load(npy);
    const QString why = "OCT file " + npy + " could not be read (its ending .npy is not one the readers take): not loaded";
    EXPECT_EQ(w->load_problems, (QStringList{why, "No data was loaded"}));
    EXPECT_EQ(status(), why + "; No data was loaded");
}

// A record without the boundary the en-face image shows is left out before the data shown are
// let go; a repaint that still fails after that is shown to the user, not only logged.
TEST_F(LoadData, WhatTheViewCannotShowIsReportedNeverOnlyLogged) {
    const QString oct = file("f.foct"), seg = file("f.json");
    volumes[oct.toStdString()] = ramp({3, 20, 4});
    auto record = zeroRecordFor({3, 20, 4});
    // Removing the curve the en-face slab is built from makes the record one the view cannot show.
    record->curves.erase(w->Stratelle->_get_slab_key());
    records[seg.toStdString()] = record;
    load(oct, {}, seg);
    ASSERT_EQ(w->load_problems.size(), 1);
    EXPECT_TRUE(w->load_problems[0].endsWith("which the en-face image shows: not loaded")) << w->load_problems[0].toStdString();
    EXPECT_EQ(w->gCurve_data, w->curve_data_dict.at("None_012"));

    // The hook throws as the first B-frame pane draws its curves, so the failure comes after the
    // data were taken, during the repaint.
    viewHook = [](Stratelle*, std::string_view point) {
        if (point == "bframeA_curve") throw std::runtime_error("pane out of order");
    };
    load(oct);
    // Cleared at once, so that no later load in the fixture meets the throwing hook.
    viewHook = {};
    EXPECT_EQ(status(), "Failed to show the loaded data: pane out of order");
    EXPECT_TRUE(w->load_problems.contains(status()));
    EXPECT_EQ(visibleProgressDialogs(), 0);
}

// A container whose reader crashes (sent SIGABRT as it opens the file, as glibc ends a reader
// whose third-party parser frees a pointer it never set) or that is refused as damaged fails
// only its own load.
TEST_F(LoadData, ADamagedContainerFailsOnlyItsOwnLoad) {
    const std::string damaged = std::string(OCULANE_SOURCE_DIR) + "/tests/fixtures/damaged-containers/";
    // The host's real .qvz and MATLAB readers are used, so reading runs in the reader server that
    // is crashed below.
    fileFunctions.read_curve_qvz_file = hostFileFunctions().read_curve_qvz_file;
    fileFunctions.read_mat_oct_file = hostFileFunctions().read_mat_oct_file;
    const NdArray first = loadFirst();
    const QString qvz = file("crashing.qvz");
    CurveRecord record;
    record.curves["ILM"] = NdArray::fromVector<double>({1, 2, 3, 4}, {2, 2});
    quorix::FileIO::write_curve_qvz_file(qvz.toStdString(), record);
    quorix::FileIO::read_curve_qvz_file(qvz.toStdString());  // so that a reader server stands
    // Exactly one server is expected; the crash is aimed at its pid.
    const std::vector<ReaderProgram> servers = readerServers();
    ASSERT_EQ(servers.size(), 1u);
    std::promise<void> held;
    // The task attaches to the server, signals that it holds it, waits until the server opens this
    // .qvz and only then sends SIGABRT; if await returns zero or less, no signal is sent.
    auto crash = std::async(std::launch::async, [&, server = servers[0].pid] {
        HeldReader reader(server);
        held.set_value();
        if (reader.await(qvz.toStdString()) > 0) reader.kill(SIGABRT);
    });
    // Loading only after the reader is held makes sure the server is watched before the load asks
    // it to open the file.
    held.get_future().wait();
    load(dir.filePath("first.foct"), {}, qvz);
    // Joins the task and rethrows anything it threw, before the outcome is checked.
    crash.get();
    ASSERT_EQ(w->load_problems.size(), 1);
    EXPECT_EQ(w->load_problems[0], "Segmentation file " + qvz + " could not be read (Cannot read crashing.qvz: its reader crashed (Aborted)): not loaded");
    expectStillShown(first);

    // A damaged MATLAB file is refused by its reader with a reason, not a crash, and the first
    // data again stay shown.
    const QString mat = QString::fromStdString(damaged + "dense-links.mat");
    load(mat);
    EXPECT_TRUE(status().startsWith("OCT file " + mat + " could not be read (Cannot read dense-links.mat")) << status().toStdString();
    EXPECT_TRUE(status().endsWith("): not loaded; No data was loaded")) << status().toStdString();
    expectStillShown(first);
}
