// Drags and drops on the window and its central widget: hints, the drag flag, file and
// folder routing, the loads they run and what the status bar says afterwards.
#include <QDir>
#include <QLineEdit>

#include "DropFixture.h"
#include "LogCapture.h"

namespace oculane::testing {
namespace {

class WindowDrops : public DropWindow {};

TEST_F(WindowDrops, DragEnterTellsFileAndVariableDragsApartOnWindowAndCentralWidget) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QMimeData>()> mime;
        bool accepted;
        QString hint;
    };
    const Case cases[] = {
        {"file url", [] { return urlsMime({"/tmp/a.foct"}); }, true, "Drop files here to load them"},
        {"url and text", [] { return urlsMime({"/tmp/a.foct"}, "ws.v"); }, true, "Drop files here to load them"},
        {"variable", [] { return textMime("ws.volume"); }, true, "Drop variable here to load it"},
        {"prefix in capitals", [] { return textMime("WS.volume"); }, false, ""},
        {"leading blank", [] { return textMime(" ws.volume"); }, false, ""},
        {"plain text", [] { return textMime("hello"); }, false, ""},
        {"nothing", [] { return std::make_unique<QMimeData>(); }, false, ""},
    };
    for (QWidget* target : {static_cast<QWidget*>(w.get()), central()}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            w->ui->statusbar->clearMessage();
            const auto mime = c.mime();
            EXPECT_EQ(dragEnter(target, *mime), c.accepted);
            EXPECT_EQ(w->_drag_active, c.accepted);
            EXPECT_EQ(status(), c.hint);
            dragLeave(target);
            EXPECT_FALSE(w->_drag_active);
            EXPECT_EQ(status(), "");
        }
    }
}

TEST_F(WindowDrops, ADragLeaveWithoutAnActiveDragLeavesTheStatusBar) {
    w->ui->statusbar->showMessage("kept");
    dragLeave(w.get());
    EXPECT_EQ(status(), "kept");
}

TEST_F(WindowDrops, DroppingOctOctaAndSegmentationLoadsThemInThatOrder) {
    const Shape shape{3, 8, 5};
    const QString oct = file("scan.foct"), octa = file("other.ssada"), seg = file("scan_seg.json");
    volumes[oct.toStdString()] = ramp(shape);
    volumes[octa.toStdString()] = ramp(shape, 3);
    records[seg.toStdString()] = zeroRecordFor(shape);
    const auto mime = urlsMime({seg, octa, oct});
    EXPECT_TRUE(dragAndDrop(central(), *mime));
    EXPECT_FALSE(w->_drag_active);
    EXPECT_EQ(w->oct_data_raw.shape(), shape);
    EXPECT_EQ(w->octa_data_raw.shape(), shape);
    EXPECT_EQ(w->ui->lineEdit_SegFilename->text(), seg);
    EXPECT_EQ(w->gCurve_data->curves.size(), records[seg.toStdString()]->curves.size());
    EXPECT_EQ(status(), "");  // the drop's own messages are cleared once it ends
    EXPECT_EQ(visibleProgressDialogs(), 0);
}

TEST_F(WindowDrops, ADroppedFolderRoutesWhatItsScanFinds) {
    QDir(dir.path()).mkpath("visit/deeper");
    const QString oct = file("visit/deeper/eye.foct");
    file("visit/notes.txt");
    volumes[oct.toStdString()] = ramp({2, 6, 4});
    const auto mime = urlsMime({dir.filePath("visit")});
    EXPECT_TRUE(dragAndDrop(w.get(), *mime));
    EXPECT_EQ(w->ui->lineEdit_OCTFilename->text(), oct);
    EXPECT_EQ(w->oct_data_raw.shape(), (Shape{2, 6, 4}));
}

TEST_F(WindowDrops, NothingRoutableEndsWithAMessageAndTheDropIsNotTaken) {
    QDir(dir.path()).mkpath("empty");
    for (const QStringList& paths : {QStringList{"https://example.org/a.foct"}, QStringList{file("notes.txt")},
                                     QStringList{dir.filePath("empty")}}) {
        const auto mime = urlsMime(paths);
        EXPECT_FALSE(dragAndDrop(central(), *mime));
        EXPECT_EQ(status(), "No supported files found in dropped items");
    }
}

TEST_F(WindowDrops, ADropWithoutAnAcceptedDragEnterDoesNothing) {
    const QString oct = file("scan.foct");
    volumes[oct.toStdString()] = ramp({2, 6, 4});
    const auto mime = urlsMime({oct});
    ASSERT_TRUE(dragEnter(central(), *mime));
    w->_drag_active = false;
    EXPECT_FALSE(drop(central(), *mime));
    EXPECT_TRUE(w->oct_data_raw.isNull());
    EXPECT_TRUE(reads.empty());
}

