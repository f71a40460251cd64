#include "ImageItem.h"

#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <cmath>

namespace oculane::plot {

ImageItem::ImageItem(QGraphicsItem* parent) : QGraphicsObject(parent) {
    // Lets paint draw only the exposed part: moving a thin item over the image repaints a
    // thin strip of it.
    setFlag(QGraphicsItem::ItemUsesExtendedStyleOption);
}

void ImageItem::setImage(const NdArray& image, std::optional<Levels> levels) {
    const Levels newLevels = levels.value_or(levels_);
    adopt(image, newLevels, [&](QImage& picture) { mapImage(image, newLevels, lut_, picture); });
}

void ImageItem::setImage(const NdArray& image, Levels levels, const std::function<bool(QImage&)>& fill) {
    adopt(image, levels, [&](QImage& picture) {
        requireDrawableImage(image);
        mapPixels(int(image.dim(0)), int(image.dim(1)), picture, fill);
    });
}

void ImageItem::setImageAs(const NdArray& image, Levels levels, const ImageItem& same) {
    const bool mapped = !same.qimage_.isNull() && same.levels_ == levels && same.lut_ == lut_ &&
                        same.image_.shape() == image.shape();
    if (!mapped) return setImage(image, levels);
    adopt(image, levels, [&](QImage& picture) { copyPixels(same.qimage_, picture); });
}

void ImageItem::adopt(const NdArray& image, Levels levels, const std::function<void(QImage&)>& map) {
    if (isDrawableImage(image) && (image_.isNull() || QSize(int(image.dim(1)), int(image.dim(0))) != qimage_.size()))
        prepareGeometryChange();
    map(qimage_);  // throws on a bad array, before anything changes
    image_ = image;  // a handle; assignment reuses the shape vectors' storage
    levels_ = levels;
    update();
}

void ImageItem::setLevels(Levels levels) {
    levels_ = levels;
    remap();
    update();
}

void ImageItem::setLookupTable(const Lut& lut) {
    lut_ = lut;
    remap();
    update();
}

void ImageItem::clear() {
    prepareGeometryChange();
    image_ = NdArray();
    qimage_ = QImage();
    update();
}

void ImageItem::remap() {
    if (!image_.isNull()) mapImage(image_, levels_, lut_, qimage_);
}

QRectF ImageItem::boundingRect() const {
    if (image_.isNull()) return {};
    return QRectF(0, 0, qimage_.width(), qimage_.height());
}

void ImageItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*) {
    if (qimage_.isNull()) return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Whole source pixels covering the exposed area, drawn at their own place.
    const QRectF exposed = option->exposedRect.intersected(boundingRect());
    if (exposed.isEmpty()) return;
    const QRect source(QPoint(int(std::floor(exposed.left())), int(std::floor(exposed.top()))),
                       QPoint(int(std::ceil(exposed.right())) - 1, int(std::ceil(exposed.bottom())) - 1));
    painter->drawImage(QRectF(source), qimage_, QRectF(source));
}

}  // namespace oculane::plot
