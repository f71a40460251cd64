// The 3-D pane keeps its surfaces between runs: whatever changed before a run, the scene it
// shows is the one a fresh build from the record and the widgets gives.
#include <QColor>

#include <vtkActor.h>
#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkLookupTable.h>
#include <vtkMath.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "BoundaryDepths.h"
#include "ColorBarItem.h"
#include "ColorButton.h"
#include "CurveEditorPlot.h"
#include "DisplayFixture.h"
#include "Sidrevo.h"
#include "SurfaceGeometry.h"
#include "Stratelle.h"
#include "StratelleSurface.h"

using namespace oculane;
using namespace oculane::testing;

namespace {

// Flattens every component of every tuple into one vector, tuple by tuple, so two arrays compare
// equal only when their counts, layout and values all match. A null array gives an empty vector.
std::vector<double> valuesOf(vtkDataArray* array) {
    std::vector<double> out;
    if (!array) return out;
    const vtkIdType n = array->GetNumberOfTuples() * array->GetNumberOfComponents();
    out.reserve(static_cast<std::size_t>(n));
    // The index is split into tuple and component: with 3 components, i = 5 reads tuple 1,
    // component 2.
    for (vtkIdType i = 0; i < n; ++i) out.push_back(array->GetComponent(i / array->GetNumberOfComponents(),
                                                                        static_cast<int>(i % array->GetNumberOfComponents())));
    return out;
}

// Compares the point coordinates, the point scalars and the polygon connectivity and offsets of
// the two surfaces. The point count is asserted first, so a size mismatch stops the check before
// the element-wise comparisons.
void expectSameSurface(vtkPolyData* shown, vtkPolyData* fresh, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->GetNumberOfPoints(), fresh->GetNumberOfPoints());
    EXPECT_EQ(valuesOf(shown->GetPoints()->GetData()), valuesOf(fresh->GetPoints()->GetData()));
    EXPECT_EQ(valuesOf(shown->GetPointData()->GetScalars()), valuesOf(fresh->GetPointData()->GetScalars()));
    // Only the shown surface's scalars are required to carry the name "Intensity"; the fresh
    // build's name is not checked.
    EXPECT_STREQ(shown->GetPointData()->GetScalars()->GetName(), "Intensity");
    EXPECT_EQ(valuesOf(shown->GetPolys()->GetConnectivityArray()), valuesOf(fresh->GetPolys()->GetConnectivityArray()));
    EXPECT_EQ(valuesOf(shown->GetPolys()->GetOffsetsArray()), valuesOf(fresh->GetPolys()->GetOffsetsArray()));
}

// Rebuilds each surface from the record and the widgets alone and compares it with what the 3-D
// pane keeps. Any caching in the pane must therefore give the same geometry, colours and ranges as
// a build from scratch.
class KeptSurfaces : public DisplayFixture {
protected:
    // True for any flatten choice other than "None"; it decides whether displayOffset includes the
    // record's flatten offset.
    bool flattened() { return main().comboBox_flatten->currentText() != QLatin1String("None"); }

    // The surface of `key` built from nothing but the record and the widgets.
    vtkSmartPointer<vtkPolyData> freshSurface(const std::string& key) {
        // Heights come from the boundary, the record's reference value and the display offset,
        // transposed when the view is, as the pane is expected to do.
        const CurveRecord& record = *window.gCurve_data;
        NdArray heights = view::heightImage(record.curves.at(key), view::referenceValue(record),
                                            view::displayOffset(record, flattened()));
        if (view->isTranspose) heights = heights.transpose({1, 0});
        // A new grid for each call, so the reference build shares no state with the grids the pane
        // keeps.
        SurfaceGrid own;
        return createSquareSurface(heights, own);
    }

