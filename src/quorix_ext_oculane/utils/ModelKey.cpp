/*
 * Reads "model_key" from extension.json under the package root. If the file cannot be opened, is
 * not a JSON object, or holds a missing, non-text or empty value, the built-in default is returned
 * instead.
 */
#include "ModelKey.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace oculane::fardelix {

namespace {
constexpr const char* kDefaultModelKey = "9073";
}

std::string model_key(const std::string& package_root) {
    QFile file(QString::fromStdString(package_root + "/extension.json"));
    if (!file.open(QIODevice::ReadOnly)) return kDefaultModelKey;
    const QJsonValue key = QJsonDocument::fromJson(file.readAll()).object().value("model_key");
    return key.isString() && !key.toString().isEmpty() ? key.toString().toStdString() : kDefaultModelKey;
}

}  // namespace oculane::fardelix
