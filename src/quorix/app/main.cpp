// quorix-host: a small host application. It loads an extension package the way the real
// host does and shows the widget the extension offers.

#include <QApplication>
#include <QCloseEvent>
#include <QCommandLineParser>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <cstdio>

#include "AtomicReplace.h"
#include "PackageLoader.h"
#include "PlotConfig.h"
#include "PrepareModelCommand.h"
#include "ScriptedLoad.h"
#include "SegmentCommand.h"
#include "VtkLoopThreads.h"
#include "WorkspacePanel.h"

namespace {

constexpr int kExitBadPackage = 2;

void printMetadata(const quorix::BaseExtension& extension) {
    std::printf("Extension: %s\nAuthor: %s\nID: %s\nVersion: %s\nCategory: %s\nDescription: %s\n",
                extension.extension_name.c_str(), extension.author_name.c_str(), extension.id.c_str(),
                extension.get_version().c_str(), extension.get_category().c_str(),
                extension.get_description().c_str());
    std::fflush(stdout);
}

// The toolkit's files (the canvases' "Export...", `--grab`) are written as every result of the
// host: atomically, and only where the writers' rules allow.
void writeThroughTheHostsWriter(const QString& path, const QByteArray& bytes) {
    quorix::FileIO::replace_file_with(QFile::encodeName(path).toStdString(),
                                      {{bytes.constData(), static_cast<std::size_t>(bytes.size())}});
}

// The host's window. Closing it first closes the extension's window inside it, so that the
// extension's own close handling runs (a child widget gets no close event otherwise). As the
// widget extensions are created for, it offers the workspace too, merging what it is handed.
class HostWindow : public QMainWindow, public quorix::WorkspaceHolder {
public:
    explicit HostWindow(quorix::WorkspaceManager& workspace) : workspace_(workspace) {}
    quorix::HostMapping get_workspace_data() const override { return workspace_.get_workspace_data(); }
    void update_workspace_data(const quorix::HostMapping& mapping, const std::string& source) override {
        quorix::HostMapping merged = workspace_.get_workspace_data();
        for (const auto& [name, value] : mapping) merged.insert_or_assign(name, value);
        workspace_.update_workspace_data(merged, source);
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        QWidget* widget = centralWidget();
        if (widget && !widget->close()) {
            event->ignore();
            return;
        }
        QMainWindow::closeEvent(event);
    }

private:
    quorix::WorkspaceManager& workspace_;
};

}  // namespace

int main(int argc, char** argv) {
    // Before anything runs a VTK loop, and ended last: none of its threads may be left running
    // as the host ends.
    const oculane::VtkLoopWorkers vtkLoopWorkers;
    // Headless commands run before any application object, so they need no display.
    if (quorix::isPrepareModelCommand(argc, argv)) return quorix::runPrepareModelCommand(argc, argv);
    if (quorix::isSegmentCommand(argc, argv)) return quorix::runSegmentCommand(argc, argv);

    QApplication app(argc, argv);
    QApplication::setApplicationName("quorix-host");
    oculane::plot::setConfigFileWriter(writeThroughTheHostsWriter);

    QCommandLineParser parser;
    parser.setApplicationDescription("Loads an extension package and shows its window.");
    parser.addHelpOption();
    QCommandLineOption packageOption("package", "Extension package directory.", "DIR", quorix::defaultPackageDir());
    parser.addOption(packageOption);
    QCommandLineOption openOption("open", "OCT file to load once the window is up.", "OCT");
    QCommandLineOption octaOption("octa", "OCTA file to load with it.", "FILE");
    QCommandLineOption segOption("seg", "Segmentation file to load with it.", "FILE");
    QCommandLineOption grabOption("grab", "Answer the load's dialogs with their defaults, save the window as PNG once the data are shown, and quit.", "PNG");
    parser.addOptions({openOption, octaOption, segOption, grabOption});
    parser.process(app);
    // An empty picture name is refused at once: as no --grab, the host would load and never end.
    if (parser.isSet(grabOption) && parser.value(grabOption).isEmpty()) {
        std::fprintf(stderr, "quorix-host: %s\n", quorix::FileIO::replacement_problem("")->c_str());
        return 1;
    }

    quorix::AppContext context(QDir(QCoreApplication::applicationDirPath() + "/..").absolutePath().toStdString());
    quorix::AppContext::setCurrent(&context);

    QString error;
    auto package = quorix::loadPackage(parser.value(packageOption), error);
    if (!package) {
        std::fprintf(stderr, "quorix-host: %s\n", qPrintable(error));
        return kExitBadPackage;
    }
    printMetadata(*package->extension);

    HostWindow window(*context.workspaceManager());
    window.setWindowTitle("Quorix");
    auto* dock = new QDockWidget("Workspace", &window);
    dock->setWidget(new quorix::WorkspacePanel(*context.workspaceManager(), dock));
    window.addDockWidget(Qt::RightDockWidgetArea, dock);
    // On a screen too small for it, the window starts maximized: the window manager then fits
    // it, frame and all, and the side panel scrolls; what lay beyond the screen's edge could
    // not be reached.
    const QSize preferred(1600, 1000);
    const QSize available = window.screen()->availableGeometry().size();
    const bool fits = available.width() >= preferred.width() && available.height() >= preferred.height();
    window.resize(preferred);
    QWidget* widget = package->extension->create_widget(&window, {{"theme", context.themeManager()->get_current_theme()}});
    if (widget) {
        window.setCentralWidget(widget);
    } else {
        const QString note = QString("%1 offers no window yet.").arg(QString::fromStdString(package->extension->extension_name));
        std::printf("%s\n", qPrintable(note));
        std::fflush(stdout);
        window.setCentralWidget(new QLabel(note, &window));
    }
    if (fits) window.show();
    else window.showMaximized();
    const quorix::ScriptedLoad load{parser.value(openOption), parser.value(octaOption), parser.value(segOption),
                                    parser.value(grabOption)};
    if (load.any()) {
        if (!widget) {
            std::fprintf(stderr, "quorix-host: the extension offers no window to load into\n");
            return 1;
        }
        quorix::startScriptedLoad(&window, widget, load);
    } else if (!load.grab.isEmpty()) {
        std::fprintf(stderr, "quorix-host: --grab needs --open, --octa or --seg\n");
        return 1;
    }
    const int code = app.exec();
    // The extension's widgets belong to the window; drop them before the extension's library.
    delete window.takeCentralWidget();
    package->extension.reset();
    return code;
}
