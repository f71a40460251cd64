// Data loading, workspace exchange and saving. Set-up connects these slots already; the
// loading, workspace and saving features give them their bodies.
#include "Oculane.h"

namespace oculane {

void Oculane::loadData() {}
void Oculane::on_openFileDialog(const QString&) {}
void Oculane::_on_OCTFile_changed() {}
void Oculane::_update_datasource_dropdown() {}
void Oculane::_on_OCTData_changed() {}
void Oculane::_on_OCTAData_changed() {}
void Oculane::_on_SegData_changed() {}
void Oculane::_on_Load_Settings() {}
void Oculane::on_transferData(const QString&) {}
void Oculane::on_octNameChanged() {}
void Oculane::on_octaNameChanged() {}
void Oculane::on_segNameChanged() {}
void Oculane::on_saveData() {}

}  // namespace oculane
