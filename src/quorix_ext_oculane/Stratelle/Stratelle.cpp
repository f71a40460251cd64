/*
 * Builds and runs the retinal layer view: the widget assembles its Designer forms, colour bars,
 * B-frame and en-face plots and a VTK 3D scene, then routes every control signal through runSlot,
 * which logs failures to the main window's status bar and fires a named test hook first. setupUI
 * fixes the order: forms and tool buttons, then colour bars and plots, then the 3D scene, then the
 * control wiring, whose row mapping the slab selector and per-boundary 3D actors are built from,
 * and last the lighting options and theme subscription. The VTK observer tags, the theme bus and
 * token are kept as members so the destructor can detach them. reset_state returns the view to its
 * unloaded state before a load, and closeEvent tears widgets and the render context down, dropping
 * individual failures.
 */
#include "Stratelle.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLoggingCategory>
#include <QProgressDialog>
#include <QSizePolicy>
#include <QTimer>

#include <vtkActor.h>
#include <vtkCameraOrientationWidget.h>
#include <vtkCommand.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkInteractorStyleTrackballCamera.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>

#include <array>
#include <cmath>
#include <stdexcept>

#include "BoundaryCatalogue.h"
#include "ColorBarItem.h"
#include "ColorButton.h"
#include "CurveEditorPlot.h"
#include "HandlerRun.h"
#include "GraphicsLayoutWidget.h"
#include "Icons.h"
#include "ImageItem.h"
#include "IndicatorPlot.h"
#include "ModelUtils.h"
#include "OnnxProvider.h"
#include "PlotConfig.h"
#include "QuorixSdk.h"
#include "Sidrevo.h"
#include "StratelleLog.h"
#include "Panoquin.h"
#include "StratelleParent.h"
#include "StratelleSurface.h"
#include "Viewkin.h"
#include "VtkRenderWidget.h"
#include "fardelix.h"

// Logging category shared by runSlot's handler reports and the warnings of reset_state and
// closeEvent.
Q_LOGGING_CATEGORY(lcStratelle, "quorix_ext_oculane.Stratelle.Stratelle")

