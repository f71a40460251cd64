#pragma once
// The layer segmentation view: two B-frames, an en-face slab image and a 3-D boundary surface
// of the main window's volumes, with the AI segmentation and the boundary editing. The main
// window creates one per layer-segmentation tab and places its side panel
// (LayerSegCtrlPanelWidget) in its own side area.
//
// Implementation by concern: Stratelle.cpp (module set-up, state, construction, theme,
// progress dialogs, reset and close), Stratelle3D.cpp (camera, lighting, first show, the
// orientation widget's place, coarse surfaces while the camera moves), StratelleDisplay.cpp
// (repaint, navigation and the 3-D surfaces' pane), StratelleSurface.cpp (the surfaces, the
// store that keeps them and their coarse copies), StratelleSegmentation.cpp (AI segmentation,
// edits, interpolation); plain functions in view/ (docs/architecture.md). Every handler
// connected to a signal runs through runHandler (by runSlot), so no failure crosses Qt's event
// delivery and each is shown on the main window's status bar as what the user did.

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>

#include <vtkSmartPointer.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ColorMap.h"
#include "NdArray.h"
#include "OrderedMap.h"
#include "Records.h"
#include "UpdateUIItems.h"

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QIcon;
class QKeyEvent;
class QLabel;
class QProgressDialog;
class QShowEvent;
class QTimer;
class Ui_LayerSegSideControlPanel;
class Ui_Stratelle;
class vtkActor;
class vtkCamera;
class vtkCameraOrientationWidget;
class vtkObject;
class vtkPolyData;
class vtkPolyDataMapper;
class vtkRenderer;

namespace Ort {
struct Session;
}
namespace quorix {
class AppContext;
class CurveEditorPlot;
struct CurveDisplayEntry;
class EventBus;
class IndicatorPlot;
}  // namespace quorix

namespace oculane {

class Stratelle;
class CoarseWhileMoving;
class StratelleParent;
class SurfaceStore;
class VtkRenderWidget;
struct ModelRoad;
namespace plot {
class ColorBarItem;
class ColorButton;
class GraphicsLayoutWidget;
class ImageItem;
}  // namespace plot

// False where the 3-D library cannot be used; the operations that test it then do nothing.
// This build links VTK, so it is true.
extern const bool VTK_AVAILABLE;

// One boundary's row: the colour button (the only record of the boundary's colour), the
// line-style selector ("--", "-") and the visibility check box of the side panel.
struct BoundaryRowWidgets {
    plot::ColorButton* color = nullptr;
    QComboBox* line = nullptr;
    QCheckBox* visible = nullptr;
};

// What a test or a benchmark hands a view at construction; the shipped window hands none.
// Every member has an initialiser, so that a caller names only the members it sets.
struct StratelleSeams {
    // Observation points: every guarded handler reports its name on entry, and the guarded
    // steps of the repaint, reset_state, closeEvent and the first show report theirs (a
    // throw there makes that step fail).
    std::function<void(Stratelle* view, std::string_view point)> testHook{};
    // What the AI segmentation calls outside the view; none: the real functions.
    std::shared_ptr<ModelRoad> modelRoad{};
    // The device list the selector offers, read once at construction; none: the host's.
    std::function<std::vector<DeviceRecord>()> get_available_devices{};
    // The view acts as where the 3-D library failed to load: its scene is built, but the
    // operations that test VTK_AVAILABLE leave it alone.
    bool withoutVtk = false;
};

struct VtkActorPair {
    vtkSmartPointer<vtkActor> actor;
    vtkSmartPointer<vtkPolyDataMapper> mapper;
};

class Stratelle : public QWidget {
    Q_OBJECT

public:
    // `parentWindow` must be given: the construction wires the save button to it and reads
    // its host context. When `app_context` has a theme manager, its theme replaces `theme`.
    explicit Stratelle(StratelleParent* parentWindow = nullptr, quorix::AppContext* app_context = nullptr,
                       const QString& theme = QStringLiteral("dark"), StratelleSeams seams = {});
    ~Stratelle() override;

