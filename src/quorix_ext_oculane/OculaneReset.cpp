// The light reset for new data, the full clean-up that rebuilds the view, and closing.
#include <QCloseEvent>
#include <QLabel>
#include <QStackedWidget>

#include "Guards.h"
#include "Oculane.h"
#include "OculaneLog.h"
#include "Panoquin.h"

namespace oculane {

// Sets every selector to its first entry, the frame spin box to 1 with a maximum of 1, both ROI
// bounds to 0 and the OCTA box to checked; the three file-name fields and the three transfer-name
// fields are cleared only when clear_file_paths is true.
void Oculane::resetControls(bool clear_file_paths) {
    Ui_Oculane& f = *ui;
    if (clear_file_paths) {
        f.comboBox_OCT->setCurrentIndex(0);
        f.comboBox_OCTA->setCurrentIndex(0);
        f.comboBox_Seg->setCurrentIndex(0);
        f.lineEdit_OCTFilename->clear();
        f.lineEdit_OCTAFilename->clear();
        f.lineEdit_SegFilename->clear();
        f.lineEdit_transfer_oct_name->clear();
        f.lineEdit_transfer_octa_name->clear();
        f.lineEdit_transfer_seg_name->clear();
    }
    f.spinBox_frameIdx->setValue(1);
    f.spinBox_frameIdx->setMaximum(1);
    f.lineEdit_totalFrame->clear();
    f.comboBox_flatten->setCurrentIndex(0);
    f.comboBox_permute->setCurrentIndex(0);
    f.comboBox_flip->setCurrentIndex(0);
    f.spinBox_roi_top->setValue(0);
    f.spinBox_roi_bot->setValue(0);
    f.checkBox_OCTA->setChecked(true);
    f.statusbar->clearMessage();
    // Each status label is checked before use, because any of them may still be null.
    for (QLabel* label : {status_data_shape, status_mouse_pos, status_pixel_value_pos})
        if (label) label->clear();
}

// The nine controls are blocked first so that setting them back does not run their change handlers
// against a state that is half cleared.
void Oculane::_reset_for_new_data(bool clear_file_paths) {
    Ui_Oculane& f = *ui;
    const std::vector<QWidget*> blocked{f.comboBox_OCT,     f.comboBox_OCTA,    f.comboBox_Seg,
                                        f.comboBox_flatten, f.comboBox_permute, f.comboBox_flip,
                                        f.spinBox_frameIdx, f.spinBox_roi_top,  f.spinBox_roi_bot};
    for (QWidget* w : blocked) w->blockSignals(true);
    {
        // The controls are unblocked on every way out, even when the warning cannot be written.
        ScopeExit unblock([&] {
            for (QWidget* w : blocked) w->blockSignals(false);
        });
        try {
            resetControls(clear_file_paths);
        } catch (const std::exception& e) {
            qCWarning(lcOculane, "Error resetting UI elements in _reset_for_new_data: %s", e.what());
        }
    }

    // After the reset, flatten_baseline is -1, which onTransform_changed reads as not yet
    // flattened, so the next method other than "None" flattens again.
    oct_data = NdArray();
    octa_data = NdArray();
    volume_size = {1, 1, 1};
    oct_data_raw = NdArray();
    octa_data_raw = NdArray();
    oct_data_flatten = NdArray();
    octa_data_flatten = NdArray();
    oct_data_flatten_raw = NdArray();
    octa_data_flatten_raw = NdArray();
    oct_data_flattened = NdArray();
    flatten_offset = 0.0;
    flatten_baseline = -1;
    flatten_permute = {0, 1, 2};
    curve_data_dict = CurveCache();
    oct_data_range = {0, 1};
    octa_data_range = {0, 1};
    indicatorDirection = 1;
    resolution_width = 1;
    scan_width_mm = 1;
    resolution_height = 1;
    scan_height_mm = 1;
    resolution_depth = 1;
    current_flatten_method = QStringLiteral("None");
    seg_data = HostValue();
    gCurve_data.reset();

    // The view may not exist yet; a failing reset of it is only logged, so the rest of the reset
    // still stands.
    if (Stratelle) {
        try {
            Stratelle->reset_state();
        } catch (const std::exception& e) {
            qCWarning(lcOculane, "Error resetting Stratelle state: %s", e.what());
        }
    }
    qCDebug(lcOculane, "Oculane state reset complete.");
}

// Does nothing when no layer view exists; otherwise it fully resets the data, forgets the last
// folder, detaches the view and its side panel from their layouts, closes the view and builds the
// tabs again.
void Oculane::cleanup() {
    if (!Stratelle) return;
    _reset_for_new_data(true);
    last_opened_dir.clear();
    LayerView* old = Stratelle;
    // The panel is held through a QPointer, so if it is already gone, the checks below skip it.
    QPointer<QWidget> panel = old->LayerSegCtrlPanelWidget;
    ui->horizontalLayout_15->removeWidget(old);
    if (panel) ui->stackedWidget->removeWidget(panel);
    try {
        old->closeEvent(nullptr);
    } catch (const std::exception& e) {
        qCWarning(lcOculane, "Error during Stratelle closeEvent: %s", e.what());
    }
    // Hidden until Qt deletes it, so it neither shows nor takes input meanwhile. Its theme
    // subscription goes with it; its side panel, which the stack kept as a child, is deleted
    // right after it, since the view's own clean-up may still reach into the panel.
    old->hide();
    old->deleteLater();
    if (panel) panel->deleteLater();
    // The pointer is dropped at once, while the object itself lives on until the event loop
    // deletes it; initialize_tabs and any later code see no view.
    Stratelle = nullptr;
    initialize_tabs();
    showStatus(QStringLiteral("Layer Segmentation reset successfully"), 3000);
}

// The view gets the event first; if it throws, the failure is only logged and the main window's
// own close handling still runs.
void Oculane::closeEvent(QCloseEvent* event) {
    if (Stratelle) {
        try {
            Stratelle->closeEvent(event);
        } catch (const std::exception& e) {
            qCWarning(lcOculane, "Error during Stratelle closeEvent: %s", e.what());
        }
    }
    QMainWindow::closeEvent(event);
}

}  // namespace oculane
