// Scans far from square in the shown window (needs OpenGL: Xvfb). The en-face and 3-D panes
// show every scan as a square, but draw it from the scan's own lines: the pictures are those
// of the square made in memory, and a scan of 65535 A-scans on 2 frames fits the memory of a
// small machine.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QTest>

#include <vtkActor.h>
#include <vtkPolyData.h>
#include <vtkOpenGLRenderWindow.h>
#include <vtkPolyDataMapper.h>
#include <vtkRenderStepsPass.h>
#include <vtkRenderer.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "BoundaryCatalogue.h"
#include "BoundaryDepths.h"
#include "ChildProcess.h"
#include "CurveEditorPlot.h"
#include "GraphicsLayoutWidget.h"
#include "ImageItem.h"
#include "Phantom.h"
#include "Sidrevo.h"
#include "SquareUpsample.h"
#include "StratelleSurface.h"
#include "Viewkin.h"
#include "VtkRenderWidget.h"
#include "WindowFixture.h"

using namespace oculane;
using namespace oculane::testing;

namespace {

QImage rgb32(const QImage& image) { return image.convertToFormat(QImage::Format_RGB32); }

bool differs(QRgb a, QRgb b, int levels) {
    return std::abs(qRed(a) - qRed(b)) > levels || std::abs(qGreen(a) - qGreen(b)) > levels ||
           std::abs(qBlue(a) - qBlue(b)) > levels;
}

// Pixels of `shown` found neither at their place in `reference` nor one pixel beside it: a
// row or column edge that moved by a pixel is not counted.
int pixelsAstray(const QImage& shown, const QImage& reference) {
    if (shown.size() != reference.size()) return shown.width() * shown.height();
    int astray = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            bool found = false;
            for (int dy = -1; dy <= 1 && !found; ++dy)
                for (int dx = -1; dx <= 1 && !found; ++dx) {
                    const int rx = x + dx, ry = y + dy;
                    found = reference.rect().contains(rx, ry) && shown.pixel(x, y) == reference.pixel(rx, ry);
                }
            astray += !found;
        }
    return astray;
}

// The smallest rectangle holding every pixel of `picture` unlike its top-left corner's (the
// pane's background).
QRect drawnExtent(const QImage& picture) {
    QRect extent;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (picture.pixel(x, y) != picture.pixel(0, 0)) extent |= QRect(x, y, 1, 1);
    return extent;
}

// Share of the pixels that differ by more than 16 levels in a channel.
double shareDiffering(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return 1.0;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += differs(a.pixel(x, y), b.pixel(x, y), 16);
    return double(n) / double(a.width() * a.height());
}

class ShownSquare : public ::testing::Test {
protected:
    void SetUp() override {
        w = std::make_unique<Oculane>(nullptr, &host.context);
        ASSERT_NO_FATAL_FAILURE(showWithView(*w));
        view = w->Stratelle;
    }

    // What a load does once the files are read, every boundary shown, a band of A-scans marked
    // for interpolation on the slab, then every pane painted.
    void load(std::int64_t frames, std::int64_t rows, std::int64_t ascans, bool allCurves, bool transposed) {
        w->_reset_for_new_data();
        const phantom::Phantom p = phantom::makePhantom({.frames = frames, .rows = rows, .ascans = ascans, .seed = 4});
        w->oct_data = w->oct_data_raw = p.volume;
        w->curve_data_dict = quorix::DataProcessing::create_zero_curve_dict(frames, rows, ascans);
        CurveRecord& record = *w->curve_data_dict.at("None_012");
        for (std::size_t k = 0; k < kBoundaryCount; ++k) {
            const auto i = static_cast<std::int64_t>(k);
            record.curves.at(boundaryCatalogue()[k].key) = p.boundaries.slice(0, i, i + 1).reshape({frames, ascans}).copy();
        }
        w->volume_size = p.volume.shape();
        w->ui->spinBox_frameIdx->setMaximum(static_cast<int>(frames));
        w->onTransform_changed();
        for (auto& [key, row] : *view->curve_ui_mapping) row.visible->setChecked(true);
        view->ui->checkBox_all_curves_3d->setChecked(allCurves);
        if (view->isTranspose != transposed) view->onTranspose();
        NdArray mask = NdArray::zeros(DType::UInt8, {frames, ascans});
        for (std::int64_t a = ascans / 4; a < ascans / 2; ++a) mask.at<std::uint8_t>({frames - 1, a}) = 1;
        view->interp_key_curve_ranges = OrderedMap<std::string, NdArray>{{view->_get_slab_key(), mask}};
        view->_refreshGUI(UpdateUIItems::everything());
        turnEventLoop();
    }

