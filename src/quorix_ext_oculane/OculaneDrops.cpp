// Drag-and-drop intake: files, folders and workspace variables dropped on the window, paths
// dropped on the three file fields, and single files dropped on the "Load Data" button.
//
// A drop may run loads, message boxes and dialogs in nested event loops; the host can delete
// the window meanwhile. After every such step the code checks a QPointer to the window and
// stops when it is gone, and the boxes it creates are on the heap so that a deleted parent
// takes them along without a double delete.
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGraphicsView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>

#include <stdexcept>

#include "DataDict.h"
#include "DataProcessing.h"
#include "DropChecks.h"
#include "DropIntake.h"
#include "Grovendi.h"
#include "HandlerRun.h"
#include "LoadChecks.h"
#include "ModalSeam.h"
#include "Oculane.h"
#include "OculaneLog.h"
#include "Panoquin.h"
#include "Utils.h"

namespace oculane {

namespace dp = quorix::DataProcessing;

namespace {

// The drag highlight on a file field. A leave or a drop removes it by setting an empty style
// sheet.
const QString kHighlight = QStringLiteral("background-color: rgba(150,200,150,200);");

// Returns a folder only for paths that contain '/'. For example, "a/b/c.oct" gives "a/b", while a
// bare "c.oct" gives an empty string.
QString directoryOf(const QString& path) { return path.contains(QLatin1Char('/')) ? QFileInfo(path).path() : QString(); }

QString shapeString(const Shape& shape) { return QString::fromStdString(shapeText(shape)); }

// A path field written without its handlers: the OCT field's companion search must not run.
void writeBlocked(QLineEdit* field, const QString& text) {
    // The blocker restores the field's signals when it leaves scope, after setText.
    const QSignalBlocker block(field);
    field->setText(text);
}

// Takes a form widget's drag enter, drag leave and drop in place of the widget's own handling
// (the form keeps its classes); drag moves stay with the widget. A failure is shown on the
// window's status bar, naming the widget as the user sees it.
class DropTarget : public QObject {
public:
    // One callback per consumed event type. Each is called with the event cast to its concrete
    // type.
    struct Handlers {
        std::function<void(QDragEnterEvent*)> enter;
        std::function<void(QDragLeaveEvent*)> leave;
        std::function<void(QDropEvent*)> drop;
    };
    // The target is a child of the widget, so it dies with that widget and needs no other owner.
    // It installs itself as the widget's filter at construction.
    DropTarget(QWidget* widget, QStatusBar* bar, const QString& widgetName, Handlers handlers)
        : QObject(widget), bar_(bar), widgetName_(widgetName), handlers_(std::move(handlers)) {
        widget->installEventFilter(this);
    }

protected:
    // Each of the three types is consumed by returning true, so the widget's own drag handling
    // never sees it. Any other type returns false and reaches the widget. Each lambda captures the
    // local copy fn by reference, and that copy lives until runHandler returns.
    bool eventFilter(QObject*, QEvent* event) override {
        // Copies: a drop may delete the window, and this filter with it, before it returns.
        switch (event->type()) {
        case QEvent::DragEnter: {
            auto fn = handlers_.enter;
            runHandler(lcOculane(), "dragEnterEvent", onStatusBar(bar_, "Dragging onto " + widgetName_),
                       [&] { fn(static_cast<QDragEnterEvent*>(event)); });
            return true;
        }
        case QEvent::DragLeave: {
            auto fn = handlers_.leave;
            runHandler(lcOculane(), "dragLeaveEvent", onStatusBar(bar_, "Dragging off " + widgetName_),
                       [&] { fn(static_cast<QDragLeaveEvent*>(event)); });
            return true;
        }
        case QEvent::Drop: {
            auto fn = handlers_.drop;
            runHandler(lcOculane(), "dropEvent", onStatusBar(bar_, "Drop on " + widgetName_),
                       [&] { fn(static_cast<QDropEvent*>(event)); });
            return true;
        }
        default: return false;
        }
    }

private:
    // The QPointer turns null if the status bar is deleted before this filter.
    QPointer<QStatusBar> bar_;
    QString widgetName_;
    Handlers handlers_;
};

// An absent kind stays absent. A present one becomes its text tag through window::kindTag.
std::optional<QString> kindTagOf(const std::optional<window::DataKind>& kind) {
    if (!kind) return std::nullopt;
    return window::kindTag(*kind);
}

// A segmentation as a record: a record itself, a mapping through the host's data
// dictionary; nothing for anything else or a mapping that is no record.
std::shared_ptr<CurveRecord> recordOf(const HostValue& value) {
    // An exception from DataDict::from_dict becomes nullptr. Callers then treat a malformed
    // mapping like any value that is not a record.
    if (value.isRecord()) return value.record();
    if (!value.isMapping() || !value.mapping()) return nullptr;
    try {
        return quorix::DataDict::from_dict(*value.mapping());
    } catch (const std::exception&) {
        return nullptr;
    }
}

// A record without a complete "volume_size" takes the window's.
void completeVolumeSize(CurveRecord& record, const Shape& volume_size) {
    // A size with fewer than three entries is replaced whole. For example, {10, 20} becomes a copy
    // of the window's three-entry shape.
    if (!record.volume_size || record.volume_size->size() < 3)
        record.volume_size = std::vector<std::int64_t>(volume_size.begin(), volume_size.end());
}

}  // namespace

// ---- Set-up ------------------------------------------------------------------------------------

void Oculane::installDropTargets() {
    // Four targets are set up: the OCT, OCTA and Segment fields and the Load Data button. Each is
    // owned by its widget. The status bar named in their messages is the window's.
    Ui_Oculane& f = *ui;
    new DropTarget(f.lineEdit_OCTFilename, f.statusbar, QStringLiteral("the OCT file field"),
                   {[this](QDragEnterEvent* e) { on_OCTFile_dragEnterEvent(e); },
                    [this](QDragLeaveEvent* e) { on_OCTFile_dragLeaveEvent(e); },
                    [this](QDropEvent* e) { on_OCTFile_dropEvent(e); }});
    new DropTarget(f.lineEdit_OCTAFilename, f.statusbar, QStringLiteral("the OCTA file field"),
                   {[this](QDragEnterEvent* e) { on_OCTAFile_dragEnterEvent(e); },
                    [this](QDragLeaveEvent* e) { on_OCTAFile_dragLeaveEvent(e); },
                    [this](QDropEvent* e) { on_OCTAFile_dropEvent(e); }});
    new DropTarget(f.lineEdit_SegFilename, f.statusbar, QStringLiteral("the Segment file field"),
                   {[this](QDragEnterEvent* e) { on_SegFile_dragEnterEvent(e); },
                    [this](QDragLeaveEvent* e) { on_SegFile_dragLeaveEvent(e); },
                    [this](QDropEvent* e) { on_SegFile_dropEvent(e); }});
    new DropTarget(f.pushButton_loadData, f.statusbar, QStringLiteral("Load Data"),
                   {[this](QDragEnterEvent* e) { on_loadData_dragEnterEvent(e); },
                    [this](QDragLeaveEvent* e) { on_loadData_dragLeaveEvent(e); },
                    [this](QDropEvent* e) { on_loadData_dropEvent(e); }});
}

// Plot views accept drops, as every QGraphicsView does, but take none: a drop on a picture,
// most of the window, would end there. Refusing them lets Qt hand it to the nearest widget
// that accepts drops, the central widget, whose drops are the window's.
void Oculane::passViewDropsToWindow(QWidget* view) {
    // findChildren searches recursively. Both the view and its viewport are changed, since drop
    // events for a graphics view arrive at its viewport.
    for (auto* graphics : view->findChildren<QGraphicsView*>()) {
        graphics->setAcceptDrops(false);
        graphics->viewport()->setAcceptDrops(false);
    }
}

// Rebuilt on every call from the three extension lists, in the order OCT, OCTA, segmentation.
// Callers that need it repeatedly keep one copy.
window::FileEndings Oculane::fileEndings() const {
    const auto list = [](const std::vector<std::string>& endings) {
        QStringList out;
        for (const auto& e : endings) out << QString::fromStdString(e);
        return out;
    };
    return {list(oct_file_extensions), list(octa_file_extensions), list(seg_file_extensions)};
}

// ---- Classification and folder scan ---------------------------------------------------------

std::optional<QString> Oculane::_categorize_dropped_file(const QString& file_path) const {
    // The kind from window::categorizeDroppedFile, as a tag, or nothing when no kind matches.
    return kindTagOf(window::categorizeDroppedFile(file_path, fileEndings()));
}

// The kind guessed from the file alone, without the window's extension lists.
std::optional<QString> Oculane::_generic_file_data_type(const QString& file_path) {
    return kindTagOf(window::genericFileDataType(file_path));
}

// The supported files found in the folder, judged by the window's extension lists.
QStringList Oculane::_scan_directory_for_files(const QString& directory) const {
    return window::scanDirectoryForFiles(directory, fileEndings());
}

// ---- The window's drag handlers --------------------------------------------------------------

void Oculane::dragEnterEvent(QDragEnterEvent* event) {
    // _drag_active is set for every entering drag and cleared again when the drag is refused.
    // dragLeaveEvent and dropEvent return early while it is false, so a refused drag neither
    // clears the status bar nor loads anything. URL drags are accepted. Text is accepted only with
    // the "ws." prefix. A timeout of 0 keeps the hint until it is cleared.
    _drag_active = true;
    const QMimeData* mime = event->mimeData();
    if (mime->hasUrls()) {
        event->acceptProposedAction();
        ui->statusbar->showMessage(QStringLiteral("Drop files here to load them"), 0);
    } else if (mime->hasText() && mime->text().startsWith(QLatin1String("ws."))) {
        event->acceptProposedAction();
        ui->statusbar->showMessage(QStringLiteral("Drop variable here to load it"), 0);
    } else {
        event->ignore();
        _drag_active = false;
    }
}

// Every move is accepted, as the enter handler already decided which drags to take.
void Oculane::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

// A leave after a refused enter returns without touching the status bar.
void Oculane::dragLeaveEvent(QDragLeaveEvent* event) {
    if (!_drag_active) return;
    _drag_active = false;
    ui->statusbar->clearMessage();
    event->accept();
}

// URLs take precedence over text. The QPointer is checked before the box opens, and again after
// it, because the box runs its own event loop.
void Oculane::dropEvent(QDropEvent* event) {
    if (!_drag_active) return;
    _drag_active = false;
    QPointer<Oculane> self(this);
    try {
        const QMimeData* mime = event->mimeData();
        if (mime->hasUrls())
            dropFiles(event, mime->urls());
        else if (mime->hasText())
            dropWorkspaceVariable(event, mime->text());
        else
            event->ignore();
    } catch (const std::exception& e) {
        qCCritical(lcOculane, "Failed to load the dropped items: %s", e.what());
        if (!self) return;
        modal::critical(this, QStringLiteral("Load Error"),
                        QStringLiteral("Failed to load the dropped items:\n%1").arg(QString::fromUtf8(e.what())));
        if (self) event->ignore();
    }
}

// Non-local URLs turn into empty paths, which go straight to classification. Files of no known
// kind are dropped without a word.
void Oculane::dropFiles(QDropEvent* event, const QList<QUrl>& urls) {
    QStringList paths;
    for (const QUrl& url : urls) paths << url.toLocalFile();
    QStringList oct_files, octa_files, seg_files;
    const window::FileEndings endings = fileEndings();
    const auto _route_file = [&](const QString& file_path) {
        const auto kind = window::classifyDroppedFile(file_path, endings);
        if (kind == window::DataKind::Oct) oct_files << file_path;
        else if (kind == window::DataKind::Octa) octa_files << file_path;
        else if (kind == window::DataKind::Seg) seg_files << file_path;
    };
    for (const QString& path : paths) {
        // A folder is expanded into the supported files it holds. Anything else is classified as
        // it is.
        if (!path.isEmpty() && QFileInfo(path).isDir()) {
            for (const QString& found : _scan_directory_for_files(path)) _route_file(found);
        } else {
            _route_file(path);
        }
    }

    QPointer<Oculane> self(this);
    QStringList problems;
    // The OCT load runs first, since it starts over. The OCTA and segmentation loads then join
    // what it took. Each load can run nested event loops, so the window is checked after each one.
    if (!oct_files.isEmpty()) problems << load_dropped_volume_files(oct_files, QStringLiteral("OCT"));
    if (!self) return;
    if (!octa_files.isEmpty()) problems << load_dropped_volume_files(octa_files, QStringLiteral("OCTA"));
    if (!self) return;
    if (!seg_files.isEmpty()) problems << load_dropped_seg_files(seg_files);
    if (!self) return;
    // Nothing was routed, so no load ran. The event stays unaccepted and only the status note is
    // shown.
    if (oct_files.isEmpty() && octa_files.isEmpty() && seg_files.isEmpty()) {
        showStatus(QStringLiteral("No supported files found in dropped items"));
        return;
    }
    event->acceptProposedAction();
    ui->statusbar->clearMessage();
    // Whatever the loads left out must outlive the clearing, or the user never learns of it.
    problems.removeDuplicates();
    // Duplicate messages are merged, joined with "; " and shown for 10 seconds together with the
    // dropped paths.
    if (!problems.isEmpty()) showStatus(problems.join(QStringLiteral("; ")), 10000, paths);
}

// ---- Dropped-file loaders ---------------------------------------------------------------------

QStringList Oculane::load_dropped_volume_files(const QStringList& volume_files, const QString& data_type) {
    // Any other data type gets no field. loadDroppedFile returns an empty list for that case.
    Ui_Oculane& f = *ui;
    if (data_type == QLatin1String("OCT")) return loadDroppedFile(volume_files, f.lineEdit_OCTFilename, f.comboBox_OCT, data_type);
    if (data_type == QLatin1String("OCTA")) return loadDroppedFile(volume_files, f.lineEdit_OCTAFilename, f.comboBox_OCTA, data_type);
    return loadDroppedFile(volume_files, nullptr, nullptr, data_type);
}

// Segmentation files go through the Segment field and its combo box.
QStringList Oculane::load_dropped_seg_files(const QStringList& seg_files) {
    return loadDroppedFile(seg_files, ui->lineEdit_SegFilename, ui->comboBox_Seg, QStringLiteral("segmentation"));
}

// The first of the dropped files; the texts count the whole list, the others are not loaded.
// An OCT file goes through its file field and the ordinary load. An OCTA or a segmentation
// file joins the data shown exactly as the same file dropped on "Load Data" does, whatever the
// fields name, or changes nothing.
QStringList Oculane::loadDroppedFile(const QStringList& files, QLineEdit* field, QComboBox* source, const QString& kindWord) {
    // Returns the problems to show in the status bar. A missing field or an empty list yields
    // none. failed logs the reason, shows a critical box only if the window is still alive, and
    // returns the list it is given.
    if (files.isEmpty() || !field) return {};
    Ui_Oculane& f = *ui;
    QPointer<Oculane> self(this);
    const auto failed = [&](const QString& why, const QStringList& shown) -> QStringList {
        qCCritical(lcOculane, "Error loading dropped %s files: %s", qUtf8Printable(kindWord), qUtf8Printable(why));
        if (!self) return {};
        modal::critical(this, QStringLiteral("Error"), QStringLiteral("Failed to load %1 files:\n%2").arg(kindWord, why));
        return shown;  // also after the drop ends, in the status bar
    };
    try {
        const QString path = files.first();
        bool took = false;
        QStringList problems;
        // An OCT failure returns the member load_problems filled by the load. An exception returns
        // its own message.
        if (field == f.lineEdit_OCTFilename) {
            const LoadResult result = loadDroppedOctFile(path);
            if (!self) return {};
            if (result.failure) return failed(*result.failure, load_problems);
            took = result.tookData;
            problems = load_problems;
        } else {
            const DroppedLoad load =
                loadDroppedKind(path, field == f.lineEdit_OCTAFilename ? QStringLiteral("octa") : QStringLiteral("seg"));
            if (!self) return {};
            took = load.geometry.has_value();
            problems = load.problems;
        }
        // A load that took nothing returns its problems without a success message and leaves the
        // combo box alone.
        if (!took) return problems;
        if (source) {
            // After the load, not before: a failed load must leave the data it found in place.
            const QSignalBlocker block(source);
            // Index 0 is selected with signals blocked, so the combo box's handlers do not run.
            source->setCurrentIndex(0);
        }
        // For example, three OCTA files give "Loaded 1 of 3 OCTA file(s). Additional files
        // ignored.". A single file gives a note that lasts 3 seconds.
        if (files.size() >= 2)
            showStatus(QStringLiteral("Loaded 1 of %1 %2 file(s). Additional files ignored.").arg(files.size()).arg(kindWord));
        else
            showStatus(QStringLiteral("Loaded %1 file via drag-drop").arg(kindWord), 3000);
        qCInfo(lcOculane, "Loaded %d %s file(s) via drag-drop", int(files.size()), qUtf8Printable(kindWord));
        return problems;
    } catch (const std::exception& e) {
        const QString why = QString::fromUtf8(e.what());
        return failed(why, {why});
    }
}

// A load that takes nothing puts the fields back as they were.
LoadResult Oculane::loadDroppedOctFile(const QString& path) {
    // The three field texts are saved first so that a failed load can restore them.
    Ui_Oculane& f = *ui;
    QPointer<Oculane> self(this);
    QLineEdit* const fields[] = {f.lineEdit_OCTFilename, f.lineEdit_OCTAFilename, f.lineEdit_SegFilename};
    QStringList before;
    for (QLineEdit* each : fields) before << each->text();
    if (f.lineEdit_OCTFilename->text() != path) {
        // The companion search refills these for the new scan; paths of another scan must
        // not be loaded with it.
        f.lineEdit_OCTAFilename->clear();
        f.lineEdit_SegFilename->clear();
    }
    // Setting the OCT field runs its handlers, including the companion search, so the window is
    // checked after it.
    f.lineEdit_OCTFilename->setText(path);
    if (!self) return {};
    const LoadResult result = loadData();
    if (self && !result.tookData)
        for (int i = 0; i < 3; ++i) writeBlocked(fields[i], before[i]);
    return result;
}

// ---- Workspace variables -------------------------------------------------------------------------

void Oculane::dropWorkspaceVariable(QDropEvent* event, const QString& text) {
    // Any earlier drag hint is cleared first. The variable name is the text after "ws.", so
    // "ws.vol1" gives "vol1".
    ui->statusbar->clearMessage();
    if (!text.startsWith(QLatin1String("ws."))) {
        event->ignore();
        return;
    }
    const QString var_name = text.mid(3);
    QPointer<Oculane> self(this);
    try {
        const HostMapping workspace_data = workspaceData();
        // An empty workspace mapping is treated as unavailable.
        if (workspace_data.empty()) {
            modal::warning(this, QStringLiteral("Workspace Not Available"), QStringLiteral("Cannot access workspace data."));
            return;
        }
        HostValue var_data;
        try {
            var_data = quorix::Utils::get_var_from_ws_with_var_name(workspace_data, var_name.toStdString());
        } catch (const std::exception& e) {
            modal::warning(this, QStringLiteral("Variable Not Found"),
                           QStringLiteral("Variable '%1' not found in workspace.\n%2").arg(var_name, QString::fromUtf8(e.what())));
            if (self) event->ignore();
            return;
        }

        // Records and mappings are tried as segmentations before arrays. A mapping is unwrapped
        // when its "curve" entry is itself a mapping or a record.
        if (var_data.isRecord() || var_data.isMapping()) {
            HostValue value = var_data;
            if (value.isMapping() && value.mapping()) {
                const HostValue* curve = value.mapping()->get("curve");
                if (curve && (curve->isMapping() || curve->isRecord())) {
                    value = *curve;
                    qCDebug(lcOculane, "%s", qUtf8Printable(QStringLiteral("Extracted curve data from 'curve' wrapper for '%1'").arg(var_name)));
                }
            }
            const std::shared_ptr<CurveRecord> record = recordOf(value);
            if (!record || !dp::validate_curve(HostValue(record))) {
                modal::warning(this, QStringLiteral("Invalid Segmentation Data"),
                               QStringLiteral("Variable '%1' is a dict but not valid segmentation data.\n"
                                              "Missing required fields for segmentation.").arg(var_name));
                if (self) event->ignore();
                return;
            }
            // The question defaults to Yes. Its nested event loop can delete the window, hence the
            // check that follows.
            const auto reply = modal::question(this, QStringLiteral("Load Segmentation Data"),
                                               QStringLiteral("Variable '%1' is segmentation data.\n\nLoad as segmentation?").arg(var_name),
                                               QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
            if (!self) return;
            if (reply != QMessageBox::Yes) {
                event->ignore();
                return;
            }
            takeWorkspaceSegmentation(event, var_name, record);
            return;
        }
        // Anything that is neither a record, a mapping nor an array is refused, naming its type.
        if (!var_data.isArray()) {
            modal::warning(this, QStringLiteral("Invalid Data Type"),
                           QStringLiteral("Variable '%1' has unsupported type.\nExpected: 3D array or dict (segmentation)\nGot: %2")
                               .arg(var_name, QString::fromStdString(var_data.typeName())));
            if (self) event->ignore();
            return;
        }
        const NdArray& array = var_data.array();
        // Only three-dimensional arrays are offered the kind dialog.
        if (array.ndim() != 3) {
            modal::warning(this, QStringLiteral("Invalid Array Dimensions"),
                           QStringLiteral("Variable '%1' is not a 3D array.\nExpected: 3D array (frames, rows, cols)\nGot: %2D array with shape %3")
                               .arg(var_name).arg(array.ndim()).arg(shapeString(array.shape())));
            if (self) event->ignore();
            return;
        }

        // The box is created on the heap with the window as its parent, and the QPointer tells
        // whether it survived exec.
        auto* dialog = new QMessageBox(this);
        QPointer<QMessageBox> guard(dialog);
        dialog->setWindowTitle(QStringLiteral("Select Data Type"));
        dialog->setIcon(QMessageBox::Question);
        dialog->setText(QStringLiteral("Variable '%1' is a 3D array.\nShape: %2\nData type: %3\n\nWhich type of data is this?")
                            .arg(var_name, shapeString(array.shape()), QString::fromLatin1(dtypeName(array.dtype()))));
        QAbstractButton* oct_button = dialog->addButton(QStringLiteral("OCT"), QMessageBox::AcceptRole);
        QAbstractButton* octa_button = dialog->addButton(QStringLiteral("OCTA"), QMessageBox::AcceptRole);
        QAbstractButton* layerseg_button = dialog->addButton(QStringLiteral("LayerSeg"), QMessageBox::AcceptRole);
        dialog->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        modal::exec(*dialog);
        if (!self) return;
        // The clicked button is read only while the box still exists. delete on a null QPointer
        // does nothing.
        QAbstractButton* clicked_button = guard ? guard->clickedButton() : nullptr;
        delete guard;
        // The clicked button is matched against the saved pointers. Cancel, closing the box, or a
        // deleted box all ignore the event.
        if (clicked_button && clicked_button == oct_button)
            takeWorkspaceVolume(event, var_name, array, true);
        else if (clicked_button && clicked_button == octa_button)
            takeWorkspaceVolume(event, var_name, array, false);
        else if (clicked_button && clicked_button == layerseg_button)
            takeWorkspaceLabels(event, var_name, array);
        else
            event->ignore();
    } catch (const std::exception& e) {
        const QString what = QString::fromUtf8(e.what());
        qCCritical(lcOculane, "%s", qUtf8Printable(QStringLiteral("Failed to load dropped variable '%1': %2").arg(var_name, what)));
        if (!self) return;
        modal::critical(this, QStringLiteral("Load Error"), QStringLiteral("Failed to load variable '%1':\n%2").arg(var_name, what));
        if (self) event->ignore();
    }
}

// The record is checked against the OCT volume when one is loaded, otherwise against the OCTA
// volume. A misfit is reported in the status bar and changes nothing.
void Oculane::takeWorkspaceSegmentation(QDropEvent* event, const QString& var_name, std::shared_ptr<CurveRecord> record) {
    Ui_Oculane& f = *ui;
    const NdArray& loaded = !oct_data_raw.isNull() ? oct_data_raw : octa_data_raw;
    if (auto why = recordMisfit(*record, loaded)) {
        showStatus(QStringLiteral("Variable '%1': %2").arg(var_name, *why));
        event->ignore();
        return;
    }
    // A cache for every transform, as a segmentation load makes it, so the selectors can move.
    const Shape raw = window::recordRawSize(*record).value();
    // The cache is rebuilt with zero curves for the record's raw size. Only the record's own
    // permute and flip entry holds its curves, and gCurve_data points at the record.
    curve_data_dict = dp::create_zero_curve_dict(raw[0], raw[1], raw[2]);
    curve_data_dict.insert_or_assign(dp::generate_curve_dict_key(record->permute, record->flip), record);
    gCurve_data = record;
    QPointer<Oculane> self(this);
    f.lineEdit_transfer_seg_name->setText(var_name);
    // Changing the combo box can run handlers that delete the window, hence the check.
    f.comboBox_Seg->setCurrentText(var_name);
    if (!self) return;
    // The window must show the new record, not the curves of the old one.
    f.comboBox_permute->setCurrentText(QString::fromStdString(record->permute));
    f.comboBox_flip->setCurrentText(QString::fromStdString(record->flip));
    onTransform_changed();
    showStatus(QStringLiteral("Loaded segmentation data from '%1'").arg(var_name), 3000);
    qCInfo(lcOculane, "%s", qUtf8Printable(QStringLiteral("Loaded segmentation data from variable: %1").arg(var_name)));
    event->acceptProposedAction();
}

// A volume is checked against the other kind's loaded volume and against the curve cache before
// any member changes.
void Oculane::takeWorkspaceVolume(QDropEvent* event, const QString& var_name, const NdArray& volume, bool isOct) {
    Ui_Oculane& f = *ui;
    const QString kind = isOct ? QStringLiteral("OCT") : QStringLiteral("OCTA");
    if (auto why = window::droppedVolumeMismatch(kind, volume.shape(), isOct ? octa_data_raw : oct_data_raw, curve_data_dict)) {
        showStatus(QStringLiteral("Variable '%1': %2").arg(var_name, *why));
        event->ignore();
        return;
    }
    const auto [lo, hi] = volume.minmax();
    if (isOct) {
        // The shown volume is assigned the variable itself, while the raw member is given
        // volume.copy(). The range is the array's minimum and maximum.
        oct_data = volume;
        oct_data_raw = volume.copy();
        oct_data_range = {lo, hi};
        volume_size = volume.shape();
    } else {
        octa_data = volume;
        octa_data_raw = volume.copy();
        octa_data_range = {lo, hi};
        // An OCTA volume sets volume_size only while no OCT volume is loaded.
        if (oct_data.isNull()) volume_size = volume.shape();
    }
    QPointer<Oculane> self(this);
    (isOct ? f.lineEdit_transfer_oct_name : f.lineEdit_transfer_octa_name)->setText(var_name);
    (isOct ? f.comboBox_OCT : f.comboBox_OCTA)->setCurrentText(var_name);
    if (!self) return;
    if (curve_data_dict.empty()) {
        // With an empty cache, an OCTA drop takes its size from the loaded OCT volume when there
        // is one. Zero curves are made for that size, and the entry under "None_012" becomes
        // current.
        if (!isOct) volume_size = !oct_data.isNull() ? oct_data_raw.shape() : volume.shape();
        curve_data_dict = dp::create_zero_curve_dict(volume_size[0], volume_size[1], volume_size[2]);
        gCurve_data = curve_data_dict.at("None_012");
    }
    onTransform_changed();
    // After the transform step, whose range-of-interest report would replace it.
    showStatus(QStringLiteral("Loaded %1 data from '%2'").arg(kind, var_name), 3000);
    qCInfo(lcOculane, "%s", qUtf8Printable(QStringLiteral("Loaded %1 data from variable: %2, shape: %3")
                                               .arg(kind, var_name, shapeString(volume.shape()))));
    event->acceptProposedAction();
}

// The labels take the permute and flip currently chosen in the combo boxes.
void Oculane::takeWorkspaceLabels(QDropEvent* event, const QString& var_name, const NdArray& labels) {
    Ui_Oculane& f = *ui;
    QPointer<Oculane> self(this);
    try {
        const std::string permute = f.comboBox_permute->currentText().toStdString();
        const std::string flip = f.comboBox_flip->currentText().toStdString();
        // The axis order is reversed. For example, an array of shape (4, 5, 6) becomes (6, 5, 4)
        // before it is compared or converted.
        const NdArray reversed = labels.transpose({2, 1, 0});
        // Without a loaded volume the labels bring their own size; with one they must match it.
        const bool volumeLoaded = !oct_data_raw.isNull() || !octa_data_raw.isNull();
        if (volumeLoaded && reversed.shape() != volume_size) {
            showStatus(QStringLiteral("Variable '%1': layer labels %2 do not match the volume %3: not loaded")
                           .arg(var_name, shapeString(reversed.shape()), shapeString(volume_size)));
            event->ignore();
            return;
        }
        const Shape size = volumeLoaded ? volume_size : reversed.shape();
        const auto curve_data = dp::convert_array_to_curve_dict(reversed, size[0], size[1], size[2], permute, flip);
        const std::string key = dp::generate_curve_dict_key(curve_data->permute, curve_data->flip);
        // A zero-curve cache is made only when none exists. Otherwise the converted curves replace
        // just their own key in the existing cache.
        if (curve_data_dict.empty()) curve_data_dict = dp::create_zero_curve_dict(size[0], size[1], size[2]);
        curve_data_dict.insert_or_assign(key, curve_data);
        gCurve_data = curve_data;
        f.lineEdit_transfer_seg_name->setText(var_name);
        if (!self) return;
        // The combo box change runs inside runHandler, labelled on the status bar. The window is
        // checked before and after it.
        runHandler(lcOculane(), "comboBox_Seg", onStatusBar(f.statusbar, "Choosing segmentation data"),
                   [&] { f.comboBox_Seg->setCurrentText(var_name); });
        if (!self) return;
        onTransform_changed();
        showStatus(QStringLiteral("Converted layer segmentation '%1' to curve data").arg(var_name));
        qCInfo(lcOculane, "%s", qUtf8Printable(QStringLiteral("Converted variable '%1' (3D array) to curve data and loaded into Stratelle").arg(var_name)));
        event->acceptProposedAction();
    } catch (const std::exception& e) {
        qCCritical(lcOculane, "Failed to convert 3D array to curve data: %s", e.what());
        if (!self) return;
        modal::critical(this, QStringLiteral("Conversion Error"),
                        QStringLiteral("Failed to convert variable '%1' to curve data:\n%2").arg(var_name, QString::fromUtf8(e.what())));
        if (self) event->ignore();
    }
}

// ---- Single-file drop loading ----------------------------------------------------------------------

// The kinds differ in what stays loaded: "oct" and "group" start over, "octa" and "seg" join
// what is loaded. Each kind reads and checks what it takes before it changes anything, so a
// refused file leaves the data shown, with the user's edits, in place.
void Oculane::load_droped_file(const QString& file_path, const std::optional<QString>& file_type,
                               const std::optional<GroupSelection>& group_data) {
    // Stays silent when the load reports no problems, since endDroppedFileLoad already shows "Data
    // Loaded". Problems stay for 10 seconds if something was loaded and 5 seconds if nothing was.
    QPointer<Oculane> self(this);
    const DroppedLoad load = loadDroppedKind(file_path, file_type.value_or(QString()), group_data);
    if (!self || load.problems.isEmpty()) return;
    showStatus(load.problems.join(QStringLiteral("; ")), load.geometry ? 10000 : 5000, {file_path});
}

Oculane::DroppedLoad Oculane::loadDroppedKind(const QString& file_path, const QString& kind,
                                              const std::optional<GroupSelection>& group_data) {
    QPointer<Oculane> self(this);
    showStatus(QStringLiteral("Loading Data..."), 0);
    ui->statusbar->repaint();
    DroppedLoad load;
    if (kind == QLatin1String("oct")) load = loadDroppedOct(file_path);
    else if (kind == QLatin1String("octa")) load = loadDroppedOcta(file_path);
    else if (kind == QLatin1String("seg")) load = loadDroppedSegmentation(file_path);
    else if (kind == QLatin1String("group")) load = loadDroppedGroup(file_path, group_data);
    else return {std::nullopt, {QStringLiteral("Invalid file type")}};
    if (self && load.geometry) endDroppedFileLoad(*load.geometry);
    return load;
}

// Read before the reset: a file that gives nothing or fails leaves the data shown in place.
Oculane::DroppedLoad Oculane::loadDroppedOct(const QString& file_path) {
    QPointer<Oculane> self(this);
    // An unreadable or empty file returns a problem before the reset below, so the data shown
    // stays in place.
    const NdArray volume = readVolumeFile(QStringLiteral("OCT"), file_path);
    if (!self) return {};
    if (volume.isNull()) return {std::nullopt, {unreadVolume(QStringLiteral("OCT"), file_path)}};
    _reset_for_new_data(false);
    last_opened_dir = directoryOf(file_path);
    takeDroppedVolume(volume, oct_data, oct_data_raw, oct_data_range, ui->lineEdit_OCTFilename, file_path);
    const Shape shape = volume.shape();
    takeZeroCurves(shape);
    volume_size = shape;
    // Frame geometry, the flatten choice and the resolution dialog follow the new shape. The
    // window is checked once they are done.
    setFrameGeometry(shape);
    ui->comboBox_flatten->setCurrentText(QStringLiteral("None"));
    updateResolutionDlg();
    if (!self) return {};
    return {shape, {}};
}

Oculane::DroppedLoad Oculane::loadDroppedOcta(const QString& file_path) {
    QPointer<Oculane> self(this);
    const NdArray volume = readVolumeFile(QStringLiteral("OCTA"), file_path);
    if (!self) return {};
    if (volume.isNull()) return {std::nullopt, {unreadVolume(QStringLiteral("OCTA"), file_path)}};
    // The OCTA volume is compared only when an OCT volume is loaded. A mismatch returns the
    // reason, prefixed with the file path.
    if (!oct_data_raw.isNull())
        if (auto why = window::octaMismatch(oct_data_raw.shape(), volume.shape()))
            return {std::nullopt, {QStringLiteral("%1: %2").arg(file_path, *why)}};
    // Both flattened OCTA arrays are emptied, because they belong to the volume being replaced.
    octa_data_flatten = octa_data_flatten_raw = NdArray();
    last_opened_dir = directoryOf(file_path);
    takeDroppedVolume(volume, octa_data, octa_data_raw, octa_data_range, ui->lineEdit_OCTAFilename, file_path);
    const Shape reference = !oct_data_raw.isNull() ? oct_data_raw.shape() : volume.shape();
    // The curve cache is kept when it was made for the reference shape. Otherwise zero curves
    // replace it. The reference is the OCT shape when OCT is loaded, else the new volume's shape.
    if (curve_data_dict.empty() || window::cacheVolumeSize(curve_data_dict) != reference) takeZeroCurves(reference);
    volume_size = reference;
    setFrameGeometry(reference);
    return {reference, {}};
}

Oculane::DroppedLoad Oculane::loadDroppedSegmentation(const QString& file_path) {
    QPointer<Oculane> self(this);
    const CurveRead read = readCurveRecordFile(file_path);
    if (!self) return {};
    // The record's size is completed from the window before the checks, so a record without
    // "volume_size" is measured against the current volume.
    if (read.record) completeVolumeSize(*read.record, volume_size);
    const NdArray& loaded = !oct_data_raw.isNull() ? oct_data_raw : octa_data_raw;
    if (auto why = segmentationProblem(read, file_path, loaded)) return {std::nullopt, {*why}};
    last_opened_dir = directoryOf(file_path);
    writeBlocked(ui->lineEdit_SegFilename, file_path);
    // The geometry comes from the loaded volume when there is one, otherwise from the record's raw
    // size.
    const Shape geometry = !loaded.isNull() ? loaded.shape() : window::recordRawSize(*read.record).value();
    storeDroppedRecord(read.record);
    setFrameGeometry(geometry);
    // A false result means the window is gone. The empty load that is returned carries no geometry
    // and no problems, so the caller does nothing more.
    if (!selectRecordTransform(*read.record)) return {};
    return {geometry, {}};
}

// Each refused pick adds its reason. std::exchange empties refusal after the OCT pick, so the OCT
// reason is not counted again when the OCTA pick also refuses.
Oculane::GroupPicks Oculane::checkedGroupPicks(const GroupSelection& picks) const {
    GroupPicks taken;
    QString refusal;
    taken.oct = window::pickedVolume(picks.selected_oct_data, QStringLiteral("OCT"), refusal);
    if (!refusal.isEmpty()) taken.problems << std::exchange(refusal, QString());
    taken.octa = window::pickedVolume(picks.selected_octa_data, QStringLiteral("OCTA"), refusal);
    if (!refusal.isEmpty()) taken.problems << refusal;
    // An OCTA pick that does not fit the OCT pick is dropped, and the OCT pick is kept.
    if (!taken.oct.isNull() && !taken.octa.isNull())
        if (auto why = window::octaMismatch(taken.oct.shape(), taken.octa.shape())) {
            taken.problems << QStringLiteral("The OCTA pick: %1").arg(*why);
            taken.octa = NdArray();
        }
    // Without a segmentation pick, the volumes alone are returned.
    if (picks.selected_seg_data.isNone()) return taken;
    const NdArray& volume = !taken.oct.isNull() ? taken.oct : taken.octa;
    taken.record = recordOf(picks.selected_seg_data);
    // A record's missing size is taken from the picked OCT volume, else from the picked OCTA
    // volume, else from the window's volume_size.
    if (taken.record) completeVolumeSize(*taken.record, volume.isNull() ? volume_size : volume.shape());
    if (!taken.record || !dp::validate_curve(HostValue(taken.record))) {
        taken.problems << QStringLiteral("The segmentation pick is not a valid curve record: not loaded");
        taken.record = nullptr;
    } else if (auto why = recordMisfit(*taken.record, volume)) {
        taken.problems << QStringLiteral("The segmentation pick: %1").arg(*why);
        taken.record = nullptr;
    }
    return taken;
}

// What fits of the picks replaces everything shown; what does not is named, with the container,
// after "Data Loaded".
Oculane::DroppedLoad Oculane::loadDroppedGroup(const QString& file_path, const std::optional<GroupSelection>& group_data) {
    // A group drop without picks throws. The callers catch the exception and report it.
    if (!group_data) throw std::invalid_argument("a grouped-data drop needs the picks of the container");
    QPointer<Oculane> self(this);
    const GroupPicks picks = checkedGroupPicks(*group_data);
    QStringList problems;
    // Each problem is prefixed with the container path, for example "f.h5: The OCTA pick: …".
    for (const QString& problem : picks.problems) problems << QStringLiteral("%1: %2").arg(file_path, problem);
    // When no pick is usable, the problems are returned before the reset, so the data shown stays
    // in place.
    if (picks.oct.isNull() && picks.octa.isNull() && !picks.record)
        return {std::nullopt, problems << QStringLiteral("No data was loaded")};
    _reset_for_new_data(false);
    last_opened_dir = directoryOf(file_path);
    if (!picks.oct.isNull())
        takeDroppedVolume(picks.oct, oct_data, oct_data_raw, oct_data_range, ui->lineEdit_OCTFilename, file_path);
    if (!picks.octa.isNull())
        takeDroppedVolume(picks.octa, octa_data, octa_data_raw, octa_data_range, ui->lineEdit_OCTAFilename, file_path);
    const NdArray& volume = !picks.oct.isNull() ? picks.oct : picks.octa;
    // The geometry comes from the OCT pick, then from the OCTA pick, and only then from the
    // record's raw size.
    const Shape geometry = !volume.isNull() ? volume.shape() : window::recordRawSize(*picks.record).value();
    volume_size = geometry;
    if (picks.record) {
        writeBlocked(ui->lineEdit_SegFilename, file_path);
        storeDroppedRecord(picks.record);
        // A false result means the window is gone, and the empty load stops the caller.
        if (!selectRecordTransform(*picks.record)) return {};
    } else {
        takeZeroCurves(geometry);
    }
    setFrameGeometry(geometry);
    ui->comboBox_flatten->setCurrentText(QStringLiteral("None"));
    if (!volume.isNull()) updateResolutionDlg();
    if (!self) return {};
    return {geometry, problems};
}

// The record becomes current in a cache made for its volume (kept when it already is).
void Oculane::storeDroppedRecord(const std::shared_ptr<CurveRecord>& record) {
    // The cache is kept when its volume size equals the record's raw size. Otherwise it is
    // replaced by zero curves. The record then overwrites the entry for its own key, and
    // gCurve_data is read back from the cache.
    const auto size = window::recordRawSize(*record).value();
    if (curve_data_dict.empty() || window::cacheVolumeSize(curve_data_dict) != size)
        curve_data_dict = dp::create_zero_curve_dict(size[0], size[1], size[2]);
    const std::string key = dp::generate_curve_dict_key(record->permute, record->flip);
    curve_data_dict.insert_or_assign(key, record);
    gCurve_data = curve_data_dict.at(key);
}

void Oculane::endDroppedFileLoad(const Shape& geometry) {
    // When no volume is shown and no curve record is current, only the note appears, and flatten
    // and transform stay as they were.
    if (oct_data.isNull() && octa_data.isNull() && !gCurve_data) {
        showStatus(QStringLiteral("No data was loaded"));
        return;
    }
    // The flatten offset and baseline are reset before the transform step redraws.
    flatten_offset = 0.0;
    flatten_baseline = -1;
    ui->comboBox_flatten->setCurrentText(QStringLiteral("None"));
    onTransform_changed();
    showStatus(QStringLiteral("Data Loaded"));
    // The label is built from the geometry, so {100, 512, 500} gives "Data Shape: 100x512x500".
    status_data_shape->setText(QStringLiteral("Data Shape: %1x%2x%3").arg(geometry[0]).arg(geometry[1]).arg(geometry[2]));
}

void Oculane::takeDroppedVolume(const NdArray& volume, NdArray& shown, NdArray& raw, std::array<double, 2>& range,
                                QLineEdit* field, const QString& file_path) {
    // The shown and raw members are assigned the same volume. The file field is written with
    // signals blocked, so its handlers, such as the OCT companion search, do not run.
    shown = raw = volume;
    const auto [lo, hi] = volume.minmax();
    range = {lo, hi};
    writeBlocked(field, file_path);
}

// Zero curves are made for the shape, and the entry under "None_012" becomes current.
void Oculane::takeZeroCurves(const Shape& size) {
    curve_data_dict = dp::create_zero_curve_dict(size[0], size[1], size[2]);
    gCurve_data = curve_data_dict.at("None_012");
}

// Returns whether the window survived the combo boxes' handlers.
bool Oculane::selectRecordTransform(const CurveRecord& record) {
    QPointer<Oculane> self(this);
    ui->comboBox_permute->setCurrentText(QString::fromStdString(record.permute));
    ui->comboBox_flip->setCurrentText(QString::fromStdString(record.flip));
    return self;
}

// The frame spin box maximum equals the frame count geometry[0]. The ROI top maximum is rows − 1
// and the ROI bottom maximum is rows. For example, {100, 512, 500} gives 100, 511 and 512.
void Oculane::setFrameGeometry(const Shape& geometry) {
    Ui_Oculane& f = *ui;
    f.lineEdit_totalFrame->setText(QString::number(geometry[0]));
    f.spinBox_frameIdx->setMaximum(static_cast<int>(geometry[0]));
    f.spinBox_roi_top->setMaximum(static_cast<int>(geometry[1] - 1));
    f.spinBox_roi_bot->setMaximum(static_cast<int>(geometry[1]));
}

// ---- Drops on the file fields and the "Load Data" button -----------------------------------------

QString Oculane::_extract_dropped_path(const QMimeData* mime_data) {
    // A null MIME object gives an empty path.
    return mime_data ? window::extractDroppedPath(*mime_data) : QString();
}

namespace {

// A drag without URLs or text is left unaccepted and unhighlighted.
void fieldDragEnter(QLineEdit* field, QDragEnterEvent* event) {
    if (!event->mimeData()->hasUrls() && !event->mimeData()->hasText()) return;
    field->setStyleSheet(kHighlight);
    event->acceptProposedAction();
}

// The highlight is cleared even when no path is found. An empty path leaves the field as it was.
// setText is not blocked here, so the field's own handlers run.
void fieldDrop(QLineEdit* field, QDropEvent* event) {
    const QString path = Oculane::_extract_dropped_path(event->mimeData());
    field->setStyleSheet(QString());
    if (!path.isEmpty()) field->setText(path);
}

}  // namespace

void Oculane::on_OCTFile_dragEnterEvent(QDragEnterEvent* event) { fieldDragEnter(ui->lineEdit_OCTFilename, event); }
void Oculane::on_OCTFile_dragLeaveEvent(QDragLeaveEvent*) { ui->lineEdit_OCTFilename->setStyleSheet(QString()); }
void Oculane::on_OCTFile_dropEvent(QDropEvent* event) { fieldDrop(ui->lineEdit_OCTFilename, event); }
void Oculane::on_OCTAFile_dragEnterEvent(QDragEnterEvent* event) { fieldDragEnter(ui->lineEdit_OCTAFilename, event); }
void Oculane::on_OCTAFile_dragLeaveEvent(QDragLeaveEvent*) { ui->lineEdit_OCTAFilename->setStyleSheet(QString()); }
void Oculane::on_OCTAFile_dropEvent(QDropEvent* event) { fieldDrop(ui->lineEdit_OCTAFilename, event); }
void Oculane::on_SegFile_dragEnterEvent(QDragEnterEvent* event) { fieldDragEnter(ui->lineEdit_SegFilename, event); }
void Oculane::on_SegFile_dragLeaveEvent(QDragLeaveEvent*) { ui->lineEdit_SegFilename->setStyleSheet(QString()); }
void Oculane::on_SegFile_dropEvent(QDropEvent* event) { fieldDrop(ui->lineEdit_SegFilename, event); }

// The button's label is changed while a drag is over it. Leave and drop set it back.
void Oculane::on_loadData_dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasUrls() && !event->mimeData()->hasText()) return;
    ui->pushButton_loadData->setText(QStringLiteral("Drop Here to Load Data"));
    event->acceptProposedAction();
}

