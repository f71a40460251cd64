#pragma once
// How the main window sorts what is dropped on it: the kind of a dropped file, the files
// of a dropped folder, what a drop on the "Load Data" button does, and the one path a drag
// on a file field or the button carries. Empty endings (a trailing comma in settings.ini)
// match nothing.

#include <QString>
#include <QStringList>
#include <optional>

#include "FileKinds.h"

class QMimeData;

namespace oculane::window {

// By the settings lists: the lower-cased path ends with an OCT ending, else an OCTA ending,
// else a segmentation ending (the first list that matches wins). The file need not exist.
std::optional<DataKind> categorizeDroppedFile(const QString& path, const FileEndings& endings);

// By the plain extension, lower-cased, as the reader table (ReaderDispatch) gives it:
// .foct .oct .ioct .dcm are OCT, .ssada .octa OCTA, .json segmentation; anything else
// (the .mat and .qvz containers and .img included) has no kind.
std::optional<DataKind> genericFileDataType(const QString& path);

// A dropped file's kind: the settings lists first, the plain extension when they give none.
std::optional<DataKind> classifyDroppedFile(const QString& path, const FileEndings& endings);

// Every file below `directory` whose lower-cased name ends with a listed ending (OCT, OCTA,
// segmentation) or ".dcm" or ".json": top-down, a folder's files before its sub-folders,
// each in the file system's order. Links to folders are neither walked nor collected, links
// to files count as files, folders that cannot be listed are skipped. Paths begin with
// `directory` exactly as given.
QStringList scanDirectoryForFiles(const QString& directory, const FileEndings& endings);

// What a path dropped on the "Load Data" button leads to.
enum class LoadButtonAction { LoadOct, LoadOcta, LoadSeg, OpenGroupDialog, AskKind };

// Classified kinds load at once (so, with the default lists, ".mat" loads as OCT); other
// ".mat" and ".qvz" containers (any case) open the grouped-data dialog; the rest asks.
LoadButtonAction loadButtonDropAction(const QString& path, const FileEndings& endings);

// The one path a drag carries: the first URL with a local-file form, else its text with
// line breaks removed ("file://" texts turned into local paths), trimmed; or empty.
QString extractDroppedPath(const QMimeData& mimeData);

}  // namespace oculane::window