    // Construction (called once, by the constructor).
    void setupUI();

    // En-face slab selection.
    std::string _get_slab_key() const;
    void _set_slab_by_key(const std::string& key);
    void _update_enface_square_state(const NdArray& slab);

    // Interpolation between edited frames: marks the edited range of boundary `key` on
    // `frame` (columns first .. last - 1) and refills the frames between marked frames.
    static std::vector<std::int64_t> get_closest_within(std::span<const std::int64_t> arr, std::int64_t v,
                                                        std::int64_t d);
    void _update_interp_regions(const std::string& key, int frame, int first, int last);

    // Progress dialogs: window-modal, shown at once, owned by the view. Only a `cancelable`
    // dialog with a callback connects its cancel signal. An update to 100 closes the dialog;
    // any other value (99 included) leaves it open.
    QProgressDialog* _create_progress_dialog(const QString& title, const QString& text, bool cancelable = false,
                                             std::function<void()> cancle_callback = {});
    void _update_progress_dialog(QProgressDialog* msg, double value, const std::optional<QString>& text = {});

    // The host's "theme_changed" handler; "theme_id" holds the new theme ("dark" when absent).
    void _on_theme_changed(const QVariantMap& event_data);

    // Reset for new data: see Stratelle.cpp for what it resets and how failures are grouped.
    void reset_state();
    // Releases the graphics resources; with an event, the base handler accepts the close.
    // The main window's clean-up calls it without an event.
    void closeEvent(QCloseEvent* event) override;
    void release() { closeEvent(nullptr); }
    // Stops theme events from reaching this view; the destructor does it too, but a view
    // scheduled for deletion must not react to a theme change in between.
    void withdrawThemeSubscription();

    void keyReleaseEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

    void onTabChanged(bool autoRange = false, bool roi_update = false);

    // 3-D camera and lighting.
    void onResetCamera();
    void _apply_default_3d_camera();
    void _on_all_curves_3d_changed(int state);
    void _on_3d_mode_changed(const QString& mode);
    // Logs the camera of `caller` at debug level; a diagnostic observer nobody registers.
    void update_camera_parameters(vtkObject* caller, unsigned long event, void* callData = nullptr);

    // Layout, transpose and side controls.
    void onHideLeft();
    void onHideRight();
    void onGPU_changed();
    void onSparseCheckBoxChanged();
    void on_AISeg();
    void onTranspose();
    void onRunInterpolation();
    void onSwitchInterpolation();
    void on_changedAllLayerVisibility(int state);
    void on_changedLayerVisibility(int state);
    void onCorrector_changed(const QString& text);
    void onDoubleSpinBox_enfaceA_cmbar_low_changed();
    void onDoubleSpinBox_enfaceA_cmbar_heigh_changed();
    void onDoubleSpinBox_bframeA_cmbar_low_changed();
    void onDoubleSpinBox_bframeA_cmbar_heigh_changed();
    void onDoubleSpinBox_bframeB_cmbar_low_changed();
    void onDoubleSpinBox_bframeB_cmbar_heigh_changed();
    void onIndicatorChanged(const QList<double>& indx);
    void _setFrameIdxFromIndicator(int frame_idx);
    void onChangeBframeType();
    void onChangeBframeLayout();
    void onColormap_changed(plot::ColorBarItem* cmpbar);
    void on_changedLayerBoundryStyle(const QVariant& btn);  // the colour button, or the new text
    void onEnfaceA_Slab_changed();
    void _on_SegData_Edited(int idx, const QList<double>& curve);
    // The one road of a boundary edit, for the view's slot and the main window's copy alike:
    // stores `curve` (displayed depths of the shown frame) as boundary `key`'s row, or leaves
    // the record untouched and says why on the status bar. False when refused.
    bool storeBoundaryEdit(const std::optional<std::string>& key, std::span<const double> curve);
    void refuseBoundaryEdit(const QString& reason);
    void _on_CurveEdit_range_changed(int idx, const QList<int>& bounds);
    void _on_CurveEditorType_Changed(const QString& editor_type);

