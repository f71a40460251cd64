// The repaint engine on a phantom: volume hand-over, B-frame panes, OCTA overlay, curve
// offsets per pane, the slow direction, the en-face panes and the failure of one pane.
#include <QColor>

#include <vtkActor.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>

#include <cmath>

#include "ColorBarItem.h"
#include "ColorButton.h"
#include "CurveEditorPlot.h"
#include "DataProcessing.h"
#include "DisplayFixture.h"
#include "ImageItem.h"
#include "IndicatorPlot.h"
#include "LogCapture.h"
#include "Stratelle.h"

using namespace oculane;
using namespace oculane::testing;

namespace {

class Repaint : public DisplayFixture {};

std::vector<double> curveOf(const quorix::CurveEditorPlot* plot, std::size_t index) { return plot->curves().at(index); }

}  // namespace

TEST(RepaintWithoutData, AFreshViewWithoutAVolumeHandsNothingOver) {
    // Builds its own window and view with no volume loaded.
    quorix::AppContext context{"/tmp/quorix-root"};
    HookRecorder hooks;
    FakeMainWindow window{&context};
    Stratelle* view = window.addView(&context, "dark", hooks.seams());
    // With no OCT volume, repeated full repaints hand nothing over and paint no image.
    for (int i = 0; i < 3; ++i) view->_refreshGUI(UpdateUIItems::everything());
    EXPECT_EQ(hooks.count("handover"), 0);
    EXPECT_FALSE(view->imgItem_bframe_oct_a->hasImage());
    EXPECT_FALSE(view->imgItem_enface->hasImage());
    EXPECT_FALSE(view->_enface_indicator_ready);

    // After the invalidation the empty volume is handed over once.
    view->_invalidateVolumeCache();
    window.oct_data = NdArray::zeros(DType::UInt8, {2, 3, 4});
    view->_refreshGUI();
    window.oct_data = NdArray();
    // The empty array replaces the zeros volume; the two refreshes after it hand over only once,
    // because the same array object is not handed over twice.
    view->_refreshGUI();
    view->_refreshGUI();
    EXPECT_EQ(hooks.count("handover"), 2);
    // The empty array reaches the plots as a 0 x 0 x 0 UInt8 volume.
    EXPECT_EQ(view->bframe_plot_a->volumeData().shape(), (Shape{0, 0, 0}));
    EXPECT_EQ(view->bframe_plot_b->volumeData().dtype(), DType::UInt8);
}

TEST_F(Repaint, AVolumeIsHandedOverOncePerArrayObject) {
    hooks.points.clear();
    // Twenty refreshes, half of them with no flags set, hand the volume over once, and both
    // B-frame plots hold that same array object.
    for (int i = 0; i < 20; ++i) view->_refreshGUI(i % 2 ? UpdateUIItems() : UpdateUIItems::everything());
    EXPECT_EQ(hooks.count("handover"), 1);
    EXPECT_EQ(view->bframe_plot_a->volumeData().id(), oct.volume.id());
    EXPECT_EQ(view->bframe_plot_b->volumeData().id(), oct.volume.id());

    window.oct_data = oct.volume.flip(2);  // the main window's new array for a flip
    view->_refreshGUI();                   // a record without flags still hands it over
    EXPECT_EQ(hooks.count("handover"), 2);
    EXPECT_EQ(view->bframe_plot_b->volumeData().id(), window.oct_data.id());

    view->_invalidateVolumeCache();
    view->_refreshGUI();
    EXPECT_EQ(hooks.count("handover"), 3);  // the same object again after the invalidation
}

TEST_F(Repaint, BFramesShowTheScaledFrameAtTheSpinBoxValue) {
    main().spinBox_frameIdx->setValue(3);
    view->ui->doubleSpinBox_bframeB_cmbar_low->setValue(0.2);  // window 51..255
    repaintAll();
    const NdArray& a = view->imgItem_bframe_oct_a->image();
    ASSERT_EQ(a.shape(), (Shape{kRows, kAscans}));
    // The spin box counts from 1, so value 3 is frame index 2; mat2gray scales the window 51..255
    // to 0..1, and the pane stores that times 255 with levels fixed at 0..255.
    const NdArray expected = quorix::DataProcessing::mat2gray(oct.volume.slice(0, 2, 3), {0.2 * 255, 255.0});
    // Checks a sparse grid: every seventh row and every fifth A-scan.
    for (std::int64_t r = 0; r < kRows; r += 7)
        for (std::int64_t c = 0; c < kAscans; c += 5)
            ASSERT_FLOAT_EQ(a.at<float>({r, c}), expected.at<float>({0, r, c}) * 255.0f) << r << "," << c;
    EXPECT_EQ(view->imgItem_bframe_oct_a->levels(), (plot::Levels{0, 255}));
    // Fast B-frame B shows the same frame.
    const NdArray& b = view->imgItem_bframe_oct_b->image();
    ASSERT_EQ(b.shape(), a.shape());
    // In fast view B-frame B matches A pixel for pixel.
    EXPECT_TRUE(std::equal(a.values<float>().begin(), a.values<float>().end(), b.values<float>().begin()));

    // B-frame B alone scales the frame itself.
    view->imgItem_bframe_oct_b->clear();
    view->_refreshGUI(UpdateUIItems({.bframeB_oct = true}));
    EXPECT_FLOAT_EQ(view->imgItem_bframe_oct_b->image().at<float>({30, 10}), expected.at<float>({0, 30, 10}) * 255.0f);
}

