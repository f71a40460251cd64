// The workspace exchange (drop-downs, selection, transfers, name checks) and saving curves.
#include <QDir>
#include <QFileInfo>
#include <QStatusBar>

#include <stdexcept>
#include <vector>

#include "BoundaryEdit.h"
#include "DataProcessing.h"
#include "Guards.h"
#include "LoadChecks.h"
#include "ModalSeam.h"
#include "Oculane.h"
#include "OculaneFiles.h"
#include "OculaneLog.h"
#include "Panoquin.h"
#include "QuorixSdk.h"

namespace oculane {

namespace dp = quorix::DataProcessing;

namespace {

// Only non-null arrays with exactly three dimensions count, so a two-dimensional image is never
// offered in the OCT or OCTA lists.
bool isVolume(const HostValue& value) { return value.isArray() && !value.array().isNull() && value.array().ndim() == 3; }

// A wrapper {"curve": record} as some hosts keep segmentations: the inner record, or null.
std::shared_ptr<CurveRecord> wrappedRecord(const HostValue& value) {
    if (!value.isMapping() || !value.mapping()) return nullptr;
    const HostValue* inner = value.mapping()->get("curve");
    // A "curve" entry that fails validate_curve gives null, so such a mapping is not listed as a
    // segmentation.
    if (!inner || !dp::validate_curve(*inner)) return nullptr;
    return inner->record();
}

// Gives null when there is no context, and also when the component is not a WorkspaceManager,
// because qobject_cast returns null then.
quorix::WorkspaceManager* workspaceManagerOf(quorix::AppContext* context) {
    return context ? qobject_cast<quorix::WorkspaceManager*>(context->get_component("workspace_manager")) : nullptr;
}

}  // namespace

// With a host context only its workspace manager is asked, and the parent window is never tried;
// without a context the parent window is used if it is a WorkspaceHolder. The found flag is the
// only way to tell a missing source from an empty workspace.
HostMapping Oculane::workspaceData(bool* found) const {
    if (found) *found = false;
    if (app_context) {
        if (auto* manager = workspaceManagerOf(app_context)) {
            if (found) *found = true;
            return manager->get_workspace_data();
        }
        return {};
    }
    if (auto* holder = dynamic_cast<quorix::WorkspaceHolder*>(parentWindow.data())) {
        if (found) *found = true;
        return holder->get_workspace_data();
    }
    return {};
}

// ---- Drop-downs and selection -------------------------------------------------------------------

void Oculane::_update_datasource_dropdown() {
    Ui_Oculane& f = *ui;
    const std::initializer_list<std::pair<QComboBox*, const char*>> lists{
        {f.comboBox_OCT, "Select OCT Data"}, {f.comboBox_OCTA, "Select OCTA Data"}, {f.comboBox_Seg, "Select Segmentation Data"}};
    // Signals stay blocked while the lists are emptied and refilled, so no selection handler runs;
    // the ScopeExit unblocks them even if reading the workspace throws.
    for (const auto& [box, first] : lists) box->blockSignals(true);
    ScopeExit unblock([&] {
        for (const auto& [box, first] : lists) box->blockSignals(false);
    });
    // Each list's placeholder sits at index 0, which the selection handlers treat as nothing
    // chosen.
    for (const auto& [box, first] : lists) {
        box->clear();
        box->addItem(QString::fromLatin1(first));
    }
    const HostMapping workspace = workspaceData();
    // Without a parent window the lists keep only their placeholders, even when a host context
    // supplied data.
    if (!parentWindow) return;
    for (const auto& [name, value] : workspace) {
        const QString text = QString::fromStdString(name);
        // A volume goes into both the OCT and the OCTA list and never into the segmentation list;
        // a bare record or a {"curve": record} wrapper goes into the segmentation list only.
        if (isVolume(value)) {
            f.comboBox_OCT->addItem(text);
            f.comboBox_OCTA->addItem(text);
        } else if (dp::validate_curve(value) || wrappedRecord(value)) {
            f.comboBox_Seg->addItem(text);
        }
    }
}

// One volume drop-down's choice: its first entry makes only the shown volume absent; a
// variable becomes the loaded volume itself, shared with the workspace.
void Oculane::takeWorkspaceVolume(QComboBox* box, NdArray& shown, NdArray& raw, std::array<double, 2>& range) {
    Ui_Oculane& f = *ui;
    // Only the shown volume is emptied; the raw volume, its range and the curve cache keep their
    // earlier values.
    if (box->currentIndex() == 0) {
        shown = NdArray();
    } else {
        // The name is looked up in a fresh read of the workspace, not in what was read when the
        // list was filled.
        shown = workspaceData().at(box->currentText().toStdString()).array();
        const auto [lo, hi] = shown.minmax();
        range = {lo, hi};
        raw = shown;
        f.lineEdit_totalFrame->setText(QString::number(shown.dim(0)));
        f.spinBox_frameIdx->setMaximum(static_cast<int>(shown.dim(0)));
        // The zero curve cache is built only when the cache is empty, so loading OCTA after OCT
        // keeps the cache sized by the OCT volume's frames, rows and columns.
        if (curve_data_dict.empty()) curve_data_dict = dp::create_zero_curve_dict(shown.dim(0), shown.dim(1), shown.dim(2));
    }
    // Rebuilds the shown views from the raw volumes with the current permute, flip and flatten
    // choices; it returns at once if neither volume is loaded.
    onTransform_changed();
}

void Oculane::_on_OCTData_changed() { takeWorkspaceVolume(ui->comboBox_OCT, oct_data, oct_data_raw, oct_data_range); }

void Oculane::_on_OCTAData_changed() { takeWorkspaceVolume(ui->comboBox_OCTA, octa_data, octa_data_raw, octa_data_range); }

void Oculane::_on_SegData_changed() {
    Ui_Oculane& f = *ui;
    // With no segmentation chosen, a zero curve takes its size from the OCT volume, otherwise from
    // the OCTA volume, otherwise 1×1×1.
    if (f.comboBox_Seg->currentIndex() == 0) {
        const NdArray& sized = !oct_data.isNull() ? oct_data : octa_data;
        gCurve_data = sized.isNull() ? dp::create_zero_curve(1, 1, 1) : dp::create_zero_curve(sized.dim(0), sized.dim(1), sized.dim(2));
        onTransform_changed();
        return;
    }
    const HostValue chosen = workspaceData().at(f.comboBox_Seg->currentText().toStdString());
    if (auto inner = wrappedRecord(chosen)) {
        gCurve_data = inner;
        qCDebug(lcOculane, "Extracted curve data from 'curve' wrapper in _on_SegData_changed");
    } else {
        gCurve_data = chosen.record();
    }
    // The frame count comes from the record's own volume size, not from any loaded volume.
    const std::vector<std::int64_t>& size = gCurve_data->volume_size.value();
    f.lineEdit_totalFrame->setText(QString::number(size.at(0)));
    f.spinBox_frameIdx->setMaximum(static_cast<int>(size.at(0)));
    if (curve_data_dict.empty()) curve_data_dict = dp::create_zero_curve_dict(size.at(0), size.at(1), size.at(2));
    // The record is filed under the key built from its own permute and flip texts, so
    // onTransform_changed finds it when the selectors show those texts.
    curve_data_dict.insert_or_assign(dp::generate_curve_dict_key(gCurve_data->permute, gCurve_data->flip), gCurve_data);
    const std::shared_ptr<CurveRecord> record = gCurve_data;  // the selectors' handlers may replace gCurve_data
    // These setters are not blocked, so the selectors' handlers may run here before the final
    // onTransform_changed.
    f.comboBox_permute->setCurrentText(QString::fromStdString(record->permute));
    f.comboBox_flip->setCurrentText(QString::fromStdString(record->flip));
    onTransform_changed();
}

// Throws when no view exists. The key stays empty when no record is held, and the depth list stays
// empty unless the curve is one-dimensional.
void Oculane::_on_SegData_Edited(int idx, const NdArray& curve) {
    // Here the index is a position among all the record's keys; the view takes it from there.
    if (!Stratelle) throw std::logic_error("an edit arrived before the layer view was built");
    std::optional<std::string> key;
    if (gCurve_data) key = stratelle::keyAtPosition(*gCurve_data, idx);
    std::vector<double> depths;
    if (curve.ndim() == 1)
        for (std::int64_t c = 0; c < curve.dim(0); ++c) depths.push_back(curve.value({c}));
    Stratelle->storeBoundaryEdit(key, depths);
}

// ---- Transfer to the workspace --------------------------------------------------------------------

void Oculane::on_transferData(const QString& data_type) {
    Ui_Oculane& f = *ui;
    HostMapping workspace = workspaceData();
    auto* manager = workspaceManagerOf(app_context);
    auto* holder = dynamic_cast<quorix::WorkspaceHolder*>(parentWindow.data());

    // The copy is made only when the data is present; when it is absent, a status message is shown
    // and nothing is stored.
    const auto store = [&](bool present, const char* missing, QLineEdit* nameField, const std::function<HostValue()>& copy) {
        if (!present) {
            showStatus(QString::fromLatin1(missing));
            return false;
        }
        HostValue value = copy();
        workspace.insert_or_assign(nameField->text().toStdString(), std::move(value));
        return true;
    };
    // Stays true for any data_type other than the three known ones, so the workspace read earlier
    // is still sent back and the lists are refreshed.
    bool stored = true;
    if (data_type == QLatin1String("OCT"))
        stored = store(!oct_data_raw.isNull(), "No OCT data to transfer", f.lineEdit_transfer_oct_name, [&] { return HostValue(oct_data_raw.copy()); });
    else if (data_type == QLatin1String("OCTA"))
        stored = store(!octa_data_raw.isNull(), "No OCTA data to transfer", f.lineEdit_transfer_octa_name, [&] { return HostValue(octa_data_raw.copy()); });
    else if (data_type == QLatin1String("Seg"))
        stored = store(gCurve_data != nullptr, "No segmentation data to transfer", f.lineEdit_transfer_seg_name,
                       [&] { return HostValue(std::make_shared<CurveRecord>(gCurve_data->deepCopy())); });
    // When the chosen data is missing, nothing is sent and the lists are not refreshed.
    if (!stored) return;

    // Without a workspace manager the host widget gets the workspace as far as it was read:
    // with a host context, a mapping of the one new variable.
    if (manager)
        manager->update_workspace_data(workspace, "Stratelle");
    else if (holder)
        holder->update_workspace_data(workspace, "Stratelle");
    else
        showStatus(QStringLiteral("No workspace to transfer to"));
    // Clicks the refresh button as a user would, so that whatever is connected to it runs.
    f.pushButton_refreshDatalist->click();
}

// The typed name goes through validate_variable_name with "oct_data" as the default, and the
// result replaces the field's text; the OCTA and segmentation fields below do the same with their
// own defaults.
void Oculane::on_octNameChanged() {
    ui->lineEdit_transfer_oct_name->setText(QString::fromStdString(
        dp::validate_variable_name(ui->lineEdit_transfer_oct_name->text().toStdString(), "oct_data")));
}

void Oculane::on_octaNameChanged() {
    ui->lineEdit_transfer_octa_name->setText(QString::fromStdString(
        dp::validate_variable_name(ui->lineEdit_transfer_octa_name->text().toStdString(), "octa_data")));
}

void Oculane::on_segNameChanged() {
    ui->lineEdit_transfer_seg_name->setText(QString::fromStdString(
        dp::validate_variable_name(ui->lineEdit_transfer_seg_name->text().toStdString(), "seg_data")));
}

// ---- Saving curves ----------------------------------------------------------------------------------

void Oculane::on_saveData() {
    Ui_Oculane& f = *ui;
    // Only a window with no volume and no curve at all is refused here; the curve itself is
    // checked after the dialog.
    if (oct_data.isNull() && octa_data.isNull() && !gCurve_data) {
        showStatus(QStringLiteral("No data to save"));
        return;
    }
    const QString name = window::proposedSaveName(f.lineEdit_OCTFilename->text(), f.lineEdit_OCTAFilename->text());
    // The dialog starts in the last folder opened when there is one, and otherwise with the bare
    // proposed name.
    const QString start = last_opened_dir.isEmpty() ? name : QDir(last_opened_dir).filePath(name);
    // The one filter offered is the one a chosen path comes with.
    const QString filter = QStringLiteral("QVZ Files (*.qvz)");
    const QString chosen = modal::getSaveFileName(this, QStringLiteral("Save Data"), start, filter);
    if (chosen.isEmpty()) return;
    // A chosen name that qvzSavePath rejects gives no path, and the save stops with a status
    // message.
    const auto path = window::qvzSavePath(chosen, filter);
    if (!path) {
        showStatus(QStringLiteral("Invalid file type"));
        return;
    }
    const QFileInfo target(*path);
    const QString folder = QFileInfo(*path).path();
    // The path must contain a '/' and its folder must be an existing directory.
    if (!path->contains('/') || !QFileInfo(folder).isDir()) {
        showStatus(QStringLiteral("Invalid file path"));
        return;
    }
    // The dialog asked about the name typed, not the one with ".qvz" appended.
    if (*path != chosen && target.exists() &&
        modal::question(this, QStringLiteral("Save Data"),
                        QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(target.fileName()),
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    // Only the curve record is written, so a window with volumes but no curve stops here, after
    // the dialog.
    if (!gCurve_data) {
        showStatus(QStringLiteral("No segmentation data to save"));
        return;
    }
    try {
        // The file is written with "gzip" as the compression argument; if writing throws, the
        // error is logged and shown in the status bar, and the save stops.
        fileFunctions_.write_curve_qvz_file(path->toStdString(), *gCurve_data, "gzip");
    } catch (const std::exception& e) {
        qCWarning(lcOculane, "Saving %s failed: %s", qUtf8Printable(*path), e.what());
        showStatus(QStringLiteral("Failed to save data: %1").arg(QString::fromUtf8(e.what())), 5000, {*path});
        return;
    }
    showStatus(QStringLiteral("Data saved to %1").arg(*path), 5000, {*path});
}

}  // namespace oculane