    // 3-D surface of one height image.
    static vtkSmartPointer<vtkPolyData> _create_surface_from_image(const NdArray& img);
    // Every writer that changes boundary `key`'s values in place calls this, so the 3-D pane
    // builds its surface again instead of showing the one it kept.
    void markBoundaryChanged(const std::string& key);

    // Repaint.
    struct VolumePair {
        NdArray oct;
        NdArray octa;
    };
    void _invalidateVolumeCache();
    VolumePair _getOctVolumeData() const;
    void _ensureVolumeDataOnPlots(const NdArray& oct_data);
    void _refreshBrowseFrame();
    // Without a record, the shared all-false one: only the repaint entry runs.
    void _refreshGUI(const UpdateUIItems& updateItems = noItems(), bool browse_mode = false);
    static const UpdateUIItems& noItems();

    static std::optional<QIcon> getIcon(const QString& iconName);

    // runHandler with what every handler of the view shares: the view's log category, the main
    // window's status bar ("<action> failed: <reason>") and the test hook, told `name` first.
    void runSlot(const char* name, const char* action, const std::function<void()>& fn);

    // --- Links to the main window and the host -------------------------------------------
    StratelleParent* parentWindow = nullptr;
    QPointer<quorix::AppContext> app_context;
    QString theme;
    QLabel* status_data_shape = nullptr;  // never set by the view; plot widgets may look
    QLabel* status_mouse_pos = nullptr;
    QLabel* status_pixel_value_pos = nullptr;

    // --- Forms, side panel and boundary rows ----------------------------------------------
    std::unique_ptr<Ui_Stratelle> ui;
    std::unique_ptr<Ui_LayerSegSideControlPanel> controlPanel;
    QPointer<QWidget> LayerSegCtrlPanelWidget;  // parentless until the main window takes it
    std::vector<DeviceRecord> available_devices;
    plot::ColorButton* ui_pushButton_pvd_color = nullptr;
    plot::ColorButton* ui_pushButton_ilm_color = nullptr;
    plot::ColorButton* ui_pushButton_nflgcl_color = nullptr;
    plot::ColorButton* ui_pushButton_gclipl_color = nullptr;
    plot::ColorButton* ui_pushButton_iplinl_color = nullptr;
    plot::ColorButton* ui_pushButton_inlopl_color = nullptr;
    plot::ColorButton* ui_pushButton_oplonl_color = nullptr;
    plot::ColorButton* ui_pushButton_elm_color = nullptr;
    plot::ColorButton* ui_pushButton_ez_color = nullptr;
    plot::ColorButton* ui_pushButton_eziz_color = nullptr;
    plot::ColorButton* ui_pushButton_izrpe_color = nullptr;
    plot::ColorButton* ui_pushButton_rpebm_color = nullptr;
    plot::ColorButton* ui_pushButton_sathal_color = nullptr;
    plot::ColorButton* ui_pushButton_choroid_color = nullptr;
    std::optional<OrderedMap<std::string, BoundaryRowWidgets>> curve_ui_mapping;

