// Module set-up, construction, setupUI and its wiring, progress dialogs, view hosting and
// tab creation, and the scan resolution.
#include "Oculane.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QProgressDialog>
#include <QSet>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "Gaugent.h"
#include "HandlerRun.h"
#include "ModalSeam.h"
#include "Icons.h"
#include "ModulePath.h"
#include "OculaneLog.h"
#include "Panoquin.h"
#include "PlotConfig.h"
#include "StatusText.h"

Q_LOGGING_CATEGORY(lcOculane, "quorix_ext_oculane.Oculane")

namespace oculane {

namespace {

// Module set-up: every plot canvas made from now on in the process starts on this
// background (#151515 at alpha 60 of 255).
const bool kBackgroundSet = [] {
    plot::setConfigBackground(QColor(21, 21, 21, 60));
    return true;
}();

// Takes the listed events of one widget and ignores them, so that they travel on to the
// widget's parents as ignored events do, and the widget itself never sees them.
class IgnoreEvents : public QObject {
public:
    IgnoreEvents(QObject* parent, QSet<QEvent::Type> types) : QObject(parent), types_(std::move(types)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (!types_.contains(event->type())) return false;
        event->ignore();
        return true;
    }

private:
    QSet<QEvent::Type> types_;
};

}  // namespace

Oculane::Oculane(QWidget* parentWindow_, quorix::AppContext* app_context_, const QString& theme_,
                 StratelleSeams viewSeams, WindowFileFunctions fileFunctions)
    : QMainWindow(nullptr), parentWindow(parentWindow_), theme(theme_), viewSeams_(std::move(viewSeams)),
      fileFunctions_(std::move(fileFunctions)) {
    app_context = app_context_;
    setupUI();
}

Oculane::~Oculane() {
    // The form and the view go while the window is still whole: whatever they signal on the
    // way out may still reach the window's handlers.
    _frame_browse_timer->stop();
    Stratelle = nullptr;
    delete ui->centralwidget;
}

std::optional<QIcon> Oculane::getIcon(const QString& iconName) { return ::oculane::getIcon(iconName); }

void Oculane::showStatus(const QString& text, int timeout, const QStringList& paths) {
    const Ui_Oculane& f = *ui;
    // A bar nobody sees has no width to fit: it keeps the text whole.
    const QStringList named = paths + QStringList{f.lineEdit_OCTFilename->text(), f.lineEdit_OCTAFilename->text(),
                                                  f.lineEdit_SegFilename->text()};
    // A permanent label set in this same pass (the data shape after a load) has not been laid
    // out yet: its room is measured as it is about to be, not as it was.
    if (QLayout* layout = f.statusbar->layout()) layout->activate();
    statusFull_ = text;
    statusShown_ = f.statusbar->isVisible()
                       ? window::elidePaths(text, named, f.statusbar->fontMetrics(), statusMessageWidth())
                       : text;
    statusTimeout_ = timeout;
    f.statusbar->showMessage(statusShown_, timeout);
}

int Oculane::statusMessageWidth() const {
    // QStatusBar draws its message from 6 pixels in to 6 pixels before the first permanent
    // widget (12 before the edge without one).
    int right = ui->statusbar->width() - 12;
    for (const QLabel* label : {status_mouse_pos, status_pixel_value_pos, status_data_shape})
        if (label && label->isVisible()) right = std::min(right, label->geometry().left() - 6);
    return std::max(0, right - 6);
}

int Oculane::execHoldingStatus(QDialog& dialog) {
    QPointer<Oculane> self(this);
    const bool held = statusTimeout_ > 0 && !statusShown_.isEmpty() && ui->statusbar->currentMessage() == statusShown_;
    if (held) ui->statusbar->showMessage(statusShown_, 0);
    const int result = modal::exec(dialog);
    if (self && held && ui->statusbar->currentMessage() == statusShown_) ui->statusbar->showMessage(statusShown_, statusTimeout_);
    return result;
}

void Oculane::setupUI() {
    _frame_browse_timer = new QTimer(this);
    _frame_browse_timer->setSingleShot(true);
    _frame_browse_timer->setInterval(16);
    connectBrowseTimer();

    ui = std::make_unique<Ui_Oculane>();
    ui->setupUi(this);
    ui->centralwidget->setContextMenuPolicy(Qt::PreventContextMenu);
    setAcceptDrops(true);
    ui->centralwidget->setAcceptDrops(true);
    ui->centralwidget->installEventFilter(this);
    connectResolutionButton();
    ui->comboBox_flatten->installEventFilter(
        new IgnoreEvents(ui->comboBox_flatten, {QEvent::Wheel, QEvent::KeyPress, QEvent::KeyRelease}));
    connectTransformControls();
    connectRoiControls();
    connectTransfers();
    connectLoaderSettings();
    ui->statusbar->setStyleSheet(QStringLiteral("background-color: #16825d;color: #ffffff;font-size: 9pt;"));
    // The whole text of a message showStatus shortened; any other message is its own tooltip.
    // A failure here is only logged: shown on the bar, it would change the message and come
    // back to this handler.
    connect(ui->statusbar, &QStatusBar::messageChanged, this, [this](const QString& message) {
        runHandler(lcOculane(), "statusMessageChanged", FailureShown{}, [&] {
            ui->statusbar->setToolTip(!message.isEmpty() && message == statusShown_ ? statusFull_ : message);
        });
    });
    if (auto icon = getIcon(QStringLiteral("windowIcon"))) setWindowIcon(*icon);
    // Only out of the tabs: the workspace drop-downs stay alive and connected, never shown.
    ui->tabWidget_dataSource->removeTab(0);
    for (QWidget* w : std::initializer_list<QWidget*>{ui->label_25, ui->label_26, ui->label_27, ui->comboBox_flatten,
                                                      ui->comboBox_flip, ui->comboBox_permute})
        w->hide();

    status_data_shape = new QLabel(this);
    status_mouse_pos = new QLabel(this);
    status_pixel_value_pos = new QLabel(this);
    ui->statusbar->addPermanentWidget(status_mouse_pos);
    ui->statusbar->addPermanentWidget(status_pixel_value_pos);
    ui->statusbar->addPermanentWidget(status_data_shape);

    try {
        window::readFilePatterns(moduleDirOf(reinterpret_cast<const void*>(&kBackgroundSet)) + "/settings.ini", *this);
    } catch (const std::exception& e) {
        qCritical("Failed to load settings.ini: %s", e.what());  // the root logger, not the module's
        showStatus(QStringLiteral("Failed to load settings.ini"));
    }

    _update_datasource_dropdown();  // before its handlers are connected: runs none of them
    connectFrameControl();
    ui->spinBox_frameIdx->installEventFilter(new IgnoreEvents(ui->spinBox_frameIdx, {QEvent::KeyPress, QEvent::KeyRelease}));
    connectDataSource();
    installDropTargets();
    connectFileButtons();
    connectTransformRepaints();
    connectOctaVisibility();

    tab_initializers.emplace();
    tab_initializers->insert_or_assign("Stratelle", [this](int idx) { add_layer_segmentation_tab(idx); });
    // A view that cannot be built says so: the window would otherwise stay empty without a word.
    QTimer::singleShot(0, this, [this] {
        runHandler(lcOculane(), "initialize_tabs", onStatusBar(ui->statusbar, "Building the layer view"),
                   [this] { initialize_tabs(); });
    });
}

// The set-up's connections, in its order. Each handler runs through runHandler: a failure is
// logged under its code name and shown on the status bar as what the user did.
// Wired before the form exists: it names nothing of the form but the bar, read when it fires.
void Oculane::connectBrowseTimer() {
    connect(_frame_browse_timer, &QTimer::timeout, this, [this] {
        runHandler(lcOculane(), "_onFrameBrowseTick", onStatusBar(ui->statusbar, "Frame browsing"),
                   [this] { _onFrameBrowseTick(); });
    });
}

void Oculane::connectResolutionButton() {
    connect(ui->pushButton_update_resolution, &QPushButton::clicked, this, [this] {
        runHandler(lcOculane(), "updateResolutionDlg", onStatusBar(ui->statusbar, "Update data resolution"),
                   [this] { updateResolutionDlg(); });
    });
}

void Oculane::connectTransformControls() {
    const std::pair<QComboBox*, const char*> selectors[] = {
        {ui->comboBox_flatten, "Flatten"}, {ui->comboBox_permute, "Permute"}, {ui->comboBox_flip, "Flip Axis"}};
    for (const auto& [selector, action] : selectors)
        connect(selector, &QComboBox::currentTextChanged, this, [this, action] {
            runHandler(lcOculane(), "onTransform_changed", onStatusBar(ui->statusbar, action),
                       [this] { onTransform_changed(); });
        });
}

void Oculane::connectRoiControls() {
    for (QSpinBox* bound : {ui->spinBox_roi_bot, ui->spinBox_roi_top})
        connect(bound, &QSpinBox::valueChanged, this, [this] {
            runHandler(lcOculane(), "onROIChanged", onStatusBar(ui->statusbar, "ROI"), [this] { onROIChanged(); });
        });
    connect(ui->pushButton_auto_roi, &QPushButton::clicked, this, [this] {
        runHandler(lcOculane(), "onAutoROI", onStatusBar(ui->statusbar, "Auto ROI"), [this] { onAutoROI(); });
    });
}

void Oculane::connectTransfers() {
    connect(ui->pushButton_transfer_oct, &QPushButton::clicked, this, [this] {
        runHandler(lcOculane(), "on_transferData", onStatusBar(ui->statusbar, "Transfer of OCT data"),
                   [this] { on_transferData("OCT"); });
    });
    connect(ui->pushButton_transfer_octa, &QPushButton::clicked, this, [this] {
        runHandler(lcOculane(), "on_transferData", onStatusBar(ui->statusbar, "Transfer of OCTA data"),
                   [this] { on_transferData("OCTA"); });
    });
    connect(ui->pushButton_transfer_seg, &QPushButton::clicked, this, [this] {
        runHandler(lcOculane(), "on_transferData", onStatusBar(ui->statusbar, "Transfer of segmentation data"),
                   [this] { on_transferData("Seg"); });
    });
    connect(ui->lineEdit_transfer_oct_name, &QLineEdit::textChanged, this, [this] {
        runHandler(lcOculane(), "on_octNameChanged", onStatusBar(ui->statusbar, "OCT variable name"),
                   [this] { on_octNameChanged(); });
    });
    connect(ui->lineEdit_transfer_octa_name, &QLineEdit::textChanged, this, [this] {
        runHandler(lcOculane(), "on_octaNameChanged", onStatusBar(ui->statusbar, "OCTA variable name"),
                   [this] { on_octaNameChanged(); });
    });
    connect(ui->lineEdit_transfer_seg_name, &QLineEdit::textChanged, this, [this] {
        runHandler(lcOculane(), "on_segNameChanged", onStatusBar(ui->statusbar, "Segment variable name"),
                   [this] { on_segNameChanged(); });
    });
}

void Oculane::connectLoaderSettings() {
    connect(ui->pushButton_load_settings, &QPushButton::clicked, this, [this] {
        runHandler(lcOculane(), "_on_Load_Settings", onStatusBar(ui->statusbar, "Loader settings"),
                   [this] { _on_Load_Settings(); });
    });
}

void Oculane::connectFrameControl() {
    connect(ui->spinBox_frameIdx, &QSpinBox::valueChanged, this, [this] {
        runHandler(lcOculane(), "onFrameIdx_changed", onStatusBar(ui->statusbar, "Frame change"),
                   [this] { onFrameIdx_changed(); });
    });
}

void Oculane::connectDataSource() {
    connect(ui->pushButton_refreshDatalist, &QPushButton::clicked, this, [this] {
        runHandler(lcOculane(), "_update_datasource_dropdown", onStatusBar(ui->statusbar, "Refreshing the data list"),
                   [this] { _update_datasource_dropdown(); });
    });
    connect(ui->comboBox_OCT, &QComboBox::currentIndexChanged, this, [this] {
        runHandler(lcOculane(), "_on_OCTData_changed", onStatusBar(ui->statusbar, "Choosing OCT data"),
                   [this] { _on_OCTData_changed(); });
    });
    connect(ui->comboBox_OCTA, &QComboBox::currentIndexChanged, this, [this] {
        runHandler(lcOculane(), "_on_OCTAData_changed", onStatusBar(ui->statusbar, "Choosing OCTA data"),
                   [this] { _on_OCTAData_changed(); });
    });
    connect(ui->comboBox_Seg, &QComboBox::currentIndexChanged, this, [this] {
        runHandler(lcOculane(), "_on_SegData_changed", onStatusBar(ui->statusbar, "Choosing segmentation data"),
                   [this] { _on_SegData_changed(); });
    });
    connect(ui->lineEdit_OCTFilename, &QLineEdit::textChanged, this, [this] {
        runHandler(lcOculane(), "_on_OCTFile_changed", onStatusBar(ui->statusbar, "OCT file name"),
                   [this] { _on_OCTFile_changed(); });
    });
}

void Oculane::connectFileButtons() {
    connect(ui->pushButton_openOCT, &QPushButton::clicked, this, [this] {
        runHandler(lcOculane(), "on_openFileDialog", onStatusBar(ui->statusbar, "Load OCT Data"),
                   [this] { on_openFileDialog("OCT"); });
    });
    connect(ui->pushButton_openOCTA, &QPushButton::clicked, this, [this] {
        runHandler(lcOculane(), "on_openFileDialog", onStatusBar(ui->statusbar, "Load OCTA Data"),
                   [this] { on_openFileDialog("OCTA"); });
    });
    connect(ui->pushButton_openSeg, &QPushButton::clicked, this, [this] {
        runHandler(lcOculane(), "on_openFileDialog", onStatusBar(ui->statusbar, "Load Segmentation Data"),
                   [this] { on_openFileDialog("Seg"); });
    });
    connect(ui->pushButton_loadData, &QPushButton::clicked, this, [this] {
        runHandler(lcOculane(), "loadData", onStatusBar(ui->statusbar, "Load Data"), [this] { loadData(); });
    });
}

// After the transform step's own connections, so they run after it for the same change.
void Oculane::connectTransformRepaints() {
    connect(ui->comboBox_permute, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        runHandler(lcOculane(), "onPermute_changed", onStatusBar(ui->statusbar, "Permute"),
                   [&] { onPermute_changed(text); });
    });
    connect(ui->comboBox_flip, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        runHandler(lcOculane(), "onFlip_changed", onStatusBar(ui->statusbar, "Flip Axis"),
                   [&] { onFlip_changed(text); });
    });
}