namespace oculane {

const bool VTK_AVAILABLE = true;

namespace {

// How long the pane must be left alone after a passing picture before the full one is drawn:
// longer than the gap between the notches of a turning wheel.
constexpr int kRestDelayMs = 150;

// Module set-up: every plot canvas made from now on in the process starts on this
// background (#151515 at alpha 60 of 255).
const bool kBackgroundSet = [] {
    plot::setConfigBackground(QColor(21, 21, 21, 60));
    // The lambda runs once during static initialisation; the bool it returns exists only so the
    // call has a place to happen.
    return true;
}();

// The model provisioning and the model utilities are bound when the view module loads (a
// missing one keeps the module from loading); only the AI segmentation runs them.
[[maybe_unused]] const auto kModelFilePath = &fardelix::get_model_file_path;
[[maybe_unused]] const auto kModelUtils = &oculane_modelutils_api;

// Colour-map menu styles: the dark one is chosen only when the theme text is exactly "dark", and
// any other theme id gets the light one, at build time and on every theme event.
const QString kDarkMenuStyle = QStringLiteral(
    "QMenu {background-color: rgb(37, 37, 38); color: rgb(240, 240, 240);} "
    "QMenu::item:selected {background-color: rgb(0, 120, 212);}");
const QString kLightMenuStyle = QStringLiteral(
    "QMenu {background-color: rgb(240, 240, 240); color: rgb(37, 37, 38);} "
    "QMenu::item:selected {background-color: rgb(0, 120, 212);}");

// The colour-button members and side-panel row layouts, in catalogue order.
using ButtonMember = plot::ColorButton* Stratelle::*;
// Entry i belongs to boundary i of boundaryCatalogue() and to row layout kRowLayouts[i]; member
// pointers let one loop create the buttons and later loops read them back.
const std::array<ButtonMember, kBoundaryCount> kColorButtons = {
    &Stratelle::ui_pushButton_pvd_color,    &Stratelle::ui_pushButton_ilm_color,
    &Stratelle::ui_pushButton_nflgcl_color, &Stratelle::ui_pushButton_gclipl_color,
    &Stratelle::ui_pushButton_iplinl_color, &Stratelle::ui_pushButton_inlopl_color,
    &Stratelle::ui_pushButton_oplonl_color, &Stratelle::ui_pushButton_elm_color,
    &Stratelle::ui_pushButton_ez_color,     &Stratelle::ui_pushButton_eziz_color,
    &Stratelle::ui_pushButton_izrpe_color,  &Stratelle::ui_pushButton_rpebm_color,
    &Stratelle::ui_pushButton_sathal_color, &Stratelle::ui_pushButton_choroid_color,
};
// Object names of the side panel's row layouts; row i receives colour button i at position 1, just
// after the row's first item.
const std::array<const char*, kBoundaryCount> kRowLayouts = {
    "horizontalLayout_40", "horizontalLayout_2",  "horizontalLayout_4",  "horizontalLayout_5",
    "horizontalLayout_6",  "horizontalLayout_7",  "horizontalLayout_8",  "horizontalLayout_9",
    "horizontalLayout_10", "horizontalLayout_11", "horizontalLayout_12", "horizontalLayout_13",
    "horizontalLayout_14", "horizontalLayout_21",
};

// A widget or layout of a form by object name; a form without it cannot host the view.
template <class T>
T* formChild(QObject* root, const QString& name) {
    // findChild searches the whole subtree by default, so nested layouts of the form are found.
    auto* child = root->findChild<T*>(name);
    // Throwing here aborts setupUI and so the constructor: a form lacking a row cannot host the
    // view.
    if (!child) throw std::runtime_error("Missing form object: " + name.toStdString());
    return child;
}

// A missing icon yields an empty QIcon, so the button shows no icon instead of failing the build.
QIcon icon(const char* name) { return Stratelle::getIcon(QString::fromLatin1(name)).value_or(QIcon()); }

}  // namespace

// ---- Construction ---------------------------------------------------------------------------

Stratelle::Stratelle(StratelleParent* parentWindow_, quorix::AppContext* app_context_, const QString& theme_,
                     StratelleSeams seams)
    : QWidget(nullptr), parentWindow(parentWindow_), app_context(app_context_), seams_(std::move(seams)) {
    // The constructor argument is only the fallback theme: a context whose "theme_manager"
    // component casts to ThemeManager overrides it, and a failed cast leaves the argument in
    // place.
    theme = theme_;
    if (app_context) {
        if (auto* manager = qobject_cast<quorix::ThemeManager*>(app_context->get_component("theme_manager")))
            theme = manager->get_current_theme();
    }
    // Any throw from setupUI propagates out of the constructor.
    setupUI();
}

Stratelle::~Stratelle() {
    // The bus may outlive the view: a later theme event must not reach it.
    withdrawThemeSubscription();
    // So may the render window and the interactor style, held by whoever holds the window.
    if (glView) {
        // Observers are removed by the tags saved when build3DScene added them; without this a
        // later event would call back into a destroyed view.
        glView->GetRenderWindow()->RemoveObserver(resizeTag_);
        glView->GetRenderWindow()->RemoveObserver(renderEndTag_);
        // The style may be absent by now, so it is checked before its two observers are removed.
        if (vtkInteractorObserver* style = glView->GetInteractor()->GetInteractorStyle()) {
            style->RemoveObserver(moveStartTag_);
            style->RemoveObserver(moveEndTag_);
        }
        // Clearing the hover callback drops the lambda that captures this.
        glView->setHoverRender({});
        glView->GetInteractor()->RemoveObserver(wheelForwardTag_);
        glView->GetInteractor()->RemoveObserver(wheelBackwardTag_);
        glView->GetInteractor()->RemoveObserver(keyTag_);
    }
}

// Unsubscribing with the saved token and nulling the bus makes a repeated call, or one when no
// subscription was made, do nothing.
void Stratelle::withdrawThemeSubscription() {
    if (themeBus_) themeBus_->unsubscribe("theme_changed", themeToken_);
    themeBus_ = nullptr;
}

// The order matters: wireControls reads the colour buttons made in the first step, and the slab
// selector and boundary actors need both curve_ui_mapping from wireControls and vtkRender from the
// 3D scene.
void Stratelle::setupUI() {
    buildFormsAndToolButtons();
    buildColorBarsAndPlots();
    build3DScene();
    // The host context is required of the main window, although nothing here uses its path.
    if (!parentWindow || !parentWindow->app_context)
        throw std::runtime_error("The layer view needs a main window with a host context");
    (void)parentWindow->app_context->root_path();
    // Reached only when the parent and its host context exist; otherwise the throw above leaves
    // the controls unwired.
    wireControls();
    buildSlabSelectorAndBoundaryActors();
    build3DOptionsAndTheme();
}

void Stratelle::buildFormsAndToolButtons() {
    // Checked first, since the save button's slot and runSlot's status bar reach through
    // parentWindow.
    if (!parentWindow) throw std::runtime_error("The layer view needs its main window");
    ui = std::make_unique<Ui_Stratelle>();
    ui->setupUi(this);
    controlPanel = std::make_unique<Ui_LayerSegSideControlPanel>();
    LayerSegCtrlPanelWidget = new QWidget;
    panelGuard_.panel = LayerSegCtrlPanelWidget;
    controlPanel->setupUi(LayerSegCtrlPanelWidget);

    // Filled before it is connected: filling runs no device-change handling.
    auto* gpu = controlPanel->comboBox_gpu;
    // "AUTO" takes index 0, so device i of available_devices sits at combo index i + 1.
    gpu->addItem(QStringLiteral("AUTO"));
    // A seam supplied by tests replaces the ONNX provider's device list.
    available_devices =
        seams_.get_available_devices ? seams_.get_available_devices() : quorix::onnx::get_available_devices();
    for (const DeviceRecord& device : available_devices) gpu->addItem(QString::fromStdString(device.name));
    gpu->setCurrentIndex(0);
    connect(gpu, &QComboBox::currentIndexChanged, this,
            [this] { runSlot("onGPU_changed", "Device choice", [this] { onGPU_changed(); }); });

    // Each button starts in its boundary's catalogue colour.
    const auto& catalogue = boundaryCatalogue();
    for (std::size_t i = 0; i < kBoundaryCount; ++i) {
        const BoundaryInfo& b = catalogue[i];
        auto* button = new plot::ColorButton(QColor(b.red, b.green, b.blue));
        this->*kColorButtons[i] = button;
        formChild<QHBoxLayout>(LayerSegCtrlPanelWidget, kRowLayouts[i])->insertWidget(1, button);
    }

    connect(controlPanel->comboBox_corrector, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        // The text is captured by reference; it stays valid because runSlot calls the lambda
        // before returning.
        runSlot("onCorrector_changed", "Corrector choice", [&] { onCorrector_changed(text); });
    });
    ui->pushButton_layoutdirection->setIcon(icon("hlayout"));
    ui->pushButton_bframe_type->setIcon(icon("fast"));
    ui->pushButton_bframe_type->setToolTip(QStringLiteral("Change to Slow Scan View"));
    ui->pushButton_reset->setIcon(icon("reset"));
    // onResetCamera only sets the camera; the press asks the pane to draw it, so it shows at once.
    connect(ui->pushButton_reset, &QPushButton::clicked, this, [this] {
        runSlot("onResetCamera", "Resetting the 3D camera", [this] { onResetCamera(); });
        if (glView) glView->scheduleRender();
    });
    // Called before the buttons are connected so their icons, texts and enabled states match the
    // initial flags.
    showTransposeAndInterpolation();
    connect(ui->pushButton_transp, &QPushButton::clicked, this,
            [this] { runSlot("onTranspose", "Transpose", [this] { onTranspose(); }); });
    controlPanel->pushButton_Switch_Interp->setIconSize(QSize(21, 21));
    connect(controlPanel->pushButton_Switch_Interp, &QPushButton::clicked, this,
            [this] { runSlot("onSwitchInterpolation", "Interpolation switch", [this] { onSwitchInterpolation(); }); });
    connect(controlPanel->pushButton_Restart_Interp, &QPushButton::clicked, this,
            [this] { runSlot("onRunInterpolation", "Restart Interpolation", [this] { onRunInterpolation(); }); });
    ui->pushButton_hide_right->setIcon(icon("expand"));
    connect(ui->pushButton_hide_right, &QPushButton::clicked, this,
            [this] { runSlot("onHideRight", "Hiding the right pane", [this] { onHideRight(); }); });
    ui->pushButton_hide_left->setIcon(icon("expand"));
    connect(ui->pushButton_hide_left, &QPushButton::clicked, this,
            [this] { runSlot("onHideLeft", "Hiding the left pane", [this] { onHideLeft(); }); });
    connect(controlPanel->pushButton_ai_seg, &QPushButton::clicked, this,
            [this] { runSlot("on_AISeg", "Run AI Segmentation", [this] { on_AISeg(); }); });
    // Hidden but still connected, so showing it later needs no further wiring.
    controlPanel->checkBox_sparse->hide();
    connect(controlPanel->checkBox_sparse, &QCheckBox::clicked, this,
            [this] { runSlot("onSparseCheckBoxChanged", "Sparse mode", [this] { onSparseCheckBoxChanged(); }); });
    controlPanel->checkBox_keep_fluid->hide();
    // Saving is delegated entirely to the main window.
    connect(controlPanel->pushButton_save_to_file, &QPushButton::clicked, this,
            [this] { runSlot("on_saveData", "Save", [this] { parentWindow->on_saveData(); }); });
}

