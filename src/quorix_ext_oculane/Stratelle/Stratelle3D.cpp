// The 3-D pane's camera, lighting presets and first show.
#include "Stratelle.h"

#include <QShowEvent>
#include <QTimer>

#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkCameraOrientationRepresentation.h>
#include <vtkCameraOrientationWidget.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkLight.h>
#include <vtkLightCollection.h>
#include <vtkRenderer.h>

#include <array>
#include <exception>
#include <utility>
#include <vector>

#include "CornerPlacement.h"
#include "StratelleLog.h"
#include "StratelleSurface.h"
#include "VtkRenderWidget.h"

namespace oculane {

namespace {

struct LightSpec {
    std::array<double, 3> position;
    double intensity;
    std::array<double, 3> colour;
};

struct LightingPreset {
    const char* name;
    std::vector<LightSpec> lights;
    std::array<double, 3> ambient;
};

// Scene lights, fixed in world coordinates and aimed at the origin.
const std::array<LightingPreset, 4>& lightingPresets() {
    static const std::array<LightingPreset, 4> presets = {{
        {"Headlight", {{{0, 0, 1}, 1.0, {1.0, 1.0, 1.0}}}, {0.15, 0.15, 0.15}},
        {"Three Lights",
         {{{500, 300, 500}, 0.8, {1.0, 1.0, 1.0}},
          {{-400, 200, 300}, 0.4, {0.95, 0.95, 1.0}},
          {{0, -300, -400}, 0.5, {1.0, 1.0, 1.0}}},
         {0.15, 0.15, 0.15}},
        {"Ambient", {{{0, 0, 1}, 0.1, {1.0, 1.0, 1.0}}}, {1.0, 1.0, 1.0}},
        {"Studio",
         {{{400, 400, 500}, 0.7, {1.0, 0.95, 0.9}},
          {{-350, 100, 300}, 0.35, {0.85, 0.9, 1.0}},
          {{0, -250, -350}, 0.45, {1.0, 1.0, 1.0}},
          {{0, 500, 200}, 0.25, {1.0, 1.0, 0.95}}},
         {0.12, 0.12, 0.12}},
    }};
    return presets;
}

}  // namespace

void Stratelle::_apply_default_3d_camera() {
    if (!vtkAvailable() || !vtkRender) return;
    try {
        double b[6];
        vtkRender->ComputeVisiblePropBounds(b);
        if (b[0] > b[1] || b[2] > b[3] || b[4] > b[5]) {
            defaultCameraAwaitsSize_ = false;
            vtkRender->ResetCameraScreenSpace();
            return;
        }
        const double centre[3] = {(b[0] + b[1]) * 0.5, (b[2] + b[3]) * 0.5, (b[4] + b[5]) * 0.5};
        // Looking along -Z with +Y to the right and +X down: frames run down the screen.
        vtkCamera* camera = vtkRender->GetActiveCamera();
        camera->SetRoll(0.0);
        camera->SetFocalPoint(centre);
        camera->SetPosition(centre[0], centre[1], centre[2] + 1.0);
        camera->SetViewUp(-1.0, 0.0, 0.0);
        // The fit to the screen divides by the pane's size: a pane not sized yet (a load before
        // the window is laid out) would get a view angle of NaN and draw nothing. It gets the
        // plain fit, and the fit to the screen once it has its size (onPaneResized).
        defaultCameraAwaitsSize_ = !paneHasSize();
        if (defaultCameraAwaitsSize_)
            vtkRender->ResetCamera();
        else
            vtkRender->ResetCameraScreenSpace();
        vtkRender->Modified();
    } catch (const std::exception& e) {
        qCWarning(lcStratelle, "Error applying default 3D camera: %s", e.what());
    }
}

bool Stratelle::paneHasSize() const {
    const int* size = glView->GetRenderWindow()->GetSize();
    return size[0] > 0 && size[1] > 0;
}

void Stratelle::onResetCamera() { _apply_default_3d_camera(); }

void Stratelle::_on_3d_mode_changed(const QString& mode) {
    if (!vtkAvailable() || !vtkRender) return;
    // Removing while walking the renderer's own collection would skip lights: copy it first.
    vtkLightCollection* current = vtkRender->GetLights();
    std::vector<vtkSmartPointer<vtkLight>> lights;
    current->InitTraversal();
    const int count = current->GetNumberOfItems();
    for (int i = 0; i < count; ++i)
        if (vtkLight* light = current->GetNextItem()) lights.emplace_back(light);
    for (vtkLight* light : lights) vtkRender->RemoveLight(light);

    for (const LightingPreset& preset : lightingPresets()) {
        if (mode != QLatin1String(preset.name)) continue;
        for (const LightSpec& spec : preset.lights) {
            auto light = vtkSmartPointer<vtkLight>::New();
            light->SetPosition(spec.position.data());
            light->SetFocalPoint(0, 0, 0);
            light->SetIntensity(spec.intensity);
            light->SetColor(spec.colour.data());
            vtkRender->AddLight(light);
        }
        vtkRender->SetAmbient(preset.ambient[0], preset.ambient[1], preset.ambient[2]);
        break;
    }
    vtkRender->Modified();
    if (glView) glView->GetRenderWindow()->Render();
}

void Stratelle::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!_cam_orient_needs_init) return;
    try {
        if (!cam_orient_manipulator) return;
        if (glView) {
            hookPoint("showEvent.render");
            // Before the pane has its OpenGL context the bridge skips this and its first paint
            // draws; either way the widget starts at the window's real size.
            glView->GetRenderWindow()->Render();
        }
        cam_orient_manipulator->On();
        placeOrientationWidget();
        // What a hover compares with: the widget's own state, not a made-up one, so that the
        // pointer's first move over the pane draws nothing when no handle lights up.
        orientationHover_ = orientationHover();
        _cam_orient_needs_init = false;
    } catch (const std::exception& e) {
        qCWarning(lcStratelle, "Failed to initialize camera orientation manipulator: %s", e.what());
    }
}

