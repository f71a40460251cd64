// Construction, set-up and wiring, event routing, progress dialogs, tab creation and the
// view's hosting.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTest>
#include <QWindow>

#include "Gaugent.h"
#include "LogCapture.h"
#include "ModalSeam.h"
#include "WindowFixture.h"

// Qt's entry for input from the window system, exported by QtGui; its header belongs to
// Qt's private development files, which the build does not install. Wheel events take this
// road to travel up to the parents, as a real wheel turn does.
class Q_GUI_EXPORT QWindowSystemInterface {
public:
    static bool handleWheelEvent(QWindow* window, const QPointF& local, const QPointF& global, QPoint pixelDelta,
                                 QPoint angleDelta, Qt::KeyboardModifiers mods, Qt::ScrollPhase phase,
                                 Qt::MouseEventSource source);
};

using namespace oculane;
using namespace oculane::testing;

namespace {

// Records the key and wheel events that reach one object.
class EventSpy : public QObject {
public:
    explicit EventSpy(QObject* target) : target_(target) { target->installEventFilter(this); }
    std::vector<std::pair<QEvent::Type, int>> seen;  // type, key (0 for wheel)

protected:
    bool eventFilter(QObject* obj, QEvent* event) override {
        if (obj == target_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease))
            seen.emplace_back(event->type(), static_cast<QKeyEvent*>(event)->key());
        if (obj == target_ && event->type() == QEvent::Wheel) seen.emplace_back(event->type(), 0);
        return false;
    }

private:
    QObject* target_;
};

// A wheel turn over the middle of `widget`, delivered by the window system.
void wheelOver(QWidget* widget, int steps) {
    QWidget* top = widget->window();
    const QPointF pos = widget->mapTo(top, QPointF(widget->width() / 2.0, widget->height() / 2.0));
    QWindowSystemInterface::handleWheelEvent(top->windowHandle(), pos, top->mapToGlobal(pos), QPoint(),
                                             QPoint(0, 120 * steps), Qt::NoModifier, Qt::NoScrollPhase,
                                             Qt::MouseEventNotSynthesized);
    QCoreApplication::processEvents();
}

}  // namespace

TEST(MainWindowSetUp, BeforeTheFirstEventLoopTurnEverythingButTheViewStands) {
    HostContext host;
    QWidget hostWidget;
    LogCapture log;
    RecordingOculane w(&hostWidget, &host.context);
    EXPECT_EQ(w.parentWindow, &hostWidget);
    EXPECT_EQ(w.parent(), nullptr);
    EXPECT_EQ(w.theme, "dark");
    EXPECT_EQ(w.Stratelle, nullptr);
    EXPECT_EQ(w.ui->stackedWidget->count(), 0);
    ASSERT_TRUE(w.tab_initializers);
    EXPECT_EQ(w.tab_initializers->keys(), std::vector<std::string>{"Stratelle"});
    // Three empty permanent labels, the data-shape label rightmost.
    const auto labels = w.ui->statusbar->findChildren<QLabel*>();
    EXPECT_TRUE(w.status_data_shape->text().isEmpty() && w.status_mouse_pos->text().isEmpty());
    EXPECT_GT(w.status_data_shape->x(), w.status_pixel_value_pos->x());
    EXPECT_GT(w.status_pixel_value_pos->x(), w.status_mouse_pos->x());
    EXPECT_EQ(w.ui->statusbar->styleSheet(), "background-color: #16825d;color: #ffffff;font-size: 9pt;");
    // Only "File" and "Save to WS"; the selectors hidden; no context menu on the central widget.
    ASSERT_EQ(w.ui->tabWidget_dataSource->count(), 2);
    EXPECT_EQ(w.ui->tabWidget_dataSource->tabText(0), "File");
    EXPECT_EQ(w.ui->tabWidget_dataSource->currentIndex(), 0);
    EXPECT_FALSE(w.ui->comboBox_OCT->isVisibleTo(&w));  // the workspace page is out of the tabs
    for (QWidget* hidden : {static_cast<QWidget*>(w.ui->comboBox_flatten), static_cast<QWidget*>(w.ui->comboBox_permute),
                            static_cast<QWidget*>(w.ui->comboBox_flip), static_cast<QWidget*>(w.ui->label_26)})
        EXPECT_TRUE(hidden->isHidden());
    EXPECT_EQ(w.ui->centralwidget->contextMenuPolicy(), Qt::PreventContextMenu);
    EXPECT_TRUE(w.acceptDrops() && w.ui->centralwidget->acceptDrops());
    // The shipped settings.ini is read: no failure, its lists in place.
    for (const auto& line : log.lines()) EXPECT_EQ(line.message.find("Failed to load settings.ini"), std::string::npos);
    EXPECT_NE(w.ui->statusbar->currentMessage(), "Failed to load settings.ini");
    EXPECT_EQ(w.seg_file_extensions, (std::vector<std::string>{".json", "_seg.dcm", "_seg.qvz"}));
    EXPECT_EQ(w.resolution_width, QVariant(1));
    EXPECT_TRUE(w.calls.empty());  // the first refill ran no data-source handler

    turnEventLoop(1);
    ASSERT_NE(w.Stratelle, nullptr);
    EXPECT_EQ(w.ui->stackedWidget->count(), 1);
    EXPECT_EQ(w.ui->stackedWidget->widget(0), w.Stratelle->LayerSegCtrlPanelWidget.data());
    EXPECT_EQ(w.ui->horizontalLayout_15->indexOf(w.Stratelle), 1);  // after the side panel
    EXPECT_EQ(w.Stratelle->parentWindow, static_cast<StratelleParent*>(&w));
    EXPECT_EQ(w.current_tab_index, 1);
}

