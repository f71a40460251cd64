/*
 * Sorts what is dropped on the main window. A file's kind comes from the settings ending lists,
 * checked OCT, then OCTA, then segmentation, with the plain extension as a fallback.
 * loadButtonDropAction builds on that classification and sends unclassified container files to the
 * grouped-data dialog. A folder drop is walked recursively with error codes instead of exceptions,
 * so unreadable folders are skipped. extractDroppedPath reduces a drag's MIME data to a single
 * local path.
 */
#include "DropIntake.h"

#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <exception>
#include <filesystem>

#include "ReaderDispatch.h"
#include "WindowLogging.h"

namespace oculane::window {

namespace {

// Endings are compared as given, so callers pass a lower-cased name and the endings must already
// be lower case.
bool endsWithAny(const QString& lowered, const QStringList& endings) {
    for (const QString& ending : endings)
        if (!ending.isEmpty() && lowered.endsWith(ending)) return true;
    return false;
}

QString joinPath(const QString& folder, const QString& name) {
    // Example: "a/" and "b" give "a/b", and an empty folder with "b" gives "b".
    return folder.isEmpty() || folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// One folder's files, then its sub-folders in turn. A folder whose listing fails part-way
// contributes nothing, as if it could not be listed at all.
void scanFolder(const QString& folder, const QStringList& accepted, QStringList& out) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The error-code overloads make listing failures return early rather than throw.
    fs::directory_iterator it(QFile::encodeName(folder).toStdString(), ec);
    if (ec) return;
    QStringList files, folders;
    // A failed increment can also end the loop, which is why ec is checked again after it.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const QString name = QFile::decodeName(QByteArray::fromStdString(it->path().filename().string()));
        std::error_code typeError;
        // is_directory follows links, so a link to a folder counts as a folder here and is then
        // excluded by is_symlink. An entry whose type cannot be read is matched by name like a
        // file.
        if (it->is_directory(typeError)) {
            if (!it->is_symlink(typeError)) folders.append(name);
        } else if (endsWithAny(name.toLower(), accepted)) {
            files.append(joinPath(folder, name));
        }
    }
    if (ec) return;
    // Files are appended before any sub-folder is walked, which gives the top-down order.
    out.append(files);
    for (const QString& sub : folders) scanFolder(joinPath(folder, sub), accepted, out);
}

}  // namespace

std::optional<DataKind> categorizeDroppedFile(const QString& path, const FileEndings& endings) {
    const QString lowered = path.toLower();
    if (endsWithAny(lowered, endings.oct)) return DataKind::Oct;
    if (endsWithAny(lowered, endings.octa)) return DataKind::Octa;
    if (endsWithAny(lowered, endings.seg)) return DataKind::Seg;
    return std::nullopt;
}

std::optional<DataKind> genericFileDataType(const QString& path) { return kindByExtension(path); }

std::optional<DataKind> classifyDroppedFile(const QString& path, const FileEndings& endings) {
    if (const auto kind = categorizeDroppedFile(path, endings)) return kind;
    return genericFileDataType(path);
}

QStringList scanDirectoryForFiles(const QString& directory, const FileEndings& endings) {
    // ".dcm" and ".json" files are collected whatever the settings lists say.
    const QStringList accepted = endings.oct + endings.octa + endings.seg + QStringList{".dcm", ".json"};
    QStringList out;
    try {
        // Whatever is thrown mid-walk is logged, and the paths gathered from folders already
        // finished are still returned.
        scanFolder(directory, accepted, out);
    } catch (const std::exception& e) {
        qCCritical(lcWindow, "Error scanning directory: %s", e.what());
    }
    return out;
}

LoadButtonAction loadButtonDropAction(const QString& path, const FileEndings& endings) {
    if (const auto kind = classifyDroppedFile(path, endings)) {
        switch (*kind) {
        case DataKind::Oct: return LoadButtonAction::LoadOct;
        case DataKind::Octa: return LoadButtonAction::LoadOcta;
        case DataKind::Seg: return LoadButtonAction::LoadSeg;
        }
    }
    // Only the last four characters are passed on for the container test.
    if (isContainerEnding(path.right(4))) return LoadButtonAction::OpenGroupDialog;
    return LoadButtonAction::AskKind;
}

QString extractDroppedPath(const QMimeData& mimeData) {
    if (mimeData.hasUrls()) {
        for (const QUrl& url : mimeData.urls()) {
            const QString local = url.toLocalFile();
            // The first URL with a local-file form wins, and any later URLs are ignored.
            if (!local.isEmpty()) return local.trimmed();
        }
    }
    if (!mimeData.hasText()) return {};
    QString text = mimeData.text();
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    text = text.trimmed();
    if (text.startsWith(QLatin1String("file://"))) text = QUrl(text).toLocalFile();
    return text.trimmed();
}

}  // namespace oculane::window