    // The kept scene against a fresh build: geometry, colours, visibilities, range and table.
    void expectFreshScene() {
        // With "All Curves" ticked, the slab actor must be hidden and each boundary is checked on
        // its own actor. The return below skips the slab checks entirely.
        if (view->ui->checkBox_all_curves_3d->isChecked()) {
            EXPECT_FALSE(view->curve_vtk_actor->GetVisibility());
            for (const auto& [key, boundary] : window.gCurve_data->curves) {
                const VtkActorPair& pair = view->_multi_curve_vtk_actors.at(key);
                const BoundaryRowWidgets& row = view->curve_ui_mapping->at(key);
                // Asserted rather than expected, so a visibility mismatch stops before geometry is
                // compared that would not apply.
                ASSERT_EQ(pair.actor->GetVisibility() != 0, row.visible->isChecked()) << key;
                if (!row.visible->isChecked()) {
                    // A hidden boundary must leave its mapper with an empty input, not the last
                    // surface it showed.
                    EXPECT_EQ(pair.mapper->GetInput()->GetNumberOfPoints(), 0) << key;
                    continue;
                }
                expectSameSurface(pair.mapper->GetInput(), freshSurface(key), key);
                double rgb[3];
                pair.actor->GetProperty()->GetColor(rgb);
                const QColor colour = row.color->color();
                // The actor's double components are narrowed to float to compare with the QColor
                // components within float tolerance.
                EXPECT_FLOAT_EQ(static_cast<float>(rgb[0]), colour.redF()) << key;
                EXPECT_FLOAT_EQ(static_cast<float>(rgb[1]), colour.greenF()) << key;
                EXPECT_FLOAT_EQ(static_cast<float>(rgb[2]), colour.blueF()) << key;
            }
            return;
        }
        EXPECT_TRUE(view->curve_vtk_actor->GetVisibility());
        expectSameSurface(view->curve_vtk_mapper->GetInput(), freshSurface(view->_get_slab_key()), "slab");
        double range[2];
        view->curve_vtk_mapper->GetScalarRange(range);
        // The slab's scalar range must equal the en-face A limits exactly, low and high.
        EXPECT_EQ(range[0], view->ui->doubleSpinBox_enfaceA_cmbar_low->value());
        EXPECT_EQ(range[1], view->ui->doubleSpinBox_enfaceA_cmbar_high->value());
        auto* table = vtkLookupTable::SafeDownCast(view->curve_vtk_mapper->GetLookupTable());
        ASSERT_NE(table, nullptr);
        const plot::Lut colours = view->enfaceA_cmpbar->colorMap()->getLookupTable(256);
        // Samples entries 0, 51, 102, 153, 204 and 255, spanning the 256-entry table with both
        // ends included.
        for (int i = 0; i < 256; i += 51) {
            // The table's stored RGBA bytes are packed into a QRgb so they can be compared with
            // the colour map's entry, alpha included.
            const unsigned char* rgba = table->GetPointer(i);
            EXPECT_EQ(QColor(rgba[0], rgba[1], rgba[2], rgba[3]).rgba(), colours[i]) << i;
        }
    }

    // The slab key's position in the record's key order, which is the index sigCurveChanged takes.
    // It gives the key count if the key is absent.
    int slabIndex() {
        const auto& keys = window.gCurve_data->curves.keys();
        return static_cast<int>(std::find(keys.begin(), keys.end(), view->_get_slab_key()) - keys.begin());
    }

    // A Liner-like edit of the slab boundary on the shown frame, through the editor's signal.
    void editSlab(double lift) {
        // Copies the slab's depths on the shown frame and lifts A-scans 10 to 29 by `lift`. The
        // frame spin box counts from 1, hence the minus one. For example, a depth of 50 at A-scan
        // 12 with lift 6 becomes 56, and A-scan 30 stays 50.
        const NdArray& slab = window.gCurve_data->curves.at(view->_get_slab_key());
        const std::int64_t frame = main().spinBox_frameIdx->value() - 1;
        QList<double> curve;
        for (std::int64_t a = 0; a < slab.dim(1); ++a) curve.push_back(slab.value({frame, a}) + (a >= 10 && a < 30 ? lift : 0));
        emit view->bframe_plot_b->sigCurveChanged(slabIndex(), curve);
    }
};

// The parameter ticks "All Curves" when true and shows the slab alone when false, so both branches
// of expectFreshScene run.
class KeptScene : public KeptSurfaces, public ::testing::WithParamInterface<bool> {};

}  // namespace

