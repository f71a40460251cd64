/*
 * Finds the extension package beside the executable and loads its entry library, resolving the
 * creation symbol and taking ownership of the extension it returns; each failed step fills error
 * and returns nothing.
 */
#include "PackageLoader.h"

#include <QDir>
#include <QFileInfo>
#include <filesystem>

namespace quorix {

static const char* const kEntryLibrary = "libPortalis.so";

QString defaultPackageDir() {
    // From the executable's own path, so headless commands need no application object.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe");
    // lexically_normal folds the ".." parts without touching the disk, so a missing package still
    // gives a path.
    return QString::fromStdString((exe.parent_path() / "../../package/quorix_ext_oculane").lexically_normal().string());
}

std::optional<LoadedPackage> loadPackage(const QString& packageDir, QString& error) {
    const QFileInfo dir(packageDir);
    if (!dir.isDir()) {
        error = QString("package directory not found: %1").arg(packageDir);
        return std::nullopt;
    }
    const QString entry = QDir(dir.absoluteFilePath()).filePath(kEntryLibrary);
    if (!QFileInfo::exists(entry)) {
        error = QString("no %1 in package directory %2").arg(kEntryLibrary, dir.absoluteFilePath());
        return std::nullopt;
    }
    // library is declared before extension, so destroying a LoadedPackage destroys the extension
    // first, while its QLibrary object still exists.
    LoadedPackage package;
    package.library = std::make_unique<QLibrary>(entry);
    if (!package.library->load()) {
        error = QString("cannot load %1: %2").arg(entry, package.library->errorString());
        return std::nullopt;
    }
    auto create = reinterpret_cast<CreateExtensionFunction>(package.library->resolve(kCreateExtensionSymbol));
    if (!create) {
        error = QString("%1 has no %2").arg(entry, kCreateExtensionSymbol);
        return std::nullopt;
    }
    package.extension.reset(create());
    if (!package.extension) {
        error = QString("%1 created no extension").arg(entry);
        return std::nullopt;
    }
    return package;
}

}  // namespace quorix
