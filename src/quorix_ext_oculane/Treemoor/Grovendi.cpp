#include "Grovendi.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollBar>
#include <QLoggingCategory>
#include <filesystem>

#include "FileIO.h"
#include "HandlerRun.h"
#include "ModalSeam.h"
#include "PlotConfig.h"
#include "TextForms.h"

Q_LOGGING_CATEGORY(lcGrovendi, "quorix_ext_oculane.Treemoor.Grovendi")

using oculane::HostValue;

// Loading the module sets the plotting toolkit's background, as the package's other modules
// do: "#151515" with alpha 60.
[[gnu::used]] static const bool plotBackgroundSet =
    (oculane::plot::setConfigBackground(QColor(0x15, 0x15, 0x15, 60)), true);

namespace {

// Pasted paths arrive quoted and with backslashes.
QString cleanPath(const QString& text) {
    QString path = text.trimmed();
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    path.remove(QLatin1Char('"'));
    return path;
}

// Spellings of one path (links, "." and "..") name one file, also one replaced by a rename since.
// A path that does not exist (yet) keeps its absolute, clean form.
QString canonicalPath(const QString& path) {
    if (path.isEmpty()) return path;
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path canonical = fs::weakly_canonical(path.toStdString(), error);
    if (error) canonical = fs::absolute(path.toStdString(), error).lexically_normal();
    return error ? path : QString::fromStdString(canonical.string());
}

}  // namespace

LoadGroupDataClass::LoadGroupDataClass(QWidget* parentWindow, const QString& filePath)
    : QDialog(parentWindow), parentWindow(parentWindow), filePath(filePath) {
    setupUI();
}

// QDialog's destructor hides the dialog, and the path field losing focus then reports
// "editing finished": by that time this part of the object is gone, so nothing of ours may run.
LoadGroupDataClass::~LoadGroupDataClass() {
    ui->lineEdit_filename->disconnect(this);
    ui->lineEdit_filename->removeEventFilter(this);
}

void LoadGroupDataClass::setupUI() {
    ui = std::make_unique<Ui_Treemoor>();
    ui->setupUi(this);
    octPick_ = {&selected_oct_data, ui->lineEdit_oct_field, {}};
    octaPick_ = {&selected_octa_data, ui->lineEdit_octa_field, {}};
    segPick_ = {&selected_seg_data, ui->lineEdit_seg_field, {}};
    // Reading a container can take long: never on every keystroke, only once the path is
    // complete (editing finished, a file picked, or the path handed in).
    connect(ui->lineEdit_filename, &QLineEdit::editingFinished, this,
            [this] { on_textChanged(ui->lineEdit_filename->text()); });
    ui->lineEdit_filename->installEventFilter(this);
    connect(ui->pushButton_browser, &QPushButton::clicked, this, &LoadGroupDataClass::on_browse);
    connect(ui->listView_source_oct, &QListView::clicked, this, &LoadGroupDataClass::on_listView_source_oct_clicked);
    connect(ui->listView_source_octa, &QListView::clicked, this, &LoadGroupDataClass::on_listView_source_octa_clicked);
    connect(ui->listView_source_seg, &QListView::clicked, this, &LoadGroupDataClass::on_listView_source_seg_clicked);
    if (!filePath.isEmpty()) {
        ui->lineEdit_filename->setText(filePath);
        on_textChanged(filePath);
    }
}

void LoadGroupDataClass::on_browse() {
    oculane::runHandler(lcGrovendi(), "on_browse", oculane::inWarningBox(this, "Choosing a file"), [&] {
        const QString chosen = oculane::modal::getOpenFileName(this, QStringLiteral("Select file"), QString(),
                                                               QStringLiteral("Mat file (*.mat);;Qvz file (*.qvz);;All Files (*)"));
        if (chosen.isEmpty()) return;
        ui->lineEdit_filename->setText(chosen);
        readFile(chosen, Reread::Always);
    });
}

