#pragma once
// A push button showing a colour; clicking it opens a colour dialog (alpha included).
// Colours are read as a QColor, as 0-255 integers or as 0-1 fractions, RGBA order.

#include <QColor>
#include <QPushButton>
#include <array>

class QColorDialog;

namespace oculane::plot {

class ColorButton : public QPushButton {
    Q_OBJECT
public:
    explicit ColorButton(const QColor& colour = Qt::white, QWidget* parent = nullptr);

    QColor color() const { return colour_; }
    std::array<int, 4> colorBytes() const;
    std::array<double, 4> colorFloats() const;
    // Emits sigColorChanged when the colour differs and `finished` is set.
    void setColor(const QColor& colour, bool finished = true);
    // The dialog the button opens (created on first use).
    QColorDialog* colorDialog();

signals:
    void sigColorChanged(oculane::plot::ColorButton* button);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void openDialog();

    QColor colour_;
    QColorDialog* dialog_ = nullptr;
};

}  // namespace oculane::plot