TEST_F(Repaint, OctaOverlayColoursByTruncatedGreyWithFractionalAlpha) {
    main().spinBox_frameIdx->setValue(2);
    // Spin value 2 is frame index 1; the window becomes 25.5..255.
    view->ui->doubleSpinBox_bframeA_cmbar_low->setValue(0.1);
    hooks.points.clear();
    // Invalidating and then repainting twice shows that the colour table is built on the first
    // repaint and reused on the second.
    view->_invalidateVolumeCache();
    view->_refreshGUI(UpdateUIItems({.bframeA_octa = true}));
    view->_refreshGUI(UpdateUIItems({.bframeA_octa = true}));
    EXPECT_EQ(hooks.count("octa.lut"), 1);  // one table per colour map

    const NdArray& rgba = view->imgItem_bframe_octa_a->image();
    ASSERT_EQ(rgba.shape(), (Shape{kRows, kAscans, 4}));
    const NdArray grey = quorix::DataProcessing::mat2gray(octa.volume.slice(0, 1, 2), {0.1 * 255, 255.0});
    const plot::Lut lut = view->bframeA_cmpbar->colorMap()->getLookupTable(256);
    int fractional = 0;
    for (std::int64_t r = 0; r < kRows; ++r)
        for (std::int64_t c = 0; c < kAscans; ++c) {
            const float g = grey.at<float>({0, r, c}) * 255.0f;
            // The colour comes from the grey value truncated to an integer table index, so 100.7
            // reads entry 100, while alpha keeps the untruncated grey.
            const QRgb colour = lut[static_cast<int>(g)];
            ASSERT_EQ(rgba.at<float>({r, c, 0}), qRed(colour));
            ASSERT_EQ(rgba.at<float>({r, c, 2}), qBlue(colour));
            ASSERT_FLOAT_EQ(rgba.at<float>({r, c, 3}), g);
            fractional += g != std::floor(g);
        }
    // At least one pixel must have a fractional grey, or the truncation would go unchecked.
    EXPECT_GT(fractional, 0);

    // Another colour map builds the table again, once.
    view->bframeA_cmpbar->setColorMap(plot::colorMap("viridis"));
    view->_refreshGUI(UpdateUIItems({.bframeA_octa = true}));
    view->_refreshGUI(UpdateUIItems({.bframeA_octa = true}));
    EXPECT_EQ(hooks.count("octa.lut"), 2);

    main().checkBox_OCTA->setChecked(false);
    view->_refreshGUI(UpdateUIItems({.bframeA_octa = true}));
    // With the OCTA box off the overlay pane is left empty.
    EXPECT_FALSE(view->imgItem_bframe_octa_a->hasImage());
}

// However a pane makes its pixels (per-byte tables for 8-bit volumes, one pass for the overlay,
// a copy for the fast B-frame B), they are the ones the item maps from its own array; a
// permuted volume shows the same pictures as a plain one; float volumes take the general path.
TEST_F(Repaint, PanePixelsAreTheItemsOwnMappingForEveryVolumeLayout) {
    main().spinBox_frameIdx->setValue(3);
    view->ui->doubleSpinBox_bframeA_cmbar_low->setValue(0.13);
    view->ui->doubleSpinBox_bframeB_cmbar_high->setValue(0.77);
    const plot::ImageItem* items[] = {view->imgItem_bframe_oct_a, view->imgItem_bframe_octa_a, view->imgItem_bframe_oct_b};
    // Repaints everything, checks that each item's displayed picture equals the one mapped from
    // its own image, levels and table, and returns copies so layouts can be compared.
    const auto shown = [&] {
        repaintAll();
        std::vector<QImage> pictures;
        for (const plot::ImageItem* item : items) {
            QImage own;
            plot::mapImage(item->image(), item->levels(), item->lookupTable(), own);
            EXPECT_EQ(item->qimage(), own);
            pictures.push_back(item->qimage().copy());
        }
        return pictures;
    };
    const std::vector<QImage> plain = shown();
    EXPECT_FALSE(plain[1].allGray());  // the overlay is coloured

    // Transposing, copying and transposing back keeps the shape and values but changes the memory
    // layout.
    const auto permuted = [](const NdArray& v) { return v.transpose({0, 2, 1}).copy().transpose({0, 2, 1}); };
    window.oct_data = permuted(oct.volume);
    window.octa_data = permuted(octa.volume);
    // The permuted layout must give identical pictures.
    EXPECT_EQ(shown(), plain);

    window.oct_data = oct.volume.astype(DType::Float32);
    window.octa_data = octa.volume.astype(DType::Float32);
    // Float volumes only need to pass the per-item check inside the lambda.
    shown();
}

