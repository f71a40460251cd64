// The three file fields and the "Load Data" button as drop targets.
#include <algorithm>

#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStringListModel>
#include <QTest>

#include "DropFixture.h"
#include "FileIO.h"

namespace oculane::testing {
namespace {

class FieldDrops : public DropWindow {};

TEST_F(FieldDrops, AFieldShowsAnAcceptableDragAndTakesOnePath) {
    QLineEdit* field = w->ui->lineEdit_SegFilename;
    const auto none = std::make_unique<QMimeData>();
    EXPECT_FALSE(dragEnter(field, *none));
    EXPECT_EQ(field->styleSheet(), "");

    const auto several = urlsMime({"https://example.org/x.json", "/data/first.json", "/data/second.json"});
    EXPECT_TRUE(dragEnter(field, *several));
    EXPECT_EQ(field->styleSheet(), "background-color: rgba(150,200,150,200);");
    dragLeave(field);
    EXPECT_EQ(field->styleSheet(), "");

    EXPECT_FALSE(dragAndDrop(field, *several));  // the field's own drop does not run
    EXPECT_EQ(field->text(), "/data/first.json");
    EXPECT_EQ(field->styleSheet(), "");

    const auto blank = textMime("  \n ");
    dragAndDrop(field, *blank);
    EXPECT_EQ(field->text(), "/data/first.json");
    EXPECT_EQ(field->styleSheet(), "");

    const auto remoteWithText = urlsMime({"https://example.org/x.json"}, " /data/two\nlines.json ");
    dragAndDrop(field, *remoteWithText);
    EXPECT_EQ(field->text(), "/data/twolines.json");

    const auto variable = textMime("ws.seg");
    dragAndDrop(field, *variable);
    EXPECT_EQ(field->text(), "ws.seg");
}

TEST_F(FieldDrops, TheOctFieldLooksForCompanionsTheOthersOnlyTakeTheText) {
    const QString oct = file("eye.foct"), octa = file("eye.ssada");
    const auto mime = urlsMime({oct});
    dragAndDrop(w->ui->lineEdit_OCTAFilename, *mime);
    EXPECT_EQ(w->ui->lineEdit_OCTAFilename->text(), oct);
    dragAndDrop(w->ui->lineEdit_OCTFilename, *mime);
    EXPECT_EQ(w->ui->lineEdit_OCTFilename->text(), oct);
    EXPECT_EQ(w->ui->lineEdit_OCTAFilename->text(), octa);
    EXPECT_TRUE(reads.empty());  // nothing is loaded until "Load Data"
}

TEST_F(FieldDrops, TheButtonSaysItTakesTheDropAndNeedsAPath) {
    QPushButton* button = w->ui->pushButton_loadData;
    const auto mime = urlsMime({"/data/x.foct"});
    EXPECT_TRUE(dragEnter(button, *mime));
    EXPECT_EQ(button->text(), "Drop Here to Load Data");
    dragLeave(button);
    EXPECT_EQ(button->text(), "Load Data");
    const auto blank = textMime("   ");
    dragAndDrop(button, *blank);
    EXPECT_EQ(button->text(), "Load Data");
    EXPECT_EQ(status(), "No valid file path found in dropped data");
}

TEST_F(FieldDrops, AClassifiedFileOnTheButtonLoadsAtOnce) {
    const QString oct = file("eye.foct");
    volumes[oct.toStdString()] = ramp({2, 6, 4});
    const auto mime = urlsMime({oct});
    dragAndDrop(w->ui->pushButton_loadData, *mime);
    EXPECT_EQ(w->oct_data_raw.shape(), (Shape{2, 6, 4}));
    EXPECT_EQ(status(), "Data Loaded");
    // Nothing is asked about the file; the load ends with the resolution dialog only.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, modal::Kind::Dialog);
    EXPECT_EQ(asked[0].title, "Scan Resolution");
}

TEST_F(FieldDrops, AnUnknownFileAsksForItsKindAndCanBeCancelled) {
    const QString path = file("record.bin");
    records[path.toStdString()] = zeroRecordFor({2, 6, 4});
    const auto mime = urlsMime({path});
    dragAndDrop(w->ui->pushButton_loadData, *mime);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Select Data Type");
    EXPECT_EQ(asked[0].text, "Load file as:");
    EXPECT_EQ(QSet<QString>(asked[0].buttons.begin(), asked[0].buttons.end()),
              (QSet<QString>{"OCT", "OCTA", "Segmentation", "Cancel"}));
    EXPECT_FALSE(w->gCurve_data);  // left without a choice: nothing loaded

    // "Segmentation" loads it as "seg": a .bin file has no curve reader, and the user is told so.
    choose = "Segmentation";
    dragAndDrop(w->ui->pushButton_loadData, *mime);
    EXPECT_TRUE(status().endsWith(" could not be read (its ending .bin is not one the readers take): not loaded"))
        << status().toStdString();
}

TEST_F(FieldDrops, AContainerOpensTheGroupedDataDialogAndACancelLoadsNothing) {
    const QString container = file("visit.QVZ");
    const auto mime = urlsMime({container});
    dragAndDrop(w->ui->pushButton_loadData, *mime);
    ASSERT_FALSE(asked.empty()) << status().toStdString();
    EXPECT_EQ(asked.back().kind, modal::Kind::Dialog);
    EXPECT_TRUE(w->oct_data_raw.isNull());
    EXPECT_EQ(w->findChildren<LoadGroupDataClass*>().size(), 0);
}

// The grouped-data dialog may list another container than the one dropped: the data come from
// the one listed at OK, and so do the paths the window shows and its folder. A field the load
// does not write keeps its text.
TEST_F(FieldDrops, AContainerTypedInTheGroupedDataDialogNamesTheFields) {
    ASSERT_TRUE(QDir(dir.path()).mkdir("g32"));
    const QString dropped = dir.filePath("grouped.qvz"), typed = dir.filePath("g32/g32.qvz");
    for (const auto& [path, frames] : {std::pair{dropped, 2}, std::pair{typed, 32}}) {
        CurveRecord container = *zeroRecordFor({frames, 6, 4});
        container.extra["oct"] = ramp({frames, 6, 4});
        quorix::FileIO::write_curve_qvz_file(path.toStdString(), container);
    }
    setFields({}, "/data/earlier.ssada", {});
    modal::ScopedResponder pickFromTypedPath{[&](const modal::Request& r) -> std::optional<modal::Answer> {
        auto* dialog = qobject_cast<LoadGroupDataClass*>(r.dialog);
        if (!dialog) return modal::defaultAnswer(r);
        dialog->ui->lineEdit_filename->setText(typed);
        QTest::keyClick(dialog->ui->lineEdit_filename, Qt::Key_Return);
        QListView* column = dialog->ui->listView_source_oct;
        const QStringList lines = static_cast<QStringListModel*>(column->model())->stringList();
        const auto row = std::find_if(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith("oct ["); });
        if (row == lines.end()) return modal::Answer::code(QDialog::Rejected);
        emit column->clicked(column->model()->index(int(row - lines.begin()), 0));
        return modal::Answer::code(modal::pressDefaultButton(*dialog));
    }};
    dragAndDrop(w->ui->pushButton_loadData, *urlsMime({dropped}));
    EXPECT_EQ(w->oct_data_raw.shape(), (Shape{32, 6, 4}));
    EXPECT_EQ(w->ui->lineEdit_OCTFilename->text(), typed);
    EXPECT_EQ(w->last_opened_dir, dir.filePath("g32"));
    EXPECT_EQ(w->ui->lineEdit_OCTAFilename->text(), "/data/earlier.ssada");
    EXPECT_TRUE(w->ui->lineEdit_SegFilename->text().isEmpty());
}

// With the shipped endings a container reaches the grouped-data dialog unless an ending names
// its kind: a saved segmentation ("_seg.qvz") loads at once, and ".mat" stays an OCT ending so
// that the open-file dialog lists MATLAB volumes.
TEST_F(FieldDrops, TheShippedEndingsLetAContainerReachTheGroupedDataDialog) {
    struct Case {
        const char* name;
        const char* asked;  // the title of what the drop asks ("Dialog": the grouped-data form), none: nothing
    };
    const Case cases[] = {{"visit.qvz", "Dialog"}, {"visit_seg.qvz", nullptr}, {"visit.mat", "Scan Resolution"}};
    WindowFileFunctions& io = fileFunctions;
    io.read_curve_qvz_file = io.read_curve_json_file;
    io.read_mat_oct_file = io.read_foct_file;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = file(c.name);
        volumes[path.toStdString()] = ramp({2, 6, 4});
        records[path.toStdString()] = zeroRecordFor({2, 6, 4});
        asked.clear();
        const auto mime = urlsMime({path});
        dragAndDrop(w->ui->pushButton_loadData, *mime);
        if (!c.asked) {
            EXPECT_TRUE(asked.empty());
            EXPECT_EQ(w->ui->lineEdit_SegFilename->text(), path);
            continue;
        }
        // The grouped-data dialog may ask more of its own (its error box for this empty file).
        EXPECT_TRUE(std::any_of(asked.begin(), asked.end(), [&](const auto& a) { return a.title == c.asked; }));
    }
}

}  // namespace
}  // namespace oculane::testing
