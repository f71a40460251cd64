// Saving the current curve record: the name proposed, ".qvz" appended, the overwrite
// question, the writer called with gzip, and what the user is told.
#include <QDir>

#include "LoadingFixture.h"

using namespace oculane;
using namespace oculane::testing;

namespace {

class Save : public LoadingWindow {
protected:
    void SetUp() override {
        LoadingWindow::SetUp();
        if (HasFatalFailure()) return;
        w->gCurve_data = zeroRecordFor({2, 10, 3});
        w->last_opened_dir = dir.path();
        w->ui->lineEdit_OCTFilename->blockSignals(true);
        w->ui->lineEdit_OCTFilename->setText("/data/p1/scan.foct");
        w->ui->lineEdit_OCTFilename->blockSignals(false);
    }
    // Answers the save picker with `chosen` and questions with `reply`; records what was asked.
    void save(const QString& chosen, QMessageBox::StandardButton reply = QMessageBox::No) {
        modal::ScopedResponder answer([=, this](const modal::Request& r) -> std::optional<modal::Answer> {
            asked.push_back(r);
            if (r.kind == modal::Kind::SaveFile) return modal::Answer::chosen(chosen);
            return modal::Answer::pressed(reply);
        });
        w->on_saveData();
    }
    std::vector<modal::Request> asked;
};

}  // namespace

TEST_F(Save, ProposesTheScanNameInTheLastFolderAndWritesWithGzip) {
    save(dir.filePath("result"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Save Data");
    EXPECT_EQ(asked[0].text, QDir(dir.path()).filePath("scan_seg"));
    EXPECT_EQ(asked[0].filter, "QVZ Files (*.qvz)");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].path, dir.filePath("result.qvz").toStdString());
    EXPECT_EQ(writes[0].compression, "gzip");
    EXPECT_EQ(status(), "Data saved to " + dir.filePath("result.qvz"));
}

TEST_F(Save, AnAppendedEndingAsksBeforeReplacingAnExistingFile) {
    file("result.qvz");
    save(dir.filePath("result"), QMessageBox::No);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].kind, modal::Kind::Question);
    EXPECT_TRUE(writes.empty());

    asked.clear();
    save(dir.filePath("result"), QMessageBox::Yes);
    EXPECT_EQ(writes.size(), 1u);

    asked.clear();
    save(dir.filePath("result.qvz"));  // the picker asked about this very name
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(writes.size(), 2u);
}

TEST_F(Save, FailuresAndRefusalsAreShown) {
    failWrite = true;
    save(dir.filePath("out.qvz"));
    EXPECT_EQ(status(), "Failed to save data: disk full");

    save(dir.filePath("missing/out.qvz"));
    EXPECT_EQ(status(), "Invalid file path");
    save("out.qvz");
    EXPECT_EQ(status(), "Invalid file path");
    EXPECT_EQ(writes.size(), 1u);

    asked.clear();
    save("");  // cancelled
    EXPECT_EQ(writes.size(), 1u);

    w->gCurve_data.reset();
    w->on_saveData();
    EXPECT_EQ(status(), "No data to save");
}