TEST_F(Repaint, FlattenOffsetFollowsEachPanesRule) {
    // PVD holds depths on frame 0 only; ILM keeps the phantom's depths everywhere.
    NdArray& pvd = window.gCurve_data->curves.at("PVD");
    for (std::int64_t f = 0; f < kFrames; ++f)
        for (std::int64_t a = 0; a < kAscans; ++a) pvd.at<double>({f, a}) = f == 0 ? 20.0 : (a % 2);
    // A scalar offset of 12 applies to every frame and A-scan.
    window.gCurve_data->flatten_offset = FlattenOffset{12.0};
    window.oct_data_flatten = oct.volume;
    // The flattened volume together with the Fitting mode turns flattening on.
    main().comboBox_flatten->setCurrentText("Fitting");
    main().spinBox_frameIdx->setValue(2);  // frame 1: PVD's row is zeros and ones
    // Both B-frame curve panes are repainted at frame index 1.
    view->_refreshGUI(UpdateUIItems({.bframeA_curve = true, .bframeB_curve = true}));

    const auto& ilm = window.gCurve_data->curves.at("ILM");
    // ILM is curve 1 in catalogue order; on B-frame A it gets the scalar offset, so its depth plus
    // 12.
    EXPECT_EQ(curveOf(view->bframe_plot_a, 1)[5], ilm.at<double>({1, 5}) + 12);
    EXPECT_EQ(curveOf(view->bframe_plot_a, 0)[1], 1.0);       // B-frame A: this row only
    EXPECT_EQ(curveOf(view->bframe_plot_b, 0)[1], 1.0 + 12);  // B-frame B: the whole boundary

    // An array offset: its row at the frame.
    NdArray offsets = NdArray::zeros(DType::Float64, {kFrames, kAscans});
    // Only frame 1, A-scan 5 gets 7; A-scan 6 keeps offset 0.
    offsets.at<double>({1, 5}) = 7;
    window.gCurve_data->flatten_offset = FlattenOffset{offsets};
    view->_refreshGUI(UpdateUIItems({.bframeA_curve = true}));
    EXPECT_EQ(curveOf(view->bframe_plot_a, 1)[5], ilm.at<double>({1, 5}) + 7);
    EXPECT_EQ(curveOf(view->bframe_plot_a, 1)[6], ilm.at<double>({1, 6}));

    // Not flattened: no offset.
    main().comboBox_flatten->setCurrentText("None");
    view->_refreshGUI(UpdateUIItems({.bframeA_curve = true}));
    EXPECT_EQ(curveOf(view->bframe_plot_a, 1)[5], ilm.at<double>({1, 5}));
}

TEST_F(Repaint, CurvesFollowTheRecordsKeyOrder) {
    // The record lists EZ before ILM.
    auto record = std::make_shared<CurveRecord>(*window.gCurve_data);
    record->curves.clear();
    record->curves.insert_or_assign("EZ", window.gCurve_data->curves.at("EZ"));
    record->curves.insert_or_assign("ILM", window.gCurve_data->curves.at("ILM"));
    window.gCurve_data = record;
    view->_refreshGUI(UpdateUIItems({.bframeA_curve = true}));
    ASSERT_EQ(view->bframe_plot_a->curves().size(), 2u);
    // Index 1 is ILM because it was inserted second.
    EXPECT_EQ(curveOf(view->bframe_plot_a, 1)[0], record->curves.at("ILM").at<double>({0, 0}));
    // Only the record's two boundaries reach the plot as volume curves.
    EXPECT_EQ(view->bframe_plot_a->volumeGCurves().size(), 2u);
}

