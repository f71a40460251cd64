// Every road that can replace the record shown: "Load Data", drops on the window and on the
// "Load Data" button, a grouped-data pick and a workspace variable. A record the view cannot
// take changes nothing shown on any of them, and a file that cannot be read says why.
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>


#include "DropFixture.h"
#include "ImageItem.h"

namespace oculane::testing {
namespace {

// One way to offer a segmentation to the window; `roads()` lists them and each test runs every one
// of them from the same starting state.
struct Road {
    // Passed to SCOPED_TRACE, so a failing expectation names the road that failed.
    const char* name;
    // Offers the segmentation in `path` (also put in the workspace as "seg") by this road.
    std::function<void(const QString& path)> offer;
};

// Adds to DropWindow a shared start and its check: `showEditedScan` shows a 3-frame scan with an
// unsaved edit at frame 2, and `expectScanKept` confirms that the same record object, edit, volume
// and frame survive an offer.
class LoadRoads : public DropWindow {
protected:
    // Built afresh on each call, with lambdas that capture `this`, so the list is only valid while
    // the fixture lives. The grouped-data and workspace roads read no file: they fetch the record
    // with `records.at(path)`, so the path must already be in `records`.
    std::vector<Road> roads() {
        return {
            {"Load Data with only the Segment field", [this](const QString& path) { load({}, {}, path); }},
            {"drop on the window",
             [this](const QString& path) {
                 // The mime data is held in a local so it outlives the drag that `dragAndDrop`
                 // delivers by reference.
                 const auto mime = urlsMime({path});
                 dragAndDrop(central(), *mime);
             }},
            {"drop on Load Data",
             [this](const QString& path) {
                 const auto mime = urlsMime({path});
                 dragAndDrop(w->ui->pushButton_loadData, *mime);
             }},
            {"grouped-data pick",
             [this](const QString& path) {
                 // Only the third GroupSelection slot is filled. Slots are OCT, OCTA,
                 // segmentation, as the FailedLoads helpers use them, so this picks just the
                 // record, with the container path given as its source.
                 w->load_droped_file(file("visit.qvz"), QStringLiteral("group"),
                                     GroupSelection{HostValue(), HostValue(), HostValue(records.at(path.toStdString()))});
             }},
            {"workspace variable",
             [this](const QString& path) {
                 // The variable is always named "seg" and is replaced on each offer. The dragged
                 // text carries the "ws." prefix, as the dock's payload does.
                 host.workspaceManager()->update_workspace_data({{"seg", HostValue(records.at(path.toStdString()))}}, "test");
                 const auto mime = textMime("ws.seg");
                 dragAndDrop(central(), *mime);
             }},
        };
    }

    // A scan shown with its record, an unsaved edit in it and a frame picked.
    void showEditedScan() {
        // Shape {3, 8, 5} gives 3 frames; `expectScanKept` relies on this, with a total-frame text
        // of "3" and an ILM curve of shape {3, 5}.
        const QString oct = file("eye.foct"), seg = file("eye.json");
        volumes[oct.toStdString()] = ramp({3, 8, 5});
        records[seg.toStdString()] = zeroRecordFor({3, 8, 5});
        load(oct, {}, seg);
        // A fatal failure here returns only from this helper; callers in FailedLoads wrap it in
        // ASSERT_NO_FATAL_FAILURE so the test stops instead of checking a wrong start.
        ASSERT_EQ(status(), "Data Loaded");
        // Keeps the shared pointer and the array so later checks compare identity, not equal
        // contents; a reload of identical data would still fail them.
        shown = w->gCurve_data;
        shownVolume = w->oct_data_raw;
        // The marker of an unsaved edit: 6.5 at frame 1, column 2. The checks look for exactly
        // this value.
        shown->curves.at("ILM").setValue({1, 2}, 6.5);
        // Frame 2 is the last of the three frames (0 to 2); it is checked afterwards to show the
        // frame was not reset.
        w->ui->spinBox_frameIdx->setValue(2);
    }
    void expectScanKept() {
        EXPECT_EQ(w->gCurve_data, shown);
        // The null and shape guards turn a missing or resized ILM curve into a failed expectation
        // instead of a crash.
        const NdArray* edited = w->gCurve_data ? w->gCurve_data->curves.get("ILM") : nullptr;
        EXPECT_TRUE(edited && edited->shape() == (Shape{3, 5}) && edited->value({1, 2}) == 6.5);
        // Compares array ids, so an equal volume read again counts as a change.
        EXPECT_EQ(w->oct_data_raw.id(), shownVolume.id());
        EXPECT_EQ(w->ui->spinBox_frameIdx->value(), 2);
        EXPECT_EQ(w->ui->lineEdit_totalFrame->text(), "3");
    }

