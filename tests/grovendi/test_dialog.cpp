// The grouped-data dialog on real containers: when it reads, what a click picks, how picks
// outlive the dialog, and what a failed read or a cleared path leaves.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <functional>

#include "ContainerFixtures.h"
#include "FileIO.h"
#include "Grovendi.h"
#include "ModalSeam.h"
#include "PlotConfig.h"

using namespace oculane;

namespace {

class GroupDialog : public ::testing::Test {
protected:
    void SetUp() override {
        qvz = dir.filePath("scan.qvz");
        quorix::FileIO::write_curve_qvz_file(qvz.toStdString(), fixtures::sampleRecord());
    }

    // Clicks the row whose line ends in `tail` in one column, as a user would.
    static void clickRow(QListView* view, const QString& lineStart) {
        const QStringList lines = static_cast<QStringListModel*>(view->model())->stringList();
        for (int r = 0; r < lines.size(); ++r)
            if (lines[r].contains(lineStart)) {
                const QModelIndex index = view->model()->index(r, 0);
                view->scrollTo(index);
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
                return;
            }
        ADD_FAILURE() << "no line with " << lineStart.toStdString();
    }

    // Cuts a file in place to half its size, as a copy broken off half-way leaves it.
    static void cutInHalf(const QString& path) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite)) << path.toStdString();
        ASSERT_TRUE(f.resize(f.size() / 2));
    }

    QTemporaryDir dir;
    QString qvz;
    std::vector<QString> boxes;
    // The file picker's answer; the caption and filter it was asked with.
    QString picked;
    QString pickerCaption, pickerFilter;
    modal::ScopedResponder answers{[this](const modal::Request& r) -> std::optional<modal::Answer> {
        if (r.kind == modal::Kind::OpenFile) {
            pickerCaption = r.title;
            pickerFilter = r.filter;
            return modal::Answer::chosen(picked);
        }
        if (r.kind == modal::Kind::Critical) boxes.push_back(r.title + ": " + r.text);
        return modal::defaultAnswer(r);
    }};
};

}  // namespace

