/*
 * Gives each DataKind its lower-case tag; a value outside the enumeration gives an empty string.
 */
#include "FileKinds.h"

namespace oculane::window {

QString kindTag(DataKind kind) {
    switch (kind) {
    case DataKind::Oct: return QStringLiteral("oct");
    case DataKind::Octa: return QStringLiteral("octa");
    case DataKind::Seg: return QStringLiteral("seg");
    }
    return {};
}

}  // namespace oculane::window