    std::shared_ptr<CurveRecord> shown;
    NdArray shownVolume;
};

// Each road gets a record that lacks only the curve named by `_get_slab_key()`; the status must
// say the en-face image needs it, and nothing shown may change.
TEST_F(LoadRoads, ARecordTheViewCannotShowKeepsRecordFrameAndEdits) {
    auto slabless = zeroRecordFor({3, 8, 5});
    slabless->curves.erase(w->Stratelle->_get_slab_key());
    const QString path = file("other_seg.json");
    records[path.toStdString()] = slabless;
    // `showEditedScan` runs inside the loop, so each road starts from the same edited scan and not
    // from the previous road's outcome.
    for (const Road& road : roads()) {
        SCOPED_TRACE(road.name);
        showEditedScan();
        road.offer(path);
        expectScanKept();
        EXPECT_TRUE(status().contains("which the en-face image shows: not loaded")) << status().toStdString();
    }
}

// The fake JSON reader fails for a path it has no record for, with the reason below.
TEST_F(LoadRoads, AnUnreadableSegmentationFileSaysWhyInTheStatusBar) {
    const QString path = file("broken_seg.json");
    // The expected status is a substring match, so other messages may surround it.
    const QString why = "Segmentation file " + path + " could not be read (no curve record in broken_seg.json): not loaded";
    // `scanShown` picks the start: an edited scan that must be kept, or a reset window where only
    // the message is checked.
    const struct {
        const char* name;
        bool scanShown;
        std::function<void()> offer;
    } cases[] = {
        {"the Segment field with a volume", false, [&] { load(dir.filePath("eye.foct"), {}, path); }},
        {"the Segment field alone", true, [&] { load({}, {}, path); }},
        {"drop on the window, a volume shown", true, [&] { dragAndDrop(central(), *urlsMime({path})); }},
        {"drop on the window, nothing shown", false, [&] { dragAndDrop(central(), *urlsMime({path})); }},
        {"drop on Load Data", true, [&] { dragAndDrop(w->ui->pushButton_loadData, *urlsMime({path})); }},
    };
    // Registered after the cases are built but before any runs; the lambdas capture by reference
    // and resolve their paths only when called.
    volumes[file("eye.foct").toStdString()] = ramp({3, 8, 5});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases with nothing shown start from a reset window; the first case then loads eye.foct
        // together with the broken segmentation.
        if (c.scanShown) showEditedScan();
        else w->_reset_for_new_data(true);
        c.offer();
        EXPECT_TRUE(status().contains(why)) << status().toStdString();
        // `expectScanKept` applies only when there was a scan to keep.
        if (c.scanShown) expectScanKept();
    }
}

// What a user sees of the data shown: record (the object and its unsaved edit), volumes,
// frame, file fields and the pictures of the B-scan and en-face panes.
struct Shown {
    // Compared by pointer, so a replaced record differs even when it holds equal curves.
    std::shared_ptr<CurveRecord> record;
    // The ILM value at frame 1, column 2, or -1 when the record or a {3, 5} ILM curve is missing.
    double edit = 0;
    // Array ids of the OCT and OCTA volumes, not their contents.
    std::uint64_t oct = 0, octa = 0;
    int frame = 0;
    // The total-frame field text and the shape label text.
    QString frames, shape;
    // Texts of the OCT, OCTA and segmentation fields, in that order; `expectJoined` indexes this
    // list.
    QStringList fields;
    QImage bscan, enface;
};

// Snapshots everything shown, before and after one offer, and compares the two either as unchanged
// or as one file joined.
class FailedLoads : public LoadRoads {
protected:
    Shown shownNow() const {
        const Ui_Oculane& f = *w->ui;
        const NdArray* ilm = w->gCurve_data ? w->gCurve_data->curves.get("ILM") : nullptr;
        // Fields are listed in Shown's member order; a missing or misshaped ILM curve yields -1,
        // so no edit is ever reported for it.
        return {w->gCurve_data, ilm && ilm->shape() == (Shape{3, 5}) ? ilm->value({1, 2}) : -1,
                w->oct_data_raw.id(), w->octa_data_raw.id(), f.spinBox_frameIdx->value(), f.lineEdit_totalFrame->text(),
                w->status_data_shape->text(),
                {f.lineEdit_OCTFilename->text(), f.lineEdit_OCTAFilename->text(), f.lineEdit_SegFilename->text()},
                w->Stratelle->imgItem_bframe_oct_a->qimage(), w->Stratelle->imgItem_enface->qimage()};
    }
    // The edit and frame are compared with the literal 6.5 and 2, not with `before`, so every case
    // must start from one of the edited-scan helpers.
    void expectUnchanged(const Shown& before) const {
        const Shown now = shownNow();
        EXPECT_EQ(now.record, before.record);
        EXPECT_EQ(now.edit, 6.5);
        EXPECT_EQ(now.oct, before.oct);
        EXPECT_EQ(now.octa, before.octa);
        EXPECT_EQ(now.frame, 2);
        EXPECT_EQ(now.frames, before.frames);
        EXPECT_EQ(now.shape, before.shape);
        EXPECT_EQ(now.fields, before.fields);
        // QImage equality compares pixels, so any redraw of the B-scan or en-face pane that
        // changes the picture fails here.
        EXPECT_TRUE(now.bscan == before.bscan);
        EXPECT_TRUE(now.enface == before.enface);
    }
    // The scan shown by a grouped-data load from a container, the OCTA field still naming the
    // file of an earlier load; edited and at frame 2 as showEditedScan leaves it.
    void showEditedGroupScan() {
        const QString stale = file("stale.ssada");
        volumes[stale.toStdString()] = ramp({3, 8, 5}, 5);
        volumes[file("eye.foct").toStdString()] = ramp({3, 8, 5});
        // Load Data with OCT and OCTA files, so the OCTA field names stale.ssada before the
        // grouped load.
        load(file("eye.foct"), stale);
        // The grouped load picks an OCT volume and a record but no OCTA; the following assertion
        // shows the OCTA field still names the earlier file.
        w->load_droped_file(container(), QStringLiteral("group"),
                            GroupSelection{HostValue(ramp({3, 8, 5}, 9)), HostValue(), HostValue(zeroRecordFor({3, 8, 5}))});
        ASSERT_EQ(w->ui->lineEdit_OCTAFilename->text(), stale);
        w->gCurve_data->curves.at("ILM").setValue({1, 2}, 6.5);
        w->ui->spinBox_frameIdx->setValue(2);
    }
    // A grouped-data load that picked only OCTA and segmentation, after "Load Data" of an OCT
    // file whose name the OCT field keeps; edited and at frame 2.
    void showEditedGroupScanWithoutOct() {
        volumes[file("eye.foct").toStdString()] = ramp({3, 8, 5});
        load(file("eye.foct"));
        // No OCT pick, so the OCT volume becomes null while its field keeps the name from the
        // earlier Load Data.
        w->load_droped_file(container(), QStringLiteral("group"),
                            GroupSelection{HostValue(), HostValue(ramp({3, 8, 5}, 9)), HostValue(zeroRecordFor({3, 8, 5}))});
        ASSERT_TRUE(w->oct_data_raw.isNull());
        ASSERT_EQ(w->ui->lineEdit_OCTFilename->text(), file("eye.foct"));
        w->gCurve_data->curves.at("ILM").setValue({1, 2}, 6.5);
        w->ui->spinBox_frameIdx->setValue(2);
    }
    // The file `joined` replaced the OCTA volume (field 1) or the record (field 2) shown; the
    // other data, the edits of the other kind, the frame and the other fields stay.
    void expectJoined(const Shown& before, int field, const QString& joined) const {
        const Shown now = shownNow();
        EXPECT_EQ(now.oct, before.oct);
        EXPECT_EQ(now.frame, 2);
        EXPECT_EQ(now.frames, before.frames);
        EXPECT_EQ(now.shape, before.shape);
        QStringList fields = before.fields;
        // The expected fields are the earlier ones with only the joined path put into its slot.
        fields[field] = joined;
        EXPECT_EQ(now.fields, fields);
        if (field == 1) {
            EXPECT_EQ(now.record, before.record);
            EXPECT_EQ(now.edit, 6.5);
            // A new OCTA id shows the volume was replaced, while the record and its edit stay.
            EXPECT_NE(now.octa, before.octa);
            EXPECT_FALSE(w->octa_data_raw.isNull());
        } else {
            // The record was replaced, so the edit of the old record is not checked.
            EXPECT_NE(now.record, before.record);
            EXPECT_EQ(now.octa, before.octa);
        }
        // A join must not report any "not loaded" part.
        EXPECT_FALSE(status().contains("not loaded")) << status().toStdString();
    }
    QString container() { return file("visit_full.qvz"); }
    QString volumeFile(const QString& name, const Shape& shape) {
        const QString path = file(name);
        // Each call replaces any volume already registered at that path.
        volumes[path.toStdString()] = ramp(shape, 3);
        return path;
    }
    QString recordFile(const QString& name, const Shape& shape) {
        const QString path = file(name);
        records[path.toStdString()] = zeroRecordFor(shape);
        return path;
    }
    void dropOnWindow(const QString& path) { dragAndDrop(central(), *urlsMime({path})); }
    void dropOnLoadData(const QString& path) { dragAndDrop(w->ui->pushButton_loadData, *urlsMime({path})); }
    // Puts the value in the workspace under `name` and drags the dock-style text "ws." plus the
    // name onto the window.
    void dropVariable(const QString& name, const HostValue& value) {
        host.workspaceManager()->update_workspace_data({{name.toStdString(), value}}, "test");
        dragAndDrop(central(), *textMime("ws." + name));
    }
};

// Each road offers one unreadable or misfitting item. Where the road can only fail, all that
// is shown stays and the status bar names the file (or variable) and why; the button with a
// readable OCT file loads it and leaves the companion out with its reason. A single OCTA or
// record dropped on the window joins what is shown, whatever the fields say, or changes nothing.
TEST_F(FailedLoads, AFailedLoadChangesNothingShownAndSaysWhy) {
    // Start chooses which edited-scan helper sets up the case; After chooses how the result is
    // checked.
    enum class Start { Scan, GroupScan, GroupScanWithoutOct };
    enum class After { Unchanged, OctLoaded, OctaJoined, RecordJoined };
    // A Load Data that fails on a mistyped OCT name; later cases then drop a file onto the window
    // after this failure.
    const auto typoThenLoadData = [&] {
        setFields(dir.filePath("ey.foct"), {}, dir.filePath("eye.json"));
        w->ui->pushButton_loadData->click();
    };
    // `after` defaults to Unchanged, so only cases that load or join set it.
    const struct {
        const char* name;
        Start start;
        std::function<void()> edit;    // what the user does before the load (part of what is shown)
        // Its string is a status substring for Unchanged and OctLoaded, and the joined path for
        // the join outcomes.
        std::function<QString()> offer;  // the road; gives the text the status bar must hold, or the file that joins
        After after = After::Unchanged;
    } cases[] = {
        {"Load Data, the OCT field naming no file", Start::Scan,
         [&] { setFields(dir.filePath("ey.foct"), {}, dir.filePath("eye.json")); },
         [&] {
             w->ui->pushButton_loadData->click();
             return "OCT file " + dir.filePath("ey.foct") + " could not be read (no such file)";
         }},
        {"Load Data, the OCT reader failing", Start::Scan,
         [&] {
             // Added to `failing`, so the reader fails for this path even though the name is
             // spelled correctly.
             failing.insert(file("damaged.foct").toStdString());
             setFields(dir.filePath("damaged.foct"), {}, dir.filePath("eye.json"));
         },
         [&] {
             w->ui->pushButton_loadData->click();
             return "OCT file " + dir.filePath("damaged.foct") +
                    " could not be read (damaged file damaged.foct): not loaded; No data was loaded";
         }},
        {"Load Data, a readable OCT and an OCTA whose reader fails", Start::Scan,
         [&] {
             failing.insert(file("damaged.ssada").toStdString());
             setFields(dir.filePath("eye.foct"), dir.filePath("damaged.ssada"), {});
         },
         [&] {
             w->ui->pushButton_loadData->click();
             return "OCTA file " + dir.filePath("damaged.ssada") +
                    " could not be read (damaged file damaged.ssada): not loaded; No data was loaded";
         }},
        {"Load Data after a grouped-data load", Start::GroupScan, {},
         [&] {
             // After a grouped load the OCT field names the container, so Load Data hands the .qvz
             // to the OCT reader and is refused.
             w->ui->pushButton_loadData->click();
             return "OCT file " + container() +
                    " could not be read (not a kind the OCT reader takes: .qvz is read through the grouped-data dialog)";
         }},
        {"window drop of an OCT the reader finds nothing in", Start::Scan, {},
         [&] {
             dropOnWindow(file("blank.foct"));
             return "OCT file " + dir.filePath("blank.foct") + " could not be read (the reader found no volume in it)";
         }},
        {"window drop of an OCTA of another frame count", Start::Scan, {},
         [&] {
             // 10 frames against the 3 shown; only the first dimension differs.
             dropOnWindow(volumeFile("ten.ssada", {10, 8, 5}));
             return dir.filePath("ten.ssada") + ": OCTA volume (10, 8, 5) does not match the OCT volume (3, 8, 5)";
         }},
        {"window drop of a fitting OCTA keeps the unsaved edit and the frame", Start::Scan, {},
         [&] {
             const QString octa = volumeFile("eye2.ssada", {3, 8, 5});
             dropOnWindow(octa);
             return octa;
         },
         After::OctaJoined},
        {"window drop of a segmentation after a grouped-data load", Start::GroupScan, {},
         [&] {
             const QString seg = recordFile("eye2.json", {3, 8, 5});
             dropOnWindow(seg);
             return seg;
         },
         After::RecordJoined},
        {"window drop of a segmentation that does not fit", Start::Scan, {},
         [&] {
             dropOnWindow(recordFile("big.json", {4, 8, 5}));
             return dir.filePath("big.json") + ": Segmentation of size (4, 8, 5) does not fit the volume (3, 8, 5)";
         }},
        {"OCT field mistyped, then a window drop of a fitting OCTA", Start::Scan, typoThenLoadData,
         [&] {
             const QString octa = volumeFile("eye2.ssada", {3, 8, 5});
             dropOnWindow(octa);
             return octa;
         },
         After::OctaJoined},
        {"OCT field mistyped, then a window drop of an OCTA of another frame count", Start::Scan, typoThenLoadData,
         [&] {
             dropOnWindow(volumeFile("ten.ssada", {10, 8, 5}));
             return dir.filePath("ten.ssada") + ": OCTA volume (10, 8, 5) does not match the OCT volume (3, 8, 5)";
         }},
        {"OCT field mistyped, then a window drop of a fitting segmentation", Start::Scan, typoThenLoadData,
         [&] {
             const QString seg = recordFile("eye2.json", {3, 8, 5});
             dropOnWindow(seg);
             return seg;
         },
         After::RecordJoined},
        {"OCT field mistyped, then a window drop of a segmentation that does not fit", Start::Scan, typoThenLoadData,
         [&] {
             dropOnWindow(recordFile("big.json", {4, 8, 5}));
             return dir.filePath("big.json") + ": Segmentation of size (4, 8, 5) does not fit the volume (3, 8, 5)";
         }},
        {"grouped-data load without an OCT pick, then a window drop of a fitting segmentation",
         Start::GroupScanWithoutOct, {},
         [&] {
             const QString seg = recordFile("eye2.json", {3, 8, 5});
             dropOnWindow(seg);
             return seg;
         },
         After::RecordJoined},
        {"Load Data drop of an OCT the reader finds nothing in", Start::Scan, {},
         [&] {
             dropOnLoadData(file("blank.foct"));
             return "OCT file " + dir.filePath("blank.foct") + " could not be read (the reader found no volume in it)";
         }},
        {"Load Data drop of an OCTA of another frame count", Start::Scan, {},
         [&] {
             dropOnLoadData(volumeFile("ten.ssada", {10, 8, 5}));
             return dir.filePath("ten.ssada") + ": OCTA volume (10, 8, 5) does not match the OCT volume (3, 8, 5)";
         }},
        {"Load Data drop of a segmentation of an ending no reader takes", Start::Scan, {},
         [&] {
             // Set only around this drop and cleared right after it, so no later case answers a
             // chooser with "Segmentation".
             choose = "Segmentation";
             dropOnLoadData(file("notes.txt"));
             choose.clear();
             return "Segmentation file " + dir.filePath("notes.txt") +
                    " could not be read (its ending .txt is not one the readers take)";
         }},
        {"grouped-data pick that is no volume", Start::Scan, {},
         [&] {
             // A 2-D array in the OCT slot, shape {6, 4}.
             w->load_droped_file(container(), QStringLiteral("group"),
                                 GroupSelection{HostValue(NdArray::zeros(DType::UInt8, {6, 4})), HostValue(), HostValue()});
             return container() + ": The OCT pick is (6, 4), not a 3-D volume";
         }},
        {"grouped-data load leaving out an OCTA of another frame count", Start::Scan, {},
         [&] {
             // The OCT pick fits and loads; the 10-frame OCTA is left out, so the outcome is
             // OctLoaded rather than Unchanged.
             w->load_droped_file(container(), QStringLiteral("group"),
                                 GroupSelection{HostValue(ramp({3, 8, 5}, 9)), HostValue(ramp({10, 8, 5})), HostValue()});
             return container() + ": The OCTA pick: OCTA volume (10, 8, 5) does not match the OCT volume (3, 8, 5): not loaded";
         },
         After::OctLoaded},
        {"grouped-data load leaving out a segmentation that does not fit", Start::Scan, {},
         [&] {
             w->load_droped_file(container(), QStringLiteral("group"),
                                 GroupSelection{HostValue(ramp({3, 8, 5}, 9)), HostValue(), HostValue(zeroRecordFor({4, 8, 5}))});
             return container() +
                    ": The segmentation pick: Segmentation of size (4, 8, 5) does not fit the volume (3, 8, 5): not loaded";
         },
         After::OctLoaded},
        {"workspace OCTA of another frame count", Start::Scan, {},
         [&] {
             choose = "OCTA";
             dropVariable("ten", HostValue(ramp({10, 8, 5})));
             choose.clear();
             return QString("Variable 'ten': OCTA volume (10, 8, 5) does not match the loaded volume (3, 8, 5)");
         }},
        {"workspace segmentation that does not fit", Start::Scan, {},
         [&] {
             dropVariable("big", HostValue(zeroRecordFor({4, 8, 5})));
             return QString("Variable 'big': Segmentation of size (4, 8, 5) does not fit the volume (3, 8, 5)");
         }},
        {"Load Data with a readable OCT and a missing OCTA", Start::Scan,
         [&] { setFields(dir.filePath("eye.foct"), dir.filePath("gone.ssada"), {}); },
         [&] {
             w->ui->pushButton_loadData->click();
             return "OCTA file " + dir.filePath("gone.ssada") + " could not be read (no such file): not loaded";
         },
         After::OctLoaded},
    };
    // Each case runs from a fresh start within the same fixture, so a case may reuse paths
    // registered by earlier cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        switch (c.start) {
        // ASSERT_NO_FATAL_FAILURE stops the whole test if a start helper's assertion failed, since
        // the checks below assume its state.
        case Start::Scan: ASSERT_NO_FATAL_FAILURE(showEditedScan()); break;
        case Start::GroupScan: ASSERT_NO_FATAL_FAILURE(showEditedGroupScan()); break;
        case Start::GroupScanWithoutOct: ASSERT_NO_FATAL_FAILURE(showEditedGroupScanWithoutOct()); break;
        }
        if (c.edit) c.edit();
        // Taken after `edit`, so what the user did before the load counts as part of what is
        // shown.
        const Shown before = shownNow();
        const QString result = c.offer();
        switch (c.after) {
        case After::Unchanged:
            EXPECT_TRUE(status().contains(result)) << status().toStdString() << "\n  wanted: " << result.toStdString();
            expectUnchanged(before);
            break;
        case After::OctLoaded:
            EXPECT_TRUE(status().contains(result)) << status().toStdString() << "\n  wanted: " << result.toStdString();
            // Pointer inequality: the loaded OCT brings a new record, so the edited one is gone.
            EXPECT_NE(w->gCurve_data, before.record);  // the OCT file loaded afresh, its record with it
            EXPECT_EQ(w->oct_data_raw.shape(), (Shape{3, 8, 5}));
            EXPECT_TRUE(w->octa_data_raw.isNull());
            break;
        case After::OctaJoined: expectJoined(before, 1, result); break;
        case After::RecordJoined: expectJoined(before, 2, result); break;
        }
    }
}

}  // namespace
}  // namespace oculane::testing