TEST_F(Repaint, SlowDirectionShowsTheSectionAtTheAScanOfTheFrameValue) {
    main().spinBox_frameIdx->setValue(6);  // A-scan 5
    // Switches B-frame B from fast to slow; in slow view the spin value minus one picks an A-scan,
    // not a frame.
    view->onChangeBframeType();
    EXPECT_EQ(view->bframe_b_type, "Slow");
    const NdArray& img = view->imgItem_bframe_oct_b->image();
    ASSERT_EQ(img.shape(), (Shape{kRows, kFrames}));  // depth rows by frames
    // Slicing A-scan 5 and swapping the first two axes gives depth rows by frames, scaled over the
    // full 0..255 window.
    const NdArray section = quorix::DataProcessing::mat2gray(oct.volume.slice(2, 5, 6).transpose({1, 0, 2}), {0.0, 255.0});
    for (std::int64_t r = 0; r < kRows; r += 5)
        for (std::int64_t f = 0; f < kFrames; ++f)
            ASSERT_FLOAT_EQ(img.at<float>({r, f}), section.at<float>({r, f, 0}) * 255.0f);
    const auto& ilm = window.gCurve_data->curves.at("ILM");
    const std::vector<double> column = curveOf(view->bframe_plot_b, 1);
    ASSERT_EQ(column.size(), static_cast<std::size_t>(kFrames));
    // The slow-view ILM curve is the boundary's column at A-scan 5, one value per frame.
    for (std::int64_t f = 0; f < kFrames; ++f) EXPECT_EQ(column[f], ilm.at<double>({f, 5}));
}

TEST_F(Repaint, AFailingPaneIsClearedTheLaterOnesArePaintedAndTheFailureGoesOn) {
    // Paints every pane first so that the clearing can be seen.
    repaintAll();
    main().spinBox_frameIdx->setValue(2);
    // The hook throws when the B-frame A curve pane is repainted.
    hooks.failAt = "bframeA_curve";
    LogCapture log;
    EXPECT_THROW(view->_refreshGUI(UpdateUIItems({.bframeA_oct = true, .bframeA_curve = true, .bframeB_oct = true,
                                                  .bframeB_curve = true})),
                 std::runtime_error);
    EXPECT_TRUE(view->bframe_plot_a->curves().empty());  // cleared
    // The failing pane is emptied, and the B-frame B curves after it are still painted at frame
    // index 1.
    EXPECT_EQ(curveOf(view->bframe_plot_b, 1)[0], window.gCurve_data->curves.at("ILM").at<double>({1, 0}));
    // A warning names the pane and its message, and the error is then rethrown.
    EXPECT_TRUE(log.contains(QtWarningMsg, "Repainting pane bframeA_curve failed: boom"));

    // Data faults fail the same way: a frame beyond the volume.
    hooks.failAt.clear();
    main().spinBox_frameIdx->setMaximum(50);
    main().spinBox_frameIdx->setValue(50);
    // Spin value 50 lies past the six frames, so slicing throws out_of_range and both image panes
    // are left cleared.
    EXPECT_THROW(view->_refreshGUI(UpdateUIItems({.bframeA_oct = true, .bframeB_oct = true})), std::out_of_range);
    EXPECT_FALSE(view->imgItem_bframe_oct_a->hasImage());
    EXPECT_FALSE(view->imgItem_bframe_oct_b->hasImage());
}

