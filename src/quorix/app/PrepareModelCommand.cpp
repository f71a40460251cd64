/*
 * Runs the headless --prepare-model command: a raw scan of argv decides whether it applies, then a
 * core application parses the options, loads the provisioning library from the package, calls its
 * entry point and prints the returned path on stdout. Failures go to stderr with the host's prefix
 * and map to exit code 1 or 2.
 */
#include "PrepareModelCommand.h"

#include "PackageLoader.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <cstdio>
#include <cstring>

namespace quorix {

namespace {

// Exit 1: the entry point returned no path; exit 2: the library is missing, cannot be loaded or
// lacks the entry point.
constexpr int kExitNoModel = 1;
constexpr int kExitBadPackage = 2;
const char* const kOption = "--prepare-model";
const char* const kProvisioningLibrary = "utils/libfardelix.so";
const char* const kEntryPoint = "fardelix_get_model_file_path";

using GetModelFilePath = const char* (*)();

int fail(int code, const QString& message) {
    std::fprintf(stderr, "quorix-host: %s\n", qPrintable(message));
    return code;
}

}  // namespace

// Runs before any application object exists, so it compares raw arguments; only the exact spelling
// matches, not "--prepare-model=...".
bool isPrepareModelCommand(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], kOption) == 0) return true;
    return false;
}

int runPrepareModelCommand(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("quorix-host");
    QCommandLineParser parser;
    parser.setApplicationDescription("Prepares the extension package's model file.");
    parser.addHelpOption();
    // Declared so the parser accepts the flag that led here rather than rejecting it as unknown.
    parser.addOption({"prepare-model", "Make the package's model file ready and print its path."});
    const QCommandLineOption packageOption("package", "Extension package directory.", "DIR", defaultPackageDir());
    parser.addOption(packageOption);
    // process() ends the program itself for --help or an unknown option.
    parser.process(app);

    // The library path is relative to the package directory, which defaults to
    // defaultPackageDir().
    const QString library = QDir(parser.value(packageOption)).absoluteFilePath(kProvisioningLibrary);
    if (!QFileInfo::exists(library)) return fail(kExitBadPackage, QString("no %1 in the package").arg(kProvisioningLibrary));
    QLibrary provisioning(library);
    if (!provisioning.load())
        return fail(kExitBadPackage, QString("cannot load %1: %2").arg(library, provisioning.errorString()));
    const auto getModelFilePath = reinterpret_cast<GetModelFilePath>(provisioning.resolve(kEntryPoint));
    if (!getModelFilePath) return fail(kExitBadPackage, QString("%1 has no %2").arg(library, kEntryPoint));

    const char* path = getModelFilePath();
    if (!path) return fail(kExitNoModel, "no model file is available");
    std::printf("%s\n", path);
    // Flushed so a process reading the pipe gets the path before the host exits.
    std::fflush(stdout);
    return 0;
}

}  // namespace quorix
