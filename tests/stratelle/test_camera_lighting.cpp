// The 3-D pane's default camera and lighting presets.
#include <gtest/gtest.h>

#include <QComboBox>

#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkLight.h>
#include <vtkLightCollection.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>

#include <array>
#include <cmath>
#include <vector>

#include "LogCapture.h"
#include "ViewFixture.h"
#include "Viewkin.h"
#include "VtkRenderWidget.h"

using namespace oculane;
using namespace oculane::testing;

namespace {

struct LightValues {
    std::array<double, 3> position;
    double intensity;
    std::array<double, 3> colour;
};

// Also checks, for every light, that its focal point is the origin and that it is a scene light,
// so a preset placing any light otherwise fails here.
std::vector<LightValues> lightsOf(vtkRenderer* renderer) {
    std::vector<LightValues> out;
    vtkLightCollection* lights = renderer->GetLights();
    lights->InitTraversal();
    while (vtkLight* light = lights->GetNextItem()) {
        LightValues v{};
        light->GetPosition(v.position.data());
        v.intensity = light->GetIntensity();
        light->GetDiffuseColor(v.colour.data());
        double focal[3];
        light->GetFocalPoint(focal);
        EXPECT_EQ(focal[0], 0);
        EXPECT_EQ(focal[1], 0);
        EXPECT_EQ(focal[2], 0);
        EXPECT_TRUE(light->LightTypeIsSceneLight());
        out.push_back(v);
    }
    return out;
}

std::array<double, 3> ambientOf(vtkRenderer* renderer) {
    std::array<double, 3> a{};
    renderer->GetAmbient(a.data());
    return a;
}

// Exact comparison of doubles: the preset values must match the literals in the test bit for bit.
bool operator==(const LightValues& a, const LightValues& b) {
    return a.position == b.position && a.intensity == b.intensity && a.colour == b.colour;
}

// gtest uses this to print a mismatched LightValues; the colour is left out of the text.
void PrintTo(const LightValues& v, std::ostream* os) {
    *os << "(" << v.position[0] << "," << v.position[1] << "," << v.position[2] << " i=" << v.intensity << ")";
}

// A box of points spanning x 0..767, y 0..767, z 100..300.
vtkSmartPointer<vtkPolyData> box() {
    vtkNew<vtkPoints> points;
    for (double x : {0.0, 767.0})
        for (double y : {0.0, 767.0})
            for (double z : {100.0, 300.0}) points->InsertNextPoint(x, y, z);
    auto poly = vtkSmartPointer<vtkPolyData>::New();
    poly->SetPoints(points);
    vtkNew<vtkCellArray> verts;
    // One vertex cell per corner gives the mapper eight points with bounds x 0..767, y 0..767, z
    // 100..300, which the camera checks use.
    for (vtkIdType i = 0; i < 8; ++i) verts->InsertNextCell(1, &i);
    poly->SetVerts(verts);
    return poly;
}

}  // namespace

using StratelleLighting = ViewFixture;

TEST_F(StratelleLighting, EachPresetLeavesExactlyItsLightsAndAmbient) {
    build();
    struct Preset {
        const char* name;
        std::vector<LightValues> lights;
        std::array<double, 3> ambient;
    };
    const std::vector<Preset> presets = {
        {"Headlight", {{{0, 0, 1}, 1.0, {1.0, 1.0, 1.0}}}, {0.15, 0.15, 0.15}},
        {"Three Lights",
         {{{500, 300, 500}, 0.8, {1.0, 1.0, 1.0}}, {{-400, 200, 300}, 0.4, {0.95, 0.95, 1.0}},
          {{0, -300, -400}, 0.5, {1.0, 1.0, 1.0}}},
         {0.15, 0.15, 0.15}},
        {"Ambient", {{{0, 0, 1}, 0.1, {1.0, 1.0, 1.0}}}, {1.0, 1.0, 1.0}},
        {"Studio",
         {{{400, 400, 500}, 0.7, {1.0, 0.95, 0.9}}, {{-350, 100, 300}, 0.35, {0.85, 0.9, 1.0}},
          {{0, -250, -350}, 0.45, {1.0, 1.0, 1.0}}, {{0, 500, 200}, 0.25, {1.0, 1.0, 0.95}}},
         {0.12, 0.12, 0.12}},
    };
    // Construction chose Studio.
    EXPECT_EQ(lightsOf(view->vtkRender), presets[3].lights);
    // Each preset is applied through the combo box and then again directly; the light list staying
    // equal shows that a repeated apply replaces the lights rather than adding to them.
    for (const Preset& p : presets) {
        SCOPED_TRACE(p.name);
        view->ui->comboBox_3d_mode->setCurrentText(p.name);
        EXPECT_EQ(lightsOf(view->vtkRender), p.lights);
        EXPECT_EQ(ambientOf(view->vtkRender), p.ambient);
        // Chosen again: still once.
        view->_on_3d_mode_changed(p.name);
        EXPECT_EQ(lightsOf(view->vtkRender), p.lights);
    }
}

TEST_F(StratelleLighting, AnUnknownNameRemovesEveryLightAndKeepsTheAmbient) {
    build();
    // "Ambient" first sets the ambient to 1,1,1; the lowercase "headlight" matches no preset, so
    // it is the unknown name under test.
    view->_on_3d_mode_changed("Ambient");
    view->_on_3d_mode_changed("headlight");
    // Nothing has been rendered here (no OpenGL context), so VTK has added no light of its own.
    EXPECT_TRUE(lightsOf(view->vtkRender).empty());
    EXPECT_EQ(ambientOf(view->vtkRender), (std::array<double, 3>{1.0, 1.0, 1.0}));
}

