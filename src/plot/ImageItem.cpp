#include "ImageItem.h"

#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <algorithm>
#include <cmath>
#include <utility>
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

ImageItem::Placement ImageItem::placementOf(const Shape& shape, const PixelEdges& edges) {
    if (!isDrawableShape(shape)) return {};  // mapping the array fails
    return {lineBlocks(edges.rows, int(shape[0])), lineBlocks(edges.columns, int(shape[1]))};
}

void ImageItem::setImage(const NdArray& image, std::optional<Levels> levels, const PixelEdges& edges) {
    const Levels newLevels = levels.value_or(levels_);
    adopt(std::make_shared<const Values>(image), newLevels, placementOf(image.shape(), edges),
          [&](QImage& picture) { mapImage(image, newLevels, lut_, picture); });
}

void ImageItem::setImage(const Shape& shape, Levels levels, const std::function<bool(QImage&)>& fill, MakeImage make) {
    requireDrawableShape(shape);
    adopt(std::make_shared<const Values>(shape, std::move(make)), levels, placementOf(shape, {}),
          [&](QImage& picture) { mapPixels(int(shape[0]), int(shape[1]), picture, fill); });
}

void ImageItem::setImageAs(const ImageItem& same, Levels levels) {
    if (!same.values_) throw std::invalid_argument("image item: the other item shows no image");
    const bool mapped = same.levels_ == levels && same.lut_ == lut_;
    adopt(same.values_, levels, same.placement_, [&](QImage& picture) {
        if (mapped) copyPixels(same.qimage_, picture);
        else mapImage(same.image(), levels, lut_, picture);
    });
}

namespace {

double extentOf(const std::vector<LineBlock>& blocks) {
    return blocks.empty() ? 0.0 : blocks.back().at + blocks.back().length;
}

// The lines [first, end) of `block` under [lo, hi), by the block's scale.
std::pair<int, int> linesUnder(const LineBlock& block, double lo, double hi) {
    const double unit = block.length / block.count;
    const auto line = [&](double at) { return std::clamp((at - block.at) / unit, 0.0, double(block.count)); };
    return {int(std::floor(line(lo))), int(std::ceil(line(hi)))};
}

// Where line `k` of `block` starts, its end for k = count.
double edgeOf(const LineBlock& block, int k) {
    return k == block.count ? block.at + block.length : block.at + k * (block.length / block.count);
}

// The device pixels under `exposed`, kept to a range that int holds with room to spare (an item
// painted whole, as a scene rendered to a file is, may be exposed far past the device).
QRect shownPixels(const QRectF& exposed, const QTransform& toDevice) {
    constexpr double limit = 1 << 29;
    return toDevice.mapRect(exposed).intersected(QRectF(-limit, -limit, 2 * limit, 2 * limit)).toAlignedRect();
}

}  // namespace

void ImageItem::adopt(std::shared_ptr<const Values> values, Levels levels, Placement placement,
                      const std::function<void(QImage&)>& map) {
    const QSizeF extent(extentOf(placement.columns), extentOf(placement.rows));
    if (isDrawableShape(values->shape()) && (!values_ || extent != boundingRect().size())) prepareGeometryChange();
    map(qimage_);  // throws on a bad array, before anything changes
    values_ = std::move(values);
    levels_ = levels;
    placement_ = std::move(placement);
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
    placement_ = {};
    update();
}

void ImageItem::remap() {
    if (values_) mapImage(values_->get(), levels_, lut_, qimage_);
}

QRectF ImageItem::boundingRect() const {
    if (!values_) return {};
    return QRectF(0, 0, extentOf(placement_.columns), extentOf(placement_.rows));
}

void ImageItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*) {
    if (qimage_.isNull()) return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    const QRectF exposed = option->exposedRect.intersected(boundingRect());
    if (exposed.isEmpty()) return;
    for (const LineBlock& rows : placement_.rows)
        for (const LineBlock& columns : placement_.columns) drawBlocks(*painter, rows, columns, exposed);
}

// Whole source pixels of the blocks covering the exposed area, drawn at their place.
void ImageItem::drawBlocks(QPainter& painter, const LineBlock& rows, const LineBlock& columns,
                           const QRectF& exposed) const {
    const auto [top, bottom] = linesUnder(rows, exposed.top(), exposed.bottom());
    const auto [left, right] = linesUnder(columns, exposed.left(), exposed.right());
    if (top >= bottom || left >= right) return;
    const QRectF target(QPointF(edgeOf(columns, left), edgeOf(rows, top)),
                        QPointF(edgeOf(columns, right), edgeOf(rows, bottom)));
    const QRectF source(columns.first + left, rows.first + top, right - left, bottom - top);
    // Device pixels, the screen's scale factor included: fitting to whole units of a scaled
    // painter would put block edges on fractions of a pixel, rounded apart into seams.
    const QTransform toDevice = painter.deviceTransform();
    // A scale, or a quarter turn (a transposed view), keeps the blocks rectangles on the device.
    const bool keepsRectangles = toDevice.type() <= QTransform::TxScale ||
                                 (toDevice.type() == QTransform::TxRotate && toDevice.m11() == 0 && toDevice.m22() == 0);
    if (placement_.rows.size() + placement_.columns.size() == 2 || !keepsRectangles) {
        painter.drawImage(target, qimage_, source);
        return;
    }
    // Blocks side by side: each is fitted to whole device pixels here, its edges inside the image
    // rounded from the same value as its neighbours' (no gap, no overlap), its outer edges put
    // where the whole image drawn at once puts them.
    const QRect shown = shownPixels(exposed, toDevice);
    const QPointF near = toDevice.map(target.topLeft()), far = toDevice.map(target.bottomRight());
    const QRectF device = QRectF(near, far).normalized();
    const QRectF pixels =
        QRectF(snappedCorner(near, toDevice, shown), snappedCorner(far, toDevice, shown)).normalized();
    const double sx = pixels.width() / device.width(), sy = pixels.height() / device.height();
    const QTransform fit(sx, 0, 0, sy, pixels.left() - device.left() * sx, pixels.top() - device.top() * sy);
    painter.save();
    painter.resetTransform();
    const QTransform scaleFactor = painter.deviceTransform();  // the screen's, and the widget's offset
    painter.setTransform(toDevice * fit * scaleFactor.inverted());
    painter.drawImage(target, qimage_, source);
    painter.restore();
}

// The device pixel edges of a block corner mapped to `corner`: the whole image's where the
// corner's coordinate is one of the image's outer edges, else the nearest. A coordinate beyond
// the margin around the shown device pixels stays as it is: it is never seen.
QPointF ImageItem::snappedCorner(QPointF corner, const QTransform& toDevice, const QRect& shown) const {
    const QRectF whole = boundingRect();
    const QPointF near = toDevice.map(whole.topLeft()), far = toDevice.map(whole.bottomRight());
    const QRect pixels = devicePixelsOf(whole, toDevice, shown);
    const QRect within = marginAround(shown);
    const auto snap = [](double at, double nearAt, double farAt, int low, int high, int lo, int hi) {
        if (at < lo || at > hi) return at;
        if (at != nearAt && at != farAt) return double(qRound(at));
        return (at == nearAt) == (nearAt < farAt) ? double(low) : double(high);
    };
    return {snap(corner.x(), near.x(), far.x(), pixels.left(), pixels.right() + 1, within.left(), within.right() + 1),
            snap(corner.y(), near.y(), far.y(), pixels.top(), pixels.bottom() + 1, within.top(), within.bottom() + 1)};
}

}  // namespace oculane::plot
