/*
 * Keeps boundary curves as double vectors, draws them as reused curve items over added images, and
 * edits them from the view box's mouse callbacks. viewPress picks the nearest visible curve and
 * starts an Edit. viewMove reshapes the curve with the Liner, Livewire or Anchors routine of the
 * current editor type. viewRelease applies the last position, clears the Edit and emits the curve
 * and its touched columns. An Edit lives for one drag, while the control points of anchorCurve_
 * persist across drags and showAnchors() places markers on them.
 */
#include "CurveEditorPlot.h"

#include <QActionGroup>
#include <QGraphicsRectItem>
#include <QGraphicsSceneMouseEvent>
#include <QLoggingCategory>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "Livewire.h"
#include "Pchip.h"

Q_LOGGING_CATEGORY(lcCurveEditor, "quorix.utils.curveEditorPlot")

namespace quorix {

using oculane::NdArray;
using oculane::plot::CurveItem;
using oculane::plot::ImageItem;

namespace {

const double kPickTolerancePx = 10;  // how far from a curve a press still picks it
const double kAnchorGrabPx = 6;      // how far from a control point a press still grabs it
const int kAnchorSegments = 10;
// Curve items stack upward from kCurveZ in list order, the region lines sit just below them at
// kCurveZ - 1, and anchor markers lie above all of them.
const double kCurveZ = 1000, kMarkerZ = 2000;

// A null array gives an empty curve, and any rank other than 1 throws; elements of any type are
// read through the stride and widened to double.
std::vector<double> toDoubles(const NdArray& a) {
    if (a.isNull()) return {};
    if (a.ndim() != 1) throw std::invalid_argument("curve editor: a curve must be 1-D, got " + a.shapeText());
    std::vector<double> out(std::size_t(a.dim(0)));
    oculane::visitDType(a.dtype(), [&](auto tag) {  // typed and strided: this runs for every curve of every repaint
        using T = decltype(tag);
        const T* p = a.data<T>();
        const std::int64_t stride = a.strides()[0];
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<double>(p[std::int64_t(i) * stride]);
    });
    return out;
}

}  // namespace

const QStringList& CurveEditorPlot::editorTypes() {
    static const QStringList types{"None", "Liner", "Livewire", "Anchors"};
    return types;
}

CurveEditorPlot::CurveEditorPlot(QWidget* parentWindow, bool enableEditorMenu, QGraphicsItem* parent)
    : PlotItem(parent), parentWindow_(parentWindow), menuEnabled_(enableEditorMenu) {
    buildMenu();
    vb()->setInteraction(this);
}

CurveEditorPlot::~CurveEditorPlot() { vb()->setInteraction(nullptr); }

void CurveEditorPlot::buildMenu() {
    menu_ = std::make_unique<QMenu>(tr("Curve Editor"));
    // The group is parented to the menu and, being exclusive by default, keeps one type checked at
    // a time.
    typeActions_ = new QActionGroup(menu_.get());
    for (const QString& type : editorTypes()) {
        QAction* action = menu_->addAction(type);
        action->setCheckable(true);
        action->setChecked(type == editorType_);
        typeActions_->addAction(action);
        // Only a menu choice emits sigCurveEditorTypeChanged; a direct setEditorType call emits
        // nothing.
        connect(action, &QAction::triggered, this, [this, type] {
            setEditorType(type);
            emit sigCurveEditorTypeChanged(type);
        });
    }
}

void CurveEditorPlot::setVolumeData(const NdArray& volume) { volume_ = volume; }

void CurveEditorPlot::set_added_items(ImageItem* item) { set_added_items(QList<ImageItem*>{item}); }

void CurveEditorPlot::set_added_items(const QList<ImageItem*>& items) {
    addedItems_.clear();
    for (ImageItem* item : items) {
        if (!item) continue;
        addItem(item);
        addedItems_ << item;
    }
}

// All curves are converted before curves_ is replaced, so a curve that throws leaves the previous
// curves and entries untouched. Nothing new is drawn until the next plot().
void CurveEditorPlot::set_curve(const std::vector<NdArray>& curves, const std::vector<CurveDisplayEntry>& entries) {
    if (curves.size() != entries.size())
        throw std::invalid_argument("curve editor: set_curve needs one display entry per curve");
    std::vector<std::vector<double>> values;
    values.reserve(curves.size());
    for (const NdArray& c : curves) values.push_back(toDoubles(c));
    curves_ = std::move(values);
    entries_ = entries;
    edit_ = Edit();  // new curves (another frame, say) end a drag in progress
    anchorCurve_ = -1;
    showAnchors();
}

void CurveEditorPlot::setVolumeGCurves(const oculane::OrderedMap<std::string, NdArray>& curves) { gCurves_ = curves; }

void CurveEditorPlot::set_roi(std::array<double, 2> roi) {
    roi_ = roi;
    hasRoi_ = true;
}

void CurveEditorPlot::plot() {
    // Items are created only when the list outgrows every earlier one and are reused otherwise;
    // rising z values put the last curve in the list on top.
    while (curveItems_.size() < curves_.size()) {
        auto* item = new CurveItem;
        addItem(item);
        item->setZValue(kCurveZ + double(curveItems_.size()));
        curveItems_.push_back(item);
    }
    for (std::size_t i = 0; i < curveItems_.size(); ++i) {
        if (i >= curves_.size()) {
            curveItems_[i]->hide();
            continue;
        }
        const CurveDisplayEntry& e = entries_[i];
        curveItems_[i]->setPen(e.color, e.width, e.style);
        curveItems_[i]->setData(curves_[i]);
        curveItems_[i]->setVisible(e.is_visible);
    }
    // The region lines span the longest curve, else the first added image's width, else zero.
    double width = 0;
    for (const auto& c : curves_) width = std::max(width, double(c.size()));
    if (width == 0 && !addedItems_.isEmpty() && addedItems_.first()) width = addedItems_.first()->boundingRect().width();
    for (std::size_t k = 0; k < roiLines_.size(); ++k) {
        // The lines are created on first use and stay hidden until set_roi has been called since
        // the last clear().
        if (!roiLines_[k]) {
            roiLines_[k] = new CurveItem;
            addItem(roiLines_[k]);
            roiLines_[k]->setZValue(kCurveZ - 1);
            roiLines_[k]->setPen(QColor(255, 255, 255, 160), 1, Qt::DashLine);
        }
        roiLines_[k]->setData({0.0, width}, {roi_[k], roi_[k]});
        roiLines_[k]->setVisible(hasRoi_);
    }
}

void CurveEditorPlot::clear() {
    PlotItem::clear();
    curves_.clear();
    entries_.clear();
    hasRoi_ = false;
    anchorCurve_ = -1;
    anchors_.clear();
    edit_ = Edit();
}

void CurveEditorPlot::setEnableEditorMenu(bool enable) { menuEnabled_ = enable; }

void CurveEditorPlot::setEditorType(const QString& type) {
    auto it = std::find_if(editorTypes().begin(), editorTypes().end(),
                           [&](const QString& t) { return t.compare(type, Qt::CaseInsensitive) == 0; });
    if (it == editorTypes().end()) {
        qCWarning(lcCurveEditor, "Unknown curve editor type: %s", qPrintable(type));
        return;
    }
    editorType_ = *it;
    for (QAction* action : typeActions_->actions()) action->setChecked(action->text() == editorType_);
    // Leaving Anchors detaches the control points, which hides their markers; they are rebuilt on
    // the next grab.
    if (editorType_ != QLatin1String("Anchors")) anchorCurve_ = -1;
    showAnchors();
}

QMenu* CurveEditorPlot::viewMenu() { return menuEnabled_ ? menu_.get() : nullptr; }

// With 512 columns, x = -0.4 gives 0 and x = 511.6 gives 511; an empty curve yields 0.
int CurveEditorPlot::columnOf(double x, int curve) const {
    const auto n = int(curves_[std::size_t(curve)].size());
    return std::clamp(int(std::lround(x)), 0, std::max(n - 1, 0));
}

int CurveEditorPlot::pickCurve(QPointF dataPos) const {
    const double tolerance = kPickTolerancePx * vb()->pixelSize().height();
    int best = -1;
    double bestDistance = tolerance;
    for (std::size_t i = 0; i < curves_.size(); ++i) {
        const auto& c = curves_[i];
        const auto col = std::lround(dataPos.x());
        if (!entries_[i].is_visible || col < 0 || col >= std::ssize(c) || !std::isfinite(c[std::size_t(col)])) continue;
        const double d = std::abs(c[std::size_t(col)] - dataPos.y());
        // With <=, a tie goes to the later curve, the one plot() draws on top. Hidden curves and
        // curves with no finite depth at the column are skipped; -1 means no curve is near enough.
        if (d <= bestDistance) best = int(i), bestDistance = d;
    }
    return best;
}

// last < first marks an empty range, as in a fresh Edit; such a range is replaced outright rather
// than merged.
void CurveEditorPlot::touch(int first, int last) {
    if (first > last) std::swap(first, last);
    if (edit_.last < edit_.first) {
        edit_.first = first, edit_.last = last;
    } else {
        edit_.first = std::min(edit_.first, first);
        edit_.last = std::max(edit_.last, last);
    }
}

void CurveEditorPlot::refreshCurveItem(int curve) {
    if (std::size_t(curve) < curveItems_.size()) curveItems_[std::size_t(curve)]->setData(curves_[std::size_t(curve)]);
    if (curve == anchorCurve_) showAnchors();
}

bool CurveEditorPlot::viewPress(QPointF dataPos, QGraphicsSceneMouseEvent* event) {
    // A false return leaves the press to the view box; only a left press on a picked curve starts
    // an edit.
    if (event->button() != Qt::LeftButton || editorType_ == QLatin1String("None")) return false;
    const int curve = pickCurve(dataPos);
    if (curve < 0) return false;
    edit_ = Edit();
    edit_.curve = curve;
    if (editorType_ == QLatin1String("Liner")) {
        const int c = columnOf(dataPos.x(), curve);
        edit_.lastPos = QPointF(c, dataPos.y());
        curves_[std::size_t(curve)][std::size_t(c)] = dataPos.y();
        touch(c, c);
        refreshCurveItem(curve);
    } else if (editorType_ == QLatin1String("Livewire")) {
        prepareLivewire(dataPos);
    } else {
        grabAnchor(dataPos);
    }
    return true;
}

void CurveEditorPlot::viewMove(QPointF dataPos, QGraphicsSceneMouseEvent*) {
    if (edit_.curve < 0) return;
    if (editorType_ == QLatin1String("Liner"))
        linerTo(dataPos);
    else if (editorType_ == QLatin1String("Livewire"))
        livewireTo(dataPos);
    else if (editorType_ == QLatin1String("Anchors"))
        moveAnchor(dataPos.y());
}

void CurveEditorPlot::viewRelease(QPointF dataPos, QGraphicsSceneMouseEvent* event) {
    if (edit_.curve < 0) return;
    viewMove(dataPos, event);
    // edit_ is reset before the signals go out, so a slot that calls set_curve sees no drag in
    // progress.
    const Edit done = std::exchange(edit_, Edit());
    if (done.last < done.first) return;
    const auto& c = curves_[std::size_t(done.curve)];
    emit sigCurveChanged(done.curve, QList<double>(c.begin(), c.end()));
    // The bounds are end-exclusive: columns 3 to 7 are sent as {3, 8}.
    emit sigControlPointChanged(done.curve, {done.first, done.last + 1});
}

// Fills every column between the previous pointer column and the current one, so a fast move
// leaves no gaps. From (10, 100) to column 14, row 120, columns 10 to 14 get 100, 105, 110, 115
// and 120.
void CurveEditorPlot::linerTo(QPointF dataPos) {
    auto& curve = curves_[std::size_t(edit_.curve)];
    const int c0 = int(edit_.lastPos.x()), c1 = columnOf(dataPos.x(), edit_.curve);
    const double y0 = edit_.lastPos.y(), y1 = dataPos.y();
    const int step = c1 >= c0 ? 1 : -1;
    for (int c = c0;; c += step) {
        curve[std::size_t(c)] = c1 == c0 ? y1 : y0 + (y1 - y0) * double(c - c0) / double(c1 - c0);
        if (c == c1) break;
    }
    touch(c0, c1);
    edit_.lastPos = QPointF(c1, y1);
    refreshCurveItem(edit_.curve);
}

void CurveEditorPlot::prepareLivewire(QPointF dataPos) {
    // Each move starts from this copy, so columns the drag leaves again get their old depths back.
    edit_.original = curves_[std::size_t(edit_.curve)];
    edit_.seedCol = columnOf(dataPos.x(), edit_.curve);
    edit_.seedRow = dataPos.y();
    // The cost comes from the first added item holding a 2-D image; without one it stays empty and
    // livewireTo draws straight lines.
    for (const auto& item : addedItems_) {
        if (!item || !item->hasImage() || item->image().ndim() != 2) continue;
        edit_.cost = oculane::plot::edgeCost(item->image());
        edit_.costRows = int(item->image().dim(0));
        edit_.costCols = int(item->image().dim(1));
        break;
    }
    livewireTo(dataPos);
}

void CurveEditorPlot::livewireTo(QPointF dataPos) {
    auto& curve = curves_[std::size_t(edit_.curve)];
    curve = edit_.original;
    const int c0 = edit_.seedCol, c1 = columnOf(dataPos.x(), edit_.curve);
    const int first = std::min(c0, c1), last = std::max(c0, c1);
    // The traced path is used only when the cost covers the rightmost edited column.
    if (!edit_.cost.empty() && last < edit_.costCols) {
        const std::vector<int> path = oculane::plot::livewirePath(
            edit_.cost, edit_.costRows, edit_.costCols, c0, int(std::lround(edit_.seedRow)), c1,
            int(std::lround(dataPos.y())));
        for (int c = first; c <= last; ++c) curve[std::size_t(c)] = path[std::size_t(c - first)];
    } else {  // nothing to trace: a straight line
        // A seed at column 20, row 50 and the pointer at column 10, row 70 give column 10 depth
        // 70, column 15 depth 60 and column 20 depth 50.
        const double y0 = edit_.seedRow, y1 = dataPos.y();
        for (int c = first; c <= last; ++c)
            curve[std::size_t(c)] = c1 == c0 ? y1 : y0 + (y1 - y0) * double(c - c0) / double(c1 - c0);
    }
    edit_.first = first, edit_.last = last;
    refreshCurveItem(edit_.curve);
}

void CurveEditorPlot::grabAnchor(QPointF dataPos) {
    const int curve = edit_.curve;
    const auto n = int(curves_[std::size_t(curve)].size());
    // Control points are built once per curve and kept across grabs, so inserted points stay until
    // another curve is grabbed or the curves change. 501 columns give 0, 50, ..., 500; 5 columns
    // give 0 to 4 once repeats are dropped.
    if (anchorCurve_ != curve) {
        anchors_.clear();
        for (int k = 0; k <= kAnchorSegments; ++k) {
            const int col = int(std::lround(double(k) * (n - 1) / kAnchorSegments));
            if (anchors_.empty() || anchors_.back() != col) anchors_.push_back(col);
        }
        anchorCurve_ = curve;
    }
    const int c = columnOf(dataPos.x(), curve);
    const double reach = kAnchorGrabPx * vb()->pixelSize().width();
    auto nearest = std::min_element(anchors_.begin(), anchors_.end(),
                                    [&](int a, int b) { return std::abs(a - c) < std::abs(b - c); });
    // Ties go to the lower column. A press beyond the reach of every point inserts a new point at
    // its sorted place: with 0, 50, 100 and a press at column 72, the point 72 lands between 50
    // and 100 and is grabbed.
    if (std::abs(*nearest - c) > reach) nearest = anchors_.insert(std::lower_bound(anchors_.begin(), anchors_.end(), c), c);
    edit_.anchor = int(nearest - anchors_.begin());
    edit_.original = curves_[std::size_t(curve)];
    moveAnchor(dataPos.y());
}

// Rebuilds only the span between the grabbed point's neighbours, as a PCHIP through all points
// with the grabbed one at row. With 0, 50, 100 and the middle point grabbed, columns 0 to 100
// change. At either end the span stops at the grabbed point itself.
void CurveEditorPlot::moveAnchor(double row) {
    auto& curve = curves_[std::size_t(edit_.curve)];
    const auto k = std::size_t(edit_.anchor);
    std::vector<double> xs, ys;
    for (std::size_t i = 0; i < anchors_.size(); ++i) {
        const double y = i == k ? row : edit_.original[std::size_t(anchors_[i])];
        // Non-finite depths are left out, so gaps in the boundary do not enter the spline.
        if (!std::isfinite(y)) continue;
        xs.push_back(anchors_[i]);
        ys.push_back(y);
    }
    const int first = k > 0 ? anchors_[k - 1] : anchors_[k];
    const int last = k + 1 < anchors_.size() ? anchors_[k + 1] : anchors_[k];
    std::vector<double> at;
    for (int c = first; c <= last; ++c) at.push_back(c);
    const std::vector<double> values = oculane::plot::pchipInterpolate(xs, ys, at);
    curve = edit_.original;
    for (int c = first; c <= last; ++c) curve[std::size_t(c)] = values[std::size_t(c - first)];
    edit_.first = first, edit_.last = last;
    refreshCurveItem(edit_.curve);
}

void CurveEditorPlot::showAnchors() {
    const bool shown = anchorCurve_ >= 0 && std::size_t(anchorCurve_) < curves_.size();
    const std::size_t count = shown ? anchors_.size() : 0;
    while (anchorMarkers_.size() < count) {
        auto* marker = new QGraphicsRectItem(-3, -3, 6, 6);
        // Each marker stays a 6 by 6 pixel square at any zoom, centred on its point.
        marker->setFlag(QGraphicsItem::ItemIgnoresTransformations);
        marker->setPen(QPen(Qt::white, 0));
        marker->setBrush(QColor(0, 120, 212));
        addItem(marker);
        marker->setZValue(kMarkerZ);
        anchorMarkers_.push_back(marker);
    }
    for (std::size_t i = 0; i < anchorMarkers_.size(); ++i) {
        anchorMarkers_[i]->setVisible(i < count);
        if (i < count) {
            const int col = anchors_[i];
            anchorMarkers_[i]->setPos(col, curves_[std::size_t(anchorCurve_)][std::size_t(col)]);
        }
    }
}

}  // namespace quorix
