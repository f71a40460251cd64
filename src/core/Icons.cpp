/*
 * Looks icons up by exact name in the embedded table and decodes the matching base64 PNG into a
 * new icon on every call.
 */
#include "Icons.h"

#include <QImage>
#include <QPixmap>

#include "IconData.h"

namespace oculane {

QIcon iconFromBase64(const QByteArray& base64) {
    const QImage image = QImage::fromData(QByteArray::fromBase64(base64));
    return QIcon(QPixmap::fromImage(image));
}

std::optional<QIcon> getIcon(const QString& iconName) {
    for (const auto& entry : iconTable())
        if (iconName == QLatin1String(entry.name)) return iconFromBase64(QByteArray(entry.base64));
    return std::nullopt;
}

}  // namespace oculane
