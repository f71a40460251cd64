#pragma once
// The main window: it holds the main-window data state (volumes as loaded, as shown and
// flattened, the curve records, transform and resolution fields), hosts the layer view and
// its side panel, flattens, permutes and flips the volumes, finds the range of interest,
// throttles frame repaints while Control or Meta is held, and resets, rebuilds and closes.
//
// Implementation by concern: Oculane.cpp (module set-up, construction, setupUI and wiring,
// progress dialogs, view hosting and tabs, resolution), OculaneTransforms.cpp (transforms,
// flattening, ROI), OculaneBrowse.cpp (frame browsing, arrow keys, the release filter),
// OculaneReset.cpp (light reset, full clean-up, close), OculaneLoading.cpp (built-in readers,
// "Load Data", the fit check of a segmentation record, loader settings, file fields and
// companion files), OculaneWorkspace.cpp (workspace exchange, boundary edits by record
// position, saving), OculaneDrops.cpp (drag-and-drop intake), OculaneFiles.cpp
// (the host file functions the window reads and writes through); plain functions in window/.
// docs/architecture.md maps every operation to its file. Every handler connected to a signal,
// a timer or an event filter runs through runHandler, so no failure crosses Qt's event delivery
// and each is shown on the status bar as what the user did.

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "FileKinds.h"
#include "FilePatterns.h"
#include "HostValue.h"
#include "NdArray.h"
#include "OculaneFiles.h"
#include "OrderedMap.h"
#include "Records.h"
#include "Stratelle.h"
#include "StratelleParent.h"
#include "UpdateUIItems.h"

class QComboBox;
class QDialog;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QLabel;
class QLineEdit;
class QMimeData;
class QProgressDialog;
class QTimer;
class Ui_Oculane;

namespace oculane {

// What one "Load Data" did: whether it took data (replacing what was shown), and why it
// failed when a reader failed or the data could not be shown.
struct LoadResult {
    bool tookData = false;
    std::optional<QString> failure;
};

// What a segmentation file gave: the record, or none, with the reason when the built-in
// reader failed or could not be called (no such file, an ending it does not take).
struct CurveRead {
    std::shared_ptr<CurveRecord> record;
    std::optional<QString> failure;
};

// The view's class under a name that the window's member `Stratelle` does not hide.
using LayerView = Stratelle;

class Oculane : public QMainWindow, public StratelleParent, public window::FilePatterns {
    Q_OBJECT
    // For a host that drives a load without this class's header (quorix-host --grab).
    Q_PROPERTY(QStringList load_problems MEMBER load_problems)

public:
    // `parentWindow` is the host widget that asked for the window: kept as a plain
    // reference, never the Qt parent. The view is built on the first event-loop turn after
    // construction, and only with a host context.
    // `viewSeams` goes to every view the window creates, and the window reads and writes
    // files through `fileFunctions` (tests and benchmarks only).
    explicit Oculane(QWidget* parentWindow = nullptr, quorix::AppContext* app_context = nullptr,
                     const QString& theme = QStringLiteral("dark"), StratelleSeams viewSeams = {},
                     WindowFileFunctions fileFunctions = hostFileFunctions());
    ~Oculane() override;

    // --- Set-up, tabs and view hosting -----------------------------------------------------
    void setupUI();
    void initialize_tabs();
    void add_next_tab();
    void add_layer_segmentation_tab(int idx);
    void onTabChanged(bool autoRange = false, bool roi_update = false);
    void onROIChanged();
    void on_changedOCTAVisibility();

    // --- Progress dialogs ---------------------------------------------------------------
    // Window-modal, shown and painted at once, value 0. Only a `cancelable` dialog connects
    // its cancel signal (to the callback, else to its own close).
    QProgressDialog* _create_progress_dialog(const QString& title, const QString& text, int max_value = 100,
                                             bool cancelable = false, std::function<void()> cancel_callback = {});
    // The value's fraction is dropped; exactly 100 closes the dialog.
    virtual void _update_progress_dialog(QProgressDialog* msg, double value, const std::optional<QString>& text = {});

