#include "Portalis.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPortalis, "quorix_ext_oculane.Portalis")

namespace oculane {

OculaneExtension::OculaneExtension() : quorix::BaseExtension("Oculane", "Oculane Team") {
    qCInfo(lcPortalis, "[Oculane] Extension initialized with ID: %s", id.c_str());
}

std::string OculaneExtension::get_version() const { return "1.0.0"; }
std::string OculaneExtension::get_description() const { return "Retinal OCT layer segmentation and review"; }
std::string OculaneExtension::get_category() const { return "Medical Imaging"; }

// The main window is not part of the package yet: there is no widget to offer.
QWidget* OculaneExtension::create_widget(QWidget*, const QVariantMap&) { return nullptr; }

}  // namespace oculane

extern "C" quorix::BaseExtension* quorix_create_extension() { return new oculane::OculaneExtension(); }
