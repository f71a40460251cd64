// Saving the current curve record: the name proposed, ".qvz" appended, the overwrite
// question, the writer called with gzip, and what the user is told.
#include <QDir>

#include <hdf5.h>

#include <random>

#include "ChildProcess.h"
#include "LoadingFixture.h"
#include "OutputKinds.h"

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

TEST_F(Save, TheHostWriterSavesAFileTheCurveReaderTakesBack) {
    fileFunctions = hostFileFunctions();
    w->gCurve_data->curves.begin()->second.setValue({1, 2}, 42.5);
    save(dir.filePath("result"));
    ASSERT_EQ(status(), "Data saved to " + dir.filePath("result.qvz"));
    const auto back = Oculane::loadCurveFile(dir.filePath("result.qvz"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->curves.keys(), w->gCurve_data->curves.keys());
    EXPECT_EQ(back->curves.begin()->second.value({1, 2}), 42.5);
    EXPECT_EQ(back->volume_size, w->gCurve_data->volume_size);
}

// The chosen path may be anything the file system holds: only a regular file (or a new one) is
// written, through any chain of links, keeping its mode; anything else is refused with the
// reason in the status bar and left as it was.
TEST_F(Save, WhatStandsAtTheChosenPathIsWrittenThroughOrRefused) {
    fileFunctions = hostFileFunctions();
    forEachOutputKind(
        ".qvz",
        [&](const OutputKind& kind, const QString& out) {
            save(out);
            if (kind.written.isEmpty()) {
                EXPECT_TRUE(status().startsWith("Failed to save data: ")) << status().toStdString();
                EXPECT_TRUE(status().contains(QString::fromStdString(kind.refusal))) << status().toStdString();
            } else {
                EXPECT_EQ(status(), "Data saved to " + out);
            }
        },
        [](const QString& file) { return Oculane::loadCurveFile(file) != nullptr; });
}

// A save under a file-size limit (standing for a full disk), in a process of its own as the
// host would run it: this test program, running only the save below. It reports the failure,
// keeps the old file, leaves nothing open in HDF5, and the process then ends cleanly through
// HDF5's shutdown at exit.
TEST_F(Save, AFailedSaveKeepsTheOldFileAndTheProcessEndsCleanly) {
    fileFunctions = hostFileFunctions();
    save(dir.filePath("kept.qvz"));
    ASSERT_EQ(status(), "Data saved to " + dir.filePath("kept.qvz"));
    const std::string old = textOf(dir.filePath("kept.qvz"));

    ChildOptions options;
    options.fileSizeLimit = rlim_t{64} << 10;
    const ChildResult run = runProgram("/proc/self/exe",
                                       {"--gtest_filter=Save.DISABLED_UnderTheLimitsOfItsProcess",
                                        "--gtest_also_run_disabled_tests"},
                                       {"OCULANE_SAVE_TARGET=" + dir.filePath("kept.qvz").toStdString()}, options);
    EXPECT_FALSE(run.timedOut);
    EXPECT_TRUE(run.exited) << "signal " << run.signal << "\n" << run.out << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
    EXPECT_EQ(textOf(dir.filePath("kept.qvz")), old);
    EXPECT_FALSE(entriesBelow(QDir(dir.path())).join(' ').contains(".tmp-")) << "no temporary file stays";
}

// The child's part of the test above; it runs only when that test starts it.
TEST_F(Save, DISABLED_UnderTheLimitsOfItsProcess) {
    const QString target = qEnvironmentVariable("OCULANE_SAVE_TARGET");
    if (target.isEmpty()) GTEST_SKIP() << "started by AFailedSaveKeepsTheOldFileAndTheProcessEndsCleanly";
    fileFunctions = hostFileFunctions();
    // Values gzip cannot shrink below the limit.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> depth(0, 500);
    for (auto& [key, curve] : w->gCurve_data->curves) curve = NdArray::zeros(DType::Float32, {64, 512});
    for (auto& [key, curve] : w->gCurve_data->curves)
        for (std::int64_t f = 0; f < 64; ++f)
            for (std::int64_t a = 0; a < 512; ++a) curve.setValue({f, a}, depth(random));
    save(target);
    EXPECT_TRUE(status().startsWith("Failed to save data: ")) << status().toStdString();
    EXPECT_TRUE(status().contains("File too large")) << status().toStdString();
    EXPECT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL), 0) << "HDF5 holds nothing open";
}
