/*
 * Builds the colour-map menu and the colour bar that uses it. Each map name becomes a menu action
 * with a gradient icon. Triggering an action emits the cached map object. The bar's setColorMap
 * takes that map first, rebuilds its 256-entry table, pushes the table into every bound image item
 * that still exists and repaints. Binding items pushes the current table at once, so the items and
 * the bar agree from then on.
 */
#include "ColorBarItem.h"

#include <QGraphicsLinearLayout>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>

#include "AxisItem.h"
#include "ImageItem.h"

namespace oculane::plot {

namespace {

// One table entry per icon column, repeated down all 12 rows, so the icon runs from the map's
// start at the left to its end at the right.
QIcon gradientIcon(const ColorMap& map) {
    const Lut lut = map.getLookupTable(64);
    QImage img(64, 12, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, lut[x]);
    return QIcon(QPixmap::fromImage(img));
}

}  // namespace

ColorMapMenu::ColorMapMenu(bool showColorMapSubs, QWidget* parent) : QMenu(parent) {
    const QStringList names = colorMapNames();
    // With sub-menus, the first four names in colorMapNames order stay at the first level;
    // otherwise firstLevel equals the count and no "More" menu is made.
    const int firstLevel = showColorMapSubs ? 4 : int(names.size());
    for (int i = 0; i < firstLevel; ++i) addMapAction(this, names[i]);
    if (firstLevel < names.size()) {
        QMenu* more = addMenu(tr("More"));
        for (int i = firstLevel; i < names.size(); ++i) addMapAction(more, names[i]);
    }
}

void ColorMapMenu::addMapAction(QMenu* menu, const QString& name) {
    ColorMapPtr map = colorMap(name);
    QAction* action = menu->addAction(gradientIcon(*map), name);
    // The lambda keeps its own copy of the shared pointer, so the map emitted is the cached object
    // for that name.
    connect(action, &QAction::triggered, this, [this, map] { emit sigColorMapTriggered(map); });
}

ColorBarItem::ColorBarItem(ColorMapPtr colorMap, ColorMapMenu* menu, ColorBarOptions options, QGraphicsItem* parent)
    : QGraphicsWidget(parent), colorMap_(std::move(colorMap)), menu_(menu), options_(options),
      strip_(new QGraphicsWidget), axis_(new AxisItem(AxisItem::Edge::Bottom)) {
    // A null map falls back to grey, so lut_ always has 256 entries.
    if (!colorMap_) colorMap_ = oculane::plot::colorMap(QStringLiteral("grey"));
    lut_ = colorMap_->getLookupTable(256);
    auto* layout = new QGraphicsLinearLayout(Qt::Vertical);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    strip_->setPreferredHeight(16);
    strip_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addItem(strip_);
    layout->addItem(axis_);
    setLayout(layout);
    // The axis shows the fixed option levels, not the bound images' levels.
    axis_->setRange(options_.values.low, options_.values.high);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Connected first, so the bar holds the new map before any later listener runs.
    if (menu_) connect(menu_.get(), &ColorMapMenu::sigColorMapTriggered, this, &ColorBarItem::setColorMap);
}

ColorBarItem::~ColorBarItem() = default;

void ColorBarItem::setImageItem(ImageItem* item) { setImageItem(QList<ImageItem*>{item}); }

void ColorBarItem::setImageItem(const QList<ImageItem*>& items) {
    // Null entries are dropped; a QPointer turns null when its item is deleted, and applyToItems
    // and imageItems skip those.
    items_.clear();
    for (ImageItem* item : items)
        if (item) items_ << item;
    applyToItems();
}

QList<ImageItem*> ColorBarItem::imageItems() const {
    QList<ImageItem*> out;
    for (const auto& item : items_)
        if (item) out << item.data();
    return out;
}

void ColorBarItem::setColorMap(ColorMapPtr colorMap) {
    if (!colorMap) return;
    colorMap_ = std::move(colorMap);
    lut_ = colorMap_->getLookupTable(256);
    applyToItems();
    update();
}

void ColorBarItem::applyToItems() {
    for (const auto& item : items_)
        if (item) item->setLookupTable(lut_);
}

void ColorBarItem::hideAxis(const QString& name) {
    // Only "bottom" names an axis; any other name is ignored.
    if (name != QLatin1String("bottom")) return;
    axis_->hide();
    axis_->setMaximumHeight(0);  // a layout keeps room for hidden items otherwise
}

AxisItem* ColorBarItem::getAxis(const QString& name) const {
    return name == QLatin1String("bottom") ? axis_ : nullptr;
}

QRectF ColorBarItem::barRect() const { return strip_->geometry().adjusted(1, 1, -1, -1); }

void ColorBarItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    // The strip's geometry inset by one pixel on each side; the grey frame is drawn on this
    // rectangle's edge.
    const QRectF r = barRect();
    if (r.isEmpty()) return;
    QImage strip(int(lut_.size()), 1, QImage::Format_RGB32);
    for (int i = 0; i < lut_.size(); ++i) strip.setPixel(i, 0, lut_[i]);
    // Without smoothing each entry is a sharp band: 256 entries over 512 pixels give bands two
    // pixels wide.
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter->drawImage(r, strip);
    painter->setPen(QPen(QColor(150, 150, 150), 0));
    painter->drawRect(r);
}

void ColorBarItem::mousePressEvent(QGraphicsSceneMouseEvent* event) {
    // Not interactive: the levels stay; a click offers the colour maps instead.
    event->accept();
    if (menu_) menu_->popup(event->screenPos());
}

void ColorBarItem::contextMenuEvent(QGraphicsSceneContextMenuEvent* event) { event->accept(); }

}  // namespace oculane::plot