// Builds a 22-pixel-high, margin-free colour bar into holder and stores it through member before
// connecting, so the menu slot, which reads the member when it fires, always finds it set.
plot::ColorBarItem* Stratelle::buildColorBar(plot::GraphicsLayoutWidget* holder, const QString& colorMap,
                                             plot::ColorBarItem* Stratelle::*member) {
    holder->ci()->setContentsMargins(0, 0, 0, 0);
    holder->setMaximumHeight(22);
    auto* bar = new plot::ColorBarItem(plot::colorMap(colorMap), new plot::ColorMapMenu(true));
    this->*member = bar;
    bar->hideAxis(QStringLiteral("bottom"));
    // The bar has taken the picked map before this runs; the member is read at that time.
    connect(bar->colorMapMenu(), &plot::ColorMapMenu::sigColorMapTriggered, this, [this, member] {
        runSlot("onColormap_changed", "Colour map choice", [this, member] { onColormap_changed(this->*member); });
    });
    // Styled for the theme known at build time; applyMenuStyle restyles it later.
    bar->colorMapMenu()->setStyleSheet(theme == QLatin1String("dark") ? kDarkMenuStyle : kLightMenuStyle);
    holder->addItem(bar);
    return bar;
}

void Stratelle::buildColorBarsAndPlots() {
    // Keeping size when hidden stops the neighbouring widgets from shifting when a bar is hidden.
    QSizePolicy barPolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    barPolicy.setHorizontalStretch(1);
    barPolicy.setRetainSizeWhenHidden(true);

    gr_wid_bf_a = new plot::GraphicsLayoutWidget;
    gr_wid_bf_a->setMaximumWidth(3000);
    // Bar A uses the afmhot map and is inserted at layout position 3; bar B uses CET-L1 at
    // position 2.
    buildColorBar(gr_wid_bf_a, QStringLiteral("afmhot"), &Stratelle::bframeA_cmpbar)->setSizePolicy(barPolicy);
    ui->horizontalLayout_33->insertWidget(3, gr_wid_bf_a, 1);

    gr_wid_bf_b = new plot::GraphicsLayoutWidget;
    gr_wid_bf_b->setMaximumWidth(3000);
    buildColorBar(gr_wid_bf_b, QStringLiteral("CET-L1"), &Stratelle::bframeB_cmpbar)->setSizePolicy(barPolicy);
    ui->horizontalLayout_36->insertWidget(2, gr_wid_bf_b, 1);

    auto* enfaceBarHolder = new plot::GraphicsLayoutWidget;
    // The en-face bar keeps its default size policy and maximum width.
    buildColorBar(enfaceBarHolder, QStringLiteral("turbo"), &Stratelle::enfaceA_cmpbar);
    ui->horizontalLayout_31->insertWidget(2, enfaceBarHolder);

    const auto makePlotArea = [] {
        auto* area = new plot::GraphicsLayoutWidget;
        // Hides the first action of the scene's context menu for every plot area.
        area->graphicsScene()->contextMenuActions().first()->setVisible(false);
        area->ci()->setContentsMargins(0, 0, 0, 0);
        return area;
    };
    // Y is inverted so row 0 of an image is drawn at the top, and the locked aspect keeps pixels
    // square.
    const auto shapePlot = [](plot::PlotItem* p) {
        p->setAspectLocked(true);
        p->invertY(true);
        p->hideAxis(QStringLiteral("left"));
        p->hideAxis(QStringLiteral("bottom"));
    };

    imgView_bframe_a = makePlotArea();
    imgItem_bframe_oct_a = new plot::ImageItem;
    imgItem_bframe_octa_a = new plot::ImageItem;
    // Plot A is built without the editor menu; plot B below keeps the default, and only B's edit
    // signals are connected.
    bframe_plot_a = new quorix::CurveEditorPlot(this, /*enableEditorMenu=*/false);
    shapePlot(bframe_plot_a);
    imgView_bframe_a->addItem(bframe_plot_a);
    bframe_plot_a->addItem(imgItem_bframe_oct_a);
    bframe_plot_a->addItem(imgItem_bframe_octa_a);
    ui->verticalLayout->insertWidget(1, imgView_bframe_a, 1);
    // Bar A drives only the OCTA overlay, while bar B drives both OCT items so both B-frames share
    // one set of levels.
    bframeA_cmpbar->setImageItem(imgItem_bframe_octa_a);

    imgView_bframe_b = makePlotArea();
    imgItem_bframe_oct_b = new plot::ImageItem;
    bframe_plot_b = new quorix::CurveEditorPlot(this);
    shapePlot(bframe_plot_b);
    // A changed curve, a changed edit range and a changed editor type each reach their own handler
    // with the boundary index or type text.
    connect(bframe_plot_b, &quorix::CurveEditorPlot::sigCurveChanged, this,
            [this](int idx, const QList<double>& curve) {
                runSlot("_on_SegData_Edited", "Boundary edit", [&] { _on_SegData_Edited(idx, curve); });
            });
    connect(bframe_plot_b, &quorix::CurveEditorPlot::sigControlPointChanged, this,
            [this](int idx, const QList<int>& bounds) {
                runSlot("_on_CurveEdit_range_changed", "Interpolation of the edit",
                        [&] { _on_CurveEdit_range_changed(idx, bounds); });
            });
    connect(bframe_plot_b, &quorix::CurveEditorPlot::sigCurveEditorTypeChanged, this, [this](const QString& type) {
        runSlot("_on_CurveEditorType_Changed", "Corrector choice", [&] { _on_CurveEditorType_Changed(type); });
    });
    bframe_plot_b->addItem(imgItem_bframe_oct_b);
    imgView_bframe_b->addItem(bframe_plot_b);
    ui->verticalLayout_2->insertWidget(1, imgView_bframe_b, 1);
    bframeB_cmpbar->setImageItem(QList<plot::ImageItem*>{imgItem_bframe_oct_a, imgItem_bframe_oct_b});

    imgView_enface = makePlotArea();
    imgItem_enface = new plot::ImageItem;
    imgItem_enface_interp_line = new plot::ImageItem;
    enface_plot = new quorix::IndicatorPlot(this);
    // Each move of the en-face indicator is passed on with its new position.
    connect(enface_plot, &quorix::IndicatorPlot::sigIndicatorChanged, this, [this](const QList<double>& pos) {
        runSlot("onIndicatorChanged", "Moving the frame indicator", [&] { onIndicatorChanged(pos); });
    });
    shapePlot(enface_plot);
    enface_plot->addItem(imgItem_enface);
    enface_plot->addItem(imgItem_enface_interp_line);
    imgView_enface->addItem(enface_plot);
    enfaceA_cmpbar->setImageItem(imgItem_enface);
    ui->verticalLayout_3->insertWidget(1, imgView_enface, 1);
}