    // --- Resolution -----------------------------------------------------------------------
    void updateResolution(const QVariantList& resolution, const QVariantList& scan_size);
    void updateResolutionDlg();

    // --- Transforms and ROI (virtual: tests observe the order of the handlers) -------------
    virtual void onTransform_changed();
    void onAutoROI();
    virtual void onPermute_changed(const QString& state);
    virtual void onFlip_changed(const QString& state);

    // --- Frame browsing -------------------------------------------------------------------
    void onFrameIdx_changed();
    bool _isCtrlBrowseActive() const override;
    void _scheduleBrowseRefresh() override;
    virtual void _refreshFrameViews(bool browse_mode = false);
    void _finishFrameBrowse(bool full_refresh = true);
    void _onFrameBrowseTick();

    // --- Reset, clean-up and close ----------------------------------------------------------
    void _reset_for_new_data(bool clear_file_paths = false);
    void cleanup();

    // --- Data loading, workspace exchange and saving -----------------------------------------
    virtual LoadResult loadData();
    virtual void on_openFileDialog(const QString& fileType);
    virtual void _on_OCTFile_changed();
    virtual void _update_datasource_dropdown();
    virtual void _on_OCTData_changed();
    virtual void _on_OCTAData_changed();
    virtual void _on_SegData_changed();
    virtual void _on_Load_Settings();
    virtual void on_transferData(const QString& data_type);
    virtual void on_octNameChanged();
    virtual void on_octaNameChanged();
    virtual void on_segNameChanged();
    void on_saveData() override;
    void _on_SegData_Edited(int idx, const NdArray& curve);

    // --- Built-in readers: by the file's extension, through the host's FileIO ---------------
    static NdArray loadOCTFile(const QString& filePath);
    static NdArray loadOCTAFile(const QString& filePath);
    static std::shared_ptr<CurveRecord> loadCurveFile(const QString& filePath);
    static void loadDataFromFolder(const QString& folderPath);

    // --- Drag-and-drop intake -----------------------------------------------------------------
    // Kinds are the tags "oct", "octa", "seg"; nothing when the path gives none.
    std::optional<QString> _categorize_dropped_file(const QString& file_path) const;
    static std::optional<QString> _generic_file_data_type(const QString& file_path);
    QStringList _scan_directory_for_files(const QString& directory) const;
    // Load the first path through the file fields and loadData; every failure is reported here.
    // They return what the load left out or why it failed, for the drop to show once it ends.
    QStringList load_dropped_volume_files(const QStringList& volume_files, const QString& data_type = QStringLiteral("OCT"));
    QStringList load_dropped_seg_files(const QStringList& seg_files);
    // Loads one file of kind "oct", "octa", "seg", or the picks of a container ("group").
    void load_droped_file(const QString& file_path, const std::optional<QString>& file_type = std::nullopt,
                          const std::optional<GroupSelection>& group_data = std::nullopt);
    static QString _extract_dropped_path(const QMimeData* mime_data);
    void on_OCTFile_dragEnterEvent(QDragEnterEvent* event);
    void on_OCTFile_dragLeaveEvent(QDragLeaveEvent* event);
    void on_OCTFile_dropEvent(QDropEvent* event);
    void on_OCTAFile_dragEnterEvent(QDragEnterEvent* event);
    void on_OCTAFile_dragLeaveEvent(QDragLeaveEvent* event);
    void on_OCTAFile_dropEvent(QDropEvent* event);
    void on_SegFile_dragEnterEvent(QDragEnterEvent* event);
    void on_SegFile_dragLeaveEvent(QDragLeaveEvent* event);
    void on_SegFile_dropEvent(QDropEvent* event);
    void on_loadData_dragEnterEvent(QDragEnterEvent* event);
    void on_loadData_dragLeaveEvent(QDragLeaveEvent* event);
    void on_loadData_dropEvent(QDropEvent* event);

    Ui_Oculane& mainForm() override { return *ui; }
    static std::optional<QIcon> getIcon(const QString& iconName);