void Oculane::connectOctaVisibility() {
    connect(ui->checkBox_OCTA, &QCheckBox::stateChanged, this, [this] {
        runHandler(lcOculane(), "on_changedOCTAVisibility", onStatusBar(ui->statusbar, "OCTA loading switch"),
                   [this] { on_changedOCTAVisibility(); });
    });
}

// ---- Progress dialogs ---------------------------------------------------------------------

QProgressDialog* Oculane::_create_progress_dialog(const QString& title, const QString& text, int max_value,
                                                  bool cancelable, std::function<void()> cancel_callback) {
    auto* msg = new QProgressDialog(text, QString(), 0, max_value, this);
    msg->setWindowTitle(title);
    msg->setWindowModality(Qt::WindowModal);
    if (cancelable) {
        if (cancel_callback)
            connect(msg, &QProgressDialog::canceled, this, [this, cancel_callback] {
                runHandler(lcOculane(), "cancel_callback", onStatusBar(ui->statusbar, "Cancel"), cancel_callback);
            });
        else
            connect(msg, &QProgressDialog::canceled, msg, &QWidget::close);
    }
    msg->show();
    QCoreApplication::processEvents();
    msg->setValue(0);
    return msg;
}

void Oculane::_update_progress_dialog(QProgressDialog* msg, double value, const std::optional<QString>& text) {
    if (!std::isfinite(value)) throw std::invalid_argument("progress value is not a finite number");
    const double whole = std::trunc(value);
    const int v = static_cast<int>(std::clamp(whole, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
    msg->setValue(v);
    if (text) msg->setLabelText(*text);
    QCoreApplication::processEvents();
    if (whole == 100) msg->close();
}

// ---- View hosting and tab creation ----------------------------------------------------------

void Oculane::initialize_tabs() {
    current_tab_index = 0;
    add_next_tab();
}

void Oculane::add_next_tab() {
    if (!tab_initializers || current_tab_index >= static_cast<int>(tab_initializers->size())) return;
    const auto keys = tab_initializers->keys();
    tab_initializers->at(keys[current_tab_index])(current_tab_index);
    ++current_tab_index;
    QTimer::singleShot(0, this, [this] {
        runHandler(lcOculane(), "add_next_tab", onStatusBar(ui->statusbar, "Building the layer view"),
                   [this] { add_next_tab(); });
    });
}

void Oculane::add_layer_segmentation_tab(int idx) {
    Stratelle = new LayerView(this, app_context, theme, viewSeams_);
    passViewDropsToWindow(Stratelle);
    ui->horizontalLayout_15->addWidget(Stratelle);
    ui->stackedWidget->insertWidget(idx, Stratelle->LayerSegCtrlPanelWidget);
}

void Oculane::onTabChanged(bool autoRange, bool roi_update) {
    if (tab_initializers) {
        const auto keys = tab_initializers->keys();
        const auto it = std::find(keys.begin(), keys.end(), "Stratelle");
        if (it != keys.end()) ui->stackedWidget->setCurrentIndex(static_cast<int>(it - keys.begin()));
    }
    ui->groupBox_4->setVisible(true);
    ui->groupBox_frame->setVisible(true);
    ui->groupBox_5->setVisible(true);
    if (Stratelle) Stratelle->onTabChanged(autoRange, roi_update);
}

void Oculane::onROIChanged() {
    if (oct_data.isNull()) return;
    onTabChanged(true, true);
}

void Oculane::on_changedOCTAVisibility() { onTabChanged(true); }

// ---- Resolution -----------------------------------------------------------------------------

void Oculane::updateResolution(const QVariantList& resolution, const QVariantList& scan_size) {
    if (resolution.size() < 3 || scan_size.size() < 2)
        throw std::invalid_argument("updateResolution needs three resolutions and two scan sizes");
    resolution_width = resolution[0];
    resolution_height = resolution[1];
    resolution_depth = resolution[2];
    scan_width_mm = scan_size[0];
    scan_height_mm = scan_size[1];
}

namespace {

// The window keeps its resolutions as host values (an integer until a real replaces it); the
// dialog speaks Number. Both keep the integer/real distinction, so "1" stays "1" and 6.0 stays 6.0.
Number toNumber(const QVariant& value) {
    const auto type = value.typeId();
    if (type == QMetaType::Double || type == QMetaType::Float) return value.toDouble();
    return static_cast<std::int64_t>(value.toLongLong());
}

QVariant toVariant(const Number& n) {
    if (const auto* real = std::get_if<double>(&n)) return *real;
    return QVariant::fromValue(static_cast<qlonglong>(std::get<std::int64_t>(n)));
}

// The resolution dialog's view of the window: the shape of the OCT volume as shown and the
// five stored values, written back through updateResolution.
class WindowResolution final : public ResolutionParent {
public:
    explicit WindowResolution(Oculane& window) : window_(window) {}

    Shape octDataShape() const override { return window_.oct_data.shape(); }

    ScanResolution scanResolution() const override {
        return {toNumber(window_.resolution_width), toNumber(window_.resolution_height),
                toNumber(window_.resolution_depth), toNumber(window_.scan_width_mm),
                toNumber(window_.scan_height_mm)};
    }

    void updateResolution(const std::array<Number, 3>& resolution, const std::array<Number, 2>& scan_size) override {
        window_.updateResolution({toVariant(resolution[0]), toVariant(resolution[1]), toVariant(resolution[2])},
                                 {toVariant(scan_size[0]), toVariant(scan_size[1])});
    }

private:
    Oculane& window_;
};

}  // namespace

void Oculane::updateResolutionDlg() {
    if (oct_data.isNull()) {
        showStatus(QStringLiteral("No data is loaded"));
        return;
    }
    WindowResolution access(*this);
    // On the heap: a window deleted while the dialog runs (during a drop, say) deletes it too.
    QPointer<CalculateResolution> dialog = new CalculateResolution(access, this);
    execHoldingStatus(*dialog);
    delete dialog.data();
}

}  // namespace oculane