// VTK's own placement waits for a resize after the first render and then keeps a fixed pixel
// size: the widget grew over the surface after a maximise and a restore. The representation is
// given the same size, so that VTK's placement, when it runs, agrees.
void Stratelle::placeOrientationWidget() {
    if (!cam_orient_manipulator) return;
    const int* size = glView->GetRenderWindow()->GetSize();
    if (auto* rep = vtkCameraOrientationRepresentation::SafeDownCast(cam_orient_manipulator->GetRepresentation())) {
        const int side = view::cornerSide(size[0], size[1]);
        rep->SetSize(side, side);
        rep->SetPadding(0, 0);
    }
    if (vtkRenderer* corner = cam_orient_manipulator->GetDefaultRenderer())
        corner->SetViewport(view::cornerViewport(size[0], size[1]).data());
}

std::array<int, 3> Stratelle::orientationHover() const {
    auto* rep = vtkCameraOrientationRepresentation::SafeDownCast(cam_orient_manipulator->GetRepresentation());
    if (!rep) return {-1, -1, -1};
    return {rep->GetInteractionState(), rep->GetPickedAxis(), rep->GetPickedDir()};
}

// The trackball style brackets every camera move (a drag, a wheel notch) with these, and the
// orientation widget its turns; the render that ends a move comes right after its end event.
// VTK calls them, so each runs as a handler: a failure is reported and the pane goes on.
void Stratelle::onCameraMoveStarted(vtkObject*, unsigned long, void*) {
    runSlot("onCameraMoveStarted", "Turning the 3-D view", [this] {
        restTimer_->stop();
        beginCoarse();
    });
}

// A drag's end is the camera at rest; a wheel notch is one of a run of them, so the full
// picture waits for the run to end.
void Stratelle::onCameraMoveEnded(vtkObject*, unsigned long, void*) {
    runSlot("onCameraMoveEnded", "Turning the 3-D view", [this] {
        if (std::exchange(movedByWheel_, false))
            restTimer_->start();
        else
            endCoarse();
    });
}

void Stratelle::onWheelNotch(vtkObject*, unsigned long, void*) {
    runSlot("onWheelNotch", "Zooming the 3-D view", [this] { movedByWheel_ = true; });
}

// A click on an axis animates the camera over many frames and a drag on the widget turns it:
// both end in renders of their own, still coarse.
void Stratelle::onOrientationTurnEnded(vtkObject*, unsigned long, void*) {
    runSlot("onOrientationTurnEnded", "Turning the 3-D view", [this] { restTimer_->start(); });
}