    // The shown surfaces of the 3-D pane by the mapper that draws them.
    std::vector<vtkPolyDataMapper*> shownMappers() {
        std::vector<vtkPolyDataMapper*> mappers;
        if (!view->ui->checkBox_all_curves_3d->isChecked()) return {view->curve_vtk_mapper.Get()};
        for (auto& [key, pair] : view->_multi_curve_vtk_actors)
            if (pair.actor->GetVisibility()) mappers.push_back(pair.mapper.Get());
        return mappers;
    }

    // The en-face pane drawn from the images made square in memory: the picture the mapping
    // onto the square must give.
    QImage enfaceMadeSquare() {
        plot::ImageItem& slab = *view->imgItem_enface;
        plot::ImageItem& overlay = *view->imgItem_enface_interp_line;
        slab.setImage(view::_nearest_square_upsample(slab.image()), slab.levels());
        overlay.setImage(view::_nearest_square_upsample(overlay.image()), overlay.levels());
        return rgb32(view->imgView_enface->grab().toImage());
    }

    // The 3-D pane's scene drawn from the full square grids, same camera.
    QImage sceneFromFullGrids() {
        const CurveRecord& record = *w->gCurve_data;
        const bool flattened = w->ui->comboBox_flatten->currentText() != QLatin1String("None");
        std::map<vtkPolyDataMapper*, std::string> keys;
        if (view->ui->checkBox_all_curves_3d->isChecked()) {
            for (auto& [key, pair] : view->_multi_curve_vtk_actors)
                if (pair.actor->GetVisibility()) keys[pair.mapper.Get()] = key;
        } else {
            keys[view->curve_vtk_mapper.Get()] = view->_get_slab_key();
        }
        for (const auto& [mapper, key] : keys) {
            NdArray heights = view::heightImage(record.curves.at(key), view::referenceValue(record),
                                                view::displayOffset(record, flattened));
            if (view->isTranspose) heights = heights.transpose({1, 0});
            mapper->SetInputData(Stratelle::_create_surface_from_image(view::_nearest_square_upsample(heights)));
        }
        return rgb32(view->glView->grabFramebuffer());
    }

    HostContext host;
    std::unique_ptr<Oculane> w;
    Stratelle* view = nullptr;
};

}  // namespace

// A scan of 48 frames of 320 A-scans: the en-face pane (slab and interpolation overlay) is the
// one the square made in memory gives, but for a row or column edge moved by a pixel; the 3-D
// scene drawn from each image line's first and last repeat is the full square grid's.
TEST_F(ShownSquare, PanesLookAsTheSquareMadeInMemory) {
    struct Case {
        bool allCurves, transposed;
    };
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.allCurves ? "All Curves, transposed" : "slab");
        load(48, 496, 320, c.allCurves, c.transposed);
        ASSERT_EQ(view->imgItem_enface->image().dim(c.transposed ? 1 : 0), 48) << "the scan's own lines are kept";
        const QImage enface = rgb32(view->imgView_enface->grab().toImage());
        const QImage madeSquare = enfaceMadeSquare();
        EXPECT_EQ(drawnExtent(enface), drawnExtent(madeSquare));
        EXPECT_EQ(pixelsAstray(enface, madeSquare), 0);

        const std::vector<vtkPolyDataMapper*> mappers = shownMappers();
        ASSERT_FALSE(mappers.empty());
        for (vtkPolyDataMapper* mapper : mappers) EXPECT_LE(mapper->GetInput()->GetNumberOfPoints(), 2 * 48 * 320);
        const QImage scene = rgb32(view->glView->grabFramebuffer());
        EXPECT_LE(shareDiffering(scene, sceneFromFullGrids()), 0.002);
    }
}

namespace {

// The steps between a scan's repeated frames run along the picture's rows at the default camera,
// as thin dark lines. In each band of 16 rows and each column, the darkness of such lines: the
// sum of how much darker (in the sum of its channels) each pixel is than the mean of the pixels
// above and below it. The mean change of that darkness from a column to the next, over its mean:
// how the steps' darkness varies along them. Soft steps that run on and hard dashes that jump on
// and off give different figures.
double dashiness(const QImage& picture) {
    constexpr int band = 16;
    const auto level = [&](int x, int y) {
        const QRgb p = picture.pixel(x, y);
        return qRed(p) + qGreen(p) + qBlue(p);
    };
    const int w = picture.width(), h = picture.height();
    double jumps = 0, darkness = 0;
    for (int top = 1; top + band + 1 < h; top += band) {
        double previous = -1;
        for (int x = 0; x < w; ++x) {
            double dark = 0;
            for (int y = top; y < top + band; ++y)
                dark += std::max(0.0, (level(x, y - 1) + level(x, y + 1)) / 2.0 - level(x, y));
            if (previous >= 0) jumps += std::abs(dark - previous);
            darkness += dark;
            previous = dark;
        }
    }
    return darkness > 0 ? jumps / darkness : 0.0;
}

}  // namespace

