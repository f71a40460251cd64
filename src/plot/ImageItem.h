#pragma once
// An image item: shows a 2-D array (scalar, through levels and a 256-entry lookup table) or
// a rows x cols x 3|4 colour array (drawn as given, alpha included), one data unit per pixel,
// row 0 at y = 0, column 0 at x = 0, with nearest-neighbour scaling. The array is kept as a
// handle (no copy) and mapped into one reused QImage.

#include <QGraphicsObject>
#include <QImage>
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

    // Without levels, the ones in force stay.
    void setImage(const NdArray& image, std::optional<Levels> levels = std::nullopt);
    // The same, for a caller that computes the array and its pixels in one pass: `fill` writes
    // the pixels that mapImage would give for `image`, `levels` and this item's table (see
    // mapPixels) and returns whether all are opaque.
    void setImage(const NdArray& image, Levels levels, const std::function<bool(QImage&)>& fill);
    // `image` holds the values of `same`'s image: when the levels and the table agree too, its
    // pixels are copied from `same` instead of mapped again.
    void setImageAs(const NdArray& image, Levels levels, const ImageItem& same);
    void setLevels(Levels levels);
    Levels levels() const { return levels_; }
    // An empty table means a grey ramp.
    void setLookupTable(const Lut& lut);
    const Lut& lookupTable() const { return lut_; }
    // Drops the data: the item draws nothing and has no extent.
    void clear();

    const NdArray& image() const { return image_; }
    bool hasImage() const { return !image_.isNull(); }
    const QImage& qimage() const { return qimage_; }

    QRectF boundingRect() const override;
    QRectF dataBounds() const override { return boundingRect(); }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    void remap();
    // Takes `image` and `levels` once `map` has written their pixels into the picture.
    void adopt(const NdArray& image, Levels levels, const std::function<void(QImage&)>& map);

    NdArray image_;
    Levels levels_;
    Lut lut_;
    QImage qimage_;
};

}  // namespace oculane::plot
