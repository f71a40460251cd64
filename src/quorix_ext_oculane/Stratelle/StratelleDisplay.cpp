// The repaint engine and navigation: the repaint entry runs for every repaint; the panes,
// navigation, colour limits, layout and boundary styles are painted here. The algorithms are
// the plain functions of view/; this file reads the widgets and hands the results to the plots.
#include "Stratelle.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QSpinBox>

#include <vtkActor.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkLookupTable.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>
#include <vtkUnsignedCharArray.h>

#include <exception>
#include <stdexcept>

#include "BoundaryDepths.h"
#include "ColorBarItem.h"
#include "ColorButton.h"
#include "CurveEditorPlot.h"
#include "EnfaceImages.h"
#include "FramePixels.h"
#include "FrameNavigation.h"
#include "GraphicsLayoutWidget.h"
#include "Guards.h"
#include "ImageItem.h"
#include "IndicatorPlot.h"
#include "OctaOverlay.h"
#include "Panoquin.h"
#include "Sidrevo.h"
#include "SquareUpsample.h"
#include "StratelleLog.h"
#include "StratelleParent.h"
#include "StratelleSurface.h"
#include "Viewkin.h"
#include "VtkRenderWidget.h"


namespace oculane {

namespace {

// The B-frame images are shown on the 0-255 scale, as mat2gray over a window times 255 gives.
constexpr plot::Levels kGreyLevels{0, 255};

// Rejects a volume that is not three-dimensional and an index outside zero to one below that
// axis's size. The index comes back unchanged, so callers can use it inline as a slice start. Only
// axes 0 and 2 are passed here, which is why any axis but 0 is reported as an A-scan. For example,
// a 10 x 512 x 300 volume throws out_of_range for frame 10 and accepts frame 9.
std::int64_t checkedIndex(const NdArray& volume, int axis, std::int64_t index) {
    if (volume.ndim() != 3)
        throw std::invalid_argument("a volume must be frames x rows x A-scans, got shape " + volume.shapeText());
    if (index < 0 || index >= volume.dim(axis))
        throw std::out_of_range((axis == 0 ? "frame " : "A-scan ") + std::to_string(index) + " is outside the volume " +
                                volume.shapeText());
    return index;
}

// The frame at `frame` (1 x rows x A-scans).
NdArray frameSection(const NdArray& volume, std::int64_t frame) {
    // The start is checked, so the half-open slice [frame, frame + 1) always holds exactly one
    // frame. For example, frame 3 of 10 yields the slice 3..4.
    return volume.slice(0, checkedIndex(volume, 0, frame), frame + 1);
}

// The slow direction at A-scan `ascan`: every frame's depth rows, 1 x rows x frames.
NdArray slowSection(const NdArray& volume, std::int64_t ascan) {
    // Slicing axis 2 gives frames x rows x 1. Transposing with {2, 1, 0} swaps the first and last
    // axes to give 1 x rows x frames, the same layout as a frame section, so showScaledSection
    // reads dim(1) and dim(2) the same way for both. The frame number is used as the A-scan index
    // here, so it is checked against the A-scan count.
    return volume.slice(2, checkedIndex(volume, 2, ascan), ascan + 1).transpose({2, 1, 0});
}

// Reads the picture's raw bytes as 32-bit QRgb words, so the picture handed in must use a
// 32-bit-per-pixel format.
QRgb* pixelsOf(QImage& picture) { return reinterpret_cast<QRgb*>(picture.bits()); }

// `section`'s scaled greys on `item`: the pixels straight from the volume now, the grey array
// when asked for. The item keeps the section, a view of the volume that no repaint writes (the
// curve plots hold the same volume), and makes the greys into a buffer of their own.
void showScaledSection(plot::ImageItem& item, const NdArray& section, view::GreyWindow window) {
    // Maps grey values on the fixed 0-255 scale through the item's own lookup table, so the item's
    // colour table decides the pixel colours.
    const plot::ScalarMapping mapping(kGreyLevels, item.lookupTable());
    // Adapts the mapping to the run-of-greys signature that sectionPixels calls, so sectionPixels
    // needs no knowledge of ScalarMapping.
    const auto toPixels = [&](const float* grey, int count, QRgb* pixels) { return mapping.mapRun(grey, count, pixels); };
    // The pixel callback refers to locals by reference. The grey callback copies the section and
    // the window, so it stays valid after this function returns. The image shape is rows by
    // A-scans.
    item.setImage(
        {section.dim(1), section.dim(2)}, kGreyLevels,
        [&](QImage& picture) { return view::sectionPixels(section, window, toPixels, pixelsOf(picture)); },
        [section, window] { return view::scaledGrey(section, window); });
}

// Throws instead of returning null, so a missing boundary becomes a pane failure that paintPanes
// logs and clears.
const NdArray& boundaryOf(const CurveRecord& record, const std::string& key) {
    const NdArray* boundary = record.curves.get(key);
    if (!boundary) throw std::out_of_range("the curve record has no boundary \"" + key + "\"");
    return *boundary;
}

// Width is fixed at 3. Combo index 0 gives a dashed line and any other index a solid one. Colour
// and visibility come straight from the row's widgets.
quorix::CurveDisplayEntry displayEntry(const BoundaryRowWidgets& row) {
    quorix::CurveDisplayEntry entry;
    entry.color = row.color->color();
    entry.width = 3;
    entry.style = row.line->currentIndex() == 0 ? Qt::DashLine : Qt::SolidLine;
    entry.connect = QStringLiteral("finite");
    entry.is_visible = row.visible->isChecked();
    return entry;
}

// A missing icon falls back to an empty QIcon, so the button is left without an icon instead of
// failing.
void setIcon(QPushButton* button, const char* name, const char* toolTip) {
    button->setIcon(Stratelle::getIcon(QString::fromLatin1(name)).value_or(QIcon()));
    button->setToolTip(QString::fromLatin1(toolTip));
}

}  // namespace

// The state of one repaint, read once at its start.
struct Stratelle::RepaintState {
    // The flattened or plain pair, chosen by the flatten combo box in the same way as
    // _getOctVolumeData.
    VolumePair volumes;
    // Taken from the B-frame B limit boxes scaled by 255. For example, 0.1 and 0.9 give the window
    // 25.5 to 229.5.
    std::array<double, 2> octWindow;
    // Taken from the B-frame A limit boxes, scaled by 255 in the same way.
    std::array<double, 2> octaWindow;
    // Holding the shared pointer keeps the record alive for the whole repaint, even if the parent
    // replaces gCurve_data meanwhile.
    std::shared_ptr<CurveRecord> record;
    bool flattened = false;
    bool browseMode = false;
    // True for any B-frame type other than "Fast".
    bool slowBframeB = false;
    std::int64_t frame = 0;      // the spin box's value minus 1
    // Set by paintBframeAOct and read by paintBframeBOct. It is only meaningful because the pane
    // table paints A's OCT before B's OCT.
    bool bframeAScaled = false;  // whether B-frame A shows this repaint's image
};

// --- Repaint entry --------------------------------------------------------------------------

void Stratelle::_refreshGUI(const UpdateUIItems& updateItems, bool browse_mode) {
    hookPoint("_refreshGUI");
    // The volumes are read once here, so the plots are handed the same volume that the panes then
    // paint from.
    const VolumePair volumes = _getOctVolumeData();
    _ensureVolumeDataOnPlots(volumes.oct);
    paintPanes(updateItems, browse_mode, volumes);
}

// Resets every cache, so the next repaint hands the volume over again and rebuilds the OCTA lookup
// table. The -1 marks that no browse frame has been painted.
void Stratelle::_invalidateVolumeCache() {
    _cached_volume_key.reset();
    _cached_octa_cmap.reset();
    _cached_octa_lut.reset();
    _last_browse_frame_idx = -1;
}

Stratelle::VolumePair Stratelle::_getOctVolumeData() const {
    // Any flatten choice other than "None" selects the flattened pair.
    if (parentWindow->mainForm().comboBox_flatten->currentText() != QLatin1String("None"))
        return {parentWindow->oct_data_flatten, parentWindow->octa_data_flatten};
    return {parentWindow->oct_data, parentWindow->octa_data};
}

void Stratelle::_ensureVolumeDataOnPlots(const NdArray& oct_data) {
    // The cache key is the volume's id. A null volume gives an empty key, the same as a freshly
    // reset cache, so a null volume is handed over only when it replaces a real one.
    const std::optional<std::uint64_t> key =
        oct_data.isNull() ? std::nullopt : std::optional<std::uint64_t>(oct_data.id());
    // The same volume again skips the handover to both plots.
    if (key == _cached_volume_key) return;
    _cached_volume_key = key;
    hookPoint("handover");
    // A null volume becomes an empty 0 x 0 x 0 byte array, so the plots always receive an array
    // object.
    const NdArray volume = oct_data.isNull() ? NdArray::zeros(DType::UInt8, {0, 0, 0}) : oct_data;
    bframe_plot_a->setVolumeData(volume);
    bframe_plot_b->setVolumeData(volume);
}

// Each flagged pane is painted in turn. A pane that fails is cleared and logged and the later
// panes are still painted, so no pane is left showing another frame; the first failure then
// goes on to the caller.
void Stratelle::paintPanes(const UpdateUIItems& items, bool browse_mode, const VolumePair& volumes) {
    Ui_Oculane& main = parentWindow->mainForm();
    // Every widget value is read once into this state before any pane paints, so all panes of one
    // repaint agree on frame, windows and record.
    RepaintState r;
    r.volumes = volumes;
    r.octWindow = {ui->doubleSpinBox_bframeB_cmbar_low->value() * 255, ui->doubleSpinBox_bframeB_cmbar_high->value() * 255};
    r.octaWindow = {ui->doubleSpinBox_bframeA_cmbar_low->value() * 255, ui->doubleSpinBox_bframeA_cmbar_high->value() * 255};
    r.record = parentWindow->gCurve_data;
    r.flattened = main.comboBox_flatten->currentText() != QLatin1String("None");
    r.browseMode = browse_mode;
    r.slowBframeB = bframe_b_type != QLatin1String("Fast");
    // The spin box counts frames from 1, while the volume index counts from 0. For example, a
    // shown 1 paints slice 0.
    r.frame = main.spinBox_frameIdx->value() - 1;

    using Step = void (Stratelle::*)(RepaintState&);
    using Clear = void (Stratelle::*)();
    // The order of this table matters: bframeA_oct runs before bframeB_oct, because B may copy the
    // image that A has just scaled.
    const struct {
        bool flagged;
        const char* name;
        Step paint;
        Clear clear;
    } panes[] = {
        {items.bframeA_oct, "bframeA_oct", &Stratelle::paintBframeAOct, &Stratelle::clearBframeAOct},
        {items.bframeA_octa, "bframeA_octa", &Stratelle::paintBframeAOcta, &Stratelle::clearBframeAOcta},
        {items.bframeA_curve, "bframeA_curve", &Stratelle::paintBframeACurves, &Stratelle::clearBframeACurves},
        {items.bframeB_oct, "bframeB_oct", &Stratelle::paintBframeBOct, &Stratelle::clearBframeBOct},
        {items.bframeB_curve, "bframeB_curve", &Stratelle::paintBframeBCurves, &Stratelle::clearBframeBCurves},
        {items.enfaceA_img, "enfaceA_img", &Stratelle::paintEnfaceImage, &Stratelle::clearEnfaceImage},
        {items.enfaceA_interp, "enfaceA_interp", &Stratelle::paintInterpolationOverlay,
         &Stratelle::clearInterpolationOverlay},
        {items.enfaceA_indicators, "enfaceA_indicators", &Stratelle::paintIndicators, &Stratelle::forgetIndicators},
        {items.enfaceB_img, "enfaceB_img", &Stratelle::paintSurfacePane, &Stratelle::clearSurfaces},
    };
    // Only the first failure is kept for rethrowing; later failures are only logged.
    std::exception_ptr firstFailure;
    for (const auto& pane : panes) {
        if (!pane.flagged) continue;
        // Only std::exception is caught. Anything else thrown by a pane leaves the loop at once.
        try {
            hookPoint(pane.name);
            (this->*pane.paint)(r);
        } catch (const std::exception& e) {
            qCWarning(lcStratelle, "Repainting pane %s failed: %s", pane.name, e.what());
            if (!firstFailure) firstFailure = std::current_exception();
            // A failing clear is logged and swallowed, so the remaining panes are still painted.
            try {
                (this->*pane.clear)();
            } catch (const std::exception& c) {
                qCWarning(lcStratelle, "Clearing pane %s failed: %s", pane.name, c.what());
            }
        }
    }
    // Rethrown only after every flagged pane has had its turn.
    if (firstFailure) std::rethrow_exception(firstFailure);
}

// --- Panes ------------------------------------------------------------------------------------

void Stratelle::paintBframeAOct(RepaintState& r) {
    const NdArray& oct = r.volumes.oct;
    // A missing volume empties the pane without raising an error.
    if (oct.isNull()) {
        imgItem_bframe_oct_a->clear();
        return;
    }
    // An out-of-range frame throws here, and paintPanes then clears this pane.
    showScaledSection(*imgItem_bframe_oct_a, frameSection(oct, r.frame), r.octWindow);
    // Set only after the image was actually set, so B never copies a stale picture.
    r.bframeAScaled = true;
}

void Stratelle::clearBframeAOct() { imgItem_bframe_oct_a->clear(); }

void Stratelle::paintBframeAOcta(RepaintState& r) {
    const NdArray& octa = r.volumes.octa;
    // The OCTA pane stays empty when there is no OCTA volume or when the OCTA check box is off.
    if (octa.isNull() || !parentWindow->mainForm().checkBox_OCTA->isChecked()) {
        imgItem_bframe_octa_a->clear();
        return;
    }
    const NdArray frame = frameSection(octa, r.frame);
    const plot::ColorMapPtr map = bframeA_cmpbar->colorMap();
    // Throwing here turns a colour bar without a map into a logged and cleared pane.
    if (!map) throw std::runtime_error("the OCTA colour bar has no colour map");
    // The 256-entry table is rebuilt only when the bar holds a different map object or when the
    // cache was reset. A change of limits alone reuses it.
    if (map != _cached_octa_cmap || !_cached_octa_lut) {
        _cached_octa_cmap = map;
        hookPoint("octa.lut");
        _cached_octa_lut = map->getLookupTable(256);
    }
    // Built per repaint from the cached table. The grey callback copies it, so it outlives this
    // call.
    const view::OctaOverlay overlay(*_cached_octa_lut);
    const view::GreyWindow window = r.octaWindow;
    const auto toPixels = [&](const float* grey, int count, QRgb* pixels) {
        return overlay.pixels(grey, std::size_t(count), pixels);
    };
    // The third size of 4 gives each pixel four channels, unlike the single-channel grey sections.
    imgItem_bframe_octa_a->setImage(
        {frame.dim(1), frame.dim(2), 4}, kGreyLevels,
        [&](QImage& picture) { return view::sectionPixels(frame, window, toPixels, pixelsOf(picture)); },
        [frame, window, overlay] { return view::overlayColours(frame, window, overlay); });
}

void Stratelle::clearBframeAOcta() { imgItem_bframe_octa_a->clear(); }

void Stratelle::curveRows(const RepaintState& r, const std::function<NdArray(const NdArray&, const FlattenOffset&)>& curveOf,
                          std::vector<NdArray>& curves, std::vector<quorix::CurveDisplayEntry>& entries) const {
    // The display offset is computed once per call and shared by every boundary of the record.
    const FlattenOffset offset = view::displayOffset(*r.record, r.flattened);
    for (const auto& [key, boundary] : r.record->curves) {
        // Keys outside the catalogue stay with the record but have no row to draw by.
        const BoundaryRowWidgets* row = curve_ui_mapping ? curve_ui_mapping->get(key) : nullptr;
        if (!row) continue;
        // Curves and entries are appended in pairs, so index i of one matches index i of the
        // other.
        curves.push_back(curveOf(boundary, offset));
        entries.push_back(displayEntry(*row));
    }
}

void Stratelle::paintBframeACurves(RepaintState& r) {
    // The image items are attached before the record check, so the plot keeps its images even when
    // the curves are cleared.
    bframe_plot_a->set_added_items(QList<plot::ImageItem*>{imgItem_bframe_oct_a, imgItem_bframe_octa_a});
    if (!r.record) {
        bframe_plot_a->clear();
        return;
    }
    std::vector<NdArray> curves;
    std::vector<quorix::CurveDisplayEntry> entries;
    // Each boundary is cut at the current frame, shifted by the flatten offset.
    curveRows(r, [&](const NdArray& b, const FlattenOffset& o) { return view::bframeACurve(b, r.frame, o); }, curves,
              entries);
    bframe_plot_a->set_curve(curves, entries);
    // The plot also receives the full boundary set, not just the cuts shown on this frame.
    bframe_plot_a->setVolumeGCurves(r.record->curves);
    Ui_Oculane& main = parentWindow->mainForm();
    // The ROI top and bottom come from the main window's integer spin boxes, converted to doubles.
    bframe_plot_a->set_roi({static_cast<double>(main.spinBox_roi_top->value()),
                            static_cast<double>(main.spinBox_roi_bot->value())});
    bframe_plot_a->plot();
}

void Stratelle::clearBframeACurves() { bframe_plot_a->clear(); }

void Stratelle::paintBframeBOct(RepaintState& r) {
    const NdArray& oct = r.volumes.oct;
    if (oct.isNull()) {
        imgItem_bframe_oct_b->clear();
        return;
    }
    // B copies A's image only when it shows the same fast frame and A was painted in this repaint.
    // In slow mode, or when A was not flagged, B scales its own section.
    if (!r.slowBframeB && r.bframeAScaled) {
        imgItem_bframe_oct_b->setImageAs(*imgItem_bframe_oct_a, kGreyLevels);  // the same frame
        return;
    }
    showScaledSection(*imgItem_bframe_oct_b, r.slowBframeB ? slowSection(oct, r.frame) : frameSection(oct, r.frame),
                      r.octWindow);
}

void Stratelle::clearBframeBOct() { imgItem_bframe_oct_b->clear(); }

void Stratelle::paintBframeBCurves(RepaintState& r) {
    // B has a single image item, the OCT section, with no OCTA overlay.
    bframe_plot_b->set_added_items(imgItem_bframe_oct_b);
    if (!r.record) {
        bframe_plot_b->clear();
        return;
    }
    std::vector<NdArray> curves;
    std::vector<quorix::CurveDisplayEntry> entries;
    curveRows(r,
              [&](const NdArray& b, const FlattenOffset& o) { return view::bframeBCurve(b, r.frame, o, r.slowBframeB); },
              curves, entries);
    bframe_plot_b->set_curve(curves, entries);
    bframe_plot_b->setVolumeGCurves(r.record->curves);
    bframe_plot_b->plot();
}

void Stratelle::clearBframeBCurves() { bframe_plot_b->clear(); }

void Stratelle::paintEnfaceImage(RepaintState& r) {
    if (!r.record) {
        imgItem_enface->clear();
        return;
    }
    // The slab is chosen by _get_slab_key. A record without that boundary throws and the en-face
    // pane is cleared.
    const NdArray& slab = boundaryOf(*r.record, _get_slab_key());
    const NdArray image = view::enfaceSlabImage(slab, view::referenceValue(*r.record),
                                                view::displayOffset(*r.record, r.flattened), isTranspose);
    // Updates the display side and frame scale from the slab, which the indicator later uses to
    // place itself.
    _update_enface_square_state(slab);
    // The levels are the en-face limit boxes scaled by 255. The pixel edges make the image display
    // square whatever its shape.
    imgItem_enface->setImage(image,
                             plot::Levels{ui->doubleSpinBox_enfaceA_cmbar_low->value() * 255,
                                          ui->doubleSpinBox_enfaceA_cmbar_high->value() * 255},
                             view::squarePixelEdges(image.dim(0), image.dim(1)));
}

void Stratelle::clearEnfaceImage() { imgItem_enface->clear(); }

void Stratelle::paintInterpolationOverlay(RepaintState&) {
    // With no interpolation masks at all, the overlay is simply emptied.
    if (!interp_key_curve_ranges) {
        imgItem_enface_interp_line->clear();
        return;
    }
    const std::string key = _get_slab_key();
    const NdArray* mask = interp_key_curve_ranges->get(key);
    // Masks exist but none for the current slab: throwing lets paintPanes clear the overlay.
    if (!mask) throw std::out_of_range("no interpolation mask for \"" + key + "\"");
    const NdArray overlay = view::interpolationOverlay(*mask, isTranspose);
    // The overlay uses the full 0-255 levels, independent of the en-face limit boxes.
    imgItem_enface_interp_line->setImage(overlay, plot::Levels{0, 255},
                                         view::squarePixelEdges(overlay.dim(0), overlay.dim(1)));
}

void Stratelle::clearInterpolationOverlay() { imgItem_enface_interp_line->clear(); }

// A null record is passed as nullptr, which paintFrameIndicator handles by clearing the plot.
void Stratelle::paintIndicators(RepaintState& r) { paintFrameIndicator(r.record.get(), r.browseMode); }

// Used as this pane's clear step: it only drops the ready flag, so the next paint takes the full
// setup path instead of the browse shortcut.
void Stratelle::forgetIndicators() { _enface_indicator_ready = false; }

void Stratelle::paintSurfacePane(RepaintState& r) { paintSurfaces(r.record, r.flattened); }

// --- En-face indicator ----------------------------------------------------------------------

void Stratelle::_update_enface_square_state(const NdArray& img) {
    // Keeps the display side and the frame-to-position scale for painting the indicator and for
    // turning indicator positions back into frames.
    const view::EnfaceSquareState state = view::enfaceSquareState(img);
    _enface_display_side = static_cast<int>(state.side);
    _enface_frame_scale = state.frameScale;
}

void Stratelle::paintFrameIndicator(const CurveRecord* record, bool browse_mode) {
    if (!record) {
        _enface_indicator_ready = false;
        enface_plot->clear();
        return;
    }
    // v is the one-based frame number. For example, with a frame scale of 2, frame 5 puts the
    // indicator at 10 on both coordinates.
    const double v = parentWindow->mainForm().spinBox_frameIdx->value();
    // The square state follows the slab boundary when the record has it.
    if (const NdArray* slab = record->curves.get(_get_slab_key())) _update_enface_square_state(*slab);
    const double pos = v * _enface_frame_scale;
    // Signals are unblocked on every exit, including exceptions, so the plot never stays muted.
    ScopeExit unblock([this] { enface_plot->blockSignals(false); });
    // While browsing, once a full setup has run, only the indicator moves. This skips the levels,
    // items, size and direction.
    if (browse_mode && _enface_indicator_ready) {
        enface_plot->blockSignals(true);
        enface_plot->setIndicatorPos({pos, pos});
        enface_plot->plot();
        return;
    }
    imgItem_enface->setLevels(plot::Levels{ui->doubleSpinBox_enfaceA_cmbar_low->value() * 255,
                                           ui->doubleSpinBox_enfaceA_cmbar_high->value() * 255});
    enface_plot->set_added_items({imgItem_enface, imgItem_enface_interp_line});
    const double side = _enface_display_side;
    enface_plot->setPlotSize({side, side});
    // Blocking stops the indicator moved from code from emitting the plot's signals.
    enface_plot->blockSignals(true);
    enface_plot->setIndicatorPos({pos, pos});
    enface_plot->setTransposed(isTranspose);
    enface_plot->setDirection(indicatorDirection);
    enface_plot->plot();
    // Set only after the full setup has finished, so a failure part-way leaves the next paint on
    // the full path.
    _enface_indicator_ready = true;
}

// --- 3-D surfaces ---------------------------------------------------------------------------

vtkSmartPointer<vtkPolyData> Stratelle::_create_surface_from_image(const NdArray& img) {
    return createSurfaceFromImage(img);
}

SurfaceStore& Stratelle::surfaceStore() {
    // The store is created on first use and then kept for the pane's life.
    if (!surfaceStore_) surfaceStore_ = std::make_shared<SurfaceStore>();
    return *surfaceStore_;
}

void Stratelle::markBoundaryChanged(const std::string& key) { surfaceStore().markChanged(key); }

void Stratelle::clearSurfaces() {
    // The store is emptied even without VTK, so stale surfaces are never reused later.
    surfaceStore().clear();
    if (!vtkRender) return;
    // Any coarse drawing is ended first, so the emptied full mappers are the ones drawn.
    settleSurfaces();
    curve_vtk_mapper->SetInputData(nullptr);
    for (auto& [key, pair] : _multi_curve_vtk_actors) {
        // Each boundary's mapper gets empty polydata and its actor is hidden, while the
        // single-surface mapper loses its input.
        pair.mapper->SetInputData(vtkSmartPointer<vtkPolyData>::New());
        pair.actor->SetVisibility(false);
    }
    glView->scheduleRender();
}

// Surfaces come from the store: only a boundary that changed, or every one when the record or
// the way it is seen changed, is built again. Colours, ranges and the colour table are set on
// every run, so a change of limits, colour map or boundary colour never rebuilds geometry.
void Stratelle::paintSurfaces(const std::shared_ptr<CurveRecord>& record, bool flattened) {
    if (!vtkRender) return;  // no 3-D scene without VTK
    // Must come before new inputs are set, so that a coarse picture of the old surfaces cannot
    // survive.
    settleSurfaces();
    if (!record) {
        clearSurfaces();
        return;
    }
    SurfaceStore::Seen seen;
    // This describes how the record is seen. Changing the record, the transpose, the reference or
    // the offset makes the store build its surfaces again.
    seen.record = record;
    seen.transposed = isTranspose;
    seen.reference = view::referenceValue(*record);
    seen.offset = view::displayOffset(*record, flattened);
    // The store makes the surfaces square; the height images keep the scan's own shape.
    const auto heightsOf = [&](const NdArray& boundary) {
        NdArray heights = view::heightImage(boundary, seen.reference, seen.offset);
        // Heights are transposed as a 2-D image only when the en-face view is transposed.
        return seen.transposed ? heights.transpose({1, 0}) : heights;
    };
    const auto surfaceOf = [&](const std::string& key, const NdArray& boundary) {
        // Heights are passed lazily, so they are computed only when the store has to build that
        // surface.
        return surfaceStore().surface(seen, key, boundary, [&] { return heightsOf(boundary); });
    };
    if (ui->checkBox_all_curves_3d->isChecked()) {
        curve_vtk_actor->SetVisibility(false);
        // The surfaces to build are built together first, so that they are made side by side.
        SurfaceStore::Boundaries shown;
        for (const auto& [key, boundary] : record->curves) {
            const BoundaryRowWidgets* row = curve_ui_mapping ? curve_ui_mapping->get(key) : nullptr;
            // Only boundaries with an actor pair, a catalogue row and a checked box are prepared.
            if (_multi_curve_vtk_actors.get(key) && row && row->visible->isChecked()) shown.emplace_back(key, &boundary);
        }
        surfaceStore().prepare(seen, shown, heightsOf);
        for (const auto& [key, boundary] : record->curves) {
            VtkActorPair* pair = _multi_curve_vtk_actors.get(key);
            if (!pair) continue;
            const BoundaryRowWidgets* row = curve_ui_mapping ? curve_ui_mapping->get(key) : nullptr;
            if (!row) continue;  // a key outside the catalogue has no surface of its own
            // Each visible boundary is drawn in its row's colour with scalar colouring off, so
            // every surface has a single flat colour.
            if (row->visible->isChecked()) {
                pair->mapper->SetInputData(surfaceOf(key, boundary));
                pair->mapper->ScalarVisibilityOff();
                float rgba[4];
                // Alpha is read along with the colour, but only red, green and blue are passed to
                // the actor.
                row->color->color().getRgbF(&rgba[0], &rgba[1], &rgba[2], &rgba[3]);
                pair->actor->GetProperty()->SetColor(rgba[0], rgba[1], rgba[2]);
                pair->actor->SetVisibility(true);
            } else {
                // A hidden boundary gets empty polydata, so its old surface is not held by the
                // mapper.
                pair->mapper->SetInputData(vtkSmartPointer<vtkPolyData>::New());
                pair->actor->SetVisibility(false);
            }
        }
    } else {
        // Single-surface mode: every per-boundary actor is hidden, and only the slab surface is
        // shown, coloured by height.
        for (auto& [key, pair] : _multi_curve_vtk_actors) pair.actor->SetVisibility(false);
        curve_vtk_actor->SetVisibility(true);
        const plot::ColorMapPtr map = enfaceA_cmpbar->colorMap();
        if (!map) throw std::runtime_error("the en-face colour bar has no colour map");
        // The en-face map's 256-entry table is turned into a VTK lookup table for the surface.
        vtkSmartPointer<vtkLookupTable> lut = surfaceLookupTable(map->getLookupTable(256));
        const std::string slabKey = _get_slab_key();
        curve_vtk_mapper->SetInputData(surfaceOf(slabKey, boundaryOf(*record, slabKey)));
        // The range uses the limit boxes' raw values, not scaled by 255 as in the 2-D en-face
        // levels.
        curve_vtk_mapper->SetScalarRange(ui->doubleSpinBox_enfaceA_cmbar_low->value(),
                                         ui->doubleSpinBox_enfaceA_cmbar_high->value());
        curve_vtk_mapper->SetLookupTable(lut);
    }
    // The default camera is applied on every surface paint, so each new set of surfaces is framed
    // again.
    _apply_default_3d_camera();
    // Drawn at the pane's next paint: the repaints one user action asks for (an edit moves the
    // slab, then stores the boundary) come to one render.
    glView->scheduleRender();
}

void Stratelle::_on_all_curves_3d_changed(int) {
    // The actors are set here for an immediate state. The surface repaint then shows the visible
    // boundaries in all-curves mode.
    const bool all = ui->checkBox_all_curves_3d->isChecked();
    if (curve_vtk_actor) curve_vtk_actor->SetVisibility(!all);
    for (auto& [key, pair] : _multi_curve_vtk_actors) pair.actor->SetVisibility(false);
    _refreshGUI(UpdateUIItems({.enfaceB_img = true}));
}

// --- Navigation -----------------------------------------------------------------------------

void Stratelle::_refreshBrowseFrame() {
    Ui_Oculane& main = parentWindow->mainForm();
    const int frame = main.spinBox_frameIdx->value() - 1;
    // The same frame as last time is not painted again.
    if (frame == _last_browse_frame_idx) return;
    _last_browse_frame_idx = frame;
    // A failed repaint leaves its frame unshown, so the next request paints it again.
    ScopeExit forget([this] { _last_browse_frame_idx = -1; });
    // The OCTA section is flagged only while the OCTA box is checked. The en-face image and the
    // 3-D pane are not touched while browsing.
    _refreshGUI(UpdateUIItems({.bframeA_oct = true,
                               .bframeA_curve = true,
                               .bframeB_oct = true,
                               .bframeA_octa = main.checkBox_OCTA->isChecked(),
                               .bframeB_curve = true,
                               .enfaceA_indicators = true}),
                true);
    forget.release();
}

void Stratelle::onIndicatorChanged(const QList<double>& indx) {
    // indicatorDirection picks the coordinate that tracks frames: 0 when transposed, 1 otherwise,
    // as set by onTranspose.
    if (indicatorDirection < 0 || indicatorDirection >= indx.size())
        throw std::out_of_range("the indicator position has no coordinate " + std::to_string(indicatorDirection));
    // A position that makes no frame number (not finite, beyond int) is ignored.
    if (const std::optional<int> frame = view::indicatorToFrame(indx[indicatorDirection], _enface_frame_scale))
        _setFrameIdxFromIndicator(*frame);
}

void Stratelle::_setFrameIdxFromIndicator(int frame_idx) {
    QSpinBox* spin = parentWindow->mainForm().spinBox_frameIdx;
    // An unchanged frame does nothing, which also stops a feedback loop through the spin box.
    if (spin->value() == frame_idx) return;
    // During control-browse the value changes silently, and the repaint is left to the parent's
    // scheduled browse refresh.
    if (parentWindow->_isCtrlBrowseActive()) {
        {
            spin->blockSignals(true);
            ScopeExit unblock([spin] { spin->blockSignals(false); });
            spin->setValue(frame_idx);
        }
        parentWindow->_scheduleBrowseRefresh();
        return;
    }
    // Outside control-browse the spin box emits its change as usual, and its connected slots do
    // the repaint.
    spin->setValue(frame_idx);
}

void Stratelle::keyReleaseEvent(QKeyEvent* event) {
    // Arrow keys step the frame; no key release goes on to the main window's handler.
    event->accept();
    runSlot("keyReleaseEvent", "Frame step by arrow key", [this, event] {
        QSpinBox* spin = parentWindow->mainForm().spinBox_frameIdx;
        // arrowKeyFrame uses the current value, the spin box limits and the interpolation step. An
        // empty result means the key moves no frame.
        const std::optional<int> value = view::arrowKeyFrame(event->key(), spin->value(), spin->minimum(),
                                                             spin->maximum(), controlPanel->spinBox_Interp_step->value());
        if (value) spin->setValue(*value);
    });
}

void Stratelle::onTabChanged(bool autoRange, bool roi_update) {
    // An ROI update repaints only B-frame A's curves; any other tab change repaints every pane.
    if (roi_update)
        _refreshGUI(UpdateUIItems({.bframeA_curve = true}));
    else
        _refreshGUI(UpdateUIItems::everything());
    if (autoRange) {
        bframe_plot_a->vb()->autoRange();
        bframe_plot_b->vb()->autoRange();
        enface_plot->vb()->autoRange();
    }
}

// --- Colour limits and maps -----------------------------------------------------------------

namespace {

// Keeps low below high by moving the field that changed; the move runs that field's slot
// again, nested, before this run repaints.
void keepLowBelow(QDoubleSpinBox* low, QDoubleSpinBox* high) {
    // Example: low 0.5 with high 0.5 becomes 0.499, so the window never has zero width.
    if (low->value() >= high->value()) low->setValue(high->value() - 0.001);
}
void keepHighAbove(QDoubleSpinBox* high, QDoubleSpinBox* low) {
    // Example: high 0.2 with low 0.3 becomes 0.301.
    if (high->value() <= low->value()) high->setValue(low->value() + 0.001);
}

// Shared item sets: each limit pair repaints only the panes whose colours it sets.
const UpdateUIItems kBframeAOctaItems({.bframeA_octa = true});
const UpdateUIItems kBframeOctItems({.bframeA_oct = true, .bframeB_oct = true});
// The en-face limits colour both the en-face image and the 3-D surface range.
const UpdateUIItems kEnfaceItems({.enfaceA_img = true, .enfaceB_img = true});

}  // namespace

void Stratelle::onDoubleSpinBox_bframeA_cmbar_low_changed() {
    // After the clamp this repaint runs as well, so the nested slot run and this one each repaint.
    keepLowBelow(ui->doubleSpinBox_bframeA_cmbar_low, ui->doubleSpinBox_bframeA_cmbar_high);
    _refreshGUI(kBframeAOctaItems);
}
void Stratelle::onDoubleSpinBox_bframeA_cmbar_heigh_changed() {
    keepHighAbove(ui->doubleSpinBox_bframeA_cmbar_high, ui->doubleSpinBox_bframeA_cmbar_low);
    _refreshGUI(kBframeAOctaItems);
}
void Stratelle::onDoubleSpinBox_bframeB_cmbar_low_changed() {
    keepLowBelow(ui->doubleSpinBox_bframeB_cmbar_low, ui->doubleSpinBox_bframeB_cmbar_high);
    _refreshGUI(kBframeOctItems);
}
void Stratelle::onDoubleSpinBox_bframeB_cmbar_heigh_changed() {
    keepHighAbove(ui->doubleSpinBox_bframeB_cmbar_high, ui->doubleSpinBox_bframeB_cmbar_low);
    _refreshGUI(kBframeOctItems);
}
void Stratelle::onDoubleSpinBox_enfaceA_cmbar_low_changed() {
    keepLowBelow(ui->doubleSpinBox_enfaceA_cmbar_low, ui->doubleSpinBox_enfaceA_cmbar_high);
    _refreshGUI(kEnfaceItems);
}
void Stratelle::onDoubleSpinBox_enfaceA_cmbar_heigh_changed() {
    keepHighAbove(ui->doubleSpinBox_enfaceA_cmbar_high, ui->doubleSpinBox_enfaceA_cmbar_low);
    _refreshGUI(kEnfaceItems);
}

void Stratelle::onColormap_changed(plot::ColorBarItem* cmpbar) {
    if (cmpbar == enfaceA_cmpbar) {
        // The en-face bar feeds only the 3-D lookup table here, so only the surface pane repaints.
        _refreshGUI(UpdateUIItems({.enfaceB_img = true}));
    } else if (cmpbar == bframeA_cmpbar) {
        _refreshGUI(kBframeAOctaItems);
    } else if (cmpbar == bframeB_cmpbar) {
        const plot::ColorMapPtr map = cmpbar->colorMap();
        qCInfo(lcStratelle, "BFrame A: %s", map ? qUtf8Printable(map->name()) : "None");
    }
}

// --- B-frame type, layout, hiding and transpose ---------------------------------------------

void Stratelle::onChangeBframeType() {
    // Any type other than "Fast" switches back to "Fast" in the else branch.
    if (bframe_b_type == QLatin1String("Fast")) {
        bframe_b_type = QStringLiteral("Slow");
        setIcon(ui->pushButton_bframe_type, "slow", "Change to Fast Scan View");
        bframe_plot_b->setEnableEditorMenu(false);
        // Not blocked: a corrector other than "None" runs its slot, nested.
        controlPanel->comboBox_corrector->setCurrentText(QStringLiteral("None"));
        controlPanel->comboBox_corrector->setEnabled(false);
    } else {
        bframe_b_type = QStringLiteral("Fast");
        setIcon(ui->pushButton_bframe_type, "fast", "Change to Slow Scan View");
        bframe_plot_b->setEnableEditorMenu(true);
        controlPanel->comboBox_corrector->setEnabled(true);
    }
    // The OCTA pane is included in the repaint along with B's section and curves.
    _refreshGUI(UpdateUIItems({.bframeB_oct = true, .bframeA_octa = true, .bframeB_curve = true}));
}

void Stratelle::onChangeBframeLayout() {
    QBoxLayout* layout = ui->horizontalLayout_3;
    // Toggles the two B-frame columns between side by side and stacked, with the icon showing the
    // current state.
    if (layout->direction() == QBoxLayout::LeftToRight) {
        layout->setDirection(QBoxLayout::TopToBottom);
        setIcon(ui->pushButton_layoutdirection, "vlayout", "Change to Horizontal Layout");
    } else {
        layout->setDirection(QBoxLayout::LeftToRight);
        setIcon(ui->pushButton_layoutdirection, "hlayout", "Change to Vertical Layout");
    }
}

namespace {

// Flips each widget's own hidden flag, and the colour bar's visibility inside its holder.
void flipColumn(std::initializer_list<QWidget*> widgets, QGraphicsItem* colourBar) {
    // Each widget is flipped on its own, so the column stays consistent only while its widgets
    // start in the same state.
    for (QWidget* w : widgets) w->setHidden(!w->isHidden());
    colourBar->setVisible(!colourBar->isVisible());
}

// A column whose widgets are all hidden still claims its stretch share when the columns are
// stacked (its empty tool row keeps an unbounded height): a hidden column gets no stretch, so
// that the other one gets all the room in either direction.
void giveRoomTo(QBoxLayout* columns, QLayout* column, bool hidden) {
    // A stretch of 0 for a hidden column and 1 for a shown one.
    columns->setStretchFactor(column, hidden ? 0 : 1);
}

}  // namespace

void Stratelle::onHideLeft() {
    // The left column's set includes the right hide button, so that button's hidden state tells
    // whether the left column is collapsed.
    flipColumn({ui->pushButton_hide_right, ui->pushButton_layoutdirection, ui->doubleSpinBox_bframeA_cmbar_low,
                ui->doubleSpinBox_bframeA_cmbar_high, gr_wid_bf_a},
               bframeA_cmpbar);
    imgView_bframe_a->setHidden(!imgView_bframe_a->isHidden());
    giveRoomTo(ui->horizontalLayout_3, ui->verticalLayout, imgView_bframe_a->isHidden());
    // The collapse icon is shown while the left column is hidden, and expand while it is shown.
    ui->pushButton_hide_left->setIcon(getIcon(ui->pushButton_hide_right->isHidden() ? "collapse" : "expand").value_or(QIcon()));
}

void Stratelle::onHideRight() {
    // Mirrors onHideLeft: the left hide button belongs to the right column's set.
    flipColumn({ui->pushButton_hide_left, ui->pushButton_bframe_type, ui->doubleSpinBox_bframeB_cmbar_low,
                ui->doubleSpinBox_bframeB_cmbar_high, gr_wid_bf_b},
               bframeB_cmpbar);
    imgView_bframe_b->setHidden(!imgView_bframe_b->isHidden());
    giveRoomTo(ui->horizontalLayout_3, ui->verticalLayout_2, imgView_bframe_b->isHidden());
    ui->pushButton_hide_right->setIcon(getIcon(ui->pushButton_hide_left->isHidden() ? "collapse" : "expand").value_or(QIcon()));
}

void Stratelle::onTranspose() {
    isTranspose = !isTranspose;
    // When transposed, the indicator's first coordinate tracks frames; otherwise the second one
    // does.
    indicatorDirection = isTranspose ? 0 : 1;
    showTransposeAndInterpolation();
    // The camera is reset before the repaint, and the surface repaint applies the default camera
    // again once the new surfaces are set.
    onResetCamera();
    _refreshGUI(UpdateUIItems(
        {.enfaceA_img = true, .enfaceA_indicators = true, .enfaceA_interp = true, .enfaceB_img = true}));
    // The en-face view is refitted after the repaint, since transposing swaps the image's axes.
    enface_plot->vb()->autoRange();
}

// --- Boundary visibility and style, slab selection ------------------------------------------

void Stratelle::on_changedLayerVisibility(int) { _refreshGUI(UpdateUIItems({.bframeA_curve = true, .bframeB_curve = true})); }

// A boundary style change repaints both B-frames' curves, the same as a visibility change.
void Stratelle::on_changedLayerBoundryStyle(const QVariant&) {
    _refreshGUI(UpdateUIItems({.bframeA_curve = true, .bframeB_curve = true}));
}

void Stratelle::on_changedAllLayerVisibility(int state) {
    // Without a catalogue there are no rows to change.
    if (!curve_ui_mapping) return;
    // Not blocked: each box that changes repaints through its own slot, in catalogue order.
    for (const auto& [key, row] : *curve_ui_mapping) row.visible->setChecked(state != Qt::Unchecked);
}

// A new slab changes the en-face image, its interpolation mask and the 3-D surface.
void Stratelle::onEnfaceA_Slab_changed() {
    _refreshGUI(UpdateUIItems({.enfaceA_img = true, .enfaceA_interp = true, .enfaceB_img = true}));
}

}  // namespace oculane
