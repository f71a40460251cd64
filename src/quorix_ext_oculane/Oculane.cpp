// Module set-up, construction, setupUI and its wiring, progress dialogs, view hosting and
// tab creation, and the scan resolution.
#include "Oculane.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressDialog>
#include <QSet>
#include <QStackedWidget>
#include <QTimer>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "Gaugent.h"
#include "GuardedStatus.h"
#include "Guards.h"
#include "ModalSeam.h"
#include "Icons.h"
#include "ModulePath.h"
#include "OculaneLog.h"
#include "Panoquin.h"
#include "PlotConfig.h"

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
                 StratelleSeams viewSeams)
    : QMainWindow(nullptr), parentWindow(parentWindow_), theme(theme_), viewSeams_(std::move(viewSeams)) {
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

void Oculane::showStatus(const QString& text, int timeout) { ui->statusbar->showMessage(text, timeout); }

void Oculane::setupUI() {
    _frame_browse_timer = new QTimer(this);
    _frame_browse_timer->setSingleShot(true);
    _frame_browse_timer->setInterval(16);
    connectSignals(1, 1);

    ui = std::make_unique<Ui_Oculane>();
    ui->setupUi(this);
    ui->centralwidget->setContextMenuPolicy(Qt::PreventContextMenu);
    setAcceptDrops(true);
    ui->centralwidget->setAcceptDrops(true);
    ui->centralwidget->installEventFilter(this);
    connectSignals(2, 2);
    ui->comboBox_flatten->installEventFilter(
        new IgnoreEvents(ui->comboBox_flatten, {QEvent::Wheel, QEvent::KeyPress, QEvent::KeyRelease}));
    connectSignals(3, 15);
    ui->statusbar->setStyleSheet(QStringLiteral("background-color: #16825d;color: #ffffff;font-size: 9pt;"));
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
    connectSignals(16, 16);
    ui->spinBox_frameIdx->installEventFilter(new IgnoreEvents(ui->spinBox_frameIdx, {QEvent::KeyPress, QEvent::KeyRelease}));
    connectSignals(17, 21);
    installDropTargets();
    connectSignals(22, 25);
    connectSignals(26, 28);

    tab_initializers.emplace();
    tab_initializers->insert_or_assign("Stratelle", [this](int idx) { add_layer_segmentation_tab(idx); });
    QTimer::singleShot(0, this, [this] { runGuarded(lcOculane(), "initialize_tabs", [this] { initialize_tabs(); }); });
}

// The signal rows of the set-up, in their order; each handler runs guarded.
void Oculane::connectSignals(int firstRow, int lastRow) {
    const auto guarded = [this](const char* name, std::function<void()> fn) {
        return [this, name, fn = std::move(fn)] { runGuardedShown(lcOculane(), name, ui->statusbar, fn); };
    };
    const auto withText = [this](const char* name, void (Oculane::*slot)(const QString&)) {
        return [this, name, slot](const QString& text) {
            runGuardedShown(lcOculane(), name, ui->statusbar, [&] { (this->*slot)(text); });
        };
    };
    // Row 1 is wired before the form exists: no reference to a form that is not there yet.
    Ui_Oculane* f = ui.get();
    for (int row = firstRow; row <= lastRow; ++row) {
        switch (row) {
        case 1: connect(_frame_browse_timer, &QTimer::timeout, this, guarded("_onFrameBrowseTick", [this] { _onFrameBrowseTick(); })); break;
        case 2: connect(f->pushButton_update_resolution, &QPushButton::clicked, this, guarded("updateResolutionDlg", [this] { updateResolutionDlg(); })); break;
        case 3: connect(f->comboBox_flatten, &QComboBox::currentTextChanged, this, guarded("onTransform_changed", [this] { onTransform_changed(); })); break;
        case 4: connect(f->comboBox_permute, &QComboBox::currentTextChanged, this, guarded("onTransform_changed", [this] { onTransform_changed(); })); break;
        case 5: connect(f->comboBox_flip, &QComboBox::currentTextChanged, this, guarded("onTransform_changed", [this] { onTransform_changed(); })); break;
        case 6: connect(f->spinBox_roi_bot, &QSpinBox::valueChanged, this, guarded("onROIChanged", [this] { onROIChanged(); })); break;
        case 7: connect(f->spinBox_roi_top, &QSpinBox::valueChanged, this, guarded("onROIChanged", [this] { onROIChanged(); })); break;
        case 8: connect(f->pushButton_auto_roi, &QPushButton::clicked, this, guarded("onAutoROI", [this] { onAutoROI(); })); break;
        case 9: connect(f->pushButton_transfer_oct, &QPushButton::clicked, this, guarded("on_transferData", [this] { on_transferData("OCT"); })); break;
        case 10: connect(f->pushButton_transfer_octa, &QPushButton::clicked, this, guarded("on_transferData", [this] { on_transferData("OCTA"); })); break;
        case 11: connect(f->pushButton_transfer_seg, &QPushButton::clicked, this, guarded("on_transferData", [this] { on_transferData("Seg"); })); break;
        case 12: connect(f->lineEdit_transfer_oct_name, &QLineEdit::textChanged, this, guarded("on_octNameChanged", [this] { on_octNameChanged(); })); break;
        case 13: connect(f->lineEdit_transfer_octa_name, &QLineEdit::textChanged, this, guarded("on_octaNameChanged", [this] { on_octaNameChanged(); })); break;
        case 14: connect(f->lineEdit_transfer_seg_name, &QLineEdit::textChanged, this, guarded("on_segNameChanged", [this] { on_segNameChanged(); })); break;
        case 15: connect(f->pushButton_load_settings, &QPushButton::clicked, this, guarded("_on_Load_Settings", [this] { _on_Load_Settings(); })); break;
        case 16: connect(f->spinBox_frameIdx, &QSpinBox::valueChanged, this, guarded("onFrameIdx_changed", [this] { onFrameIdx_changed(); })); break;
        case 17: connect(f->pushButton_refreshDatalist, &QPushButton::clicked, this, guarded("_update_datasource_dropdown", [this] { _update_datasource_dropdown(); })); break;
        case 18: connect(f->comboBox_OCT, &QComboBox::currentIndexChanged, this, guarded("_on_OCTData_changed", [this] { _on_OCTData_changed(); })); break;
        case 19: connect(f->comboBox_OCTA, &QComboBox::currentIndexChanged, this, guarded("_on_OCTAData_changed", [this] { _on_OCTAData_changed(); })); break;
        case 20: connect(f->comboBox_Seg, &QComboBox::currentIndexChanged, this, guarded("_on_SegData_changed", [this] { _on_SegData_changed(); })); break;
        case 21: connect(f->lineEdit_OCTFilename, &QLineEdit::textChanged, this, guarded("_on_OCTFile_changed", [this] { _on_OCTFile_changed(); })); break;
        case 22: connect(f->pushButton_openOCT, &QPushButton::clicked, this, guarded("on_openFileDialog", [this] { on_openFileDialog("OCT"); })); break;
        case 23: connect(f->pushButton_openOCTA, &QPushButton::clicked, this, guarded("on_openFileDialog", [this] { on_openFileDialog("OCTA"); })); break;
        case 24: connect(f->pushButton_openSeg, &QPushButton::clicked, this, guarded("on_openFileDialog", [this] { on_openFileDialog("Seg"); })); break;
        case 25: connect(f->pushButton_loadData, &QPushButton::clicked, this, guarded("loadData", [this] { loadData(); })); break;
        case 26: connect(f->comboBox_permute, &QComboBox::currentTextChanged, this, withText("onPermute_changed", &Oculane::onPermute_changed)); break;
        case 27: connect(f->comboBox_flip, &QComboBox::currentTextChanged, this, withText("onFlip_changed", &Oculane::onFlip_changed)); break;
        case 28: connect(f->checkBox_OCTA, &QCheckBox::stateChanged, this, guarded("on_changedOCTAVisibility", [this] { on_changedOCTAVisibility(); })); break;
        default: throw std::logic_error("no signal row " + std::to_string(row));
        }
    }
}

// ---- Progress dialogs ---------------------------------------------------------------------

QProgressDialog* Oculane::_create_progress_dialog(const QString& title, const QString& text, int max_value,
                                                  bool cancelable, std::function<void()> cancel_callback) {
    auto* msg = new QProgressDialog(text, QString(), 0, max_value, this);
    msg->setWindowTitle(title);
    msg->setWindowModality(Qt::WindowModal);
    if (cancelable) {
        if (cancel_callback)
            connect(msg, &QProgressDialog::canceled, this, [cancel_callback] { runGuarded(lcOculane(), "cancel_callback", cancel_callback); });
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
    QTimer::singleShot(0, this, [this] { runGuarded(lcOculane(), "add_next_tab", [this] { add_next_tab(); }); });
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
    modal::exec(*dialog);
    delete dialog.data();
}

}  // namespace oculane