    // --- Plots, image items and colour bars (Qt owns them through the form's layouts) -----
    plot::GraphicsLayoutWidget* gr_wid_bf_a = nullptr;
    plot::GraphicsLayoutWidget* gr_wid_bf_b = nullptr;
    plot::ColorBarItem* bframeA_cmpbar = nullptr;  // colours the OCTA overlay of B-frame A
    plot::ColorBarItem* bframeB_cmpbar = nullptr;  // colours the OCT images of both B-frames
    plot::ColorBarItem* enfaceA_cmpbar = nullptr;
    plot::GraphicsLayoutWidget* imgView_bframe_a = nullptr;
    plot::GraphicsLayoutWidget* imgView_bframe_b = nullptr;
    plot::GraphicsLayoutWidget* imgView_enface = nullptr;
    quorix::CurveEditorPlot* bframe_plot_a = nullptr;
    quorix::CurveEditorPlot* bframe_plot_b = nullptr;
    quorix::IndicatorPlot* enface_plot = nullptr;
    plot::ImageItem* imgItem_bframe_oct_a = nullptr;
    plot::ImageItem* imgItem_bframe_octa_a = nullptr;
    plot::ImageItem* imgItem_bframe_oct_b = nullptr;
    plot::ImageItem* imgItem_enface = nullptr;
    plot::ImageItem* imgItem_enface_interp_line = nullptr;

    // --- 3-D scene ---------------------------------------------------------------------------
    VtkRenderWidget* glView = nullptr;  // Qt child of the view
    vtkSmartPointer<vtkCameraOrientationWidget> cam_orient_manipulator;
    vtkSmartPointer<vtkRenderer> vtkRender;
    vtkSmartPointer<vtkPolyDataMapper> curve_vtk_mapper;
    vtkSmartPointer<vtkActor> curve_vtk_actor;
    vtkSmartPointer<vtkPolyDataMapper> curve_interp_vtk_mapper;
    vtkSmartPointer<vtkActor> curve_interp_vtk_actor;
    OrderedMap<std::string, VtkActorPair> _multi_curve_vtk_actors;
    bool _cam_orient_needs_init = true;

    // --- Display state -----------------------------------------------------------------------
    QString bframe_b_type = QStringLiteral("Fast");
    bool isTranspose = false;
    int indicatorDirection = 1;
    int _enface_display_side = 1;
    double _enface_frame_scale = 1.0;
    bool _enface_indicator_ready = false;
    OrderedMap<QString, std::string> _slab_display_to_key;

    // --- Repaint caches and browsing ---------------------------------------------------------
    std::optional<std::uint64_t> _cached_volume_key;
    plot::ColorMapPtr _cached_octa_cmap;
    std::optional<plot::Lut> _cached_octa_lut;
    int _last_browse_frame_idx = -1;

    // --- Segmentation and editing state ------------------------------------------------------
    std::shared_ptr<Ort::Session> ort_session;  // kept until the device or the sparse choice changes
    NdArray all_fluid_data;  // null when absent; the main window's gRF_labelVolume is the same array
    int flatten_baseline = -1;
    bool enableInterpolation = false;
    std::optional<OrderedMap<std::string, NdArray>> interp_key_curve_ranges;

private:
    // The AI run's session step (false when it failed and the run ends) and its steps from
    // data preparation to the write-back (StratelleSegmentation.cpp).
    bool openModelSession(QProgressDialog* msg, bool sparse);
    // A busy failure (another preparation of the model is at work) leaves the run possible
    // later and says why in the status bar.
    enum class SessionFailure { Final, Busy };
    bool failModelSession(QProgressDialog* msg, const char* cause, SessionFailure kind = SessionFailure::Final);
    void runSegmentation(QProgressDialog* msg, bool sparse);

