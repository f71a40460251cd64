/*
 * Runs the loader-settings dialog. The path field and the two browse buttons feed readLoadersOnce,
 * which asks FileIO for a table of modules and their functions and passes it to showLoaders to
 * refill the three module lists. A change in a module list reaches moduleChanged, which fills that
 * kind's function list from the table, or hides it for "default". The table is held in
 * loaded_functions, and lastReadPath_ with triedRead_ keep the same path from being read twice in
 * a row. get_loader_settings turns the current widget texts into a record.
 */
#include "Fetchora.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include "FileIO.h"
#include "HandlerRun.h"
#include "ModalSeam.h"

namespace oculane {

namespace {

Q_LOGGING_CATEGORY(fetchoraLog, "quorix_ext_oculane.Pickmoor.Fetchora")

const QString kDefault = "default";

// An empty module list, as before any table is read, yields "default". The function text is taken
// as shown, so a "default" choice carries an empty function, since moduleChanged clears that list.
LoaderChoice choiceOf(const QComboBox* modules, const QComboBox* functions) {
    const QString module = modules->currentText();
    return {module.isEmpty() ? kDefault.toStdString() : module.toStdString(), functions->currentText().toStdString()};
}

}  // namespace

Fetchora::Fetchora(QWidget* parentWindow_, std::optional<LoaderSettings> settings)
    : QDialog(parentWindow_), parentWindow(parentWindow_), data_loader_settings(std::move(settings)) {
    // The form must exist before restore or the list resets below touch its widgets.
    setupUI();
    if (data_loader_settings) {
        restore(*data_loader_settings);
        return;
    }
    // Without a record each list holds only "default", so no library is read until the user picks
    // one.
    for (QComboBox* modules : {ui.comboBox_oct_module, ui.comboBox_octa_module, ui.comboBox_seg_module}) modules->clear();
    for (QComboBox* modules : {ui.comboBox_oct_module, ui.comboBox_octa_module, ui.comboBox_seg_module})
        modules->addItem(kDefault);
    for (QComboBox* modules : {ui.comboBox_oct_module, ui.comboBox_octa_module, ui.comboBox_seg_module})
        modules->setCurrentIndex(0);
}

void Fetchora::setupUI() {
    ui.setupUi(this);
    connect(ui.lineEdit_path, &QLineEdit::editingFinished, this, &Fetchora::on_path_edited);
    connect(ui.pushButton_select_file, &QPushButton::clicked, this, &Fetchora::on_browse_file);
    connect(ui.pushButton_select_folder, &QPushButton::clicked, this, &Fetchora::on_browse_folder);
    connect(ui.comboBox_oct_module, &QComboBox::currentIndexChanged, this, &Fetchora::on_oct_module_changed);
    connect(ui.comboBox_octa_module, &QComboBox::currentIndexChanged, this, &Fetchora::on_octa_module_changed);
    connect(ui.comboBox_seg_module, &QComboBox::currentIndexChanged, this, &Fetchora::on_seg_module_changed);
    // The function lists and their labels start hidden; moduleChanged shows them only for a module
    // other than "default".
    for (QWidget* w : std::initializer_list<QWidget*>{ui.comboBox_oct_func, ui.comboBox_octa_func, ui.comboBox_seg_func,
                                                      ui.label_5, ui.label_6, ui.label_7})
        w->hide();
    // Setting both bounds to the laid-out size fixes the dialog's size, so showing the hidden
    // lists later cannot grow it.
    setMinimumSize(size());
    setMaximumSize(size());
}

// A record handed back in: its table is kept, its path read again (the library may have
// changed since), and each kind's module and function chosen again where still offered.
void Fetchora::restore(const LoaderSettings& record) {
    // A record without a table leaves the path and choices as the form set them.
    loaded_functions = record.loaded_functions;
    if (!loaded_functions) return;
    ui.lineEdit_path->setText(QString::fromStdString(record.path));
    // triedRead_ is still false here, so the read happens whenever the path names an existing file
    // or folder. On success showLoaders refills the lists and resets each kind to "default".
    readLoadersOnce(ui.lineEdit_path->text());
    const std::tuple<QComboBox*, QComboBox*, const LoaderChoice&> kinds[] = {
        {ui.comboBox_oct_module, ui.comboBox_oct_func, record.oct_loader},
        {ui.comboBox_octa_module, ui.comboBox_octa_func, record.octa_loader},
        {ui.comboBox_seg_module, ui.comboBox_seg_func, record.seg_loader},
    };
    for (const auto& [modules, functions, choice] : kinds) {
        // The module goes first: setting it fires currentIndexChanged, whose handler refills the
        // function list, and only then can the saved function be found in it. A text no longer
        // offered leaves that list's current item unchanged.
        modules->setCurrentText(QString::fromStdString(choice.module));
        functions->setCurrentText(QString::fromStdString(choice.function));
    }
}

void Fetchora::on_path_edited() {
    runHandler(fetchoraLog(), "on_path_edited", inWarningBox(this, "Reading the loader path"),
               [&] { readLoadersOnce(ui.lineEdit_path->text()); });
}

void Fetchora::on_browse_file() {
    runHandler(fetchoraLog(), "on_browse_file", inWarningBox(this, "Choosing a loader file"), [&] {
        const QString file =
            modal::getOpenFileName(this, "Select file", QString(), "Loader Libraries (*.so);;All Files (*)");
        if (file.isEmpty()) return;
        ui.lineEdit_path->setText(file);
        readLoadersOnce(file);
    });
}

void Fetchora::on_browse_folder() {
    runHandler(fetchoraLog(), "on_browse_folder", inWarningBox(this, "Choosing a loader folder"), [&] {
        const QString folder = modal::getExistingDirectory(this, "Select Folder", QString());
        if (folder.isEmpty()) return;
        ui.lineEdit_path->setText(folder);
        readLoadersOnce(folder);
    });
}

void Fetchora::readLoadersOnce(const QString& path) {
    // Both guards are set before the load, so a path whose read failed is not tried again until
    // another path is read. Pressing Return twice on the same failing path warns once.
    if (triedRead_ && path == lastReadPath_) return;
    const QFileInfo info(path);
    // A path that is empty or names nothing on disk is ignored without a warning and does not
    // become the last path read.
    if (path.isEmpty() || !info.exists() || !(info.isFile() || info.isDir())) return;
    triedRead_ = true;
    lastReadPath_ = path;
    std::shared_ptr<const LoaderTable> table;
    try {
        table = quorix::FileIO::load_functions(path.toStdString());
    } catch (const std::exception& e) {
        qCWarning(fetchoraLog, "%s", e.what());
        modal::warning(this, "Warning", QString::fromStdString(e.what()));
        return;
    }
    showLoaders(std::move(table));
}

// Every kind back on "default", offering the table's modules in the table's order; the
// "default" added to each emptied list becomes current and hides its function list.
void Fetchora::showLoaders(std::shared_ptr<const LoaderTable> table) {
    loaded_functions = std::move(table);
    QComboBox* const lists[] = {ui.comboBox_oct_module, ui.comboBox_octa_module, ui.comboBox_seg_module};
    for (QComboBox* modules : lists) modules->clear();
    for (QComboBox* modules : lists) modules->addItem(kDefault);
    // Each module is added to all three lists; a table of modules A and B gives each list default,
    // A, B.
    for (const auto& [module, functions] : *loaded_functions)
        for (QComboBox* modules : lists) modules->addItem(QString::fromStdString(module));
    for (QComboBox* modules : lists) modules->setCurrentIndex(0);
}

// Each kind's handler passes moduleChanged its own module list, function list and label; the three
// differ in nothing else.
void Fetchora::on_oct_module_changed(int) {
    runHandler(fetchoraLog(), "on_oct_module_changed", inWarningBox(this, "OCT loader choice"),
               [&] { moduleChanged(ui.comboBox_oct_module, ui.comboBox_oct_func, ui.label_5); });
}

void Fetchora::on_octa_module_changed(int) {
    runHandler(fetchoraLog(), "on_octa_module_changed", inWarningBox(this, "OCTA loader choice"),
               [&] { moduleChanged(ui.comboBox_octa_module, ui.comboBox_octa_func, ui.label_6); });
}

void Fetchora::on_seg_module_changed(int) {
    runHandler(fetchoraLog(), "on_seg_module_changed", inWarningBox(this, "Segment loader choice"),
               [&] { moduleChanged(ui.comboBox_seg_module, ui.comboBox_seg_func, ui.label_7); });
}

void Fetchora::moduleChanged(QComboBox* modules, QComboBox* functions, QLabel* label) {
    const QString name = modules->currentText();
    // Choosing "default" empties and hides that kind's function list, so the record later gets an
    // empty function for it.
    if (name == kDefault) {
        functions->clear();
        functions->hide();
        label->hide();
        return;
    }
    functions->show();
    label->show();
    // Only a module of the table refills the function list; the empty text a list reports
    // while it is being emptied leaves it as it is.
    const auto* entries = loaded_functions ? loaded_functions->get(name.toStdString()) : nullptr;
    if (!entries) return;
    functions->clear();
    for (const auto& [function, loader] : *entries) functions->addItem(QString::fromStdString(function));
    functions->setCurrentIndex(0);
}

std::optional<LoaderSettings> Fetchora::get_loader_settings() {
    // Only an empty path is refused; a path never read successfully still gives a record carrying
    // whatever table loaded_functions holds.
    if (ui.lineEdit_path->text().isEmpty()) {
        modal::warning(this, "Warning", "Please select a file or folder.");
        return std::nullopt;
    }
    LoaderSettings record;
    record.path = ui.lineEdit_path->text().toStdString();
    record.loaded_functions = loaded_functions;
    record.oct_loader = choiceOf(ui.comboBox_oct_module, ui.comboBox_oct_func);
    record.octa_loader = choiceOf(ui.comboBox_octa_module, ui.comboBox_octa_func);
    record.seg_loader = choiceOf(ui.comboBox_seg_module, ui.comboBox_seg_func);
    return record;
}

}  // namespace oculane