// The steps between a scan's repeated frames, drawn as the pane draws them at rest, look as
// they looked under VTK's multisampling: soft, not broken into dashes as they are with no
// anti-aliasing or with FXAA.
TEST_F(ShownSquare, StepsBetweenRepeatedFramesStaySoftAtRest) {
    load(48, 496, 320, false, false);
    vtkRenderWindow* window = view->glView->GetRenderWindow();
    vtkRenderer* renderer = view->vtkRender;
    const int samples = window->GetMultiSamples();

    const QImage shown = rgb32(view->glView->grabFramebuffer());
    window->SetMultiSamples(vtkOpenGLRenderWindow::GetGlobalMaximumNumberOfMultiSamples());
    const QImage multisampled = rgb32(view->glView->grabFramebuffer());
    window->SetMultiSamples(0);
    renderer->SetPass(vtkNew<vtkRenderStepsPass>());  // VTK's usual steps, nothing more
    const QImage aliased = rgb32(view->glView->grabFramebuffer());
    renderer->SetPass(nullptr);
    renderer->UseFXAAOn();
    const QImage fxaa = rgb32(view->glView->grabFramebuffer());
    renderer->UseFXAAOff();
    window->SetMultiSamples(samples);
    ASSERT_NE(aliased, fxaa);

    const double reference = dashiness(multisampled);
    const double figures[] = {dashiness(shown), dashiness(aliased), dashiness(fxaa)};
    std::cout << "steps' darkness change along them: multisampled " << reference << ", shown " << figures[0]
              << ", no anti-aliasing " << figures[1] << ", FXAA " << figures[2] << "\n";
    EXPECT_NEAR(figures[0] / reference, 1.0, 0.06) << "the steps look as under multisampling";
    EXPECT_GT(std::abs(figures[1] / reference - 1.0), 0.1) << "the test tells dashes from soft steps";
    EXPECT_GT(std::abs(figures[2] / reference - 1.0), 0.1) << "the test tells FXAA's steps from soft ones";
}

// A scan of 2 frames of 65535 A-scans (the square would be 65535 x 65535, 16 GiB per slab
// image) loads and draws every pane, slab and "All Curves", in a process of 4 GiB address space:
// this test program, running only the test below. The C library's malloc reserves 64 MiB of
// address space for each thread that allocates, some two dozen threads here (the software
// rasteriser's, the pools'), a count that follows the machine's cores: the child keeps to two
// such arenas, so that the limit weighs what the program holds, not the machine's core count.
TEST_F(ShownSquare, AScanOfOneLongAxisDrawsEveryPaneInFourGiB) {
    ChildOptions options;
    options.timeout = std::chrono::seconds(240);
#ifndef __SANITIZE_ADDRESS__
    options.addressSpaceLimit = rlim_t{4} << 30;
#endif
    const ChildResult run = runProgram(
        "/proc/self/exe", {"--gtest_filter=ShownSquare.DISABLED_LongScanUnderTheLimitsOfItsProcess", "--gtest_also_run_disabled_tests"},
        {"OCULANE_LONG_SCAN_CHILD=1", "MALLOC_ARENA_MAX=2"}, options);
    EXPECT_FALSE(run.timedOut);
    EXPECT_TRUE(run.exited) << "signal " << run.signal << "\n" << run.out << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
}

// The child's part of the test above; it runs only when that test starts it.
TEST_F(ShownSquare, DISABLED_LongScanUnderTheLimitsOfItsProcess) {
    if (qEnvironmentVariable("OCULANE_LONG_SCAN_CHILD").isEmpty())
        GTEST_SKIP() << "started by AScanOfOneLongAxisDrawsEveryPaneInFourGiB";
    for (const bool allCurves : {false, true}) {
        SCOPED_TRACE(allCurves ? "All Curves" : "slab");
        load(2, 64, 65535, allCurves, false);
        EXPECT_EQ(view->imgItem_enface->boundingRect(), QRectF(0, 0, 65535, 65535));
        EXPECT_TRUE(view->imgItem_enface_interp_line->hasImage());
        EXPECT_TRUE(view->imgItem_bframe_oct_a->hasImage());
        for (vtkPolyDataMapper* mapper : shownMappers()) EXPECT_GT(mapper->GetInput()->GetNumberOfPoints(), 0);
        EXPECT_FALSE(w->grab().toImage().isNull());
        EXPECT_FALSE(view->glView->grabFramebuffer().isNull());
    }
}