TEST_F(Repaint, EnfaceImageIsTheSlabDrawnSquareAndTheIndicatorStandsAtTheFrameValue) {
    main().spinBox_frameIdx->setValue(3);
    repaintAll();
    const NdArray& img = view->imgItem_enface->image();
    // The slab image is frames by A-scans, 6 x 40, drawn on a 40 x 40 square, so each frame is 40
    // / 6 ≈ 6.67 units tall.
    ASSERT_EQ(img.shape(), (Shape{kFrames, kAscans}));
    EXPECT_EQ(view->imgItem_enface->qimage().size(), QSize(kAscans, kFrames));
    EXPECT_EQ(view->imgItem_enface->boundingRect(), QRectF(0, 0, kAscans, kAscans));
    const auto [lo, hi] = img.minmax();
    // The slab is stretched to the full 0..255 range.
    EXPECT_EQ(lo, 0.0);
    EXPECT_FLOAT_EQ(hi, 255.0f);
    EXPECT_EQ(view->_enface_display_side, kAscans);
    EXPECT_DOUBLE_EQ(view->_enface_frame_scale, double(kAscans) / kFrames);
    // Spin value 3 puts the indicator at 3 * 40 / 6 = 20.
    EXPECT_DOUBLE_EQ(view->enface_plot->indicatorPos()[1], 3 * double(kAscans) / kFrames);
    EXPECT_TRUE(view->_enface_indicator_ready);

    // Interpolation overlay: magenta where marked.
    NdArray mask = NdArray::zeros(DType::UInt8, {kFrames, kAscans});
    // The mask marks one pixel, frame 0 at A-scan 0, for the interpolation overlay.
    mask.at<std::uint8_t>({0, 0}) = 1;
    view->interp_key_curve_ranges = OrderedMap<std::string, NdArray>{{"ILM", mask}};
    view->_refreshGUI(UpdateUIItems({.enfaceA_interp = true}));
    const NdArray& overlay = view->imgItem_enface_interp_line->image();
    ASSERT_EQ(overlay.shape(), (Shape{kFrames, kAscans, 4}));
    EXPECT_EQ(view->imgItem_enface_interp_line->boundingRect(), QRectF(0, 0, kAscans, kAscans));
    // Marked pixels get full red and no green, and unmarked pixels have zero alpha.
    EXPECT_EQ(overlay.at<std::uint8_t>({0, 0, 0}), 255);
    EXPECT_EQ(overlay.at<std::uint8_t>({0, 0, 1}), 0);
    EXPECT_EQ(overlay.at<std::uint8_t>({0, 1, 3}), 0);

    // Without a record the en-face panes are cleared and the indicator is not ready.
    window.gCurve_data.reset();
    view->_refreshGUI(UpdateUIItems({.enfaceA_img = true, .enfaceA_indicators = true}));
    EXPECT_FALSE(view->imgItem_enface->hasImage());
    EXPECT_FALSE(view->_enface_indicator_ready);
}

TEST_F(Repaint, AllCurvesSurfacesFollowVisibilityAndColour) {
    // Hides PVD and shows ILM in red; checking the all-curves box then repaints through its slot.
    view->curve_ui_mapping->at("PVD").visible->setChecked(false);
    view->curve_ui_mapping->at("ILM").visible->setChecked(true);
    view->ui_pushButton_ilm_color->setColor(QColor(255, 0, 0));
    view->ui->checkBox_all_curves_3d->setChecked(true);  // runs the slot and its repaint
    // One actor per boundary takes the place of the single combined curve actor.
    EXPECT_FALSE(view->curve_vtk_actor->GetVisibility());
    const auto& ilm = view->_multi_curve_vtk_actors.at("ILM");
    EXPECT_TRUE(ilm.actor->GetVisibility());
    // The 40 x 40 square without its repeated rows: the first and last of each frame's run.
    EXPECT_EQ(ilm.mapper->GetInput()->GetNumberOfPoints(), 2 * kFrames * kAscans);
    // The colour comes from the actor's property rather than from scalars: red gives 1 and 0 in
    // the first two channels.
    EXPECT_FALSE(ilm.mapper->GetScalarVisibility());
    double rgb[3];
    ilm.actor->GetProperty()->GetColor(rgb);
    EXPECT_EQ(rgb[0], 1.0);
    EXPECT_EQ(rgb[1], 0.0);
    const auto& pvd = view->_multi_curve_vtk_actors.at("PVD");
    EXPECT_FALSE(pvd.actor->GetVisibility());
    // A hidden boundary gets an empty surface.
    EXPECT_EQ(pvd.mapper->GetInput()->GetNumberOfPoints(), 0);

    view->curve_ui_mapping->at("ILM").visible->setChecked(false);  // repaints the curves only
    // Unchecking a box leaves the 3-D surfaces as they were until the en-face B pane is repainted.
    EXPECT_TRUE(ilm.actor->GetVisibility());
    view->_refreshGUI(UpdateUIItems({.enfaceB_img = true}));
    EXPECT_FALSE(ilm.actor->GetVisibility());
    EXPECT_EQ(ilm.mapper->GetInput()->GetNumberOfPoints(), 0);

    view->ui->checkBox_all_curves_3d->setChecked(false);
    // Turning the box off goes back to the combined actor and hides every per-boundary actor.
    EXPECT_TRUE(view->curve_vtk_actor->GetVisibility());
    for (const auto& [key, pair] : view->_multi_curve_vtk_actors) EXPECT_FALSE(pair.actor->GetVisibility()) << key;
    // The combined surface also has 2 * 6 * 40 = 480 points and colours them by scalars over 0..1.
    EXPECT_EQ(view->curve_vtk_mapper->GetInput()->GetNumberOfPoints(), 2 * kFrames * kAscans);
    double range[2];
    view->curve_vtk_mapper->GetScalarRange(range);
    EXPECT_EQ(range[0], 0.0);
    EXPECT_EQ(range[1], 1.0);
}
