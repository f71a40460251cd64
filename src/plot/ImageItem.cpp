#include "ImageItem.h"

#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <cmath>
#include <stdexcept>

namespace oculane::plot {

class ImageItem::Values {
public:
    explicit Values(NdArray made) : shape_(made.shape()), made_(std::move(made)) {}
    Values(Shape shape, MakeImage make) : shape_(std::move(shape)), make_(std::move(make)) {}

    const Shape& shape() const { return shape_; }
    const NdArray& get() const {
        if (make_) {
            NdArray made = make_();
            if (made.shape() != shape_)
                throw std::logic_error("image item: made an array of " + made.shapeText() + " for " + shapeText(shape_));
            made_ = std::move(made);
            make_ = nullptr;
        }
        return made_;
    }

private:
    Shape shape_;
    mutable NdArray made_;
    mutable MakeImage make_;  // empty once made
};

ImageItem::ImageItem(QGraphicsItem* parent) : QGraphicsObject(parent) {
    // Lets paint draw only the exposed part: moving a thin item over the image repaints a
    // thin strip of it.
    setFlag(QGraphicsItem::ItemUsesExtendedStyleOption);
}

ImageItem::~ImageItem() = default;

void ImageItem::setImage(const NdArray& image, std::optional<Levels> levels) {
    const Levels newLevels = levels.value_or(levels_);
    adopt(std::make_shared<const Values>(image), newLevels,
          [&](QImage& picture) { mapImage(image, newLevels, lut_, picture); });
}

void ImageItem::setImage(const Shape& shape, Levels levels, const std::function<bool(QImage&)>& fill, MakeImage make) {
    requireDrawableShape(shape);
    adopt(std::make_shared<const Values>(shape, std::move(make)), levels,
          [&](QImage& picture) { mapPixels(int(shape[0]), int(shape[1]), picture, fill); });
}

void ImageItem::setImageAs(const ImageItem& same, Levels levels) {
    if (!same.values_) throw std::invalid_argument("image item: the other item shows no image");
    const bool mapped = same.levels_ == levels && same.lut_ == lut_;
    adopt(same.values_, levels, [&](QImage& picture) {
        if (mapped) copyPixels(same.qimage_, picture);
        else mapImage(same.image(), levels, lut_, picture);
    });
}

void ImageItem::adopt(std::shared_ptr<const Values> values, Levels levels, const std::function<void(QImage&)>& map) {
    const Shape& shape = values->shape();
    if (isDrawableShape(shape) && (!values_ || QSize(int(shape[1]), int(shape[0])) != qimage_.size()))
        prepareGeometryChange();
    map(qimage_);  // throws on a bad array, before anything changes
    values_ = std::move(values);
    levels_ = levels;
    update();
}

const NdArray& ImageItem::image() const {
    static const NdArray none;
    return values_ ? values_->get() : none;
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
    values_.reset();
    qimage_ = QImage();
    update();
}

void ImageItem::remap() {
    if (values_) mapImage(values_->get(), levels_, lut_, qimage_);
}

QRectF ImageItem::boundingRect() const {
    if (!values_) return {};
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
