// The status bar's load and save messages on a window the user sees: a long path gives way in
// its middle so the reason stays whole, the full text is the bar's tooltip, and a message
// shown before the resolution dialog starts its time-out only when the dialog has closed.
#include <QDir>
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

}  // namespace