void Oculane::on_loadData_dragLeaveEvent(QDragLeaveEvent*) { ui->pushButton_loadData->setText(QStringLiteral("Load Data")); }

// The label is restored before anything else, even when the path turns out empty.
void Oculane::on_loadData_dropEvent(QDropEvent* event) {
    const QString path = _extract_dropped_path(event->mimeData());
    ui->pushButton_loadData->setText(QStringLiteral("Load Data"));
    if (path.isEmpty()) {
        showStatus(QStringLiteral("No valid file path found in dropped data"));
        return;
    }
    QPointer<Oculane> self(this);
    try {
        // window::loadButtonDropAction picks one of five actions from the path and the window's
        // extension lists.
        switch (window::loadButtonDropAction(path, fileEndings())) {
        case window::LoadButtonAction::LoadOct: load_droped_file(path, QStringLiteral("oct")); break;
        case window::LoadButtonAction::LoadOcta: load_droped_file(path, QStringLiteral("octa")); break;
        case window::LoadButtonAction::LoadSeg: load_droped_file(path, QStringLiteral("seg")); break;
        case window::LoadButtonAction::OpenGroupDialog: openGroupDialogAndLoad(path); break;
        case window::LoadButtonAction::AskKind: askKindAndLoad(path); break;
        }
    } catch (const std::exception& e) {
        // Failures are reported only while the window still exists.
        if (self) reportDropLoadFailure(path, e);
    }
}

