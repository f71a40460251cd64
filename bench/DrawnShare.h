#pragma once
// How much of a 3-D pane's shown picture is its scene: a benchmark of a pane that does not draw
// its scene measures nothing. The scene is what differs from the same pane drawn with the
// scene's props hidden, so a pane drawn black, or in anything else whatever its scene, shows
// none of it, however unlike its background it is.

#include <QImage>
#include <vtkProp.h>
#include <vtkPropCollection.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkRendererCollection.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "VtkRenderWidget.h"

namespace oculane::bench {

// Below this share the scene counts as not drawn.
inline constexpr double kSceneDrawn = 0.05;

// Share of the pixels of `shown` that differ by more than 2 levels in a channel from
// `sceneHidden`, the same pane drawn with its scene hidden (none for pictures of two sizes).
inline double sceneShare(const QImage& shown, const QImage& sceneHidden) {
    if (shown.size() != sceneHidden.size() || shown.isNull()) return 0.0;
    std::int64_t n = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb p = shown.pixel(x, y), q = sceneHidden.pixel(x, y);
            n += std::abs(qRed(p) - qRed(q)) > 2 || std::abs(qGreen(p) - qGreen(q)) > 2 || std::abs(qBlue(p) - qBlue(q)) > 2;
        }
    return static_cast<double>(n) / (static_cast<double>(shown.width()) * shown.height());
}

// sceneShare of the pane as shown, against the pane drawn with the visible props of its bottom
// renderer (the scene's; widgets draw on renderers of their own) hidden. The props are shown
// again and the pane left to draw them at its next paint.
inline double drawnShare(VtkRenderWidget& pane) {
    const QImage shown = pane.grab().toImage();
    std::vector<vtkProp*> hidden;
    vtkPropCollection* props = pane.GetRenderWindow()->GetRenderers()->GetFirstRenderer()->GetViewProps();
    vtkCollectionSimpleIterator it;
    props->InitTraversal(it);
    while (vtkProp* prop = props->GetNextProp(it))
        if (prop->GetVisibility()) {
            prop->VisibilityOff();
            hidden.push_back(prop);
        }
    pane.scheduleRender();
    const QImage sceneHidden = pane.grab().toImage();
    for (vtkProp* prop : hidden) prop->VisibilityOn();
    pane.scheduleRender();
    return sceneShare(shown, sceneHidden);
}

}  // namespace oculane::bench