// The first comparison follows an edit, a visibility toggle, two recolourings and a low-limit
// step. The second follows toggling ILM back and a high-limit step, so both directions of the
// toggle are covered.
TEST_P(KeptScene, AnEditAVisibilityAndColourToggleAndALimitStepShowWhatAFreshBuildShows) {
    view->ui->checkBox_all_curves_3d->setChecked(GetParam());
    repaintAll();
    editSlab(6.0);
    BoundaryRowWidgets& ilm = view->curve_ui_mapping->at("ILM");
    ilm.visible->setChecked(!ilm.visible->isChecked());
    ilm.color->setColor(QColor(10, 200, 30));
    BoundaryRowWidgets& slab = view->curve_ui_mapping->at(view->_get_slab_key());
    slab.color->setColor(QColor(200, 10, 30));
    view->ui->doubleSpinBox_enfaceA_cmbar_low->setValue(0.2);  // repaints the 3-D pane
    expectFreshScene();
    ilm.visible->setChecked(!ilm.visible->isChecked());
    view->ui->doubleSpinBox_enfaceA_cmbar_high->setValue(0.7);
    expectFreshScene();
}

// Names the two instances "AllCurves" and "Slab" instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(SlabAndAllCurves, KeptScene, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AllCurves" : "Slab"; });

// Surfaces are identified by their polydata pointers. A limit or colour-map change must keep every
// pointer, while a slab edit must replace the slab's pointer and only that one.
TEST_F(KeptSurfaces, AnEditRebuildsTheEditedBoundaryAloneAndAStyleChangeNothing) {
    for (auto& [key, row] : *view->curve_ui_mapping) row.visible->setChecked(true);
    view->ui->checkBox_all_curves_3d->setChecked(true);
    repaintAll();
    const auto inputs = [this] {
        std::map<std::string, vtkPolyData*> in;
        for (const auto& [key, pair] : view->_multi_curve_vtk_actors)
            if (pair.actor->GetVisibility()) in[key] = pair.mapper->GetInput();
        return in;
    };
    const auto before = inputs();
    // Every row was ticked visible, so every boundary must have a visible actor before the
    // comparison means anything.
    ASSERT_EQ(before.size(), kBoundaryCount);
    view->ui->doubleSpinBox_enfaceA_cmbar_low->setValue(0.3);
    emit view->enfaceA_cmpbar->colorMapMenu()->sigColorMapTriggered(plot::colorMap(QStringLiteral("viridis")));
    EXPECT_EQ(inputs(), before);

    editSlab(-5.0);
    const auto after = inputs();
    for (const auto& [key, surface] : before)
        EXPECT_EQ(after.at(key) == surface, key != view->_get_slab_key()) << key;
    expectFreshScene();
}

// The surfaces of "All Curves" are built together before they are set; a boundary among them
// that gives no surface still fails the pane's run, which clears the pane, and the others are
// shown again at the next run once it is mended.
TEST_F(KeptSurfaces, ABoundaryThatGivesNoSurfaceFailsTheAllCurvesRun) {
    for (auto& [key, row] : *view->curve_ui_mapping) row.visible->setChecked(true);
    view->ui->checkBox_all_curves_3d->setChecked(true);
    // The broken boundary is taken from the middle of the key order, so boundaries come both
    // before and after it in the run.
    const std::string broken = window.gCurve_data->curves.keys().at(kBoundaryCount / 2);
    NdArray& boundary = window.gCurve_data->curves.at(broken);
    const NdArray good = boundary;
    boundary = NdArray::zeros(DType::Float64, {kAscans});  // one-dimensional: no height image
    // The run must throw, and afterwards every boundary actor is hidden and emptied rather than
    // left half updated.
    EXPECT_ANY_THROW(view->_refreshGUI(UpdateUIItems({.enfaceB_img = true})));
    for (const auto& [key, pair] : view->_multi_curve_vtk_actors) {
        EXPECT_FALSE(pair.actor->GetVisibility()) << key;
        EXPECT_EQ(pair.mapper->GetInput()->GetNumberOfPoints(), 0) << key;
    }
    // With the original depths restored, the next run must show every boundary again as a fresh
    // build would.
    boundary = good;
    view->_refreshGUI(UpdateUIItems({.enfaceB_img = true}));
    expectFreshScene();
}