// The failure is logged and put on the status bar, not in a message box.
void Oculane::reportDropLoadFailure(const QString& path, const std::exception& e) {
    qCWarning(lcOculane, "Loading the dropped file %s failed: %s", qUtf8Printable(path), e.what());
    showStatus(QStringLiteral("Failed to load data: %1").arg(QString::fromUtf8(e.what())));
}

// The picks come from the file the dialog listed last, which the user may have chosen in place
// of the dropped one: the fields and the folder name that file.
void Oculane::openGroupDialogAndLoad(const QString& path) {
    // The dialog is created on the heap and guarded, because exec runs a nested event loop.
    QPointer<Oculane> self(this);
    auto* dialog = new LoadGroupDataClass(this, path);
    QPointer<LoadGroupDataClass> guard(dialog);
    const int result = modal::exec(*dialog);
    if (!self) return;
    std::optional<GroupSelection> picks;
    QString source = path;
    // Picks are taken only from a dialog that still exists and was accepted. A non-empty listed
    // path replaces the dropped one as the source.
    if (guard && result == QDialog::Accepted) {
        picks = GroupSelection{guard->selected_oct_data, guard->selected_octa_data, guard->selected_seg_data};
        if (!guard->listedPath().isEmpty()) source = guard->listedPath();
    }
    delete guard;
    if (picks) load_droped_file(source, QStringLiteral("group"), picks);
}