TEST_F(GroupDialog, ListsAtConstructionAndPicksShareTheFileContent) {
    HostValue oct, seg;
    {
        LoadGroupDataClass dialog(nullptr, qvz);
        const auto* model = dialog.ui->listView_source_oct->model();
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(dialog.ui->listView_source_octa->model(), model);
        EXPECT_EQ(dialog.ui->listView_source_seg->model(), model);
        EXPECT_EQ(model->rowCount(), static_cast<int>(keytree::treeRows(*dialog.dataset).size()));
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        clickRow(dialog.ui->listView_source_oct, "tesseract");
        clickRow(dialog.ui->listView_source_seg, "curves [dict");
        EXPECT_EQ(dialog.ui->lineEdit_oct_field->text(), "meta.tesseract");
        EXPECT_EQ(dialog.ui->lineEdit_seg_field->text(), "curves");
        EXPECT_TRUE(dialog.selected_octa_data.isNone());
        EXPECT_TRUE(dialog.selected_oct_data.array().sharesBufferWith(
            dialog.dataset->at("meta").mapping()->at("tesseract").array()));
        oct = dialog.selected_oct_data;
        seg = dialog.selected_seg_data;
    }
    EXPECT_EQ(oct.array().shape(), (Shape{2, 2, 2, 2}));
    EXPECT_EQ(oct.array().value({1, 1, 1, 1}), 5);
    EXPECT_EQ(seg.mapping()->keys(), (std::vector<std::string>{"ILM", "RPE"}));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(GroupDialog, KeysWithBlanksAndDotsPickTheirOwnValue) {
    LoadGroupDataClass dialog(nullptr, qvz);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    clickRow(dialog.ui->listView_source_oct, "operator name");
    clickRow(dialog.ui->listView_source_octa, "scan.v2");
    EXPECT_EQ(dialog.selected_oct_data.other().text, "dr who");
    EXPECT_EQ(dialog.selected_octa_data.other(), (OtherValue{"int", "42"}));
    EXPECT_EQ(dialog.ui->lineEdit_octa_field->text(), "scan.v2");
}

TEST_F(GroupDialog, MatFilesOfBothVersionsListNestedStructsCellsAndRanks) {
    for (const mat_ft version : {MAT_FT_MAT5, MAT_FT_MAT73}) {
        const QString mat = dir.filePath(version == MAT_FT_MAT5 ? "v5.MAT" : "v73.mat");
        fixtures::writeSampleMat(mat.toStdString(), version, MAT_COMPRESSION_ZLIB);
        LoadGroupDataClass dialog(nullptr, mat);
        const QStringList lines = static_cast<QStringListModel*>(dialog.ui->listView_source_oct->model())->stringList();
        EXPECT_TRUE(lines.contains(QString::fromUcs4(U"\U0001F5C4\uFE0F ") + "layers [dict, 2 items]"));
        EXPECT_TRUE(lines.contains(QStringLiteral("\u251C\u2500\u2500 ") + QString::fromUcs4(U"\U0001F522 ") +
                                   "1 [array int16, (2, 1, 2, 2)]"));
        EXPECT_TRUE(lines.contains("volume [array uint8, (2, 3, 4)]"));
        const std::vector<keytree::Row> rows = keytree::treeRows(*dialog.dataset);
        for (std::size_t r = 0; r < rows.size(); ++r)
            if (rows[r].line.contains("offsets")) emit dialog.ui->listView_source_seg->clicked(dialog.ui->listView_source_seg->model()->index(int(r), 0));
        EXPECT_EQ(dialog.ui->lineEdit_seg_field->text(), "layers.params.offsets");
        EXPECT_EQ(dialog.selected_seg_data.array().dtype(), DType::Int32);
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(GroupDialog, ReadsOnlyWhenThePathIsCompleteAndAnotherFileClearsPicks) {
    LoadGroupDataClass dialog;
    EXPECT_EQ(dialog.ui->listView_source_oct->model(), nullptr);
    // Typing reads nothing: no partial path is parsed or reported.
    dialog.ui->lineEdit_filename->setText("/");
    dialog.ui->lineEdit_filename->setText("\"" + qvz + "\"");
    EXPECT_EQ(dialog.ui->listView_source_oct->model(), nullptr);
    EXPECT_TRUE(boxes.empty());
    emit dialog.ui->lineEdit_filename->editingFinished();
    EXPECT_EQ(dialog.ui->lineEdit_filename->text(), qvz);
    ASSERT_TRUE(dialog.dataset);
    emit dialog.ui->listView_source_oct->clicked(dialog.ui->listView_source_oct->model()->index(0, 0));
    EXPECT_FALSE(dialog.selected_oct_data.isNone());

    // A picked file replaces the listing and the picks of the previous one.
    const QString other = dir.filePath("other.mat");
    fixtures::writeCurveMat(other.toStdString(), MAT_FT_MAT5);
    picked = other;
    dialog.ui->pushButton_browser->click();
    EXPECT_EQ(pickerCaption, "Select file");
    EXPECT_EQ(pickerFilter, "Mat file (*.mat);;Qvz file (*.qvz);;All Files (*)");
    EXPECT_TRUE(dialog.selected_oct_data.isNone());
    EXPECT_TRUE(dialog.ui->lineEdit_oct_field->text().isEmpty());
    EXPECT_TRUE(dialog.dataset->contains("flatten_permute"));

    // A cleared path shows an empty tree and says why.
    dialog.ui->lineEdit_filename->clear();
    emit dialog.ui->lineEdit_filename->editingFinished();
    EXPECT_FALSE(dialog.dataset);
    EXPECT_EQ(dialog.ui->listView_source_oct->model()->rowCount(), 0);
    EXPECT_FALSE(dialog.emptyReason().isEmpty());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(GroupDialog, FailedReadsShowAnEmptyTreeAndWhy) {
    const QString damaged = dir.filePath("damaged.qvz");
    QFile::copy(qvz, damaged);
    cutInHalf(damaged);
    const QString text = dir.filePath("notes.txt");
    QFile t(text);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("x");
    t.close();

    LoadGroupDataClass dialog(nullptr, qvz);
    const struct {
        QString path;
        QString box;
    } cases[] = {
        {dir.filePath("missing.qvz"), "Error: Invalid file"},
        {text, "Error: Unsupported file format. Please select a .qvz or .mat file."},
        {damaged, "Error: Cannot read " + damaged + " as a .qvz file: the file is cut short or extended"},
    };
    for (const auto& c : cases) {
        emit dialog.ui->listView_source_oct->clicked(dialog.ui->listView_source_oct->model()->index(0, 0));
        boxes.clear();
        dialog.ui->lineEdit_filename->setText(c.path);
        emit dialog.ui->lineEdit_filename->editingFinished();
        ASSERT_EQ(boxes.size(), 1u) << c.path.toStdString();
        EXPECT_EQ(boxes[0], c.box);
        EXPECT_FALSE(dialog.dataset);
        EXPECT_EQ(dialog.ui->listView_source_oct->model()->rowCount(), 0);
        EXPECT_EQ(dialog.emptyReason(), c.box.mid(7));
        EXPECT_TRUE(dialog.selected_oct_data.isNone());
        // Back to a good file for the next case.
        dialog.ui->lineEdit_filename->setText(qvz);
        emit dialog.ui->lineEdit_filename->editingFinished();
        ASSERT_TRUE(dialog.dataset);
    }
}

TEST_F(GroupDialog, OkAcceptsAndCancelRejectsWithoutTouchingPicks) {
    LoadGroupDataClass dialog(nullptr, qvz);
    emit dialog.ui->listView_source_oct->clicked(dialog.ui->listView_source_oct->model()->index(0, 0));
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    dialog.ui->buttonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.selected_oct_data.isNone());
    dialog.ui->buttonBox->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.selected_oct_data.isNone());
}

// Destroying a shown dialog takes the focus from the path field, which then reports
// "editing finished" while the dialog is half gone: a path typed but never confirmed must
// not be read (or reported) then.
TEST_F(GroupDialog, ClosingWithAPathBeingTypedReadsNothing) {
    {
        LoadGroupDataClass dialog(nullptr, qvz);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        dialog.activateWindow();
        dialog.ui->lineEdit_filename->setFocus();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        QTest::keyClicks(dialog.ui->lineEdit_filename, "x");
        ASSERT_TRUE(dialog.ui->lineEdit_filename->hasFocus());
    }
    EXPECT_TRUE(boxes.empty());
}

// The path field of a file that could not be read still has the focus; the click on Cancel
// takes it away, and that "editing finished" must not read the same file and fail again.
TEST_F(GroupDialog, CancelAfterAFailedReadRaisesNothing) {
    const QString damaged = dir.filePath("damaged.qvz");
    QFile::copy(qvz, damaged);
    cutInHalf(damaged);
    LoadGroupDataClass dialog(nullptr, damaged);
    ASSERT_EQ(boxes.size(), 1u);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.activateWindow();
    dialog.ui->lineEdit_filename->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    ASSERT_TRUE(dialog.ui->lineEdit_filename->hasFocus());
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    QPushButton* cancel = dialog.ui->buttonBox->button(QDialogButtonBox::Cancel);
    QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_EQ(boxes.size(), 1u);
}

// A file that could not be read is read again when Browse or Return in the path field picks
// it, since it may have been put in place meanwhile, and the dialog stays open to list it (Return
// does not reach OK); the path field losing the focus reads nothing (see
// CancelAfterAFailedReadRaisesNothing).
TEST_F(GroupDialog, AFailedFileIsReadAgainWhenBrowseOrReturnPicksIt) {
    const struct {
        const char* how;
        std::function<void(LoadGroupDataClass&)> pick;
        bool reads;
    } cases[] = {
        {"Browse", [](LoadGroupDataClass& d) { d.ui->pushButton_browser->click(); }, true},
        {"Return", [](LoadGroupDataClass& d) { QTest::keyClick(d.ui->lineEdit_filename, Qt::Key_Return); }, true},
        {"focus lost", [](LoadGroupDataClass& d) { d.ui->pushButton_browser->setFocus(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const QString late = dir.filePath(QString::fromLatin1(c.how) + ".qvz");
        picked = late;
        boxes.clear();
        LoadGroupDataClass dialog(nullptr, late);
        ASSERT_EQ(boxes, std::vector<QString>{"Error: Invalid file"});
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        dialog.activateWindow();
        dialog.ui->lineEdit_filename->setFocus();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        ASSERT_TRUE(QFile::copy(qvz, late));
        c.pick(dialog);
        EXPECT_EQ(dialog.dataset != nullptr, c.reads);
        EXPECT_EQ(dialog.emptyReason().isEmpty(), c.reads);
        EXPECT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(dialog.isVisible());
    }
}

// With picks made in the file listed, Return in its path field accepts the dialog with them, as
// OK does, whatever spelling of the path names that file; Browse picking the same file reads it
// again (it may have been fixed in place, also by a rename) and keeps them. Return on a path
// typed since reads that file instead and lists it without them. A read of the file listed that
// fails takes the picks with the lists: OK then hands on nothing of the earlier read.
TEST_F(GroupDialog, PicksLastUntilAnotherFileIsListed) {
    const QString listed = dir.filePath("listed.qvz");
    const QString other = dir.filePath("other.mat");
    fixtures::writeCurveMat(other.toStdString(), MAT_FT_MAT5);
    const auto pressReturn = [](LoadGroupDataClass& d) { QTest::keyClick(d.ui->lineEdit_filename, Qt::Key_Return); };
    const auto browse = [](LoadGroupDataClass& d) { d.ui->pushButton_browser->click(); };
    // The listed file as fixed in place: the same keys, other values.
    CurveRecord fixedRecord = fixtures::sampleRecord();
    auto fixedMeta = std::make_shared<HostMapping>(*fixedRecord.extra.get("meta")->mapping());
    (*fixedMeta)["tesseract"] = NdArray::fromVector<std::uint8_t>(std::vector<std::uint8_t>(16, 6), {2, 2, 2, 2});
    fixedRecord.extra["meta"] = fixedMeta;
    const struct {
        const char* how;
        std::function<void(LoadGroupDataClass&)> pick;
        bool accepts, reads, keepsPicks;
        QString listed;
        std::vector<QString> boxes;
    } cases[] = {
        {"Return", pressReturn, true, false, true, listed, {}},
        {"Browse", browse, false, true, true, listed, {}},
        {"Return on another path",
         [&](LoadGroupDataClass& d) {
             d.ui->lineEdit_filename->setText(other);
             pressReturn(d);
         },
         false, true, false, other, {}},
        {"Return on the file listed spelt with ./",
         [&](LoadGroupDataClass& d) {
             d.ui->lineEdit_filename->setText(dir.path() + "/./listed.qvz");
             pressReturn(d);
         },
         true, false, true, listed, {}},
        {"Browse after the file listed was replaced by a rename",
         [&](LoadGroupDataClass& d) {
             const QString fixed = dir.filePath("fixed.qvz");
             quorix::FileIO::write_curve_qvz_file(fixed.toStdString(), fixedRecord);
             std::filesystem::rename(fixed.toStdString(), listed.toStdString());
             browse(d);
         },
         false, true, true, listed, {}},
        {"Browse after the file listed was cut short",
         [&](LoadGroupDataClass& d) {
             cutInHalf(listed);
             browse(d);
         },
         false, true, false, QString(),
         {"Error: Cannot read " + listed + " as a .qvz file: the file is cut short or extended"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        QFile::remove(listed);
        ASSERT_TRUE(QFile::copy(qvz, listed));
        picked = listed;
        boxes.clear();
        LoadGroupDataClass dialog(nullptr, listed);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        clickRow(dialog.ui->listView_source_oct, "tesseract");
        clickRow(dialog.ui->listView_source_seg, "curves [dict");
        const HostValue oct = dialog.selected_oct_data;
        const auto listing = dialog.dataset;
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        c.pick(dialog);
        EXPECT_EQ(accepted.count(), c.accepts ? 1 : 0);
        EXPECT_EQ(dialog.isVisible(), !c.accepts);
        EXPECT_EQ(dialog.dataset != listing, c.reads);
        EXPECT_EQ(dialog.listedPath(), c.listed);
        EXPECT_EQ(boxes, c.boxes);
        // What OK hands on to the load.
        if (dialog.isVisible()) dialog.ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        if (c.keepsPicks) {
            // The picks hand on what the last read gave, not what an earlier one did.
            const HostValue lastRead = keytree::valueAtPath(*dialog.dataset, {"meta", "tesseract"});
            EXPECT_TRUE(dialog.selected_oct_data.isArray() && dialog.selected_oct_data.array().sharesBufferWith(lastRead.array()));
            EXPECT_EQ(dialog.selected_oct_data.array().sharesBufferWith(oct.array()), !c.reads);
            EXPECT_EQ(dialog.ui->lineEdit_oct_field->text(), "meta.tesseract");
            EXPECT_EQ(dialog.ui->lineEdit_seg_field->text(), "curves");
        } else {
            EXPECT_TRUE(dialog.selected_oct_data.isNone());
            EXPECT_TRUE(dialog.selected_seg_data.isNone());
            EXPECT_TRUE(dialog.ui->lineEdit_oct_field->text().isEmpty());
            EXPECT_TRUE(dialog.ui->lineEdit_seg_field->text().isEmpty());
        }
    }
}

TEST(GroupDialogModule, LoadingSetsThePlotBackground) {
    EXPECT_EQ(plot::configBackground(), QColor(21, 21, 21, 60));
}