// Every way a boundary's heights can change without a new array: the kept surfaces must follow.
TEST_F(KeptSurfaces, EveryChangeOfWhatASurfaceIsBuiltFromIsShownAfterTheNextRun) {
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"transpose", [&] { view->onTranspose(); }},
        {"flatten",
         [&] {
             // The offsets cycle through 3 to 9 along the flat index, so they vary within a row;
             // for example, i = 8 gives 3 + 1 = 4.
             NdArray offset = NdArray::empty(DType::Float64, {kFrames, kAscans});
             for (std::int64_t i = 0; i < offset.size(); ++i) offset.data<double>()[i] = 3.0 + double(i % 7);
             window.gCurve_data->flatten_offset = FlattenOffset{offset};
             window.oct_data_flatten = window.oct_data;
             // "Fitting" is added only when the combo lacks it, so repeated runs of this case
             // never list it twice.
             if (main().comboBox_flatten->findText("Fitting") < 0) main().comboBox_flatten->addItem("Fitting");
             main().comboBox_flatten->setCurrentText("Fitting");
         }},
        {"new record, same arrays, other size",
         [&] {
             // A new record object whose only change is a volume size 20 rows taller.
             auto record = std::make_shared<CurveRecord>(*window.gCurve_data);
             record->volume_size = std::vector<std::int64_t>{kFrames, kRows + 20, kAscans};
             window.gCurve_data = record;
         }},
        {"in-place write, marked",
         [&] {
             const std::string key = view->_get_slab_key();
             NdArray& slab = window.gCurve_data->curves.at(key);
             // The array is written in place, and markBoundaryChanged is the only signal to the
             // view that its heights changed.
             slab.at<double>({2, 5}) += 9.0;
             view->markBoundaryChanged(key);
         }},
        {"interpolation fill",
         [&] {
             const std::string key = view->_get_slab_key();
             NdArray& slab = window.gCurve_data->curves.at(key);
             const double before = slab.value({1, 3});
             slab.at<double>({0, 3}) = 10.0;  // so that the fill gives frame 1 new depths
             // Interpolation every 2 frames, with control points covering all A-scans set on
             // frames 1 and 3 of the spin box (indices 0 and 2). Index 1 between them is then
             // filled in place, and since index 0's A-scan 3 was set to 10, its depth there
             // changes.
             view->controlPanel->spinBox_Interp_step->setValue(2);
             view->controlPanel->pushButton_Switch_Interp->click();
             main().spinBox_frameIdx->setValue(1);
             emit view->bframe_plot_b->sigControlPointChanged(0, QList<int>{0, static_cast<int>(kAscans)});
             main().spinBox_frameIdx->setValue(3);
             emit view->bframe_plot_b->sigControlPointChanged(0, QList<int>{0, static_cast<int>(kAscans)});
             ASSERT_NE(slab.value({1, 3}), before);  // frame 1 was filled in place
         }},
    };
    // Each case runs in both modes from a freshly loaded state with flattening off, so every
    // change starts from the same scene.
    for (const bool allCurves : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (allCurves ? " (All Curves)" : " (slab)"));
            view->reset_state();
            load();
            view->ui->checkBox_all_curves_3d->setChecked(allCurves);
            main().comboBox_flatten->setCurrentText("None");
            repaintAll();
            c.change();
            // A refresh that asks only for the en-face B image; the 3-D surfaces must still follow
            // the change.
            view->_refreshGUI(UpdateUIItems({.enfaceB_img = true}));
            expectFreshScene();
        }
    }
}

