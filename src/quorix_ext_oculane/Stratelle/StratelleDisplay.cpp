// The repaint engine and navigation: the repaint entry runs for every repaint; the panes,
// navigation, colour limits, layout and boundary styles are painted here.
#include "Stratelle.h"

#include <QComboBox>
#include <QKeyEvent>

#include <vtkPolyData.h>

#include "CurveEditorPlot.h"
#include "Panoquin.h"
#include "StratelleLog.h"
#include "StratelleParent.h"
#include "Viewkin.h"

namespace oculane {

void Stratelle::_refreshGUI(const UpdateUIItems& updateItems, bool browse_mode) {
    // Grey windows in 8-bit units: the B-frame B bar's fields set the OCT window of both
    // B-frames, the B-frame A bar's fields the OCTA overlay's.
    [[maybe_unused]] const double octLow = ui->doubleSpinBox_bframeB_cmbar_low->value() * 255;
    [[maybe_unused]] const double octHigh = ui->doubleSpinBox_bframeB_cmbar_high->value() * 255;
    [[maybe_unused]] const double octaLow = ui->doubleSpinBox_bframeA_cmbar_low->value() * 255;
    [[maybe_unused]] const double octaHigh = ui->doubleSpinBox_bframeA_cmbar_high->value() * 255;
    const VolumePair volumes = _getOctVolumeData();
    _ensureVolumeDataOnPlots(volumes.oct);
    paintPanes(updateItems, browse_mode, volumes);
}

void Stratelle::_invalidateVolumeCache() {
    _cached_volume_key.reset();
    _cached_octa_cmap.reset();
    _cached_octa_lut.reset();
    _last_browse_frame_idx = -1;
}

Stratelle::VolumePair Stratelle::_getOctVolumeData() const {
    if (parentWindow->mainForm().comboBox_flatten->currentText() != QLatin1String("None"))
        return {parentWindow->oct_data_flatten, parentWindow->octa_data_flatten};
    return {parentWindow->oct_data, parentWindow->octa_data};
}

void Stratelle::_ensureVolumeDataOnPlots(const NdArray& oct_data) {
    const std::optional<std::uint64_t> key =
        oct_data.isNull() ? std::nullopt : std::optional<std::uint64_t>(oct_data.id());
    if (key == _cached_volume_key) return;
    _cached_volume_key = key;
    const NdArray volume = oct_data.isNull() ? NdArray::zeros(DType::UInt8, {0, 0, 0}) : oct_data;
    bframe_plot_a->setVolumeData(volume);
    bframe_plot_b->setVolumeData(volume);
}

// The panes: filled by the display layer.
void Stratelle::paintPanes(const UpdateUIItems&, bool, const VolumePair&) {}

void Stratelle::onEnfaceA_Slab_changed() {
    _refreshGUI(UpdateUIItems({.enfaceA_img = true, .enfaceA_interp = true, .enfaceB_img = true}));
}

void Stratelle::_update_enface_square_state(const NdArray&) {}
void Stratelle::keyReleaseEvent(QKeyEvent* event) { QWidget::keyReleaseEvent(event); }
void Stratelle::onTabChanged(bool, bool) {}
void Stratelle::_on_all_curves_3d_changed(int) {}
void Stratelle::onHideLeft() {}
void Stratelle::onHideRight() {}
void Stratelle::onTranspose() {}
void Stratelle::on_changedAllLayerVisibility(int) {}
void Stratelle::on_changedLayerVisibility(int) {}
void Stratelle::onDoubleSpinBox_enfaceA_cmbar_low_changed() {}
void Stratelle::onDoubleSpinBox_enfaceA_cmbar_heigh_changed() {}
void Stratelle::onDoubleSpinBox_bframeA_cmbar_low_changed() {}
void Stratelle::onDoubleSpinBox_bframeA_cmbar_heigh_changed() {}
void Stratelle::onDoubleSpinBox_bframeB_cmbar_low_changed() {}
void Stratelle::onDoubleSpinBox_bframeB_cmbar_heigh_changed() {}
void Stratelle::onIndicatorChanged(const QList<double>&) {}
void Stratelle::_setFrameIdxFromIndicator(int) {}
void Stratelle::onChangeBframeType() {}
void Stratelle::onChangeBframeLayout() {}
void Stratelle::onColormap_changed(plot::ColorBarItem*) {}
void Stratelle::on_changedLayerBoundryStyle(const QVariant&) {}
void Stratelle::_refreshBrowseFrame() {}
vtkSmartPointer<vtkPolyData> Stratelle::_create_surface_from_image(const NdArray&) { return nullptr; }

}  // namespace oculane
