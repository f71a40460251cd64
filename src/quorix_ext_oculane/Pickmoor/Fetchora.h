#pragma once
// The loader-settings dialog Fetchora: the user picks a custom loader library (or a folder of
// them) and, per kind of data (OCT, OCTA, segmentation), a module and function of it, or
// "default" for the main window's built-in readers. The result is a LoaderSettings record.
//
// A loader library runs its code when it is read, so it is read only on purpose: when a file
// or folder is picked, when editing of the path field finishes, and at construction for the
// path of a record handed back in; never on each keystroke.

#include <QDialog>
#include <optional>

#include "Pickmoor.h"
#include "Records.h"

namespace oculane {

class Fetchora : public QDialog {
    Q_OBJECT
public:
    explicit Fetchora(QWidget* parentWindow = nullptr, std::optional<LoaderSettings> data_loader_settings = std::nullopt);

    // The choice as a new record; nothing after the warning of an empty path. A kind whose
    // module list is empty counts as "default".
    std::optional<LoaderSettings> get_loader_settings();

    // The module handlers of the three kinds; `index` is not used, the list's text is.
    void on_oct_module_changed(int index);
    void on_octa_module_changed(int index);
    void on_seg_module_changed(int index);
    void on_browse_file();
    void on_browse_folder();
    // Editing of the path field finished (Return or focus leaving it).
    void on_path_edited();

    QWidget* parentWindow;
    std::optional<LoaderSettings> data_loader_settings;  // as handed in; not read after construction
    std::shared_ptr<const LoaderTable> loaded_functions;
    Ui_Pickmoor ui;

private:
    void setupUI();
    void restore(const LoaderSettings& record);
    // Reads `path` unless it was the last path read; a failure is shown and leaves all as it was.
    void readLoadersOnce(const QString& path);
    void showLoaders(std::shared_ptr<const LoaderTable> table);
    void moduleChanged(QComboBox* modules, QComboBox* functions, QLabel* label);

    QString lastReadPath_;
    bool triedRead_ = false;
};

}  // namespace oculane
