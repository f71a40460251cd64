#pragma once
// The three kinds of data the main window loads, and the file-name endings that tell them
// apart (read from settings.ini: lower-case, untrimmed, possibly longer than an extension).

#include <QString>
#include <QStringList>

#include "OrderedMap.h"

namespace oculane::window {

enum class DataKind { Oct, Octa, Seg };

// The kind's tag as the window passes it around: "oct", "octa" or "seg".
QString kindTag(DataKind kind);

struct FileEndings {
    QStringList oct;   // oct_file_extensions
    QStringList octa;  // octa_file_extensions
    QStringList seg;   // seg_file_extensions
};

// data_extension_pairs: OCT ending -> the OCTA ending that replaces it in the companion's name.
using ExtensionPairs = OrderedMap<QString, QString>;

}  // namespace oculane::window
