#pragma once
// An image item: shows a 2-D array (scalar, through levels and a 256-entry lookup table) or
// a rows x cols x 3|4 colour array (drawn as given, alpha included), one data unit per pixel
// unless pixel edges place its rows and columns otherwise, row 0 at y = 0, column 0 at x = 0,
// with nearest-neighbour scaling. The array is kept as a handle (no copy) and mapped into one
// reused QImage of its own size, however large it is drawn.
//
// A caller that writes the pixels straight from its own source may hand over, instead of the
// array, how to make it: the array is then made when first asked for (image()), once, into a
// buffer of its own. A browse repaint so never makes arrays that nobody reads.

#include <QGraphicsObject>
#include <QImage>
#include <functional>
#include <memory>
#include <optional>

#include "ColorMap.h"
#include "ImageMapping.h"
#include "NdArray.h"
#include "ViewBox.h"

namespace oculane::plot {

class ImageItem : public QGraphicsObject, public DataBounds {
    Q_OBJECT
public:
    explicit ImageItem(QGraphicsItem* parent = nullptr);
    ~ImageItem() override;

    using MakeImage = std::function<NdArray()>;

    // Without levels, the ones in force stay. `edges` place the pixels (see PixelEdges); throws,
    // changing nothing, for edges that do not fit the array.
    void setImage(const NdArray& image, std::optional<Levels> levels = std::nullopt, const PixelEdges& edges = {});
    // An array of `shape` that `make` makes when first asked for: `fill` writes now the pixels
    // that mapImage would give for that array, `levels` and this item's table (see mapPixels)
    // and returns whether all are opaque. Throws, changing nothing, for a shape not drawable.
    void setImage(const Shape& shape, Levels levels, const std::function<bool(QImage&)>& fill, MakeImage make);
    // Shows `same`'s array (the same one, made once for both, placed alike) with `levels`: its
    // pixels are copied from `same` when the levels and the table agree, else mapped from the
    // array.
    void setImageAs(const ImageItem& same, Levels levels);
    void setLevels(Levels levels);
    Levels levels() const { return levels_; }
    // An empty table means a grey ramp.
    void setLookupTable(const Lut& lut);
    const Lut& lookupTable() const { return lut_; }
    // Drops the data: the item draws nothing and has no extent.
    void clear();

    // The array shown, made now when it was handed over as a way to make it.
    const NdArray& image() const;
    bool hasImage() const { return values_ != nullptr; }
    const QImage& qimage() const { return qimage_; }

    QRectF boundingRect() const override;
    QRectF dataBounds() const override { return boundingRect(); }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    // The array shown, or how to make it: shared by the items that show the same one.
    class Values;

    struct Placement {
        std::vector<LineBlock> rows, columns;
    };
    static Placement placementOf(const Shape& shape, const PixelEdges& edges);

    void remap();
    // Takes `values`, `levels` and `placement` once `map` has written their pixels into the
    // picture.
    void adopt(std::shared_ptr<const Values> values, Levels levels, Placement placement,
               const std::function<void(QImage&)>& map);
    void drawBlocks(QPainter& painter, const LineBlock& rows, const LineBlock& columns, const QRectF& exposed) const;
    QPointF snappedCorner(QPointF corner, const QTransform& toDevice, const QRect& shown) const;

    std::shared_ptr<const Values> values_;
    Levels levels_;
    Lut lut_;
    QImage qimage_;
    Placement placement_;
};

}  // namespace oculane::plot