// Each kind button loads from its clicked signal, with its own catch, so no exception leaves a
// slot. The path and tag are captured by value, and the connection uses the window as context.
void Oculane::askKindAndLoad(const QString& path) {
    QPointer<Oculane> self(this);
    auto* box = new QMessageBox(this);
    QPointer<QMessageBox> guard(box);
    box->setIcon(QMessageBox::Warning);
    box->setText(QStringLiteral("Load file as:"));
    box->setWindowTitle(QStringLiteral("Select Data Type"));
    const std::pair<const char*, const char*> kinds[] = {{"OCT", "oct"}, {"OCTA", "octa"}, {"Segmentation", "seg"}};
    for (const auto& [label, kind] : kinds) {
        QPushButton* button = box->addButton(QString::fromLatin1(label), QMessageBox::ActionRole);
        const QString tag = QString::fromLatin1(kind);
        connect(button, &QPushButton::clicked, this, [this, path, tag] {
            QPointer<Oculane> alive(this);
            try {
                load_droped_file(path, tag);
            } catch (const std::exception& e) {
                if (alive) reportDropLoadFailure(path, e);
            }
        });
    }
    // Without it, Escape and the close button could not leave the box.
    box->addButton(QMessageBox::Cancel);
    modal::exec(*box);
    if (!self) return;
    // Deleting a QPointer that is already null does nothing.
    delete guard;
}

}  // namespace oculane