void Stratelle::build3DScene() {
    glView = new VtkRenderWidget(this);
    // The orientation widget, trackball style and coarse-while-moving helper are made before any
    // observer refers to them.
    cam_orient_manipulator = vtkSmartPointer<vtkCameraOrientationWidget>::New();
    auto style = vtkSmartPointer<vtkInteractorStyleTrackballCamera>::New();
    coarseWhileMoving_ = std::make_unique<CoarseWhileMoving>();
    // The tags are kept so the destructor can remove exactly these observers.
    moveStartTag_ = style->AddObserver(vtkCommand::StartInteractionEvent, this, &Stratelle::onCameraMoveStarted);
    moveEndTag_ = style->AddObserver(vtkCommand::EndInteractionEvent, this, &Stratelle::onCameraMoveEnded);
    glView->GetInteractor()->SetInteractorStyle(style);
    // Ahead of the style, which turns a notch into a whole move of its own.
    wheelForwardTag_ = glView->GetInteractor()->AddObserver(vtkCommand::MouseWheelForwardEvent, this, &Stratelle::onWheelNotch, 1.0f);
    wheelBackwardTag_ = glView->GetInteractor()->AddObserver(vtkCommand::MouseWheelBackwardEvent, this, &Stratelle::onWheelNotch, 1.0f);
    // Character keys are observed with the same raised priority as the wheel, so onKeyChar sees
    // them before the style does.
    keyTag_ = glView->GetInteractor()->AddObserver(vtkCommand::CharEvent, this, &Stratelle::onKeyChar, 1.0f);
    // The orientation widget shares the start handler with the style but ends through its own
    // handler; these observers are not tagged.
    cam_orient_manipulator->AddObserver(vtkCommand::StartInteractionEvent, this, &Stratelle::onCameraMoveStarted);
    cam_orient_manipulator->AddObserver(vtkCommand::EndInteractionEvent, this, &Stratelle::onOrientationTurnEnded);
    glView->setHoverRender([this] { onHoverRender(); });
    // Parented to the view so Qt deletes it; single shot, so settleCamera runs once per elapsed
    // delay.
    restTimer_ = new QTimer(this);
    restTimer_->setSingleShot(true);
    restTimer_->setInterval(kRestDelayMs);
    connect(restTimer_, &QTimer::timeout, this, &Stratelle::settleCamera);
    curve_vtk_actor = vtkSmartPointer<vtkActor>::New();
    curve_vtk_mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    curve_vtk_actor->SetMapper(curve_vtk_mapper);
    curve_interp_vtk_actor = vtkSmartPointer<vtkActor>::New();
    curve_interp_vtk_mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    curve_interp_vtk_actor->SetMapper(curve_interp_vtk_mapper);
    // The interpolated curve is drawn half transparent over the main curve actor.
    curve_interp_vtk_actor->GetProperty()->SetOpacity(0.5);
    vtkRender = vtkSmartPointer<vtkRenderer>::New();
    vtkRender->SetBackground(0.17, 0.17, 0.17);
    glView->GetRenderWindow()->AddRenderer(vtkRender);
    // The orientation widget draws over, and turns the camera of, this renderer.
    cam_orient_manipulator->SetParentRenderer(vtkRender);
    // Pane resizes and the end of every render are reported to the view.
    resizeTag_ = glView->GetRenderWindow()->AddObserver(vtkCommand::WindowResizeEvent, this, &Stratelle::onPaneResized);
    renderEndTag_ = glView->GetRenderWindow()->AddObserver(vtkCommand::EndEvent, this, &Stratelle::onRenderEnded);
    vtkRender->AddActor(curve_vtk_actor);
    vtkRender->AddActor(curve_interp_vtk_actor);
    // The camera is set before the first render so the pane never shows VTK's default view.
    _apply_default_3d_camera();
    // Neither blocks: the host's event loop drives the interaction.
    glView->Initialize();
    glView->Start();
    // Position 3 of the en-face column, below the en-face plot inserted at position 1.
    ui->verticalLayout_3->insertWidget(3, glView, 1);
}

