// The user's road: the main window inside a host window with the workspace dock, the built-in
// readers and the package's settings, and drags delivered as Qt delivers them to a window: to
// the widget under the cursor that accepts drops (or its nearest such ancestor), never passed
// on to a parent when that widget ignores them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QAbstractButton>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QMimeData>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QUrl>

#include "ModalSeam.h"
#include "Oculane.h"
#include "Panoquin.h"
#include "QuorixSdk.h"
#include "WorkspacePanel.h"

namespace oculane::testing {
namespace {

const QString kSamples = QStringLiteral(OCULANE_BUILD_DIR "/samples");

// As the window system hands a drag to a widget window: the deepest widget at `pos` that
// accepts drops, else its nearest ancestor that does.
QWidget* dropTargetAt(QWidget* window, const QPoint& pos) {
    QWidget* widget = window->childAt(pos);
    if (!widget) widget = window;
    while (!widget->isWindow() && !widget->acceptDrops()) widget = widget->parentWidget();
    return widget->acceptDrops() ? widget : nullptr;
}

class HostDrops : public ::testing::Test {
protected:
    void SetUp() override {
        dock = new QDockWidget("Workspace", &hostWindow);
        panel = new quorix::WorkspacePanel(*host.workspaceManager(), dock);
        dock->setWidget(panel);
        hostWindow.addDockWidget(Qt::RightDockWidgetArea, dock);
        hostWindow.resize(1600, 1000);
        w = new Oculane(&hostWindow, &host);
        hostWindow.setCentralWidget(w);
        hostWindow.show();
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        ASSERT_NE(w->Stratelle, nullptr);
    }