// Return in the path field accepts the dialog with its picks when the field names the file
// listed. A path typed since, or one that just failed (put in place since), is read as it is
// now instead, and the dialog stays open to list it.
bool LoadGroupDataClass::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->lineEdit_filename && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (!listedPath_.isEmpty() && namesReadFile(cleanPath(ui->lineEdit_filename->text()))) accept();
            else readFile(ui->lineEdit_filename->text(), Reread::Always);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Editing finished without a change (also the focus lost to a button after a failed read,
// which must not read and fail again) reads nothing.
void LoadGroupDataClass::on_textChanged(const QString& text) { readFile(text, Reread::IfChanged); }

void LoadGroupDataClass::readFile(const QString& text, Reread when) {
    oculane::runHandler(lcGrovendi(), "on_textChanged", oculane::inWarningBox(this, "Reading the file"), [&] {
        const QString path = cleanPath(text);
        {
            const QSignalBlocker block(ui->lineEdit_filename);
            ui->lineEdit_filename->setText(path);
        }
        if (when == Reread::IfChanged && !path.isEmpty() && namesReadFile(path)) return;
        listFile(path);
    });
}

bool LoadGroupDataClass::namesReadFile(const QString& path) const { return canonicalPath(path) == readFile_; }

void LoadGroupDataClass::listFile(const QString& path) {
    // Picks from another file would no longer match what the tree shows; the same file read
    // again keeps them (a read that fails takes them with the tree).
    if (!namesReadFile(path)) clearPicks();
    readFile_ = canonicalPath(path);
    listedPath_.clear();
    if (path.isEmpty()) {
        dataset.reset();
        showEmptyTree(QStringLiteral("No file chosen: enter or browse for a .mat or .qvz file."));
        return;
    }
    QString failure;
    const QFileInfo info(path);
    const QString extension = QString::fromStdString(oculane::splitExtension(path.toStdString()).second).toLower();
    if (!info.exists()) {
        dataset.reset();
        failure = QStringLiteral("Invalid file");
    } else if (extension != QLatin1String(".qvz") && extension != QLatin1String(".mat")) {
        dataset.reset();
        failure = QStringLiteral("Unsupported file format. Please select a .qvz or .mat file.");
    } else {
        try {
            dataset = extension == QLatin1String(".mat") ? quorix::FileIO::read_mat_file(path.toStdString())
                                                         : quorix::FileIO::read_qvz_file(path.toStdString());
        } catch (const std::exception& e) {
            dataset.reset();
            failure = QString::fromUtf8(e.what());
        }
    }
    if (!failure.isEmpty()) {
        showEmptyTree(failure);
        oculane::modal::critical(this, QStringLiteral("Error"), failure);
        return;
    }
    std::vector<oculane::keytree::Row> rows = oculane::keytree::treeRows(*dataset);
    QStringList lines;
    rowPaths_.clear();
    for (auto& row : rows) {
        lines << row.line;
        rowPaths_.push_back(std::move(row.path));
    }
    setTreeModel(new QStringListModel(lines, this), QString());
    listedPath_ = path;
    pickAgainFromDataset();
}

// Nothing listed leaves nothing to load: no picks either, so OK never loads from an earlier read.
void LoadGroupDataClass::showEmptyTree(const QString& reason) {
    clearPicks();
    rowPaths_.clear();
    setTreeModel(new QStringListModel(this), reason);
    ui->lineEdit_filename->setPlaceholderText(reason);
}

// One model for the three views; the one it replaces goes only after the views let go of it.
void LoadGroupDataClass::setTreeModel(QStringListModel* model, const QString& emptyReason) {
    for (QListView* view : {ui->listView_source_oct, ui->listView_source_octa, ui->listView_source_seg}) {
        QItemSelectionModel* oldSelection = view->selectionModel();
        view->setModel(model);
        view->setToolTip(emptyReason);
        delete oldSelection;
    }
    if (model_) model_->deleteLater();
    model_ = model;
    emptyReason_ = emptyReason;
    fitColumnsToLines();
}

// Each column is as wide as its longest line, as far as a third of the screen allows, so that
// no line is clipped; the dialog grows with its columns.
void LoadGroupDataClass::fitColumnsToLines() {
    const int limit = screen() ? screen()->availableGeometry().width() / 3 - 20 : QWIDGETSIZE_MAX;
    for (QListView* view : {ui->listView_source_oct, ui->listView_source_octa, ui->listView_source_seg}) {
        const int lines = std::max(0, view->sizeHintForColumn(0));
        const int width = lines + 2 * view->frameWidth() + view->verticalScrollBar()->sizeHint().width();
        view->setMinimumWidth(std::min(width, limit));
    }
}

void LoadGroupDataClass::clearPicks() {
    for (Pick* target : {&octPick_, &octaPick_, &segPick_}) {
        *target->selected = HostValue();
        target->field->clear();
        target->keys.clear();
    }
}

void LoadGroupDataClass::pickAgainFromDataset() {
    for (Pick* target : {&octPick_, &octaPick_, &segPick_}) {
        if (target->keys.empty()) continue;
        *target->selected = oculane::keytree::valueAtPath(*dataset, target->keys);
        if (target->selected->isNone()) {
            target->field->clear();
            target->keys.clear();
        }
    }
}

void LoadGroupDataClass::pick(const QModelIndex& index, Pick& target) {
    oculane::runHandler(lcGrovendi(), "pick", oculane::inWarningBox(this, "Choosing a field"), [&] {
        const int row = index.row();
        if (!dataset || row < 0 || row >= static_cast<int>(rowPaths_.size())) return;
        const oculane::keytree::KeyPath& path = rowPaths_[static_cast<std::size_t>(row)];
        *target.selected = oculane::keytree::valueAtPath(*dataset, path);
        target.keys = path;
        QStringList shown;
        for (const std::string& key : path) shown << QString::fromStdString(key);
        target.field->setText(shown.join(QLatin1Char('.')));
    });
}

void LoadGroupDataClass::on_listView_source_oct_clicked(const QModelIndex& index) { pick(index, octPick_); }
void LoadGroupDataClass::on_listView_source_octa_clicked(const QModelIndex& index) { pick(index, octaPick_); }
void LoadGroupDataClass::on_listView_source_seg_clicked(const QModelIndex& index) { pick(index, segPick_); }

void LoadGroupDataClass::accept() { QDialog::accept(); }