void Stratelle::wireControls() {
    // Connects one spin box's valueChanged to a no-argument member slot, logged under the given
    // name.
    const auto valueSlot = [this](QDoubleSpinBox* box, const char* name, void (Stratelle::*slot)()) {
        connect(box, &QDoubleSpinBox::valueChanged, this,
                [this, name, slot] { runSlot(name, "Colour bar limit", [this, slot] { (this->*slot)(); }); });
    };
    valueSlot(ui->doubleSpinBox_bframeA_cmbar_low, "onDoubleSpinBox_bframeA_cmbar_low_changed",
              &Stratelle::onDoubleSpinBox_bframeA_cmbar_low_changed);
    valueSlot(ui->doubleSpinBox_bframeA_cmbar_high, "onDoubleSpinBox_bframeA_cmbar_heigh_changed",
              &Stratelle::onDoubleSpinBox_bframeA_cmbar_heigh_changed);
    valueSlot(ui->doubleSpinBox_bframeB_cmbar_low, "onDoubleSpinBox_bframeB_cmbar_low_changed",
              &Stratelle::onDoubleSpinBox_bframeB_cmbar_low_changed);
    valueSlot(ui->doubleSpinBox_bframeB_cmbar_high, "onDoubleSpinBox_bframeB_cmbar_heigh_changed",
              &Stratelle::onDoubleSpinBox_bframeB_cmbar_heigh_changed);
    valueSlot(ui->doubleSpinBox_enfaceA_cmbar_low, "onDoubleSpinBox_enfaceA_cmbar_low_changed",
              &Stratelle::onDoubleSpinBox_enfaceA_cmbar_low_changed);
    valueSlot(ui->doubleSpinBox_enfaceA_cmbar_high, "onDoubleSpinBox_enfaceA_cmbar_heigh_changed",
              &Stratelle::onDoubleSpinBox_enfaceA_cmbar_heigh_changed);
    connect(ui->pushButton_layoutdirection, &QPushButton::clicked, this,
            [this] { runSlot("onChangeBframeLayout", "B-frame layout", [this] { onChangeBframeLayout(); }); });
    connect(ui->pushButton_bframe_type, &QPushButton::clicked, this,
            [this] { runSlot("onChangeBframeType", "Fast/slow scan view", [this] { onChangeBframeType(); }); });

    const auto& catalogue = boundaryCatalogue();
    for (ButtonMember member : kColorButtons) {
        // The button passes itself, wrapped as a QObject* variant, so the style handler can tell
        // which row's colour changed.
        connect(this->*member, &plot::ColorButton::sigColorChanged, this, [this](plot::ColorButton* button) {
            runSlot("on_changedLayerBoundryStyle", "Boundary style",
                    [&] { on_changedLayerBoundryStyle(QVariant::fromValue<QObject*>(button)); });
        });
    }
    // Widgets are found as "comboBox_<objectKey>_line" and "checkBox_<objectKey>"; a missing one
    // throws through formChild.
    const auto lineSelector = [this](const BoundaryInfo& b) {
        return formChild<QComboBox>(LayerSegCtrlPanelWidget, QStringLiteral("comboBox_%1_line").arg(b.objectKey));
    };
    const auto visibilityBox = [this](const BoundaryInfo& b) {
        return formChild<QCheckBox>(LayerSegCtrlPanelWidget, QStringLiteral("checkBox_%1").arg(b.objectKey));
    };
    for (const BoundaryInfo& b : catalogue) {
        connect(lineSelector(b), &QComboBox::currentTextChanged, this, [this](const QString& text) {
            runSlot("on_changedLayerBoundryStyle", "Boundary style", [&] { on_changedLayerBoundryStyle(text); });
        });
    }
    for (const BoundaryInfo& b : catalogue) {
        connect(visibilityBox(b), &QCheckBox::stateChanged, this, [this](int state) {
            runSlot("on_changedLayerVisibility", "Boundary visibility", [&] { on_changedLayerVisibility(state); });
        });
    }
    // "Select All" has its own handler taking the raw check state.
    connect(controlPanel->checkBox_all, &QCheckBox::stateChanged, this, [this](int state) {
        runSlot("on_changedAllLayerVisibility", "Select All", [&] { on_changedAllLayerVisibility(state); });
    });

    // Rows are keyed by catalogue key and inserted in catalogue order; the member is assigned only
    // after every row's widgets were found.
    OrderedMap<std::string, BoundaryRowWidgets> mapping;
    for (std::size_t i = 0; i < kBoundaryCount; ++i)
        mapping[catalogue[i].key] = {this->*kColorButtons[i], lineSelector(catalogue[i]), visibilityBox(catalogue[i])};
    curve_ui_mapping = std::move(mapping);
}

