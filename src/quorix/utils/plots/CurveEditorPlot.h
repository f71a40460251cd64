#pragma once
// The host's B-frame plot: image items with boundary curves over them, which the user edits
// with the mouse. Curves are depth (y, rows) per A-scan (x = 0, 1, ...).
//
// Editor types ("None", "Liner", "Livewire", "Anchors"): a left press near a visible curve
// picks that boundary, and the drag edits it:
//   Liner     the boundary follows the dragged path, column by column;
//   Livewire  the boundary follows the strongest image edge from the press point to the
//             pointer (to the release point when done), over the first added image;
//   Anchors   control points sit every tenth of the width; the press grabs the nearest one
//             (or places one there) and drags it vertically; the boundary between its
//             neighbouring control points is a monotone cubic (PCHIP) through all of them.
// On release the plot emits sigCurveChanged(index, depths) and then
// sigControlPointChanged(index, [first, end]), the edited columns first to end - 1. The
// index is the boundary's position in the list given to set_curve. A press that picks
// nothing pans the view.

#include <QList>
#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <QString>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "CurveItem.h"
#include "ImageItem.h"
#include "NdArray.h"
#include "OrderedMap.h"
#include "PlotItem.h"

class QActionGroup;
class QGraphicsRectItem;

namespace quorix {

// How one boundary is drawn.
struct CurveDisplayEntry {
    QColor color;  // alpha kept
    int width = 3;
    Qt::PenStyle style = Qt::SolidLine;
    QString connect = QStringLiteral("finite");  // non-finite depths leave gaps
    bool is_visible = true;
};

class CurveEditorPlot : public oculane::plot::PlotItem, public oculane::plot::ViewBoxInteraction {
    Q_OBJECT
public:
    static const QStringList& editorTypes();  // "None", "Liner", "Livewire", "Anchors"

    explicit CurveEditorPlot(QWidget* parentWindow = nullptr, bool enableEditorMenu = true,
                             QGraphicsItem* parent = nullptr);
    ~CurveEditorPlot() override;

    QWidget* parentWindow() const { return parentWindow_; }

    // The volume the shown frames come from (frames x rows x A-scans); kept as a handle.
    void setVolumeData(const oculane::NdArray& volume);
    const oculane::NdArray& volumeData() const { return volume_; }
    // Image items under the curves (added when new, shown again after clear); the first is
    // the image Livewire traces.
    void set_added_items(oculane::plot::ImageItem* item);
    void set_added_items(const QList<oculane::plot::ImageItem*>& items);
    // Boundaries (1-D depth arrays) and how to draw each; shown by plot().
    void set_curve(const std::vector<oculane::NdArray>& curves, const std::vector<CurveDisplayEntry>& entries);
    // The record's whole boundary map, kept as given.
    void setVolumeGCurves(const oculane::OrderedMap<std::string, oculane::NdArray>& curves);
    const oculane::OrderedMap<std::string, oculane::NdArray>& volumeGCurves() const { return gCurves_; }
    // [top, bottom] rows of the region of interest, drawn as two dashed lines.
    void set_roi(std::array<double, 2> roi);
    void plot();
    void clear() override;

    void setEnableEditorMenu(bool enable);
    bool editorMenuEnabled() const { return menuEnabled_; }
    QMenu* editorMenu() const { return menu_.get(); }
    // One of editorTypes(), letter case ignored; other names are ignored.
    void setEditorType(const QString& type);
    QString editorType() const { return editorType_; }

    // The boundaries as shown, edits included.
    const std::vector<std::vector<double>>& curves() const { return curves_; }

    // ViewBoxInteraction
    bool viewPress(QPointF dataPos, QGraphicsSceneMouseEvent* event) override;
    void viewMove(QPointF dataPos, QGraphicsSceneMouseEvent* event) override;
    void viewRelease(QPointF dataPos, QGraphicsSceneMouseEvent* event) override;
    QMenu* viewMenu() override;

signals:
    void sigCurveChanged(int idx, QList<double> depths);
    void sigControlPointChanged(int idx, QList<int> bounds);
    void sigCurveEditorTypeChanged(QString editorType);

private:
    struct Edit {
        int curve = -1;
        int first = 0, last = -1;  // columns touched
        QPointF lastPos;           // Liner
        int seedCol = 0;           // Livewire
        double seedRow = 0;
        std::vector<float> cost;
        int costRows = 0, costCols = 0;
        std::vector<double> original;  // Livewire, Anchors: the curve before the drag
        int anchor = -1;               // Anchors: index in anchors_
    };

    int pickCurve(QPointF dataPos) const;
    int columnOf(double x, int curve) const;
    void touch(int first, int last);
    void refreshCurveItem(int curve);
    void linerTo(QPointF dataPos);
    void livewireTo(QPointF dataPos);
    void prepareLivewire(QPointF dataPos);
    void grabAnchor(QPointF dataPos);
    void moveAnchor(double row);
    void showAnchors();
    void buildMenu();

    QPointer<QWidget> parentWindow_;
    oculane::NdArray volume_;
    oculane::OrderedMap<std::string, oculane::NdArray> gCurves_;
    QList<QPointer<oculane::plot::ImageItem>> addedItems_;
    std::vector<std::vector<double>> curves_;
    std::vector<CurveDisplayEntry> entries_;
    std::vector<oculane::plot::CurveItem*> curveItems_;  // reused from plot to plot
    std::array<oculane::plot::CurveItem*, 2> roiLines_{};
    std::array<double, 2> roi_{0, 0};
    bool hasRoi_ = false;
    std::vector<int> anchors_;  // columns of the control points of anchorCurve_
    int anchorCurve_ = -1;
    std::vector<QGraphicsRectItem*> anchorMarkers_;
    QString editorType_ = QStringLiteral("None");
    bool menuEnabled_;
    std::unique_ptr<QMenu> menu_;
    QActionGroup* typeActions_ = nullptr;
    Edit edit_;
};

}  // namespace quorix
