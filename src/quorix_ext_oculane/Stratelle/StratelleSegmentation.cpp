// AI segmentation, boundary edits from the curve editor and interpolation between edited
// frames.
#include "Stratelle.h"

#include <QComboBox>
#include <QSignalBlocker>

#include "CurveEditorPlot.h"
#include "Sidrevo.h"
#include "StratelleLog.h"

namespace oculane {

void Stratelle::onGPU_changed() {
    // The next AI run opens a session on the chosen device.
    ort_session.reset();
    qCInfo(lcStratelle, "Device selection changed to: %s", qUtf8Printable(controlPanel->comboBox_gpu->currentText()));
}

void Stratelle::onSparseCheckBoxChanged() { ort_session.reset(); }

void Stratelle::onCorrector_changed(const QString& text) { bframe_plot_b->setEditorType(text); }

void Stratelle::_on_CurveEditorType_Changed(const QString& editor_type) {
    const QSignalBlocker blocker(controlPanel->comboBox_corrector);
    controlPanel->comboBox_corrector->setCurrentText(editor_type);
}

// Filled by the segmentation layer.
std::vector<double> Stratelle::get_closest_within(const NdArray&, double v, double) { return {v}; }
void Stratelle::_update_interp_regions(const std::string&, int, int, int) {}
void Stratelle::on_AISeg() {}
void Stratelle::onRunInterpolation() {}
void Stratelle::onSwitchInterpolation() {}
void Stratelle::_on_SegData_Edited(int, const QList<double>&) {}
void Stratelle::_on_CurveEdit_range_changed(int, const QList<int>&) {}

}  // namespace oculane
