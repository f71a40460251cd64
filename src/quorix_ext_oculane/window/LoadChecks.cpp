/*
 * Checks that loading runs before it takes data, and the names saving proposes. Values from
 * readers and custom loaders are refused with a thrown std::runtime_error. The other checks return
 * a reason text, or nothing when all is well, for the caller to show, and unreadFile wraps such a
 * reason into the status line. Shape texts come from shapeText, and the file-ending rules come
 * from ReaderDispatch.
 */
#include "LoadChecks.h"

#include <QFileInfo>

#include <stdexcept>

#include "TextForms.h"

namespace oculane::window {

namespace {

QString shapeString(const Shape& shape) { return QString::fromStdString(shapeText(shape)); }

// The three axes of `volume` in the order a permute text such as "0,2,1" names them.
std::optional<Shape> permuted(const Shape& volume, const std::string& permute) {
    const QStringList parts = QString::fromStdString(permute).split(',');
    // Example: volume (10, 200, 300) with "0, 2,1" gives (10, 300, 200). A part that is not a
    // whole number, or lies outside 0 to 2, gives nothing.
    if (parts.size() != 3 || volume.size() != 3) return std::nullopt;
    Shape out;
    for (const QString& part : parts) {
        bool ok = false;
        const int axis = part.trimmed().toInt(&ok);
        if (!ok || axis < 0 || axis > 2) return std::nullopt;
        out.push_back(volume[axis]);
    }
    return out;
}

}  // namespace

NdArray checkedVolume(const HostValue& value, const QString& kind) {
    // A none value and a null array both give the default array, which callers read as nothing
    // loaded.
    if (value.isNone() || (value.isArray() && value.array().isNull())) return {};
    if (!value.isArray() || value.array().ndim() != 3)
        throw std::runtime_error(QStringLiteral("The %1 volume read is %2, not a 3-D volume")
                                     .arg(kind, QString::fromStdString(value.isArray() ? shapeText(value.array().shape())
                                                                                       : value.typeName()))
                                     .toStdString());
    return value.array();
}

HostValue checkedLoaderCurve(const HostValue& value) {
    if (value.isNone() || (value.isRecord() && value.record())) return value;
    throw std::runtime_error("The custom segmentation loader returned " + value.typeName() + ", not a curve record");
}

std::optional<QString> octaMismatch(const Shape& oct, const Shape& octa) {
    // Whole-shape equality: the axis count and every length must match.
    if (oct == octa) return std::nullopt;
    return QStringLiteral("OCTA volume %1 does not match the OCT volume %2: not loaded")
        .arg(shapeString(octa), shapeString(oct));
}

std::optional<QString> curveMismatch(const CurveRecord& record, const Shape& volume) {
    const auto expected = permuted(volume, record.permute);
    // A record without volume_size yields an empty shape, which never equals a three-axis shape,
    // so it is refused and shown as empty. Example: volume (10, 200, 300), permute "0,2,1" and
    // volume_size [10, 300, 200] fit.
    const Shape size = record.volume_size ? Shape(record.volume_size->begin(), record.volume_size->end()) : Shape{};
    if (expected && size == *expected) return std::nullopt;
    return QStringLiteral("Segmentation of size %1 does not fit the volume %2: not loaded")
        .arg(shapeString(size), shapeString(volume));
}

std::optional<QString> unshownSlabBoundary(const CurveRecord& record, const std::string& slabKey) {
    if (record.curves.get(slabKey)) return std::nullopt;
    return QStringLiteral("Segmentation has no boundary \"%1\", which the en-face image shows: not loaded")
        .arg(QString::fromStdString(slabKey));
}

std::optional<QString> unreadableFile(const QString& path, HostReader reader, const QString& kind) {
    const QFileInfo info(path);
    if (!info.exists()) return QStringLiteral("no such file");
    if (!info.isFile()) return QStringLiteral("not a regular file");
    // Existence comes first, so a missing file is named as such even when its ending has no
    // reader.
    if (reader != HostReader::None) return std::nullopt;
    const QString extension = fileExtension(path);
    if (isContainerEnding(extension))
        return QStringLiteral("not a kind the %1 reader takes: %2 is read through the grouped-data dialog")
            .arg(kind, extension.toLower());
    if (extension.isEmpty()) return QStringLiteral("its name has no ending the readers take");
    // The reader lookup compares with case, so "scan.FOCT" has no reader and lands here as "its
    // ending .FOCT ...". A ".img" file has no reader either.
    return QStringLiteral("its ending %1 is not one the readers take").arg(extension);
}

QString unreadFile(const QString& kind, const QString& path, const std::optional<QString>& failure) {
    if (!failure) return QStringLiteral("%1 file %2 could not be read: not loaded").arg(kind, path);
    QString reason = *failure;
    // Example: path "/d/a.foct" with reason "cannot open /d/a.foct" becomes "cannot open a.foct".
    if (!path.isEmpty()) reason.replace(path, QFileInfo(path).fileName());
    return QStringLiteral("%1 file %2 could not be read (%3): not loaded").arg(kind, path, reason);
}

QString proposedSaveName(const QString& octField, const QString& octaField) {
    const QString& field = !octField.isEmpty() ? octField : octaField;
    if (field.isEmpty()) return QStringLiteral("segmentation_data");
    const QString stem = QString::fromStdString(splitExtension(field.toStdString()).first);
    // Example: "/d/eye.foct" gives "eye_seg": the extension is cut first, then the folders.
    return QFileInfo(stem).fileName() + QStringLiteral("_seg");
}

std::optional<QString> qvzSavePath(const QString& chosen, const QString& filter) {
    // The ending test is case-sensitive: "a.QVZ" under a QVZ filter becomes "a.QVZ.qvz", and under
    // any other filter it is refused.
    if (chosen.endsWith(QLatin1String(".qvz"))) return chosen;
    if (filter.startsWith(QLatin1String("QVZ Files"))) return chosen + QStringLiteral(".qvz");
    return std::nullopt;
}

}  // namespace oculane::window
