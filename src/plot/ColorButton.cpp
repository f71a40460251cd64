/*
 * A push button that paints its colour over a checker and edits that colour through a colour
 * dialog made on first use. A click opens the dialog with the current colour already set. A colour
 * selected there goes through setColor, which repaints and emits sigColorChanged only when the
 * colour really changed.
 */
#include "ColorButton.h"

#include <QColorDialog>
#include <QPainter>

namespace oculane::plot {

ColorButton::ColorButton(const QColor& colour, QWidget* parent) : QPushButton(parent), colour_(colour) {
    setMinimumSize(15, 15);
    connect(this, &QPushButton::clicked, this, &ColorButton::openDialog);
}

std::array<int, 4> ColorButton::colorBytes() const {
    return {colour_.red(), colour_.green(), colour_.blue(), colour_.alpha()};
}

std::array<double, 4> ColorButton::colorFloats() const {
    // Each channel is divided by 255: 128 gives about 0.502.
    return {colour_.red() / 255.0, colour_.green() / 255.0, colour_.blue() / 255.0, colour_.alpha() / 255.0};
}

void ColorButton::setColor(const QColor& colour, bool finished) {
    // An equal colour returns before update, so there is no repaint and no signal.
    if (colour == colour_) return;
    colour_ = colour;
    update();
    if (finished) emit sigColorChanged(this);
}

QColorDialog* ColorButton::colorDialog() {
    if (!dialog_) {
        // The dialog is parented to the button, which deletes it; it is made once and reused on
        // every later click.
        dialog_ = new QColorDialog(this);
        dialog_->setOption(QColorDialog::ShowAlphaChannel, true);
        connect(dialog_, &QColorDialog::colorSelected, this, [this](const QColor& c) { setColor(c); });
    }
    return dialog_;
}

void ColorButton::openDialog() {
    QColorDialog* dialog = colorDialog();
    dialog->setCurrentColor(colour_);
    dialog->open();
}

void ColorButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    QPainter painter(this);
    const QRect inner = rect().adjusted(6, 6, -6, -6);
    // A checker shows through a translucent colour.
    painter.fillRect(inner, QBrush(Qt::white));
    const int cell = 4;
    // Cells are 4 pixels, every other one grey; each row of cells starts one cell further in than
    // the row above, giving a checker.
    for (int y = inner.top(); y < inner.bottom(); y += cell)
        for (int x = inner.left() + ((y - inner.top()) / cell % 2) * cell; x < inner.right(); x += 2 * cell)
            painter.fillRect(QRect(x, y, cell, cell).intersected(inner), QColor(200, 200, 200));
    painter.fillRect(inner, colour_);
}

}  // namespace oculane::plot
