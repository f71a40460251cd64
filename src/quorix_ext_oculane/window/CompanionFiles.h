#pragma once
// The files that go with an OCT file: its OCTA companion, named by swapping an OCT ending
// of data_extension_pairs for its OCTA ending, and the newest segmentation file named by
// putting a segmentation ending in place of that OCT ending.
//
// Endings are regular expressions anchored at the end of the name, compared with case, as
// settings.ini has always meant them ("." matches any character). An empty ending (left by
// a trailing comma) keeps its place in its list but matches nothing; an ending that is not
// a valid pattern matches nothing and is logged. The OCT file is never its own companion or
// segmentation file, even when an OCT and an OCTA ending are the same.

#include <QString>
#include <QStringList>
#include <optional>

#include "FileKinds.h"

namespace oculane::window {

// The OCT field's text with every double quote removed (pasted paths often carry them).
QString withoutDoubleQuotes(const QString& text);

struct CompanionFiles {
    std::optional<QString> octaFile;  // none: the OCTA field keeps its text
    QString segFile;                  // empty: no segmentation file, the field is emptied
};

// None when `octPath` does not name an existing regular file ("File not found").
std::optional<CompanionFiles> findCompanionFiles(const QString& octPath, const ExtensionPairs& pairs,
                                                 const QStringList& segEndings);

}  // namespace oculane::window