TEST(MainWindowSetUp, WithoutAHostContextTheViewCannotBeBuiltAndNothingBreaks) {
    LogCapture log;
    RecordingOculane w;
    turnEventLoop();
    EXPECT_EQ(w.Stratelle, nullptr);
    EXPECT_EQ(w.ui->stackedWidget->count(), 0);
    EXPECT_EQ(w.current_tab_index, 0);  // the chain ended at the failing initialiser
    EXPECT_FALSE(log.messages("quorix_ext_oculane.Oculane").empty());
    // Said in the window too: it would otherwise stand empty without a word.
    EXPECT_TRUE(w.ui->statusbar->currentMessage().startsWith("Building the layer view failed: "))
        << w.ui->statusbar->currentMessage().toStdString();
    w.onTabChanged(true);  // still usable
    w.onPermute_changed("1,0,2");
    w.onFlip_changed("Up-Down");
    w._refreshFrameViews(false);
}

TEST(MainWindowSetUp, TheTabChainRunsOneInitialiserPerTurn) {
    RecordingOculane w;
    std::vector<std::pair<std::string, int>> ran;
    w.tab_initializers.emplace();
    for (const char* key : {"a", "b", "c"}) w.tab_initializers->insert_or_assign(key, [&ran, key](int idx) { ran.emplace_back(key, idx); });
    EXPECT_TRUE(ran.empty());  // nothing before the event loop
    turnEventLoop(1);
    ASSERT_FALSE(ran.empty());
    EXPECT_EQ(ran.front(), std::make_pair(std::string("a"), 0));
    QTest::qWait(50);
    EXPECT_EQ(ran, (std::vector<std::pair<std::string, int>>{{"a", 0}, {"b", 1}, {"c", 2}}));
    EXPECT_EQ(w.current_tab_index, 3);
}

TEST(MainWindowWiring, SelectorsRunTheTransformFirstAndButtonsPassTheirKind) {
    HostContext host;
    RecordingOculane w(nullptr, &host.context);
    turnEventLoop();
    w.calls.clear();
    w.ui->comboBox_permute->setCurrentText("1,0,2");
    w.ui->comboBox_flip->setCurrentText("Up-Down");
    w.ui->comboBox_flatten->setCurrentText("Fitting");
    EXPECT_EQ(w.calls, (std::vector<std::string>{"onTransform_changed", "onPermute_changed:1,0,2", "onTransform_changed",
                                                 "onFlip_changed:Up-Down", "onTransform_changed"}));
    w.calls.clear();
    for (QPushButton* b : {w.ui->pushButton_transfer_oct, w.ui->pushButton_transfer_octa, w.ui->pushButton_transfer_seg,
                           w.ui->pushButton_openOCT, w.ui->pushButton_openOCTA, w.ui->pushButton_openSeg, w.ui->pushButton_loadData,
                           w.ui->pushButton_load_settings})
        b->click();
    w.ui->lineEdit_OCTAFilename->setText("a.ssada");  // no handler on these two
    w.ui->lineEdit_SegFilename->setText("a.json");
    w.ui->lineEdit_OCTFilename->setText("a.foct");
    w.ui->lineEdit_transfer_oct_name->setText("x");
    w.ui->comboBox_OCT->addItem("v");
    w.ui->comboBox_OCT->setCurrentIndex(1);
    EXPECT_EQ(w.calls, (std::vector<std::string>{"on_transferData:OCT", "on_transferData:OCTA", "on_transferData:Seg",
                                                 "on_openFileDialog:OCT", "on_openFileDialog:OCTA", "on_openFileDialog:Seg",
                                                 "loadData", "_on_Load_Settings", "_on_OCTFile_changed", "on_octNameChanged",
                                                 "_on_OCTData_changed"}));
}