TEST_F(StratelleLighting, WithoutThe3DLibraryPresetsAndResetChangeNothing) {
    // Must be set before build, which copies withoutVtk into the seams.
    withoutVtk = true;
    build();
    vtkCamera* camera = view->vtkRender->GetActiveCamera();
    // The box gives the reset something to fit, so an unchanged position shows that the reset did
    // nothing.
    view->curve_vtk_mapper->SetInputData(box());
    double before[3];
    camera->GetPosition(before);
    const std::size_t lightsBefore = lightsOf(view->vtkRender).size();
    view->_on_3d_mode_changed("Ambient");
    view->onResetCamera();
    EXPECT_EQ(lightsOf(view->vtkRender).size(), lightsBefore);
    double after[3];
    camera->GetPosition(after);
    EXPECT_EQ(std::vector<double>(before, before + 3), std::vector<double>(after, after + 3));
}

using StratelleCamera = ViewFixture;

TEST_F(StratelleCamera, DefaultCameraLooksDownZWithXDownTheScreen) {
    build();
    view->curve_vtk_mapper->SetInputData(box());
    vtkCamera* camera = view->vtkRender->GetActiveCamera();
    // Rotating first makes sure the reset has something to undo.
    camera->Azimuth(40);  // a user's rotation
    view->ui->pushButton_reset->click();

    double focal[3], up[3], direction[3];
    camera->GetFocalPoint(focal);
    camera->GetViewUp(up);
    camera->GetDirectionOfProjection(direction);
    // The focal point is the box centre: (0+767)/2 = 383.5 for x and y, and (100+300)/2 = 200 for
    // z; view-up along -x puts X down the screen, and direction -1 in z looks down Z.
    EXPECT_NEAR(focal[0], 383.5, 1e-9);
    EXPECT_NEAR(focal[1], 383.5, 1e-9);
    EXPECT_NEAR(focal[2], 200.0, 1e-9);
    EXPECT_NEAR(up[0], -1.0, 1e-9);
    EXPECT_NEAR(up[1], 0.0, 1e-9);
    EXPECT_NEAR(up[2], 0.0, 1e-9);
    EXPECT_NEAR(direction[2], -1.0, 1e-9);
}

// A camera applied before the pane has a size (a load before the window is laid out) is a
// finite one, and the pane's first size gives it the fit a camera applied at that size gets.
TEST_F(StratelleCamera, DefaultCameraAppliedBeforeThePaneHasASizeIsFitAtItsFirstSize) {
    build();
    view->curve_vtk_mapper->SetInputData(box());
    vtkCamera* camera = view->vtkRender->GetActiveCamera();
    vtkRenderWindow* pane = view->glView->GetRenderWindow();
    // A width of 0 means the pane has never been shown or sized.
    ASSERT_EQ(pane->GetSize()[0], 0) << "the pane is not shown here";
    const auto cameraValues = [&] {
        std::vector<double> v(10);
        camera->GetPosition(v.data());
        camera->GetFocalPoint(v.data() + 3);
        camera->GetViewUp(v.data() + 6);
        v[9] = camera->GetViewAngle();
        return v;
    };

    view->_apply_default_3d_camera();
    for (const double value : cameraValues()) EXPECT_TRUE(std::isfinite(value));
    // fittedLate is read straight after the size is set, so the refit has to happen on that size
    // change alone.
    pane->SetSize(800, 600);  // the pane's first size, as its first resize gives it
    const std::vector<double> fittedLate = cameraValues();

    camera->SetViewAngle(30);  // the camera as the unsized fit left it
    view->_apply_default_3d_camera();
    const std::vector<double> fittedAtSize = cameraValues();
    // All ten values (position, focal point, view-up, view angle) must agree within 1e-9; the
    // index names the one that differs.
    for (std::size_t i = 0; i < fittedAtSize.size(); ++i) EXPECT_NEAR(fittedLate[i], fittedAtSize[i], 1e-9) << i;
    EXPECT_LT(camera->GetViewAngle(), 30) << "the fit to the screen narrowed the view";
}

TEST_F(StratelleCamera, WithNothingVisibleOnlyTheFitRuns) {
    build();
    vtkCamera* camera = view->vtkRender->GetActiveCamera();
    // No data is loaded, so nothing is visible: the direction of projection must stay exactly as
    // before, and the view-up is checked only loosely, to 1e-3.
    camera->SetPosition(10, 20, 30);
    camera->SetFocalPoint(0, 0, 0);
    camera->SetViewUp(0, 1, 0);
    double directionBefore[3];
    camera->GetDirectionOfProjection(directionBefore);
    view->_apply_default_3d_camera();
    double direction[3], up[3];
    camera->GetDirectionOfProjection(direction);
    camera->GetViewUp(up);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(direction[i], directionBefore[i], 1e-9);
    EXPECT_NEAR(up[1], 1.0, 1e-3);
}

TEST_F(StratelleCamera, CameraReportIsThreeLinesOfTwoDecimals) {
    build();
    vtkNew<vtkCamera> camera;
    // 2.346 appears as 2.35 in the report, showing that values are rounded to two decimals.
    camera->SetPosition(1, 2.346, -3);
    camera->SetFocalPoint(0, 0, 0);
    camera->SetViewUp(0, 1, 0);
    LogCapture log;
    view->update_camera_parameters(camera, 0);
    // The whole report is expected as one debug message, its three lines joined by newlines.
    EXPECT_TRUE(log.contains(QtDebugMsg,
                             "Position: 1.00, 2.35, -3.00\nFocal Point: 0.00, 0.00, 0.00\nView Up: 0.00, 1.00, 0.00"));
}