void Stratelle::buildSlabSelectorAndBoundaryActors() {
    // Cleared first so rebuilding leaves no stale display texts.
    _slab_display_to_key = {};
    std::size_t index = 0;
    for (const auto& [key, row] : *curve_ui_mapping) {
        // Display text is "<position>.<key>"; the third row, with key K, shows as "2.K".
        const QString text = QString::fromStdString(std::to_string(index++) + "." + key);
        _slab_display_to_key[text] = key;
        // Items are added before the connect below, so filling runs no slab handler; selecting
        // "ILM" afterwards runs it once when that entry is not already current.
        ui->comboBox_enfaceA_Slab->addItem(text);
    }
    connect(ui->comboBox_enfaceA_Slab, &QComboBox::currentTextChanged, this,
            [this] { runSlot("onEnfaceA_Slab_changed", "En-face slab choice", [this] { onEnfaceA_Slab_changed(); }); });
    // An absent "ILM" key leaves the first entry selected.
    _set_slab_by_key("ILM");

    // One actor and mapper per boundary key, starting hidden on empty polydata, so later updates
    // only swap input and visibility.
    for (const auto& [key, row] : *curve_ui_mapping) {
        VtkActorPair pair{vtkSmartPointer<vtkActor>::New(), vtkSmartPointer<vtkPolyDataMapper>::New()};
        pair.mapper->SetInputData(vtkSmartPointer<vtkPolyData>::New());
        pair.actor->SetMapper(pair.mapper);
        pair.actor->SetVisibility(false);
        vtkRender->AddActor(pair.actor);
        _multi_curve_vtk_actors[key] = pair;
    }
}

void Stratelle::build3DOptionsAndTheme() {
    connect(ui->checkBox_all_curves_3d, &QCheckBox::stateChanged, this, [this](int state) {
        runSlot("_on_all_curves_3d_changed", "All Curves", [&] { _on_all_curves_3d_changed(state); });
    });
    // Filled before connecting, so "Headlight" becomes current silently; setting "Studio"
    // afterwards runs the lighting handler once.
    ui->comboBox_3d_mode->addItems({QStringLiteral("Headlight"), QStringLiteral("Three Lights"),
                                    QStringLiteral("Ambient"), QStringLiteral("Studio")});
    connect(ui->comboBox_3d_mode, &QComboBox::currentTextChanged, this, [this](const QString& mode) {
        runSlot("_on_3d_mode_changed", "3D lighting choice", [&] { _on_3d_mode_changed(mode); });
    });
    ui->comboBox_3d_mode->setCurrentText(QStringLiteral("Studio"));

    // Without a host context there is no subscription, and themeBus_ stays null for
    // withdrawThemeSubscription.
    if (app_context) {
        themeBus_ = app_context->event_bus();
        // The bus copies its handlers while it delivers: a view deleted by an earlier handler
        // of the same event is skipped here.
        themeToken_ =
            themeBus_->subscribe("theme_changed", [view = QPointer<Stratelle>(this)](const QVariantMap& data) {
                // The QPointer turns into null once the view is deleted, so a late event does
                // nothing.
                if (view) view->runSlot("_on_theme_changed", "Theme change", [&] { view->_on_theme_changed(data); });
            });
    }
}