    void buildFormsAndToolButtons();
    void buildColorBarsAndPlots();
    void build3DScene();
    void wireControls();
    void buildSlabSelectorAndBoundaryActors();
    void build3DOptionsAndTheme();
    plot::ColorBarItem* buildColorBar(plot::GraphicsLayoutWidget* holder, const QString& colorMap,
                                      plot::ColorBarItem* Stratelle::*member);
    void applyMenuStyle();
    void paintPanes(const UpdateUIItems& updateItems, bool browse_mode, const VolumePair& volumes);
    // One repaint's state and its panes in their order, each with the step that clears it
    // when painting fails (StratelleDisplay.cpp).
    struct RepaintState;
    void paintBframeAOct(RepaintState& r);
    void clearBframeAOct();
    void paintBframeAOcta(RepaintState& r);
    void clearBframeAOcta();
    void paintBframeACurves(RepaintState& r);
    void clearBframeACurves();
    void paintBframeBOct(RepaintState& r);
    void clearBframeBOct();
    void paintBframeBCurves(RepaintState& r);
    void clearBframeBCurves();
    void paintEnfaceImage(RepaintState& r);
    void clearEnfaceImage();
    void paintInterpolationOverlay(RepaintState& r);
    void clearInterpolationOverlay();
    void paintIndicators(RepaintState& r);
    void forgetIndicators();
    void paintSurfacePane(RepaintState& r);
    void curveRows(const RepaintState& r, const std::function<NdArray(const NdArray&, const FlattenOffset&)>& curveOf,
                   std::vector<NdArray>& curves, std::vector<quorix::CurveDisplayEntry>& entries) const;
    void paintFrameIndicator(const CurveRecord* record, bool browse_mode);
    void paintSurfaces(const std::shared_ptr<CurveRecord>& record, bool flattened);
    void clearSurfaces();
    // The boundary surfaces the 3-D pane keeps between its runs.
    std::shared_ptr<SurfaceStore> surfaceStore_;
    SurfaceStore& surfaceStore();
    // Large surfaces drawn coarser while the trackball moves the camera, full at rest. Passing
    // pictures (a wheel notch, the orientation widget's turn or hover highlight) stay coarse
    // until `restTimer_` finds the pane left alone for a moment.
    std::unique_ptr<CoarseWhileMoving> coarseWhileMoving_;
    QTimer* restTimer_ = nullptr;
    bool movedByWheel_ = false;
    std::int64_t rendersBeforeCoarse_ = 0;  // the pane's render count when the coarse surfaces went in
    std::array<int, 3> orientationHover_{-1, -1, -1};
    bool defaultCameraAwaitsSize_ = false;  // applied before the pane had a size
    unsigned long moveStartTag_ = 0, moveEndTag_ = 0, resizeTag_ = 0, wheelForwardTag_ = 0, wheelBackwardTag_ = 0,
                  keyTag_ = 0, renderEndTag_ = 0;
    bool paneHasSize() const;
    // Puts the orientation widget in its corner of the pane, at the pane's size.
    void placeOrientationWidget();
    // The orientation widget's handle under the pointer: interaction state, axis, direction.
    std::array<int, 3> orientationHover() const;
    void onCameraMoveStarted(vtkObject* caller, unsigned long event, void* callData);
    void onCameraMoveEnded(vtkObject* caller, unsigned long event, void* callData);
    void onWheelNotch(vtkObject* caller, unsigned long event, void* callData);
    void onOrientationTurnEnded(vtkObject* caller, unsigned long event, void* callData);
    void onKeyChar(vtkObject* caller, unsigned long event, void* callData);
    void onPaneResized(vtkObject* caller, unsigned long event, void* callData);
    void onRenderEnded(vtkObject* caller, unsigned long event, void* callData);
    void onHoverRender();
    void beginPassing();
    void beginCoarse();
    void endCoarse();
    void settleCamera();
    void settleSurfaces();
    void hookPoint(std::string_view point);
    // The transpose button and the interpolation controls, from isTranspose and enableInterpolation.
    void showTransposeAndInterpolation();
    const ModelRoad& modelRoad();
    // VTK_AVAILABLE, unless this view was built to act without the 3-D library.
    bool vtkAvailable() const { return VTK_AVAILABLE && !seams_.withoutVtk; }
    StratelleSeams seams_;

    // Deletes a side panel that no main window has taken (also when construction fails).
    struct ParentlessPanelGuard {
        QPointer<QWidget> panel;
        ~ParentlessPanelGuard() {
            if (panel && !panel->parent()) delete panel.data();
        }
    } panelGuard_;

    // The theme subscription, withdrawn when the view is destroyed.
    QPointer<quorix::EventBus> themeBus_;
    int themeToken_ = 0;
};

}  // namespace oculane
