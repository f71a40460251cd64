#pragma once
// The package's entry: the extension object the host creates.

#include "QuorixSdk.h"

namespace oculane {

class OculaneExtension : public quorix::BaseExtension {
public:
    OculaneExtension();
    std::string get_version() const override;
    std::string get_description() const override;
    std::string get_category() const override;
    QWidget* create_widget(QWidget* parent, const QVariantMap& options) override;
};

}  // namespace oculane

extern "C" quorix::BaseExtension* quorix_create_extension();