// ---- Slab lookups -----------------------------------------------------------------------------

std::string Stratelle::_get_slab_key() const {
    // Maps the shown text back to its key; a text not in the map is returned unchanged.
    const QString text = ui->comboBox_enfaceA_Slab->currentText();
    if (const std::string* key = _slab_display_to_key.get(text)) return *key;
    return text.toStdString();
}

// Linear search by key; an unknown key leaves the current selection untouched.
void Stratelle::_set_slab_by_key(const std::string& key) {
    for (const auto& [text, entryKey] : _slab_display_to_key) {
        if (entryKey == key) {
            ui->comboBox_enfaceA_Slab->setCurrentText(text);
            return;
        }
    }
}

// ---- Guard, icons, hooks ----------------------------------------------------------------------

void Stratelle::runSlot(const char* name, const char* action, const std::function<void()>& fn) {
    // Without a main window failures still go through runHandler, with a null status bar.
    QStatusBar* status = parentWindow ? parentWindow->mainForm().statusbar : nullptr;
    runHandler(lcStratelle(), name, onStatusBar(status, action), [&] {
        // The hook fires before the handler body, letting tests act at each slot by its name.
        hookPoint(name);
        fn();
    });
}

void Stratelle::showTransposeAndInterpolation() {
    if (ui) {
        // Both controls are updated only when their forms exist, so this may run before either is
        // built.
        ui->pushButton_transp->setIcon(icon(isTranspose ? "transpose-on" : "transpose-off"));
        ui->pushButton_transp->setToolTip(isTranspose ? QStringLiteral("Transpose ON") : QStringLiteral("Transpose OFF"));
    }
    if (controlPanel) {
        const bool on = enableInterpolation;
        controlPanel->pushButton_Switch_Interp->setText(on ? QStringLiteral("Interpolation: ON") : QStringLiteral("Interpolation: OFF"));
        controlPanel->pushButton_Switch_Interp->setIcon(icon(on ? "ON" : "OFF"));
        controlPanel->pushButton_Restart_Interp->setEnabled(on);
        controlPanel->pushButton_Restart_Interp->setIcon(icon(on ? "run" : "run-disabled"));
        // The step is fixed while interpolation runs.
        controlPanel->spinBox_Interp_step->setEnabled(!on);
    }
}

void Stratelle::hookPoint(std::string_view point) {
    // Does nothing unless a test hook was supplied in the seams.
    if (seams_.testHook) seams_.testHook(this, point);
}

std::optional<QIcon> Stratelle::getIcon(const QString& iconName) { return oculane::getIcon(iconName); }

const UpdateUIItems& Stratelle::noItems() {
    // One shared empty instance, built on first call, so callers can pass a reference with no
    // items.
    static const UpdateUIItems none;
    return none;
}

// ---- Progress dialogs and theme ---------------------------------------------------------------

QProgressDialog* Stratelle::_create_progress_dialog(const QString& title, const QString& text, bool cancelable,
                                                    std::function<void()> cancle_callback) {
    // Range 0 to 100 with an empty cancel text, so Qt shows no cancel button; window modal blocks
    // only this window.
    auto* dialog = new QProgressDialog(text, QString(), 0, 100, this);
    dialog->setWindowTitle(title);
    dialog->setWindowModality(Qt::WindowModal);
    // The cancel callback is connected only when the dialog is cancelable and a callback was
    // given, and it runs through runSlot.
    if (cancelable && cancle_callback) {
        connect(dialog, &QProgressDialog::canceled, this,
                [this, callback = std::move(cancle_callback)] { runSlot("cancle_callback", "Cancel", callback); });
    }
    dialog->show();
    // Lets the dialog paint before the caller's work starts.
    QCoreApplication::processEvents();
    dialog->setValue(0);
    return dialog;
}

void Stratelle::_update_progress_dialog(QProgressDialog* msg, double value, const std::optional<QString>& text) {
    // The value is truncated, so 99.9 shows 99 and keeps the dialog open; only values from 100 to
    // below 101 reach exactly 100 and close it.
    const int percent = static_cast<int>(std::trunc(value));
    msg->setValue(percent);
    if (text) msg->setLabelText(*text);
    // Events are processed before the check so the last value is drawn before the dialog closes.
    QCoreApplication::processEvents();
    if (percent == 100) msg->close();
}

void Stratelle::_on_theme_changed(const QVariantMap& event_data) {
    // An event without "theme_id" switches to the dark theme.
    theme = event_data.contains(QStringLiteral("theme_id")) ? event_data.value(QStringLiteral("theme_id")).toString()
                                                           : QStringLiteral("dark");
    applyMenuStyle();
}

void Stratelle::applyMenuStyle() {
    const QString& style = theme == QLatin1String("dark") ? kDarkMenuStyle : kLightMenuStyle;
    // Bars not yet built are skipped.
    for (plot::ColorBarItem* bar : {bframeA_cmpbar, bframeB_cmpbar, enfaceA_cmpbar})
        if (bar) bar->colorMapMenu()->setStyleSheet(style);
}

// ---- Reset and close ----------------------------------------------------------------------------