    // --- Main-window data state (the view reads its own part through StratelleParent) ------
    QPointer<QWidget> parentWindow;
    QString theme;
    StratelleSeams viewSeams_;
    WindowFileFunctions fileFunctions_;
    std::string extension_name = "Oculane";
    Shape volume_size{1, 1, 1};
    NdArray oct_data_raw;
    NdArray octa_data_raw;
    NdArray oct_data_flatten_raw;
    NdArray octa_data_flatten_raw;
    NdArray oct_data_flattened;
    double flatten_baseline = -1;  // -1: no flattening computed
    std::array<int, 3> flatten_permute{0, 1, 2};
    std::array<double, 2> oct_data_range{0, 1};
    std::array<double, 2> octa_data_range{0, 1};
    int indicatorDirection = 1;
    // Stored as the resolution dialog hands them over: the integer 1 until then.
    QVariant resolution_width = 1;
    QVariant scan_width_mm = 1;
    QVariant resolution_height = 1;
    QVariant scan_height_mm = 1;
    QVariant resolution_depth = 1;
    std::optional<OrderedMap<std::string, std::function<void(int)>>> tab_initializers;
    int current_tab_index = 0;
    QString last_opened_dir;
    QString current_flatten_method = QStringLiteral("None");
    std::optional<LoaderSettings> data_loader_settings;
    std::unique_ptr<Ui_Oculane> ui;
    HostValue seg_data;
    QLabel* status_data_shape = nullptr;
    QLabel* status_mouse_pos = nullptr;
    QLabel* status_pixel_value_pos = nullptr;
    LayerView* Stratelle = nullptr;
    bool _drag_active = false;
    bool _frame_browse_pending = false;
    bool _frame_browse_ctrl_active = false;
    // Why the last load left out something its fields named (shown after "Data Loaded", or
    // instead of it when the load failed); empty when everything named was taken.
    QStringList load_problems;
    QTimer* _frame_browse_timer = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* obj, QEvent* event) override;
    // Step 2 of the light reset: the form's controls back to their empty state.
    virtual void resetControls(bool clear_file_paths);

private:
    // The set-up's connections, grouped by the controls they serve, in the set-up's order.
    void connectBrowseTimer();
    void connectResolutionButton();
    void connectTransformControls();
    void connectRoiControls();
    void connectTransfers();
    void connectLoaderSettings();
    void connectFrameControl();
    void connectDataSource();
    void connectFileButtons();
    void connectTransformRepaints();
    void connectOctaVisibility();
    std::optional<QString> flattenVolumes(const QString& method);
    // The text on the status bar, whole: when the line is too short, only the paths in it are
    // elided, in their middle (any absolute path; `paths` and those the file fields name also
    // when they are relative or hold blanks). The full text is the bar's tooltip while it is
    // shown.
    void showStatus(const QString& text, int timeout = 5000, const QStringList& paths = {});
    // The width the status bar gives its message, left of the permanent labels.
    int statusMessageWidth() const;
    // Runs a modal dialog; a timed message shown before it starts its time-out only when the
    // dialog has closed, so the user can still read it after answering.
    int execHoldingStatus(QDialog& dialog);
    // The workspace as the drop-downs and transfers reach it: the host's workspace manager,
    // else the host widget's; `holderFound` tells whether there was either.
    HostMapping workspaceData(bool* found = nullptr) const;
    void takeWorkspaceVolume(QComboBox* box, NdArray& shown, NdArray& raw, std::array<double, 2>& range);
    // What a file field or a dropped file names, read by the kind's custom loader when the
    // loader settings choose one, else by the built-in reader: a 3-D volume of `kind` ("OCT",
    // "OCTA") or none (anything else is refused); a curve record or none.
    NdArray readVolumeFile(const QString& kind, const QString& path);
    // Why reading the named `path` as `kind` gave no volume ("no such file", an ending the
    // reader does not take, or that the reader or custom loader found nothing), as the text
    // the status bar shows.
    QString unreadVolume(const QString& kind, const QString& path) const;
    CurveRead readCurveRecordFile(const QString& path);
    // Why `record` cannot replace the record shown: it does not fit `volume`, the volume it is
    // to be shown with (null: none), or the view cannot draw it. Every road that replaces the
    // shown record asks this before it changes anything.
    std::optional<QString> recordMisfit(const CurveRecord& record, const NdArray& volume) const;
    // Why the segmentation read from `path` is not to be taken with `volume`: it gave no
    // record, an invalid one, or one that misfits; nothing when it is taken or none was named.
    std::optional<QString> segmentationProblem(const CurveRead& read, const QString& path, const NdArray& volume) const;
    LoadResult refuseLoad(const QString& why);
    void takeLoadedData(const NdArray& oct, const NdArray& octa, const HostValue& curve, const QStringList& leftOut,
                        const QString& octPath, const QString& octaPath, const QString& segPath, QProgressDialog* msg);
    // Ends browsing when `event` is a release that ends it (Control or Meta let go, or a mouse
    // button let go with the modifier held) while browsing is active.
    void endBrowseOnRelease(QEvent* event);
    void setBrowseReleaseFilter(bool installed);
    // Drops (OculaneDrops.cpp).
    void installDropTargets();
    void passViewDropsToWindow(QWidget* view);
    void dropFiles(QDropEvent* event, const QList<QUrl>& urls);
    void dropWorkspaceVariable(QDropEvent* event, const QString& text);
    void takeWorkspaceSegmentation(QDropEvent* event, const QString& var_name, std::shared_ptr<CurveRecord> record);
    void takeWorkspaceVolume(QDropEvent* event, const QString& var_name, const NdArray& volume, bool isOct);
    void takeWorkspaceLabels(QDropEvent* event, const QString& var_name, const NdArray& labels);
    QStringList loadDroppedFile(const QStringList& files, QLineEdit* field, QComboBox* source, const QString& kindWord);
    LoadResult loadDroppedOctFile(const QString& path);
    void askKindAndLoad(const QString& path);
    void openGroupDialogAndLoad(const QString& path);
    void reportDropLoadFailure(const QString& path, const std::exception& e);
    // The single-file drop load, kind by kind: the frame geometry for the end sequence and
    // what was left out; without a geometry nothing changed, and the problems say why (none
    // when the window is gone).
    struct DroppedLoad {
        std::optional<Shape> geometry;
        QStringList problems;
    };
    // A container's picks that can be taken together, and why the others are not.
    struct GroupPicks {
        NdArray oct, octa;
        std::shared_ptr<CurveRecord> record;
        QStringList problems;
    };
    // One dropped file of `kind` ("oct", "octa", "seg", "group"), ended by the end sequence
    // when it took data; what it says is left to the caller.
    DroppedLoad loadDroppedKind(const QString& file_path, const QString& kind,
                                const std::optional<GroupSelection>& group_data = std::nullopt);
    DroppedLoad loadDroppedOct(const QString& file_path);
    DroppedLoad loadDroppedOcta(const QString& file_path);
    DroppedLoad loadDroppedSegmentation(const QString& file_path);
    GroupPicks checkedGroupPicks(const GroupSelection& picks) const;
    DroppedLoad loadDroppedGroup(const QString& file_path, const std::optional<GroupSelection>& group_data);
    void storeDroppedRecord(const std::shared_ptr<CurveRecord>& record);
    void endDroppedFileLoad(const Shape& geometry);
    void takeDroppedVolume(const NdArray& volume, NdArray& shown, NdArray& raw, std::array<double, 2>& range,
                           QLineEdit* field, const QString& file_path);
    void takeZeroCurves(const Shape& size);
    // The transform selectors set to the record's; false when the window is gone meanwhile.
    bool selectRecordTransform(const CurveRecord& record);
    void setFrameGeometry(const Shape& geometry);
    window::FileEndings fileEndings() const;

    QObject* browseReleaseFilter_ = nullptr;  // application-wide while browsing is active
    // The last text showStatus put up, whole and as shown, and its time-out.
    QString statusFull_, statusShown_;
    int statusTimeout_ = 0;
};

}  // namespace oculane