// The trackball style's "f" flies the camera to the point under the pointer in many frames of
// its own, with no move events around them: they are passing pictures too.
void Stratelle::onKeyChar(vtkObject*, unsigned long, void*) {
    runSlot("onKeyChar", "Flying to a point of the 3-D view", [this] {
        const char key = glView->GetInteractor()->GetKeyCode();
        if (key == 'f' || key == 'F') beginPassing();
    });
}

// Every step of a live resize paints the pane anew; the full picture waits for the last.
void Stratelle::onPaneResized(vtkObject*, unsigned long, void*) {
    runSlot("onPaneResized", "Resizing the 3-D view", [this] {
        if (defaultCameraAwaitsSize_ && paneHasSize()) _apply_default_3d_camera();
        placeOrientationWidget();
        beginPassing();
    });
}

// The orientation widget asks for a render on every move of the pointer; its picture changes
// only when the handle under the pointer does.
void Stratelle::onHoverRender() {
    runSlot("onHoverRender", "Highlighting the orientation widget", [this] {
        const std::array<int, 3> hover = orientationHover();
        if (hover == orientationHover_) return;
        orientationHover_ = hover;
        beginPassing();
        glView->GetRenderWindow()->Render();
    });
}

// The rest delay counts from the end of the last passing picture: one that took longer than
// the delay would otherwise find it over while the input that came meanwhile still waits.
void Stratelle::onRenderEnded(vtkObject*, unsigned long, void*) {
    runSlot("onRenderEnded", "Drawing the 3-D view", [this] {
        if (restTimer_->isActive()) restTimer_->start();
    });
}

// Pictures drawn from now until the pane is left alone are passing ones.
void Stratelle::beginPassing() {
    beginCoarse();
    restTimer_->start();
}

// Keeps a coarse drawing already in place: the surfaces it was made from are still shown (new
// ones end it, settleSurfaces).
void Stratelle::beginCoarse() {
    if (coarseWhileMoving_->active()) return;
    std::vector<vtkActor*> actors{curve_vtk_actor};
    for (auto& [key, pair] : _multi_curve_vtk_actors) actors.push_back(pair.actor);
    try {
        coarseWhileMoving_->begin(actors);
    } catch (...) {
        coarseWhileMoving_->end();  // the full surfaces stay drawn
        throw;
    }
    // Coarse pictures are passing ones, replaced by the full one at rest: drawn plain, at a third
    // of the cost of a supersampled one on a software rasteriser.
    glView->setSupersampling(!coarseWhileMoving_->active());
    rendersBeforeCoarse_ = glView->frameCounts().renders;
}

void Stratelle::endCoarse() {
    restTimer_->stop();
    coarseWhileMoving_->end();
    glView->setSupersampling(true);
    // The move fitted the depth range to the coarse surfaces, which may lack the extreme heights.
    vtkRender->ResetCameraClippingRange();
}

// New surfaces go to the full mappers: a coarse picture still waiting for the pane to rest
// would show the old ones.
void Stratelle::settleSurfaces() {
    if (coarseWhileMoving_->active()) endCoarse();
}

// The pane left alone after passing pictures: the full one, once, and only where a coarse one
// is shown.
void Stratelle::settleCamera() {
    runSlot("settleCamera", "Drawing the 3-D view at rest", [this] {
        const bool coarseShown =
            coarseWhileMoving_->active() && glView->frameCounts().renders != rendersBeforeCoarse_;
        endCoarse();
        if (coarseShown) glView->GetRenderWindow()->Render();
    });
}

void Stratelle::update_camera_parameters(vtkObject* caller, unsigned long, void*) {
    auto* camera = vtkCamera::SafeDownCast(caller);
    if (!camera) return;
    const auto triple = [](const double* v) {
        return QStringLiteral("%1, %2, %3").arg(v[0], 0, 'f', 2).arg(v[1], 0, 'f', 2).arg(v[2], 0, 'f', 2);
    };
    const QString message = QStringLiteral("Position: ") + triple(camera->GetPosition()) +
                            QStringLiteral("\nFocal Point: ") + triple(camera->GetFocalPoint()) +
                            QStringLiteral("\nView Up: ") + triple(camera->GetViewUp());
    qCDebug(lcStratelle, "%s", qUtf8Printable(message));
}

}  // namespace oculane