void Stratelle::reset_state() {
    // Restores the state a fresh view starts with: no baseline (-1), indicator direction 1, no
    // fluid data or interpolation ranges, both flags off.
    flatten_baseline = -1;
    indicatorDirection = 1;
    all_fluid_data = NdArray();
    interp_key_curve_ranges.reset();
    enableInterpolation = false;
    isTranspose = false;
    _enface_indicator_ready = false;
    // The controls that show transpose and interpolation go back with their flags, so none of
    // them contradicts the state after a reset.
    showTransposeAndInterpolation();

    hookPoint("reset._invalidateVolumeCache");
    // The volume cache and the surface store are emptied before the images that show them.
    _invalidateVolumeCache();
    surfaceStore().clear();

    try {
        const std::pair<const char*, plot::ImageItem*> images[] = {
            {"reset.clear:imgItem_bframe_oct_a", imgItem_bframe_oct_a},
            {"reset.clear:imgItem_bframe_octa_a", imgItem_bframe_octa_a},
            {"reset.clear:imgItem_bframe_oct_b", imgItem_bframe_oct_b},
            {"reset.clear:imgItem_enface", imgItem_enface},
            {"reset.clear:imgItem_enface_interp_line", imgItem_enface_interp_line},
        };
        // A throw stops the remaining clears of this block; it is logged and the VTK reset still
        // runs.
        for (const auto& [point, item] : images) {
            if (!item) continue;
            hookPoint(point);
            item->clear();
        }
        for (const auto& [point, plot] : {std::pair{"reset.clear:bframe_plot_a", bframe_plot_a},
                                          std::pair{"reset.clear:bframe_plot_b", bframe_plot_b}}) {
            if (!plot) continue;
            hookPoint(point);
            plot->clear();
        }
    } catch (const std::exception& e) {
        qCWarning(lcStratelle, "Error clearing image plots in reset_state: %s", e.what());
    }

    if (vtkAvailable() && vtkRender) {
        try {
            hookPoint("reset.vtk");
            // Mappers get fresh empty polydata rather than null input, and boundary actors are
            // hidden until new curves arrive.
            if (curve_vtk_mapper) curve_vtk_mapper->SetInputData(vtkSmartPointer<vtkPolyData>::New());
            if (curve_interp_vtk_mapper) curve_interp_vtk_mapper->SetInputData(vtkSmartPointer<vtkPolyData>::New());
            for (auto& [key, pair] : _multi_curve_vtk_actors) {
                pair.mapper->SetInputData(vtkSmartPointer<vtkPolyData>::New());
                pair.actor->SetVisibility(false);
            }
            _apply_default_3d_camera();
            if (glView) {
                hookPoint("reset.render");
                glView->scheduleRender();  // with the load that follows, one render
            }
        } catch (const std::exception& e) {
            qCWarning(lcStratelle, "Error resetting VTK renderer in reset_state: %s", e.what());
        }
    }
    qCDebug(lcStratelle, "Stratelle state reset complete.");
}

void Stratelle::closeEvent(QCloseEvent* event) {
    // Runs `step` on every present item; one item's failure is dropped and the next goes on.
    const auto eachDroppingFailures = [this](const char* group, auto items, auto step) {
        hookPoint(group);
        // Items that are null are skipped without running their hook.
        for (const auto& [point, item] : items) {
            if (!item) continue;
            try {
                hookPoint(point);
                step(item);
            } catch (...) {
            }
        }
    };
    // The outer try guards the render-window steps; each group's own failure is logged and the
    // next group still runs.
    try {
        try {
            eachDroppingFailures("close.plots",
                                 std::array<std::pair<const char*, plot::PlotItem*>, 3>{{
                                     {"close.clear:bframe_plot_a", bframe_plot_a},
                                     {"close.clear:bframe_plot_b", bframe_plot_b},
                                     {"close.clear:enface_plot", enface_plot},
                                 }},
                                 [](plot::PlotItem* plot) { plot->clear(); });
        } catch (const std::exception& e) {
            qCWarning(lcStratelle, "Error clearing plot items in Stratelle: %s", e.what());
        }
        try {
            eachDroppingFailures("close.widgets",
                                 std::array<std::pair<const char*, QWidget*>, 5>{{
                                     {"close.close:imgView_bframe_a", imgView_bframe_a},
                                     {"close.close:imgView_bframe_b", imgView_bframe_b},
                                     {"close.close:imgView_enface", imgView_enface},
                                     {"close.close:gr_wid_bf_a", gr_wid_bf_a},
                                     {"close.close:gr_wid_bf_b", gr_wid_bf_b},
                                 }},
                                 [](QWidget* widget) { widget->close(); });
        } catch (const std::exception& e) {
            qCWarning(lcStratelle, "Error closing widgets in Stratelle: %s", e.what());
        }

        if (glView) {
            hookPoint("close.GetRenderWindow");
            if (vtkRenderWindow* window = glView->GetRenderWindow()) {
                try {
                    hookPoint("close.MakeCurrent");
                    // The context is made current first so Finalize releases its resources in the
                    // right context.
                    window->MakeCurrent();
                } catch (...) {  // a context that cannot be made current is finalized all the same
                }
                try {
                    hookPoint("close.Finalize");
                    glView->Finalize();
                } catch (const std::exception& e) {
                    qCWarning(lcStratelle, "VTK finalization error in Stratelle: %s", e.what());
                }
            }
        }
    } catch (const std::exception& e) {
        qCCritical(lcStratelle, "Error during Stratelle closeEvent: %s", e.what());
    }
    // Qt's handling runs only for a real event; a direct call with null only tears down.
    if (event) QWidget::closeEvent(event);
}

}  // namespace oculane
