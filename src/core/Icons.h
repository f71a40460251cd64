#pragma once
// The fifteen embedded tool-button and window icons, shared by the main window and the view.

#include <QIcon>
#include <QString>
#include <optional>

namespace oculane {

// A new icon for `iconName` (exact, case-sensitive), or nothing when the table lacks it.
// Nothing is cached: every call decodes its picture again.
std::optional<QIcon> getIcon(const QString& iconName);
// Decodes base64 PNG text into an icon; bytes that are no image give a null icon.
QIcon iconFromBase64(const QByteArray& base64);

}  // namespace oculane