    // Enter, move and drop at `pos` of the host window, as the window system and Qt deliver
    // them; true when the drop was accepted.
    bool dropAt(const QPoint& pos, const QMimeData& mime) {
        QWidget* target = dropTargetAt(&hostWindow, pos);
        if (!target) return false;
        const QPoint local = target->mapFrom(&hostWindow, pos);
        QDragEnterEvent enter(local, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted()) return false;
        // The move after an accepted enter starts accepted: a widget that ignores moves keeps it.
        QDragMoveEvent move(local, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        move.setDropAction(enter.dropAction());
        move.accept();
        QApplication::sendEvent(target, &move);
        if (!move.isAccepted()) return false;
        QDropEvent drop(QPointF(local), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        return drop.isAccepted();
    }
    // Points across the main window: its middle (a B-frame picture) and three other panes.
    std::vector<QPoint> pointsOnTheWindow() const {
        const QRect r(w->mapTo(&hostWindow, QPoint(0, 0)), w->size());
        return {r.center(), r.topLeft() + QPoint(r.width() / 4, r.height() / 2), r.topLeft() + QPoint(r.width() * 3 / 4, r.height() / 4),
                r.topLeft() + QPoint(r.width() * 3 / 4, r.height() * 3 / 4)};
    }
    static std::unique_ptr<QMimeData> filesMime(const QStringList& paths) {
        auto mime = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
        mime->setUrls(urls);
        return mime;
    }

    QTemporaryDir root;
    quorix::AppContext host{root.path().toStdString()};
    QMainWindow hostWindow;
    QDockWidget* dock = nullptr;
    quorix::WorkspacePanel* panel = nullptr;
    Oculane* w = nullptr;
    modal::ScopedResponder answers{[](const modal::Request& r) { return modal::defaultAnswer(r); }};
};

// The pictures fill most of the window; a drop on one must reach the window's intake.
TEST_F(HostDrops, TheSampleFilesDroppedAnywhereOnTheWindowLoad) {
    for (const QPoint& pos : pointsOnTheWindow()) {
        QWidget* target = dropTargetAt(&hostWindow, pos);
        SCOPED_TRACE(QStringLiteral("at %1,%2 on %3").arg(pos.x()).arg(pos.y())
                         .arg(target ? target->metaObject()->className() : "nothing").toStdString());
        w->_reset_for_new_data(true);
        const auto mime = filesMime({kSamples + "/sample.foct", kSamples + "/sample.ssada", kSamples + "/sample.json"});
        EXPECT_TRUE(dropAt(pos, *mime));
        EXPECT_EQ(w->oct_data_raw.shape(), (Shape{48, 496, 320}));
        EXPECT_EQ(w->octa_data_raw.shape(), (Shape{48, 496, 320}));
        ASSERT_TRUE(w->gCurve_data);
        EXPECT_EQ(w->ui->lineEdit_SegFilename->text(), kSamples + "/sample.json");
        EXPECT_TRUE(w->load_problems.isEmpty()) << w->load_problems.join("; ").toStdString();
        EXPECT_EQ(w->ui->statusbar->currentMessage(), "");
    }
}

TEST_F(HostDrops, TheSampleFolderDroppedOnTheWindowLoads) {
    const auto mime = filesMime({kSamples});
    EXPECT_TRUE(dropAt(pointsOnTheWindow().front(), *mime));
    EXPECT_EQ(w->oct_data_raw.shape(), (Shape{48, 496, 320}));
    EXPECT_EQ(w->octa_data_raw.shape(), (Shape{48, 496, 320}));
    EXPECT_EQ(w->ui->lineEdit_SegFilename->text(), kSamples + "/sample.json");
}

TEST_F(HostDrops, EachSampleFileDroppedOnLoadDataLoadsAndOnTheOctFieldFindsItsCompanions) {
    const auto centreOf = [this](QWidget* widget) { return widget->mapTo(&hostWindow, widget->rect().center()); };
    const QPoint button = centreOf(w->ui->pushButton_loadData);
    dropAt(button, *filesMime({kSamples + "/sample.foct"}));
    EXPECT_EQ(w->oct_data_raw.shape(), (Shape{48, 496, 320}));
    dropAt(button, *filesMime({kSamples + "/sample.ssada"}));
    EXPECT_EQ(w->octa_data_raw.shape(), (Shape{48, 496, 320}));
    dropAt(button, *filesMime({kSamples + "/sample.json"}));
    EXPECT_EQ(w->ui->lineEdit_SegFilename->text(), kSamples + "/sample.json");
    EXPECT_EQ(w->ui->comboBox_permute->currentText(), QString::fromStdString(w->gCurve_data->permute));
    EXPECT_EQ(w->ui->statusbar->currentMessage(), "Data Loaded");

    w->_reset_for_new_data(true);
    dropAt(centreOf(w->ui->lineEdit_OCTFilename), *filesMime({kSamples + "/sample.foct"}));
    EXPECT_EQ(w->ui->lineEdit_OCTFilename->text(), kSamples + "/sample.foct");
    EXPECT_EQ(w->ui->lineEdit_OCTAFilename->text(), kSamples + "/sample.ssada");
    EXPECT_EQ(w->ui->lineEdit_SegFilename->text(), kSamples + "/sample.json");
    EXPECT_TRUE(w->oct_data_raw.isNull());  // a field only takes the path
}

// A row of the dock dragged onto the window: the payload names the variable, and the window
// takes it as the kind chosen; the dock keeps its row.
TEST_F(HostDrops, AVariableDraggedFromTheDockLoads) {
    const NdArray volume = NdArray::zeros(DType::UInt8, {4, 16, 12});
    host.workspaceManager()->update_workspace_data({{"eye.left", HostValue(volume)}}, "test");
    const QList<QTreeWidgetItem*> rows = panel->findItems("eye.left", Qt::MatchExactly);
    ASSERT_EQ(rows.size(), 1);
    panel->setCurrentItem(rows.first());
    const QModelIndexList selected = panel->selectionModel()->selectedIndexes();
    ASSERT_FALSE(selected.isEmpty());
    EXPECT_TRUE(panel->dragEnabled());
    EXPECT_TRUE(panel->model()->flags(selected.first()).testFlag(Qt::ItemIsDragEnabled));
    const std::unique_ptr<QMimeData> mime(panel->model()->mimeData(selected));
    ASSERT_TRUE(mime);
    EXPECT_EQ(mime->text(), "ws.eye.left");
    EXPECT_FALSE(mime->hasUrls());

    const modal::ScopedResponder chooseOct([](const modal::Request& r) -> std::optional<modal::Answer> {
        if (auto* box = qobject_cast<QMessageBox*>(r.dialog))
            for (QAbstractButton* button : box->buttons())
                if (button->text() == "OCT") {
                    button->click();
                    return modal::Answer::code(QDialog::Accepted);
                }
        return modal::defaultAnswer(r);
    });
    EXPECT_TRUE(dropAt(pointsOnTheWindow().front(), *mime));
    EXPECT_EQ(w->oct_data_raw.shape(), volume.shape());
    EXPECT_EQ(w->ui->statusbar->currentMessage(), "Loaded OCT data from 'eye.left'");
    EXPECT_EQ(panel->topLevelItemCount(), 1);
}

}  // namespace
}  // namespace oculane::testing
