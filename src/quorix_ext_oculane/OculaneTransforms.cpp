// Volume transforms: flattening along the RPE-BM reference, permute and flip as views of the
// same buffers, the curve record of the transform, and the automatic range of interest.
#include <QProgressDialog>
#include <QSignalBlocker>

#include "BoundaryCatalogue.h"
#include "DataProcessing.h"
#include "Guards.h"
#include "HandlerRun.h"
#include "Oculane.h"
#include "OculaneLog.h"
#include "Panoquin.h"

namespace oculane {

namespace dp = quorix::DataProcessing;

namespace {
constexpr const char* kUntransformedKey = "None_012";
}

// Flattens the loaded pair with `method`; on success the flattened volumes, the flatten
// parameters, the curve cache and the method change together. On failure nothing changes
// and the reason is returned. The progress dialog closes on every way out.
std::optional<QString> Oculane::flattenVolumes(const QString& method) {
    QProgressDialog* msg = _create_progress_dialog(QStringLiteral("Flatten Data"), QStringLiteral("Flattening Data..."));
    ScopeExit closeDialog([msg = QPointer<QProgressDialog>(msg)] {
        if (!msg) return;
        msg->close();
        msg->deleteLater();
    });
    try {
        const auto* record = curve_data_dict.get(kUntransformedKey);
        if (!record || !*record) throw std::invalid_argument("there is no untransformed curve record");
        const NdArray* reference = (*record)->curves.get(kFlattenReferenceBoundary);
        if (!reference) throw std::invalid_argument("the curve record has no RPE-BM boundary");
        dp::FlattenResult result =
            dp::flatten_oct_octa(oct_data_raw, octa_data_raw, "auto", method.toStdString(), *reference);
        _update_progress_dialog(msg, 90);
        CurveCache cache = dp::add_flatten_parameters_in_curve_dict(curve_data_dict, result.offset, result.baseline,
                                                                    result.permute);
        oct_data_flatten = oct_data_flatten_raw = result.oct;
        octa_data_flatten = octa_data_flatten_raw = result.octa;
        flatten_offset = result.offset;
        flatten_baseline = result.baseline;
        flatten_permute = result.permute;
        curve_data_dict = std::move(cache);
        current_flatten_method = method;
        _update_progress_dialog(msg, 100);
        return std::nullopt;
    } catch (const std::exception& e) {
        qCWarning(lcOculane, "Flattening failed: %s", e.what());
        return QStringLiteral("Flattening failed: %1").arg(QString::fromUtf8(e.what()));
    }
}

void Oculane::onTransform_changed() {
    if (oct_data.isNull() && octa_data.isNull()) return;

    const QString method = ui->comboBox_flatten->currentText();
    std::optional<QString> flattenFailure;
    if (method != QLatin1String("None") && (flatten_baseline == -1 || current_flatten_method != method))
        flattenFailure = flattenVolumes(method);
    if (flattenFailure) {
        // Back to the unflattened view: every repaint reads the selector.
        const QSignalBlocker block(ui->comboBox_flatten);
        ui->comboBox_flatten->setCurrentText(QStringLiteral("None"));
    }
    // Said last, so that the ROI's messages do not cover it; as a failure line, so that a
    // later failure of the same step, which follows from it, does not either.
    ScopeExit sayWhy([&] {
        if (flattenFailure) showFailureLine(ui->statusbar, *flattenFailure);
    });

    // Views of the same buffers: nothing is copied, and "0,1,2" with "None" gives the
    // loaded objects themselves.
    const std::string permute = ui->comboBox_permute->currentText().toStdString();
    const std::string flip = ui->comboBox_flip->currentText().toStdString();
    const auto view = [&](const NdArray& v) { return dp::transform_view(v, permute, flip); };
    NdArray oct = view(oct_data_raw), octa = view(octa_data_raw);
    NdArray octFlat = view(oct_data_flatten_raw), octaFlat = view(octa_data_flatten_raw);

    gCurve_data = curve_data_dict.at(dp::generate_curve_dict_key(permute, flip));
    oct_data = std::move(oct);
    octa_data = std::move(octa);
    oct_data_flatten = std::move(octFlat);
    octa_data_flatten = std::move(octaFlat);

    if (!oct_data.isNull()) {
        const int frames = static_cast<int>(oct_data.dim(0)), rows = static_cast<int>(oct_data.dim(1));
        ui->lineEdit_totalFrame->setText(QString::number(frames));
        ui->spinBox_frameIdx->setMaximum(frames);
        if (ui->spinBox_roi_top->value() > rows - 1) ui->spinBox_roi_top->setValue(rows - 1);
        if (ui->spinBox_roi_bot->value() > rows) ui->spinBox_roi_bot->setValue(rows);
        ui->spinBox_roi_top->setMaximum(rows - 1);
        ui->spinBox_roi_bot->setMaximum(rows);
        onAutoROI();
    }
    onTabChanged(true);
}

void Oculane::onAutoROI() {
    if (oct_data.isNull() && octa_data.isNull()) {
        showStatus(QStringLiteral("No data is loaded"));
        return;
    }
    showStatus(QStringLiteral("Computing ROI..."));
    ui->statusbar->repaint();
    const auto [top, bottom] = dp::calculate_roi(oct_data.isNull() ? octa_data : oct_data);
    {
        const QSignalBlocker blockTop(ui->spinBox_roi_top), blockBottom(ui->spinBox_roi_bot);
        ui->spinBox_roi_top->setValue(static_cast<int>(top));
        ui->spinBox_roi_bot->setValue(static_cast<int>(bottom));
    }
    onROIChanged();
    showStatus(QStringLiteral("ROI updated"));
}

// Both run after the transform step for the same selector change; they only let the view
// take up the new volumes. Before the view exists there is nothing to tell.
void Oculane::onPermute_changed(const QString&) {
    if (Stratelle) Stratelle->_refreshGUI(UpdateUIItems());
}

void Oculane::onFlip_changed(const QString&) {
    if (Stratelle) Stratelle->_refreshGUI(UpdateUIItems());
}

}  // namespace oculane
