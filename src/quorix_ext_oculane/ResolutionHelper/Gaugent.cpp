#include "Gaugent.h"

#include <QDoubleValidator>
#include <QFile>
#include <QLoggingCategory>

#include "HandlerRun.h"
#include "ModalSeam.h"

namespace oculane {

namespace {

Q_LOGGING_CATEGORY(gaugentLog, "quorix_ext_oculane.ResolutionHelper.Gaugent")

// Numbers are typed with a point whatever the user's locale: the fields show and parse the
// host's C-locale number texts.
QDoubleValidator* decimalValidator(QObject* owner) {
    auto* validator = new QDoubleValidator(owner);
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    validator->setLocale(c);
    return validator;
}

QString display(const Number& n) { return QString::fromStdString(numberDisplay(n)); }

std::optional<double> parseField(const QLineEdit* field) { return parseReal(field->text().toStdString()); }

}  // namespace

// The order of these steps decides which fillings run the recomputation: only the axial
// field is connected before it is filled.
CalculateResolution::CalculateResolution(ResolutionParent& parentWindow_, QWidget* parent)
    : QDialog(parent), parentWindow(parentWindow_) {
    ui.setupUi(this);
    const ScanResolution stored = parentWindow.scanResolution();

    ui.lineEdit->setValidator(decimalValidator(ui.lineEdit));
    ui.lineEdit->setText(display(stored.scan_width_mm));
    connect(ui.lineEdit, &QLineEdit::textChanged, this, &CalculateResolution::onInputChanged);

    ui.lineEdit_2->setText(display(stored.scan_height_mm));
    ui.lineEdit_2->setValidator(decimalValidator(ui.lineEdit_2));
    connect(ui.lineEdit_2, &QLineEdit::textChanged, this, &CalculateResolution::onInputChanged);

    ui.lineEdit_6->setValidator(decimalValidator(ui.lineEdit_6));
    connect(ui.lineEdit_6, &QLineEdit::textChanged, this, &CalculateResolution::onInputChanged);

    ui.lineEdit->selectAll();

    connect(ui.buttonBox, &QDialogButtonBox::accepted, this, &CalculateResolution::calculateResolution);
    connect(ui.pushButton_help, &QPushButton::clicked, this, &CalculateResolution::showHelp);

    resolution_w = stored.resolution_width;
    ui.lineEdit_5->setText(display(resolution_w));
    resolution_h = stored.resolution_height;
    ui.lineEdit_8->setText(display(resolution_h));
    resolution_d = stored.resolution_depth;
    ui.lineEdit_6->setText(display(resolution_d));
}

// User-facing prose lives beside the code as a packaged text, where it can be edited and
// translated without touching the logic.
QString CalculateResolution::helpText() {
    QFile text(QStringLiteral(":/gaugent/AxialResolutionHelp.txt"));
    if (!text.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(text.readAll());
}

void CalculateResolution::showHelp() {
    runHandler(gaugentLog(), "showHelp", inWarningBox(this, "Help"),
               [&] { modal::information(this, "Help", helpText()); });
}

void CalculateResolution::onInputChanged() {
    runHandler(gaugentLog(), "onInputChanged", inWarningBox(this, "Resolution calculation"), [&] { recompute(); });
}

void CalculateResolution::calculateResolution() {
    runHandler(gaugentLog(), "calculateResolution", inWarningBox(this, "Calculate"), [&] {
        handBack();
        QDialog::accept();
    });
}

void CalculateResolution::recompute() {
    const auto size_mm_w = parseField(ui.lineEdit);
    const auto size_mm_h = parseField(ui.lineEdit_2);
    const auto depth = parseField(ui.lineEdit_6);
    if (!size_mm_w || !size_mm_h || !depth) {
        warnInvalidInput();
        return;
    }
    resolution_d = *depth;
    const Shape shape = parentWindow.octDataShape();
    const auto width = shape.size() == 3 ? lateralResolution(*size_mm_w, double(shape[2])) : std::nullopt;
    const auto height = shape.size() == 3 ? lateralResolution(*size_mm_h, double(shape[0])) : std::nullopt;
    if (!width || !height) {
        // No pixels to divide by: the lateral values cannot follow this volume.
        qCWarning(gaugentLog, "Cannot compute lateral resolutions for a volume of shape %s",
                  shapeText(shape).c_str());
        return;
    }
    resolution_w = *width;
    resolution_h = *height;
    ui.lineEdit_8->setText(display(resolution_h));
    ui.lineEdit_5->setText(display(resolution_w));
}

void CalculateResolution::handBack() {
    const auto scanWidth = parseField(ui.lineEdit);
    const auto scanHeight = parseField(ui.lineEdit_2);
    if (!scanWidth || !scanHeight) {
        // The scan size cannot be read: nothing is handed back, and the user learns why.
        warnInvalidInput();
        return;
    }
    parentWindow.updateResolution({resolution_w, resolution_h, resolution_d}, {*scanWidth, *scanHeight});
}

void CalculateResolution::warnInvalidInput() {
    modal::warning(this, "Invalid Input", "Please enter valid positive numbers.");
}

}  // namespace oculane
