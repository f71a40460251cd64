#pragma once
// A Qt 6 widget that hosts a VTK render window. VTK renders offscreen, in an OpenGL context of
// the widget's own, and the widget paints the finished picture as a plain image. The window
// around it therefore stays a raster window: repaints of other widgets never go through
// OpenGL composition, which on a software rasteriser costs more than the repaint itself, and
// grab() of the window holds the scene. Qt's input events are fed to VTK's interactor.
//
// On a software rasteriser VTK draws without multisampling, its renderers supersampled
// (SupersampledPass), the layers above the bottom one too: as soft, at a fraction of the cost.
//
// Where no OpenGL context can be made (Qt's offscreen platform), the widget fills itself with
// its first renderer's background and VTK never renders.

#include <QImage>
#include <QSurfaceFormat>
#include <QWidget>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkGenericRenderWindowInteractor.h>
#include <vtkNew.h>
#include <vtkRenderPass.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>
#include <vtkUnsignedCharArray.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QOffscreenSurface;
class QOpenGLContext;

namespace oculane {

class VtkRenderWidget : public QWidget {
    Q_OBJECT

public:
    explicit VtkRenderWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~VtkRenderWidget() override;

    // OpenGL 3.2 core, the least VTK's OpenGL2 back end needs.
    static QSurfaceFormat defaultFormat();

    vtkGenericOpenGLRenderWindow* GetRenderWindow() const { return renderWindow_; }
    vtkRenderWindowInteractor* GetInteractor() const { return interactor_; }

    // Readies the interactor. Until the widget is first painted VTK has no OpenGL context, so
    // renders asked for before then are skipped and the first paint draws the scene.
    void Initialize();
    // Returns at once: Qt's event loop drives the interaction.
    void Start();
    // Releases VTK's OpenGL resources. Renders asked for afterwards are skipped; a later
    // paint (the widget shown again) sets VTK up anew.
    void Finalize();

    // Schedules a render of the scene at the next paint, for changes made without rendering
    // (a camera set by the application).
    void scheduleRender();
    // Renders the scene afresh and returns the picture, sized in device pixels; a null image
    // where there is no OpenGL.
    QImage grabFramebuffer();

    // Whether the renderers are drawn supersampled where the window does not multisample
    // (the default): pictures that pass while the view moves, soon replaced by one at rest, may
    // do without at a third of the cost.
    void setSupersampling(bool on) { supersampling_ = on; }

    // Renders VTK asks for while the pointer moves with no button held are hover highlights of
    // VTK widgets, asked for on every move whether or not the highlight changed. When set, they
    // go to `render` instead of the render window, at most once per move: the owner draws them
    // as cheaply as it sees fit, or not at all when nothing it shows has changed.
    void setHoverRender(std::function<void()> render) { hoverRender_ = std::move(render); }

    // What VTK has drawn since the widget was made, for measurements: frames rendered to be
    // shown, selection passes (picking renders into the same framebuffer, never shown) and
    // frames read back into the picture.
    struct FrameCounts {
        std::int64_t renders = 0;
        std::int64_t selectionPasses = 0;
        std::int64_t readBacks = 0;
    };
    const FrameCounts& frameCounts() const { return counts_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool attachGraphics();
    void releaseGraphics();
    void renderNow();
    void takeFrame();
    bool selecting() const;
    void prepareRenderers();
    void restoreLeftOutRenderers();
    void onRenderWindowEvent(vtkObject* caller, unsigned long eventId, void* callData);
    void onInteractorRender(vtkObject* caller, unsigned long eventId, void* callData);
    void setPointerInfo(const QPointF& pos, Qt::KeyboardModifiers modifiers, int repeat = 0);
    void sendMouseButton(QMouseEvent* event, bool press, int repeat);
    void sendKey(QKeyEvent* event, bool press);
    QColor backgroundColour() const;
    int deviceWidth() const;
    int deviceHeight() const;

    vtkNew<vtkGenericOpenGLRenderWindow> renderWindow_;
    vtkNew<vtkGenericRenderWindowInteractor> interactor_;
    std::unique_ptr<QOffscreenSurface> surface_;
    std::unique_ptr<QOpenGLContext> context_;
    bool openGLFailed_ = false;  // no context could be made: never tried again
    bool inRender_ = false;
    bool frameStale_ = true;     // the scene or the size changed since `frame_` was read
    QImage frame_;               // the last picture VTK rendered, top row first
    vtkNew<vtkUnsignedCharArray> pixels_;  // read-back buffer, bottom row first
    int wheelRemainder_ = 0;     // high-resolution wheels send fractions of a notch
    FrameCounts counts_;
    std::function<void()> hoverRender_;
    bool hoverRenderAsked_ = false;
    unsigned long renderAskedTag_ = 0;
    std::vector<vtkSmartPointer<vtkRenderer>> leftOut_;  // not drawn for the selection pass under way
    // SupersampledPasses: the bottom renderers', and the layers' above (a buffer of their size).
    std::array<vtkSmartPointer<vtkRenderPass>, 2> supersampled_;
    bool supersampling_ = true;
};

// Whether an OpenGL renderer string (GL_RENDERER) names one of Mesa's software rasterisers.
bool isSoftwareRasteriser(const QByteArray& rendererName);

// VTK's key symbol (X11 naming, as VTK's interactor styles expect) for a Qt key, or an
// empty text when VTK has no name for it.
QByteArray vtkKeySym(int qtKey, const QString& text);

// A picture read from OpenGL (RGBA bytes, bottom row first) as an opaque image, top row first.
QImage imageFromBottomUpRgba(const unsigned char* rgba, int width, int height);

}  // namespace oculane
