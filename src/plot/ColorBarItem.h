#pragma once
// A horizontal colour bar: shows a colour map and applies its lookup table to the image
// items bound to it, at binding and whenever the map changes. It never touches their levels
// (they keep whatever the owner sets). It is not interactive: a click opens its colour-map
// menu (a press of either button, one menu), and a map picked there is taken by the bar
// before anyone else hears of it.

#include <QGraphicsWidget>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <memory>

#include "ColorMap.h"
#include "ImageMapping.h"

namespace oculane::plot {

class AxisItem;
class ImageItem;

// The colour maps by name. With sub-menus, the first level lists "grey", "CET-L1", "afmhot"
// and "turbo" and the sub-menu "More" the others; without, all are listed at the first level.
class ColorMapMenu : public QMenu {
    Q_OBJECT
public:
    explicit ColorMapMenu(bool showColorMapSubs = true, QWidget* parent = nullptr);

signals:
    void sigColorMapTriggered(oculane::plot::ColorMapPtr colorMap);

private:
    void addMapAction(QMenu* menu, const QString& name);
};

struct ColorBarOptions {
    Levels values{0, 255};  // levels the bar shows
    Levels limits{0, 255};  // how far levels may go
    double rounding = 1;    // step of the levels
};

class ColorBarItem : public QGraphicsWidget {
    Q_OBJECT
public:
    // The bar takes ownership of the menu (which may be null: no menu).
    ColorBarItem(ColorMapPtr colorMap, ColorMapMenu* menu, ColorBarOptions options = {},
                 QGraphicsItem* parent = nullptr);
    ~ColorBarItem() override;

    // Binds the bar to these items (replacing any earlier binding) and colours them now.
    void setImageItem(ImageItem* item);
    void setImageItem(const QList<ImageItem*>& items);
    QList<ImageItem*> imageItems() const;

    ColorMapPtr colorMap() const { return colorMap_; }
    void setColorMap(ColorMapPtr colorMap);
    ColorMapMenu* colorMapMenu() const { return menu_.get(); }
    Levels levels() const { return options_.values; }
    const ColorBarOptions& options() const { return options_; }

    void hideAxis(const QString& name);  // "bottom"
    AxisItem* getAxis(const QString& name) const;

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    // The press has opened the bar's menu already: the right button's context-menu event is
    // taken here, so that the scene's own menu does not open over it.
    void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override;

private:
    void applyToItems();
    QRectF barRect() const;

    ColorMapPtr colorMap_;
    std::unique_ptr<ColorMapMenu> menu_;
    ColorBarOptions options_;
    QList<QPointer<ImageItem>> items_;
    Lut lut_;
    QGraphicsWidget* strip_;  // where the colours are drawn
    AxisItem* axis_;
};

}  // namespace oculane::plot