// The slab's colour table is the en-face colour map; the limits select the band of normalised
// height it spans, on the transposed heights while transposed.
TEST_F(KeptSurfaces, SlabColoursFollowTheEnfaceMapAndLimitsOnTransposedHeights) {
    emit view->enfaceA_cmpbar->colorMapMenu()->sigColorMapTriggered(plot::colorMap(QStringLiteral("turbo")));
    view->ui->doubleSpinBox_enfaceA_cmbar_low->setValue(0.2);
    view->ui->doubleSpinBox_enfaceA_cmbar_high->setValue(0.8);
    view->onTranspose();
    vtkPolyData* surface = view->curve_vtk_mapper->GetInput();
    // Point (r, j) of the transposed heights on the square: A-scan r, on the square column of
    // the j-th kept column, with the heights of that column's frame.
    const view::GridLines columns = view::squareRunEnds(kFrames, kAscans);
    const auto nColumns = static_cast<std::int64_t>(columns.at.size());
    ASSERT_EQ(surface->GetNumberOfPoints(), kAscans * nColumns);
    const CurveRecord& record = *window.gCurve_data;
    const NdArray heights = view::heightImage(record.curves.at(view->_get_slab_key()), view::referenceValue(record), 0.0);
    for (std::int64_t r : {0, 17, 39})
        for (std::int64_t j : {std::int64_t{0}, nColumns / 2, nColumns - 1}) {
            double p[3];
            surface->GetPoint(r * nColumns + j, p);
            EXPECT_EQ(p[0], static_cast<double>(r));
            EXPECT_EQ(p[1], static_cast<double>(columns.at[j]));
            // Heights are stored as float in the points, so the expected value is rounded through
            // float before the comparison.
            EXPECT_EQ(p[2], static_cast<double>(static_cast<float>(heights.value({columns.source[j], r})))) << r << "," << j;
        }
    // The last kept column lands on A-scan kAscans − 1, so the square spans the full width.
    EXPECT_EQ(columns.at.back(), kAscans - 1) << "the square's full width";

    auto* table = vtkLookupTable::SafeDownCast(view->curve_vtk_mapper->GetLookupTable());
    ASSERT_NE(table, nullptr);
    // Gives the table the mapper's range, 0.2 to 0.8, so MapValue picks entries as drawing does.
    // For example, 0.51 gives (0.51 − 0.2) / 0.6 × 256 ≈ 132.3, which is entry 132. 0.7999 gives
    // about 255.96, which is entry 255, and values outside the limits clamp to the end entries.
    table->SetRange(view->curve_vtk_mapper->GetScalarRange());
    const plot::Lut turbo = plot::colorMap(QStringLiteral("turbo"))->getLookupTable(256);
    const struct {
        double scalar;
        int entry;
    } samples[] = {{0.0, 0}, {0.2, 0}, {0.51, 132}, {0.7999, 255}, {0.95, 255}};
    for (const auto& s : samples) {
        const unsigned char* rgba = table->MapValue(s.scalar);
        EXPECT_EQ(qRgba(rgba[0], rgba[1], rgba[2], rgba[3]), turbo[s.entry]) << s.scalar;
    }
}

TEST(SurfaceLookupTable, KeepsEveryColourAndItsAlpha) {
    plot::Lut colours(256);
    // Alpha is 255 in the lower half and 100 in the upper half, so a table that dropped or fixed
    // alpha would fail.
    for (int i = 0; i < 256; ++i) colours[i] = qRgba(i, 255 - i, (i * 7) % 256, i < 128 ? 255 : 100);
    const vtkSmartPointer<vtkLookupTable> table = surfaceLookupTable(colours);
    ASSERT_EQ(table->GetNumberOfTableValues(), 256);
    for (int i = 0; i < 256; ++i) {
        const unsigned char* rgba = table->GetPointer(i);
        EXPECT_EQ(qRgba(rgba[0], rgba[1], rgba[2], rgba[3]), colours[i]) << i;
    }
    // Entry 0's red becomes 1 in the source, while the table's entry 0 still reads the original
    // red of 0.
    colours[0] = qRgb(1, 2, 3);
    EXPECT_EQ(table->GetPointer(0)[0], 0) << "the table is a copy";
    // A colour list of any length other than 256 is rejected with invalid_argument; 255 is tried
    // here.
    EXPECT_THROW(surfaceLookupTable(plot::Lut(255)), std::invalid_argument);
}

// The surfaces built side by side are the ones built one by one, each image in its own place,
// and an image that cannot give a surface leaves its place empty without stopping the others.
TEST(SurfacesSideBySide, AreTheSurfacesBuiltOneByOne) {
    // Each height varies along columns by a sine and along rows by 0.3 per row, so misplaced
    // points would show.
    const auto wavy = [](std::int64_t rows, std::int64_t cols, double base) {
        NdArray img = NdArray::empty(DType::Float64, {rows, cols});
        for (std::int64_t r = 0; r < rows; ++r)
            for (std::int64_t c = 0; c < cols; ++c)
                img.at<double>({r, c}) = base + 10.0 * std::sin(0.05 * double(c)) + 0.3 * double(r);
        return img;
    };
    // Mixes several 2-D sizes with a one-dimensional array, a 1×1 image and a null array. Only
    // null or non-2-D images are expected to give a null surface.
    const std::vector<NdArray> images = {wavy(24, 96, 200), wavy(24, 96, 120),    NdArray::zeros(DType::Float32, {7}),
                                         wavy(3, 4, 5),     wavy(96, 96, 40),      wavy(1, 1, 9),
                                         wavy(96, 24, 300), NdArray()};
    std::vector<std::function<NdArray()>> makers;
    // Each maker captures its own image by value.
    for (const NdArray& img : images) makers.push_back([img] { return img; });
    SurfaceGrid grid;
    // All surfaces are built through one shared grid, unlike the reference builds below, which
    // each get their own.
    const std::vector<vtkSmartPointer<vtkPolyData>> built = createSquareSurfaces(makers, grid);
    ASSERT_EQ(built.size(), images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (images[i].isNull() || images[i].ndim() != 2) {
            EXPECT_EQ(built[i], nullptr) << i;
            continue;
        }
        SurfaceGrid own;
        expectSameSurface(built[i], createSquareSurface(images[i], own), "image " + std::to_string(i));
    }
    // Images 0 and 1 are both 24 × 96, so they must share one polygon cell array.
    EXPECT_EQ(built[0]->GetPolys(), built[1]->GetPolys()) << "surfaces of one size share their quadrilaterals";
}

