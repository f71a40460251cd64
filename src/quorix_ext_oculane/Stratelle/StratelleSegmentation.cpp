// AI segmentation, boundary edits from the curve editor and interpolation between edited
// frames.
#include <QComboBox>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStatusBar>

#include <chrono>
#include <filesystem>
#include <span>

#include "BoundaryEdit.h"
#include "CurveEditorPlot.h"
#include "DataProcessing.h"
#include "Guards.h"
#include "HandlerRun.h"
#include "Interpolation.h"
#include "ModalSeam.h"
#include "ModelKey.h"
#include "ModulePath.h"
#include "Panoquin.h"
#include "SegmentationData.h"
#include "Sidrevo.h"
#include "Stratelle.h"
#include "StratelleLog.h"
#include "StratelleModelRoad.h"
#include "StratelleParent.h"
#include "StratelleSurface.h"
#include "fardelix.h"

namespace oculane {

namespace {

constexpr int kStatusTimeout = 5000;
// "Run AI Segmentation" prepares the model on the interface thread: another preparation at
// work is waited for only this long, so that the window never freezes behind it.
constexpr std::chrono::seconds kModelWaitOnInterface{3};
constexpr const char* kCpuProvider = "CPUExecutionProvider";

// The package root is the parent of the directory that holds the view's library.
std::string packageRoot() {
    return std::filesystem::path(moduleDirOf(reinterpret_cast<const void*>(&realModelRoad))).parent_path().string();
}

bool flattenedDisplay(Ui_Oculane& form) { return form.comboBox_flatten->currentText() != QLatin1String("None"); }

std::int64_t currentFrame(Ui_Oculane& form) { return form.spinBox_frameIdx->value() - 1; }

}  // namespace

ModelRoad realModelRoad() {
    ModelRoad road;
    road.get_model_file_path = [] { return fardelix::get_model_file_path_within(kModelWaitOnInterface); };
    road.read_verified_model = &fardelix::read_verified_model;
    road.loadDLModel = &modelutils::loadDLModel;
    road.decipherDLModel = &modelutils::decipherDLModel;
    road.create_onnx_session = &quorix::onnx::create_onnx_session;
    road.runModel = &modelutils::runModel;
    road.generateCurve = &modelutils::generateCurve;
    const std::string root = packageRoot();
    road.sparseModelFile = root + "/model/layersegmodel_sparse.enc";
    road.modelKey = fardelix::model_key(root);
    return road;
}

const ModelRoad& Stratelle::modelRoad() {
    if (!seams_.modelRoad) seams_.modelRoad = std::make_shared<ModelRoad>(realModelRoad());
    return *seams_.modelRoad;
}

// ---- Device and sparse choice -----------------------------------------------------------------

void Stratelle::onGPU_changed() {
    // The next AI run opens a session on the chosen device.
    ort_session.reset();
    qCInfo(lcStratelle, "Device selection changed to: %s", qUtf8Printable(controlPanel->comboBox_gpu->currentText()));
}

void Stratelle::onSparseCheckBoxChanged() { ort_session.reset(); }

// ---- AI segmentation --------------------------------------------------------------------------

bool Stratelle::openModelSession(QProgressDialog* msg, bool sparse) {
    QStatusBar* status = parentWindow->mainForm().statusbar;
    status->showMessage(QStringLiteral("Loading AI model..."), kStatusTimeout);
    status->repaint();
    try {
        _update_progress_dialog(msg, 10, QStringLiteral("Loading AI model..."));
        const ModelRoad& road = modelRoad();
        quorix::onnx::InMemoryModel model;
        if (sparse) {
            model = road.loadDLModel(road.sparseModelFile, road.modelKey);
        } else {
            const std::optional<std::string> path = road.get_model_file_path();
            if (!path) throw std::runtime_error("the full model file could not be prepared");
            // Deciphered from the very bytes whose digest the read checked: nothing done to the
            // cached file after the check changes what runs.
            model = road.decipherDLModel(road.read_verified_model(*path), road.modelKey, *path);
        }

        int device_id = 0;
        bool prefer_gpu = true;
        const int index = controlPanel->comboBox_gpu->currentIndex();
        if (index == 0) {
            qCInfo(lcStratelle, "Using AUTO device selection - best available device will be chosen");
        } else {
            if (index < 0 || index > static_cast<int>(available_devices.size()))
                throw std::out_of_range("no device at selector index " + std::to_string(index));
            const DeviceRecord& device = available_devices[static_cast<std::size_t>(index - 1)];
            device_id = device.device_id;
            prefer_gpu = device.provider != kCpuProvider;
            qCInfo(lcStratelle, "Using device: %s (provider: %s, device_id: %d)", device.name.c_str(),
                   device.provider.c_str(), device_id);
        }
        ort_session = road.create_onnx_session(model, device_id, prefer_gpu, "basic");
        if (!ort_session) throw std::runtime_error("the session factory gave no session");
    } catch (const fardelix::PreparationInProgress& e) {
        return failModelSession(msg, e.what(), SessionFailure::Busy);
    } catch (const std::exception& e) {
        return failModelSession(msg, e.what());
    } catch (...) {
        return failModelSession(msg, "unknown error");
    }
    status->showMessage(QStringLiteral("AI model Loaded"), kStatusTimeout);
    return true;
}

bool Stratelle::failModelSession(QProgressDialog* msg, const char* cause, SessionFailure kind) {
    ort_session.reset();
    qCWarning(lcStratelle, "Failed to load AI model: %s", cause);
    // Stays open at 99 with its text until the user closes it; then it goes.
    msg->setAttribute(Qt::WA_DeleteOnClose);
    _update_progress_dialog(msg, 99, QStringLiteral("Load AI model failed!"));
    QString status = QStringLiteral("Failed to load AI Model");
    if (kind == SessionFailure::Busy) status += QStringLiteral(": ") + QString::fromUtf8(cause);
    parentWindow->mainForm().statusbar->showMessage(status, kStatusTimeout);
    controlPanel->pushButton_ai_seg->setEnabled(kind == SessionFailure::Busy);
    return false;
}

void Stratelle::on_AISeg() {
    StratelleParent& main = *parentWindow;
    Ui_Oculane& form = main.mainForm();
    const auto status = [&form](const QString& text) { form.statusbar->showMessage(text, kStatusTimeout); };
    if (main.oct_data.isNull()) {
        status(QStringLiteral("No OCT data to segment"));
        return;
    }
    // Any boundary with data, not only ILM and RPE-BM: edited inner boundaries are never
    // replaced without asking.
    if (main.gCurve_data && stratelle::anyBoundaryHoldsData(*main.gCurve_data)) {
        const auto answer = modal::question(this, QStringLiteral("AI Segmentation"),
                                            QStringLiteral("Do you want to cover the current curve data?"),
                                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) return;
    }
    const bool sparse = controlPanel->checkBox_sparse->isChecked();
    QProgressDialog* msg = _create_progress_dialog(QStringLiteral("AI Layer Segmentation"), QStringLiteral("Loading AI model..."));
    if (!ort_session && !openModelSession(msg, sparse)) return;

    // From here on every way out closes the dialog; a failure also says so in the status bar.
    ScopeExit closeDialog([msg = QPointer<QProgressDialog>(msg)] {
        if (!msg) return;
        msg->close();
        msg->deleteLater();
    });
    if (main.oct_data.isNull()) {
        status(QStringLiteral("No OCT data to segment"));
        return;
    }
    try {
        runSegmentation(msg, sparse);
    } catch (const std::exception& e) {
        qCWarning(lcStratelle, "AI segmentation failed: %s", e.what());
        status(QStringLiteral("AI Segmentation failed: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    status(QStringLiteral("Segmentation Done"));
    _refreshGUI(UpdateUIItems::everything());
}

void Stratelle::runSegmentation(QProgressDialog* msg, bool sparse) {
    StratelleParent& main = *parentWindow;
    Ui_Oculane& form = main.mainForm();
    namespace dp = quorix::DataProcessing;
    const bool flattened = flattenedDisplay(form);
    // Only read: every step below makes new arrays.
    const NdArray volume = flattened ? main.oct_data_flatten : main.oct_data;

    _update_progress_dialog(msg, 30, QStringLiteral("Preparing data..."));
    form.statusbar->showMessage(QStringLiteral("Runing..."));
    form.statusbar->repaint();

    const auto entryFor = [&main](const std::string& key) {
        const std::shared_ptr<CurveRecord>* entry = main.curve_data_dict.get(key);
        if (!entry || !*entry) throw std::runtime_error("no curve record for the transform " + key);
        return *entry;
    };
    const auto currentKey = [&form] {
        return dp::generate_curve_dict_key(form.comboBox_permute->currentText().toStdString(),
                                           form.comboBox_flip->currentText().toStdString());
    };
    // Stored records need not carry a baseline: none counts as not flattened.
    const double baseline = entryFor(currentKey())->flatten_baseline.value_or(-1.0);
    std::optional<stratelle::CropRows> manualCrop;
    if (form.spinBox_roi_bot->value() != 0) manualCrop = stratelle::CropRows{form.spinBox_roi_top->value(), form.spinBox_roi_bot->value()};
    const stratelle::SegmentationInput input =
        stratelle::prepareSegmentationInput(volume, main.flatten_offset, flattened, baseline, manualCrop);
    if (input.automaticCrop) {
        // Signals on: the main window takes up each value as a change of the user's.
        form.spinBox_roi_top->setValue(static_cast<int>(input.top));
        form.spinBox_roi_bot->setValue(static_cast<int>(input.bottom));
    }

    _update_progress_dialog(msg, 40, QStringLiteral(" Runing segmentation..."));
    const ModelRoad& road = modelRoad();
    const NdArray layerSegMat = road.runModel(*ort_session, input.cropped, {std::nullopt, std::nullopt, sparse ? 1 : 3});

    const std::string permute = form.comboBox_permute->currentText().toStdString();
    const std::string flip = form.comboBox_flip->currentText().toStdString();
    _update_progress_dialog(msg, 90, QStringLiteral(" Generating layer boundaries..."));
    const std::string key = dp::generate_curve_dict_key(permute, flip);
    const std::shared_ptr<CurveRecord> replaced = entryFor(key);
    modelutils::GeneratedCurves generated =
        road.generateCurve(layerSegMat, permute, flip, input.offset, replaced->flatten_baseline.value_or(-1.0),
                           flattened, input.top);
    stratelle::SegmentationOutput result = stratelle::restoreSegmentationOutput(
        std::move(generated.curve_data), generated.fluid_mask, input, flattened, replaced->volume_size,
        main.flatten_offset);

    // One record for the cache entry and the current record, so edits reach both.
    main.curve_data_dict.insert_or_assign(key, result.record);
    main.gCurve_data = result.record;
    // Every boundary is new: no kept surface stands for it.
    surfaceStore().clear();
    all_fluid_data = std::move(result.fluid);
    main.gRF_labelVolume = all_fluid_data;
    _update_progress_dialog(msg, 100, QStringLiteral(" Runing segmentation..."));
}

// ---- Boundary edits ---------------------------------------------------------------------------

void Stratelle::_on_SegData_Edited(int idx, const QList<double>& curve) {
    // The editor draws only the keys that have a boundary row: its index counts those.
    std::optional<std::string> key;
    if (parentWindow->gCurve_data)
        key = stratelle::shownKeyAt(*parentWindow->gCurve_data, idx, [this](const std::string& k) {
            return curve_ui_mapping && curve_ui_mapping->get(k);
        });
    storeBoundaryEdit(key, std::span<const double>(curve.constData(), static_cast<std::size_t>(curve.size())));
}

bool Stratelle::storeBoundaryEdit(const std::optional<std::string>& key, std::span<const double> curve) {
    StratelleParent& main = *parentWindow;
    Ui_Oculane& form = main.mainForm();
    stratelle::PreparedEdit edit;
    edit.refusal = stratelle::EditRefusal::NoSuchBoundary;
    if (main.gCurve_data && key)
        edit = stratelle::prepareEditedRow(*main.gCurve_data, *key, curve, currentFrame(form), flattenedDisplay(form));
    if (!edit) {
        refuseBoundaryEdit(main.gCurve_data ? QString::fromStdString(stratelle::refusalText(edit.refusal))
                                            : QStringLiteral("no segmentation is loaded"));
        return false;
    }
    // The slab follows the edited boundary; its own handler repaints when it changes. The
    // row is written whole or not at all, so a failure before it leaves the boundary as it was.
    _set_slab_by_key(edit.key);
    stratelle::applyEditedRow(*main.gCurve_data, edit);
    markBoundaryChanged(edit.key);
    _refreshGUI(UpdateUIItems({.bframeA_curve = true, .enfaceA_img = true, .enfaceA_interp = true, .enfaceB_img = true}));
    return true;
}

void Stratelle::refuseBoundaryEdit(const QString& reason) {
    // The editor still draws the refused curve: draw the stored one in its place. A record the
    // display cannot draw either leaves the pane cleared, and its failure logged by the repaint;
    // the reason given here is what the user needs.
    try {
        _refreshGUI(UpdateUIItems({.bframeB_curve = true}));
    } catch (const std::exception&) {
    }
    showFailureLine(parentWindow->mainForm().statusbar, QStringLiteral("Edit not stored: %1").arg(reason));
}

void Stratelle::onCorrector_changed(const QString& text) { bframe_plot_b->setEditorType(text); }

void Stratelle::_on_CurveEditorType_Changed(const QString& editor_type) {
    // The plot may name a type in any letter case; the selector's items are capitalised.
    const QString text = editor_type.left(1).toUpper() + editor_type.mid(1).toLower();
    const QSignalBlocker blocker(controlPanel->comboBox_corrector);
    controlPanel->comboBox_corrector->setCurrentText(text);
}

// ---- Interpolation between edited frames ------------------------------------------------------

std::vector<std::int64_t> Stratelle::get_closest_within(std::span<const std::int64_t> arr, std::int64_t v,
                                                        std::int64_t d) {
    return stratelle::get_closest_within(arr, v, d);
}

void Stratelle::_on_CurveEdit_range_changed(int, const QList<int>& bounds) {
    if (!enableInterpolation || bounds.size() < 2) return;
    _update_interp_regions(_get_slab_key(), static_cast<int>(currentFrame(parentWindow->mainForm())), bounds[0],
                           bounds[1]);
}

void Stratelle::_update_interp_regions(const std::string& key, int frame, int first, int last) {
    StratelleParent& main = *parentWindow;
    if (!main.gCurve_data) return;
    const stratelle::InterpOutcome outcome = stratelle::updateInterpRegions(
        *main.gCurve_data, interp_key_curve_ranges, {key, frame, first, last},
        controlPanel->spinBox_Interp_step->value(), flattenedDisplay(main.mainForm()));
    if (outcome == stratelle::InterpOutcome::Unrepresentable) {
        // The range is marked but no depth was written: show the mark and say why.
        _refreshGUI(UpdateUIItems({.enfaceA_interp = true}));
        main.mainForm().statusbar->showMessage(
            QStringLiteral("Interpolation not applied: a filled depth does not fit the boundary's integer type"),
            kStatusTimeout);
        return;
    }
    // A fill writes the boundary in place; an outcome that wrote nothing costs one rebuild.
    markBoundaryChanged(key);
    if (outcome != stratelle::InterpOutcome::Filled) return;
    _refreshGUI(UpdateUIItems({.enfaceA_img = true, .enfaceA_interp = true, .enfaceB_img = true}));
}

void Stratelle::onSwitchInterpolation() {
    enableInterpolation = !enableInterpolation;
    if (parentWindow->gCurve_data) interp_key_curve_ranges = stratelle::makeInterpMasks(*parentWindow->gCurve_data);
    showTransposeAndInterpolation();
    _refreshGUI(UpdateUIItems({.enfaceA_interp = true}));
}

void Stratelle::onRunInterpolation() {
    if (enableInterpolation && parentWindow->gCurve_data)
        interp_key_curve_ranges = stratelle::makeInterpMasks(*parentWindow->gCurve_data);
    _refreshGUI(UpdateUIItems({.enfaceA_interp = true}));
}

}  // namespace oculane