// A failed load keeps what was shown, closes its progress dialog, says why in the "Error" box
// and its reason survives the clearing at the end of the drop; no "Loaded ... via drag-drop"
// follows it.
TEST_F(WindowDrops, AFailedLoadKeepsTheDataAndReportsWhy) {
    const QString good = file("good.foct"), bad = file("bad.foct");
    volumes[good.toStdString()] = ramp({2, 6, 4});
    failing.insert(bad.toStdString());
    load(good);
    const auto shownId = w->oct_data_raw.id();
    asked.clear();
    const auto mime = urlsMime({bad});
    EXPECT_TRUE(dragAndDrop(central(), *mime));
    EXPECT_EQ(w->oct_data_raw.id(), shownId);
    EXPECT_EQ(visibleProgressDialogs(), 0);
    EXPECT_TRUE(status().contains("damaged file")) << status().toStdString();
    EXPECT_FALSE(status().contains("via drag-drop"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, modal::Kind::Critical);
    EXPECT_EQ(asked[0].title, "Error");
    EXPECT_EQ(asked[0].text, "Failed to load OCT files:\ndamaged file " + bad);
}

// A dropped segmentation that does not fit the volume shown is refused before anything is
// reloaded: the record with its edits, the frame and the dialogs stay as they were.
TEST_F(WindowDrops, ARefusedSegmentationDropChangesNothing) {
    const QString oct = file("eye.foct"), seg = file("eye.json"), other = file("other_seg.json");
    volumes[oct.toStdString()] = ramp({3, 8, 5});
    records[seg.toStdString()] = zeroRecordFor({3, 8, 5});
    records[other.toStdString()] = zeroRecordFor({4, 8, 5});
    load(oct, {}, seg);
    const std::shared_ptr<CurveRecord> record = w->gCurve_data;
    record->curves.at("ILM").setValue({1, 2}, 6.5);  // an unsaved edit
    w->ui->spinBox_frameIdx->setValue(2);
    asked.clear();
    reads.clear();
    LogCapture log;

    const auto mime = urlsMime({other});
    EXPECT_TRUE(dragAndDrop(central(), *mime));
    EXPECT_EQ(w->gCurve_data, record);
    EXPECT_EQ(w->gCurve_data->curves.at("ILM").value({1, 2}), 6.5);
    EXPECT_EQ(w->ui->spinBox_frameIdx->value(), 2);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(reads.count(oct.toStdString()), 0u);
    EXPECT_TRUE(status().contains("does not fit")) << status().toStdString();
    for (const LogLine& line : log.lines()) EXPECT_EQ(line.message.find("via drag-drop"), std::string::npos);
}

// A new OCT file must not be loaded with the OCTA or segmentation file of the previous scan.
TEST_F(WindowDrops, ANewOctFileDropsTheCompanionsOfTheLastScan) {
    // The new file is missing: its companion search finds nothing to put in their place.
    const QString first = file("first.foct"), firstOcta = file("first.ssada"), second = dir.filePath("second.foct");
    volumes[first.toStdString()] = ramp({2, 6, 4});
    volumes[firstOcta.toStdString()] = ramp({2, 6, 4});
    w->ui->lineEdit_OCTFilename->setText(first);  // fills the OCTA companion
    ASSERT_EQ(w->ui->lineEdit_OCTAFilename->text(), firstOcta);
    const auto mime = urlsMime({second});
    EXPECT_TRUE(dragAndDrop(central(), *mime));
    // Nothing was loaded: the fields are put back as they were.
    EXPECT_EQ(w->ui->lineEdit_OCTFilename->text(), first);
    EXPECT_EQ(w->ui->lineEdit_OCTAFilename->text(), firstOcta);
    EXPECT_EQ(w->ui->lineEdit_SegFilename->text(), "");
    EXPECT_TRUE(w->octa_data_raw.isNull());
    EXPECT_EQ(reads.count(firstOcta.toStdString()), 0u);
    EXPECT_EQ(status(), "OCT file " + second + " could not be read (no such file): not loaded; No data was loaded");
    // The same path again changes no field.
    w->ui->lineEdit_OCTAFilename->setText("kept.ssada");
    EXPECT_TRUE(dragAndDrop(central(), *mime));
    EXPECT_EQ(w->ui->lineEdit_OCTAFilename->text(), "kept.ssada");
}

TEST_F(WindowDrops, ListsOfSeveralFilesLoadTheFirstAndSayHowManyCame) {
    const QString a = file("a.foct"), b = file("b.foct"), c = file("c.foct");
    volumes[a.toStdString()] = ramp({2, 6, 4});
    const QStringList problems = w->load_dropped_volume_files({a, b, c}, "OCT");
    EXPECT_TRUE(problems.isEmpty());
    EXPECT_EQ(status(), "Loaded 1 of 3 OCT file(s). Additional files ignored.");
    EXPECT_EQ(reads.count(b.toStdString()), 0u);
    const QString seg = file("a_seg.json");
    records[seg.toStdString()] = zeroRecordFor({2, 6, 4});
    w->load_dropped_seg_files({seg});
    EXPECT_EQ(status(), "Loaded segmentation file via drag-drop");
    w->load_dropped_seg_files({});
    EXPECT_EQ(status(), "Loaded segmentation file via drag-drop");
}

}  // namespace
}  // namespace oculane::testing
