/*
 * Checks that decide whether a dropped volume or grouped-data pick can join the loaded data.
 * recordRawSize undoes a record's permute to get the loaded-order size; cacheVolumeSize asks the
 * "None_012" record first and otherwise takes the first record that yields a size.
 * droppedVolumeMismatch compares the dropped shape against the other loaded volume, then against
 * that cache size, and reports only the first mismatch. pickedVolume accepts only non-null 3-D
 * arrays and writes a reason into `refusal` otherwise.
 */
#include "DropChecks.h"

#include <QStringList>

namespace oculane::window {

namespace {

QString shapeString(const Shape& shape) { return QString::fromStdString(shapeText(shape)); }

}  // namespace

std::optional<Shape> recordRawSize(const CurveRecord& record) {
    if (!record.volume_size || record.volume_size->size() != 3) return std::nullopt;
    const QStringList parts = QString::fromStdString(record.permute).split(QLatin1Char(','));
    if (parts.size() != 3) return std::nullopt;
    // Unfilled axes stay -1, so a permute that names an axis twice is caught.
    Shape raw(3, -1);
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const int axis = parts[i].trimmed().toInt(&ok);
        if (!ok || axis < 0 || axis > 2 || raw[axis] != -1) return std::nullopt;
        // Entry i of the permute names the loaded axis of the record's i-th size: permute "2,0,1"
        // with sizes [a, b, c] gives [b, c, a].
        raw[axis] = (*record.volume_size)[i];
    }
    return raw;
}

std::optional<Shape> cacheVolumeSize(const CurveCache& cache) {
    // The "None_012" record is tried first; only when it gives no size are the records scanned in
    // cache order.
    if (const auto* plain = cache.get("None_012"); plain && *plain)
        if (auto size = recordRawSize(**plain)) return size;
    for (const auto& [key, record] : cache)
        if (record)
            if (auto size = recordRawSize(*record)) return size;
    return std::nullopt;
}

std::optional<QString> droppedVolumeMismatch(const QString& kind, const Shape& dropped, const NdArray& other,
                                             const CurveCache& cache) {
    if (!other.isNull() && other.shape() != dropped)
        return QStringLiteral("%1 volume %2 does not match the loaded volume %3: not loaded")
            .arg(kind, shapeString(dropped), shapeString(other.shape()));
    if (const auto size = cacheVolumeSize(cache); size && *size != dropped)
        return QStringLiteral("%1 volume %2 does not match the curve data %3: not loaded")
            .arg(kind, shapeString(dropped), shapeString(*size));
    return std::nullopt;
}

NdArray pickedVolume(const HostValue& pick, const QString& kind, QString& refusal) {
    if (pick.isNone()) return {};
    if (pick.isArray() && !pick.array().isNull() && pick.array().ndim() == 3) return pick.array();
    // `refusal` is written only when a pick is refused, and the caller's text is left untouched
    // otherwise.
    refusal = QStringLiteral("The %1 pick is %2, not a 3-D volume: not loaded")
                  .arg(kind, QString::fromStdString(pick.isArray() ? shapeText(pick.array().shape()) : pick.typeName()));
    return {};
}

}  // namespace oculane::window
