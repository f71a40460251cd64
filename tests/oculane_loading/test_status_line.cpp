// The status bar's load and save messages on a window the user sees: a long path gives way in
// its middle so the reason stays whole, the full text is the bar's tooltip, and a message
// shown before the resolution dialog starts its time-out only when the dialog has closed.
#include <QDir>
#include <QLabel>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include "LoadingFixture.h"

using namespace oculane;
using namespace oculane::testing;

namespace {

class StatusLine : public LoadingWindow {
protected:
    void SetUp() override {
        LoadingWindow::SetUp();
        w->resize(1000, 700);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        // A folder of about 110 characters, as deep projects have.
        folder = QStringLiteral("patients/2024/clinic_north/retina_study_phase_two/subject_0042_visit_03");
        ASSERT_TRUE(QDir(dir.path()).mkpath(folder));
    }
    QString deep(const QString& name) { return file(folder + "/" + name); }
    // Whether the message shown fits the room the bar gives it once laid out: from 6 pixels in
    // to 6 pixels before the first permanent label.
    void expectMessageFits() {
        QCoreApplication::processEvents();
        int right = w->ui->statusbar->width() - 6;
        for (const QLabel* label : {w->status_mouse_pos, w->status_pixel_value_pos, w->status_data_shape})
            if (label->isVisible()) right = std::min(right, label->geometry().left() - 6);
        EXPECT_LE(w->ui->statusbar->fontMetrics().horizontalAdvance(status()), right - 6) << status().toStdString();
    }
    QString folder;
};

TEST_F(StatusLine, ALongPathGivesWayInItsMiddleAndTheReasonStaysWhole) {
    const QString oct = deep("OD_macula.foct"), seg = deep("OD_macula_seg.json");
    volumes[oct.toStdString()] = ramp({3, 20, 4});
    load(oct, {}, seg);  // the fake JSON reader fails for a path it does not know
    const QString full = "Segmentation file " + seg + " could not be read (no curve record in OD_macula_seg.json): not loaded";
    ASSERT_EQ(w->load_problems, QStringList{full});
    EXPECT_NE(status(), full);
    EXPECT_TRUE(status().startsWith("Segmentation file ")) << status().toStdString();
    EXPECT_TRUE(status().contains(QChar(0x2026))) << status().toStdString();
    EXPECT_TRUE(status().endsWith(" could not be read (no curve record in OD_macula_seg.json): not loaded")) << status().toStdString();
    EXPECT_LE(w->ui->statusbar->fontMetrics().horizontalAdvance(status()), w->ui->statusbar->width());
    EXPECT_EQ(w->ui->statusbar->toolTip(), full);

    // A writer's own text is kept; only the path in it gives way.
    const QString target = deep(QString(120, 'r') + ".qvz");
    fileFunctions.write_curve_qvz_file = [](const std::string& path, const CurveRecord&, const std::string&) {
        throw std::runtime_error("cannot write " + path + ": File name too long");
    };
    modal::ScopedResponder answer([&](const modal::Request& r) -> std::optional<modal::Answer> {
        if (r.kind == modal::Kind::SaveFile) return modal::Answer::chosen(target);
        return modal::Answer::pressed(QMessageBox::Yes);
    });
    w->on_saveData();
    EXPECT_TRUE(status().startsWith("Failed to save data: cannot write ")) << status().toStdString();
    EXPECT_TRUE(status().endsWith(": File name too long")) << status().toStdString();
    EXPECT_EQ(w->ui->statusbar->toolTip(), "Failed to save data: cannot write " + target + ": File name too long");

    w->ui->statusbar->clearMessage();
    EXPECT_TRUE(w->ui->statusbar->toolTip().isEmpty());
}

TEST_F(StatusLine, AReasonShownBeforeTheResolutionDialogOutlastsIt) {
    const QString oct = deep("OD.foct"), octa = deep("OD.ssada");
    volumes[oct.toStdString()] = ramp({3, 20, 4});
    volumes[octa.toStdString()] = ramp({4, 20, 4});
    std::optional<bool> runningDuringDialog;
    modal::ScopedResponder answer([&](const modal::Request& r) -> std::optional<modal::Answer> {
        if (r.dialog && r.dialog->inherits("oculane::CalculateResolution")) {
            const auto* timer = w->ui->statusbar->findChild<QTimer*>();
            runningDuringDialog = timer && timer->isActive();
        }
        return modal::defaultAnswer(r);
    });
    load(oct, octa);
    ASSERT_TRUE(runningDuringDialog.has_value());
    EXPECT_FALSE(*runningDuringDialog);
    EXPECT_TRUE(status().contains("does not match the OCT volume")) << status().toStdString();
    const auto* timer = w->ui->statusbar->findChild<QTimer*>();
    ASSERT_TRUE(timer);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 10000);
}

// The reset empties the shape label and the load sets it again before the message is shown,
// all in one pass of the event loop: the message must fit beside the label as it will be.
TEST_F(StatusLine, AReasonShownWithTheNewShapeFitsBesideIt) {
    const QString oct = deep("OD.foct"), octa = deep("OD.ssada");
    volumes[oct.toStdString()] = ramp({3, 20, 4});
    volumes[octa.toStdString()] = ramp({10, 20, 4});
    ASSERT_TRUE(w->status_data_shape->text().isEmpty());
    load(oct, octa);
    EXPECT_EQ(w->status_data_shape->text(), "Data Shape: 3x20x4");
    EXPECT_TRUE(status().endsWith(": OCTA volume (10, 20, 4) does not match the OCT volume (3, 20, 4): not loaded"))
        << status().toStdString();
    expectMessageFits();
}

// The writer names the folder, not the file: every path in the text gives way, whoever named it.
TEST_F(StatusLine, ASaveRefusedForItsFolderKeepsItsReasonInSight) {
    const QString oct = deep("OD.foct");
    volumes[oct.toStdString()] = ramp({3, 20, 4});
    load(oct);
    const QString locked = dir.filePath(folder + "/locked_export_folder_fc");
    ASSERT_TRUE(QDir().mkpath(locked));
    fileFunctions.write_curve_qvz_file = [locked](const std::string&, const CurveRecord&, const std::string&) {
        throw std::runtime_error("cannot write in directory " + locked.toStdString() + ": it is write-protected");
    };
    modal::ScopedResponder answer([&](const modal::Request& r) -> std::optional<modal::Answer> {
        if (r.kind == modal::Kind::SaveFile) return modal::Answer::chosen(locked + "/OD_seg.qvz");
        return modal::defaultAnswer(r);
    });
    w->on_saveData();
    EXPECT_TRUE(status().startsWith("Failed to save data: cannot write in directory ")) << status().toStdString();
    EXPECT_TRUE(status().endsWith("_fc: it is write-protected")) << status().toStdString();
    EXPECT_TRUE(status().contains(QChar(0x2026))) << status().toStdString();
    expectMessageFits();
    EXPECT_EQ(w->ui->statusbar->toolTip(), "Failed to save data: cannot write in directory " + locked + ": it is write-protected");
}

}  // namespace