TEST(MainWindowWiring, IgnoredKeyAndWheelEventsTravelToTheMainWindow) {
    RecordingOculane w;  // no view: its 3-D pane cannot be shown without OpenGL
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    turnEventLoop();
    QApplication::setActiveWindow(&w);
    EventSpy spy(&w);

    QSpinBox* frame = w.ui->spinBox_frameIdx;
    frame->setMaximum(10);
    frame->setValue(5);
    frame->setFocus();
    QTest::keyClick(w.windowHandle(), Qt::Key_Up);
    QTest::keyClick(w.windowHandle(), Qt::Key_7);
    EXPECT_EQ(frame->value(), 5);  // the spin box itself is not stepped from the keyboard
    EXPECT_EQ(spy.seen, (std::vector<std::pair<QEvent::Type, int>>{
                            {QEvent::KeyPress, Qt::Key_Up}, {QEvent::KeyRelease, Qt::Key_Up},
                            {QEvent::KeyPress, Qt::Key_7}, {QEvent::KeyRelease, Qt::Key_7}}));

    spy.seen.clear();
    QComboBox* flatten = w.ui->comboBox_flatten;
    flatten->show();  // hidden by the set-up; shown here to be under the wheel
    wheelOver(flatten, -1);
    EXPECT_EQ(flatten->currentText(), "None");
    EXPECT_EQ(spy.seen, (std::vector<std::pair<QEvent::Type, int>>{{QEvent::Wheel, 0}}));
    spy.seen.clear();
    wheelOver(frame, 1);
    EXPECT_EQ(frame->value(), 6);  // the frame spin box keeps its own wheel handling
    EXPECT_TRUE(spy.seen.empty());
}

TEST(ProgressDialogs, ValuesAreTruncatedAndOnlyExactly100Closes) {
    RecordingOculane w;
    QProgressDialog* d = w._create_progress_dialog("Title", "Label");
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->windowModality(), Qt::WindowModal);
    EXPECT_EQ(d->maximum(), 100);
    EXPECT_EQ(d->value(), 0);
    EXPECT_EQ(d->windowTitle(), "Title");
    w._update_progress_dialog(d, 99.9);
    EXPECT_EQ(d->value(), 99);
    EXPECT_TRUE(d->isVisible());
    w._update_progress_dialog(d, 42, QString());
    EXPECT_EQ(d->labelText(), "");
    w._update_progress_dialog(d, 50);
    EXPECT_EQ(d->labelText(), "");  // none keeps the label
    w._update_progress_dialog(d, 100.7);
    EXPECT_FALSE(d->isVisible());

    QProgressDialog* c = w._create_progress_dialog("T", "L", 10, true);
    emit c->canceled();
    EXPECT_FALSE(c->isVisible());
    int called = 0;
    QProgressDialog* cb = w._create_progress_dialog("T", "L", 100, true, [&] { ++called; });
    emit cb->canceled();
    EXPECT_EQ(called, 1);
}

TEST(MainWindowResolution, StoresWhatTheDialogReturnsAndNeedsAnOctVolume) {
    RecordingOculane w;
    const Scan scan = makeScan(2, 20, 4, 10);
    putScan(w, scan, false, true);
    w.updateResolutionDlg();
    EXPECT_EQ(w.ui->statusbar->currentMessage(), "No data is loaded");
    w.updateResolution({0.01, 0.02, 3}, {6.0, 6.5, 99});
    EXPECT_EQ(w.resolution_width, QVariant(0.01));
    EXPECT_EQ(w.resolution_depth, QVariant(3));
    EXPECT_EQ(w.scan_height_mm, QVariant(6.5));
}

TEST(MainWindowResolution, TheDialogOpensOverTheOctVolumeAndOkWritesBack) {
    RecordingOculane w;
    putScan(w, makeScan(4, 20, 512, 10));
    w.updateResolution({1, 1, 0.0039}, {1, 6.0});

    QStringList shownOnOpen;
    bool parentedToWindow = false;
    modal::ScopedResponder answer{[&](const modal::Request& r) -> std::optional<modal::Answer> {
        auto* dialog = qobject_cast<CalculateResolution*>(r.dialog);
        if (!dialog) return modal::Answer::code(QDialog::Rejected);
        parentedToWindow = dialog->parentWidget() == &w;
        shownOnOpen = {dialog->ui.lineEdit->text(), dialog->ui.lineEdit_2->text(), dialog->ui.lineEdit_6->text()};
        dialog->ui.lineEdit->setText("6");
        return modal::Answer::code(modal::pressDefaultButton(*dialog));
    }};
    w.updateResolutionDlg();

    EXPECT_TRUE(parentedToWindow);
    EXPECT_EQ(shownOnOpen, QStringList({"1", "6.0", "0.0039"}));
    // 6 mm over the 512 A-scans of a B-frame; the other values go back as they were.
    EXPECT_DOUBLE_EQ(w.resolution_width.toDouble(), 0.0117);
    EXPECT_EQ(w.resolution_depth, QVariant(0.0039));
    EXPECT_EQ(w.scan_height_mm, QVariant(6.0));
}

TEST(MainWindowHosting, RoiAndOctaChangesRepaintThroughTheTab) {
    HostContext host;
    RecordingOculane w(nullptr, &host.context);
    turnEventLoop();
    ASSERT_NE(w.Stratelle, nullptr);
    w.ui->groupBox_5->hide();
    w.ui->checkBox_OCTA->setChecked(false);  // no data: still shows the boxes
    EXPECT_FALSE(w.ui->groupBox_5->isHidden());
    EXPECT_EQ(w.ui->stackedWidget->currentIndex(), 0);
}