// The bounds the camera fits are those VTK finds from the surface's cells, NaN heights included.
TEST(SurfaceBounds, AreTheBoundsVtkFindsFromTheCells) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<NdArray> images = {
        NdArray::fromVector(std::vector<double>{0, 1, 2, 3}, {2, 2}),
        NdArray::fromVector(std::vector<double>{5, -2, 7, 1.5, 9, 4}, {3, 2}),
        NdArray::fromVector(std::vector<double>{5, nan, 7, 1.5, 9, 4}, {2, 3}),
        NdArray::fromVector(std::vector<double>{nan, 3, 8, 1}, {2, 2}),
        NdArray::fromVector(std::vector<float>{4, 6, 2}, {1, 3}),
        NdArray::full(DType::Float32, {4, 4}, 12.0)};
    for (std::size_t i = 0; i < images.size(); ++i) {
        const vtkSmartPointer<vtkPolyData> surface = Stratelle::_create_surface_from_image(images[i]);
        auto plain = vtkSmartPointer<vtkPolyData>::New();
        // The shallow copy holds the same points and cells but none of the surface's kept bounds,
        // so its GetCellsBounds is what VTK computes from the cells.
        plain->ShallowCopy(surface);
        double kept[6], fromCells[6];
        surface->GetCellsBounds(kept);
        plain->GetCellsBounds(fromCells);
        for (int k = 0; k < 6; ++k) {
            // NaN bounds are checked with isnan, since NaN never compares equal to NaN.
            if (std::isnan(fromCells[k]))
                EXPECT_TRUE(std::isnan(kept[k])) << "image " << i << " bound " << k;
            else
                EXPECT_EQ(kept[k], fromCells[k]) << "image " << i << " bound " << k;
        }
    }
}

// A boundary missing in every frame (every height NaN, as `null` depths read) gives every
// builder a surface with nothing to draw or bound; one height defined gives the whole grid.
TEST(SurfaceBounds, AnImageWithNoHeightGivesNothingToDrawOrBound) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        NdArray image;
        vtkIdType points;  // of the square surface
    };
    // All-NaN images in three shapes, including a transposed view, must give no points. A 2×2 with
    // one defined height gives all 4 points.
    const Case cases[] = {{NdArray::full(DType::Float64, {3, 5}, nan), 0},
                          {NdArray::full(DType::Float32, {1, 1}, nan), 0},
                          {NdArray::full(DType::Float64, {5, 3}, nan).transpose({1, 0}), 0},
                          {NdArray::fromVector(std::vector<double>{nan, nan, 4, nan}, {2, 2}), 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image.shapeText() + " with " + std::to_string(c.points) + " points");
        SurfaceGrid grid;
        // The single builder, the first result of the batch builder and Stratelle's own builder
        // must all agree on each case.
        const vtkSmartPointer<vtkPolyData> surfaces[] = {
            createSquareSurface(c.image, grid), createSquareSurfaces({[&] { return c.image; }}, grid).at(0),
            Stratelle::_create_surface_from_image(c.image)};
        for (vtkPolyData* surface : surfaces) {
            ASSERT_NE(surface, nullptr);
            EXPECT_EQ(surface->GetNumberOfPoints(), c.points);
            if (c.points) continue;
            EXPECT_EQ(surface->GetNumberOfCells(), 0);
            double bounds[6];
            surface->GetBounds(bounds);
            // An empty surface must report bounds that VTK treats as uninitialised, so a camera
            // fit has nothing to use.
            EXPECT_FALSE(vtkMath::AreBoundsInitialized(bounds));
        }
    }
}
