// Paints the fifteen icons of the icon table and writes them, as base64 PNG text, into the
// C++ source given on the command line. Run it after changing a picture; the output is
// committed so that the table is fixed at build time.

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <functional>
#include <vector>

namespace {

struct Picture {
    const char* name;
    int size;
    std::function<void(QPainter&, int)> paint;
};

const QColor kBlue(66, 135, 245);
const QColor kLightBlue(140, 200, 255);
const QColor kGreen(60, 190, 80);

void pane(QPainter& p, QRectF r) {
    p.setPen(QPen(kBlue.darker(140), 2));
    p.setBrush(kBlue);
    p.drawRoundedRect(r, 3, 3);
}

void arrowHead(QPainter& p, QPointF tip, double angleDeg, double len) {
    const double a = angleDeg * M_PI / 180.0;
    QPolygonF head;
    head << tip << tip - QPointF(len * std::cos(a - 0.45), len * std::sin(a - 0.45))
         << tip - QPointF(len * std::cos(a + 0.45), len * std::sin(a + 0.45));
    p.drawPolygon(head);
}

void arrow(QPainter& p, QPointF from, QPointF to, const QColor& c, double width = 3) {
    p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(from, to);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    const double angle = std::atan2(to.y() - from.y(), to.x() - from.x()) * 180.0 / M_PI;
    arrowHead(p, to, angle, 8);
}

void word(QPainter& p, const QString& text, QRectF r, const QColor& c, int px) {
    QFont f("DejaVu Sans");
    f.setBold(true);
    f.setPixelSize(px);
    p.setFont(f);
    p.setPen(c);
    p.drawText(r, Qt::AlignCenter, text);
}

void disc(QPainter& p, int s, const QColor& fill) {
    p.setPen(QPen(Qt::black, 3));
    p.setBrush(fill);
    p.drawEllipse(QRectF(3, 3, s - 6, s - 6));
}

void chasingArrows(QPainter& p, int s, const QColor& c) {
    const QRectF ring(8, 8, s - 16, s - 16);
    p.setPen(QPen(c, 5, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(ring, 20 * 16, 140 * 16);
    p.drawArc(ring, 200 * 16, 140 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    const QPointF c0 = ring.center();
    const double r = ring.width() / 2;
    auto at = [&](double deg) { return c0 + QPointF(r * std::cos(deg * M_PI / 180), -r * std::sin(deg * M_PI / 180)); };
    arrowHead(p, at(160), 90 + 160 - 180, 12);
    arrowHead(p, at(340), 90 + 340 - 180, 12);
}

void transposeShape(QPainter& p, bool filled) {
    QPainterPath path;
    path.addRect(6, 6, 26, 9);    // horizontal bar
    path.addRect(33, 16, 9, 26);  // vertical bar
    QPainterPath bend;
    bend.moveTo(32, 6);
    bend.lineTo(42, 6);
    bend.lineTo(42, 15);
    bend.lineTo(32, 15);
    bend.closeSubpath();
    path = path.united(bend);
    p.setPen(QPen(kLightBlue, 2));
    p.setBrush(filled ? QBrush(kLightBlue) : QBrush(Qt::NoBrush));
    p.drawPath(path);
}

// One diagonal arrow with a wide right-angled head, so that it still reads at a tool button's
// 16 pixels: a thick shaft from `tail` and a head whose legs run along the axes back from `tip`.
void diagonalArrow(QPainter& p, QPointF tail, QPointF tip, double head, const QColor& c) {
    const double sx = tip.x() > tail.x() ? 1 : -1, sy = tip.y() > tail.y() ? 1 : -1;
    p.setPen(QPen(c, 5, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(tail, tip - QPointF(sx * head / 2, sy * head / 2));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPolygon(QPolygonF{tip, tip - QPointF(sx * head, 0), tip - QPointF(0, sy * head)});
}

// Four arrows along the diagonals: outwards, their heads sit in the corners and the middle
// stays empty; inwards, their heads meet around the middle and the corners hold only tails.
void cornerArrows(QPainter& p, int s, bool outwards) {
    const double m = s / 2.0, head = 15;
    for (const QPointF dir : {QPointF(-1, -1), QPointF(1, -1), QPointF(-1, 1), QPointF(1, 1)}) {
        const auto at = [&](double fromMiddle) { return QPointF(m + dir.x() * fromMiddle, m + dir.y() * fromMiddle); };
        if (outwards)
            diagonalArrow(p, at(7), at(m - 3), head, kBlue);
        else
            diagonalArrow(p, at(m - 9), at(2), head, kBlue);
    }
}

std::vector<Picture> pictures() {
    return {
        {"windowIcon", 48, [](QPainter& p, int) {
             word(p, "OCT", QRectF(2, 18, 34, 20), QColor(230, 230, 230), 13);
             p.setPen(QPen(QColor(200, 160, 60), 4));
             p.setBrush(QColor(120, 180, 255, 90));
             p.drawEllipse(QRectF(14, 4, 26, 26));
             p.setPen(QPen(QColor(200, 160, 60), 6, Qt::SolidLine, Qt::RoundCap));
             p.drawLine(QPointF(20, 27), QPointF(8, 42));
         }},
        {"hlayout", 48, [](QPainter& p, int) { pane(p, {6, 5, 36, 17}); pane(p, {6, 26, 36, 17}); }},
        {"vlayout", 48, [](QPainter& p, int) { pane(p, {5, 6, 17, 36}); pane(p, {26, 6, 17, 36}); }},
        {"fast", 48, [](QPainter& p, int) {
             word(p, "FAST", QRectF(0, 2, 48, 18), QColor(230, 230, 230), 13);
             arrow(p, {6, 28}, {42, 28}, kGreen);
             arrow(p, {6, 39}, {42, 39}, kGreen);
         }},
        {"slow", 48, [](QPainter& p, int) {
             word(p, "SLOW", QRectF(0, 2, 48, 14), QColor(230, 230, 230), 12);
             arrow(p, {16, 18}, {16, 44}, kGreen);
             arrow(p, {32, 18}, {32, 44}, kGreen);
         }},
        {"normalSize", 48, [](QPainter& p, int) {
             p.setPen(QPen(kBlue, 3));
             p.setBrush(Qt::NoBrush);
             p.drawRect(QRectF(10, 10, 28, 28));
         }},
        {"reset", 32, [](QPainter& p, int s) {
             p.setPen(Qt::NoPen);
             p.setBrush(QColor(0, 128, 128));
             p.drawEllipse(QRectF(1, 1, s - 2, s - 2));
             p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
             p.setBrush(Qt::NoBrush);
             p.drawArc(QRectF(8, 8, 16, 16), 90 * 16, 270 * 16);
             p.setPen(Qt::NoPen);
             p.setBrush(Qt::white);
             arrowHead(p, QPointF(19, 8), 0, 7);
         }},
        {"OFF", 32, [](QPainter& p, int s) { disc(p, s, QColor(220, 40, 40)); }},
        {"ON", 32, [](QPainter& p, int s) { disc(p, s, QColor(40, 200, 70)); }},
        {"run", 48, [](QPainter& p, int s) { chasingArrows(p, s, QColor(230, 180, 30)); }},
        {"run-disabled", 48, [](QPainter& p, int s) { chasingArrows(p, s, QColor(100, 100, 40)); }},
        {"transpose-on", 48, [](QPainter& p, int) { transposeShape(p, true); }},
        {"transpose-off", 48, [](QPainter& p, int) { transposeShape(p, false); }},
        {"expand", 48, [](QPainter& p, int s) { cornerArrows(p, s, true); }},
        {"collapse", 48, [](QPainter& p, int s) { cornerArrows(p, s, false); }},
    };
}

QByteArray pngBase64(const Picture& picture) {
    QImage image(picture.size, picture.size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        picture.paint(painter, picture.size);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png.toBase64();
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        fprintf(stderr, "usage: make_icons OUTPUT.cpp\n");
        return 2;
    }
    QFile out(argv[1]);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
    out.write("// Written by tools/make_icons; do not edit by hand.\n#include \"IconData.h\"\n\n"
              "namespace oculane {\n\nnamespace {\nconst IconEntry kIcons[] = {\n");
    for (const Picture& picture : pictures())
        out.write("    {\"" + QByteArray(picture.name) + "\",\n     \"" + pngBase64(picture) + "\"},\n");
    out.write("};\n}  // namespace\n\nstd::span<const IconEntry> iconTable() { return kIcons; }\n\n"
              "}  // namespace oculane\n");
    return 0;
}
