#pragma once
#include <QLibrary>
#include <QString>
#include <memory>
#include <optional>

#include "QuorixSdk.h"

namespace quorix {

// The package's entry library, loaded and asked for its extension.
struct LoadedPackage {
    std::unique_ptr<QLibrary> library;
    std::unique_ptr<BaseExtension> extension;
};

// The package beside this host as the build lays them out: host/bin and
// package/quorix_ext_oculane under one build directory.
QString defaultPackageDir();

// Loads `<packageDir>/libPortalis.so` and creates its extension. On failure returns
// nothing and says why in `error`.
std::optional<LoadedPackage> loadPackage(const QString& packageDir, QString& error);

}  // namespace quorix
