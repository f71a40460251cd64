// The 3-D pane of the shown window: after every action that changes its scene, the picture it
// shows is that scene, equal to a fresh render of the same scene and camera (needs OpenGL:
// Xvfb), with the scene drawn in it or nothing to draw, the camera finite and nothing said by
// VTK. The picture is read as it stands: a widget grab paints, and renders only what was asked
// to be drawn.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>

#include <vtkCamera.h>
#include <vtkRenderer.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "BoundaryCatalogue.h"
#include "ColorBarItem.h"
#include "ColorMap.h"
#include "CurveEditorPlot.h"
#include "DrawnShare.h"
#include "ModalSeam.h"
#include "Phantom.h"
#include "Sidrevo.h"
#include "StratelleModelRoad.h"
#include "Viewkin.h"
#include "VtkMessages.h"
#include "VtkRenderWidget.h"
#include "WindowFixture.h"

using namespace oculane;
using namespace oculane::testing;

namespace {

QImage rgb32(const QImage& image) { return image.convertToFormat(QImage::Format_RGB32); }

bool finite(const double* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

int differing(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return a.width() * a.height();
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

// A small record (4 frames x 64 A-scans of 496 rows) in the shown main window, with the real
// AI road and its sparse model.
class ShownPicture : public ::testing::Test {
protected:
    void SetUp() override {
        w = std::make_unique<Oculane>(nullptr, &host.context, "dark", StratelleSeams{.testHook = {}, .modelRoad = road});
        ASSERT_NO_FATAL_FAILURE(showWithView(*w));
        view = w->Stratelle;
    }

    // What a load does once the files are read: the reset for new data, the data, the
    // transform step with its repaint.
    void load() {
        w->_reset_for_new_data();
        const phantom::Phantom p = phantom::makePhantom({.frames = 4, .rows = 496, .ascans = 64, .seed = 4});
        w->oct_data = w->oct_data_raw = p.volume;
        w->curve_data_dict = quorix::DataProcessing::create_zero_curve_dict(4, 496, 64);
        CurveRecord& record = *w->curve_data_dict.at("None_012");
        for (std::size_t k = 0; k < kBoundaryCount; ++k) {
            const auto i = static_cast<std::int64_t>(k);
            record.curves.at(boundaryCatalogue()[k].key) = p.boundaries.slice(0, i, i + 1).reshape({4, 64}).copy();
        }
        w->volume_size = p.volume.shape();
        w->ui->spinBox_frameIdx->setMaximum(4);
        w->onTransform_changed();
    }

    // A Liner edit on B-frame B of boundary `idx` (a row index of the side panel) on the shown
    // frame, handed over as a release hands it.
    void edit(int idx, double depth, int first, int last) {
        emit view->bframe_plot_b->sigCurveChanged(idx, QList<double>(64, depth));
        emit view->bframe_plot_b->sigControlPointChanged(idx, QList<int>{first, last});
    }

    void expectPictureIsTheScene(const std::string& action) {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        VtkRenderWidget& pane = *view->glView;
        const QImage shown = rgb32(pane.grab().toImage());
        const QImage scene = rgb32(pane.grabFramebuffer());
        EXPECT_EQ(differing(shown, scene), 0) << "after " << action;
    }

    // A fresh render of a blank pane is as blank: what the scene adds to the picture is read
    // too, against the pane drawn with it hidden.
    void expectSceneDrawn(const std::string& action, bool drawn) {
        const double share = bench::drawnShare(*view->glView);
        if (drawn)
            EXPECT_GE(share, bench::kSceneDrawn) << "after " << action;
        else
            EXPECT_EQ(share, 0.0) << "after " << action;
        vtkCamera* camera = view->vtkRender->GetActiveCamera();
        EXPECT_TRUE(finite(camera->GetPosition()) && finite(camera->GetFocalPoint())) << "after " << action;
    }

    HostContext host;
    std::shared_ptr<ModelRoad> road = std::make_shared<ModelRoad>(realModelRoad());
    std::unique_ptr<Oculane> w;
    Stratelle* view = nullptr;
};

}  // namespace

TEST_F(ShownPicture, EveryChangeOfTheSceneReachesThePicture) {
    const modal::ScopedResponder yes([](const modal::Request& r) -> std::optional<modal::Answer> {
        if (r.kind == modal::Kind::Question) return modal::Answer::pressed(QMessageBox::Yes);
        return modal::defaultAnswer(r);
    });
    const int rpebm = 11;
    struct Action {
        const char* name;
        std::function<void()> run;
        bool drawn = true;  // else nothing to draw
    };
    const std::vector<Action> actions = {
        {"load", [&] { load(); }},
        {"edit", [&] { edit(rpebm, 300, 0, 64); }},
        {"interpolation fill",
         [&] {
             view->controlPanel->spinBox_Interp_step->setValue(4);
             view->controlPanel->pushButton_Switch_Interp->click();
             edit(rpebm, 310, 0, 64);
             w->ui->spinBox_frameIdx->setValue(3);
             edit(rpebm, 330, 0, 64);
         }},
        {"AI run",
         [&] {
             view->controlPanel->checkBox_sparse->setChecked(true);
             view->on_AISeg();
             ASSERT_EQ(w->ui->statusbar->currentMessage(), "Segmentation Done");
         }},
        {"transpose", [&] { view->ui->pushButton_transp->click(); }},
        {"slab change", [&] { view->ui->comboBox_enfaceA_Slab->setCurrentIndex(5); }},
        {"All Curves on", [&] { view->ui->checkBox_all_curves_3d->setChecked(true); }},
        {"All Curves off", [&] { view->ui->checkBox_all_curves_3d->setChecked(false); }},
        {"limits", [&] { view->ui->doubleSpinBox_enfaceA_cmbar_low->setValue(0.3); }},
        {"colour map",
         [&] { emit view->enfaceA_cmpbar->colorMapMenu()->sigColorMapTriggered(plot::colorMap(QStringLiteral("viridis"))); }},
        {"lighting preset", [&] { view->ui->comboBox_3d_mode->setCurrentText(QStringLiteral("Three Lights")); }},
        {"reset camera",
         [&] {
             view->vtkRender->GetActiveCamera()->Azimuth(50);
             view->glView->scheduleRender();
             QCoreApplication::processEvents();
             view->ui->pushButton_reset->click();
         }},
        {"a ticked boundary missing in every frame, All Curves on",
         [&] {
             // Every depth undefined, as `null` depths read.
             const std::string slab = view->_get_slab_key();
             w->gCurve_data->curves.at(slab) =
                 NdArray::full(DType::Float64, {4, 64}, std::numeric_limits<double>::quiet_NaN());
             view->curve_ui_mapping->at(slab).visible->setChecked(true);
             view->ui->checkBox_all_curves_3d->setChecked(true);
         }},
        {"that boundary as the slab", [&] { view->ui->checkBox_all_curves_3d->setChecked(false); }, false},
        {"failed run",
         [&] {
             // A slab boundary that gives no surface: the run fails and the pane is emptied.
             const std::string slab = view->_get_slab_key();
             w->gCurve_data->curves.at(slab) = NdArray::empty(DType::Float32, {4, 0});
             view->markBoundaryChanged(slab);
             view->ui->doubleSpinBox_enfaceA_cmbar_low->setValue(0.2);
         },
         false},
    };
    for (const Action& action : actions) {
        const VtkMessages messages;
        action.run();
        if (HasFatalFailure()) return;
        expectPictureIsTheScene(action.name);
        expectSceneDrawn(action.name, action.drawn);
        EXPECT_EQ(messages.text(), "") << "after " << action.name;
    }
    // The failed run left nothing to draw: the background alone.
    const QImage empty = rgb32(view->glView->grab().toImage());
    const QRgb background = empty.pixel(empty.width() / 2, empty.height() - 3);
    EXPECT_EQ(empty.pixel(empty.width() / 2, empty.height() / 2), background);
}
