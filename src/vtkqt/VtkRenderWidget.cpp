#include "VtkRenderWidget.h"

#include "SupersampledPass.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QWheelEvent>

#include <vtkAutoInit.h>
#include <vtkCommand.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkRendererCollection.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>
#include <cmath>

// VTK's rendering classes are abstract until their OpenGL implementations are registered:
// without this nothing draws. Styles give the interactor its default style; FreeType
// renders text such as the camera-orientation widget's axis labels.
VTK_MODULE_INIT(vtkRenderingOpenGL2)
VTK_MODULE_INIT(vtkInteractionStyle)
VTK_MODULE_INIT(vtkRenderingFreeType)

namespace oculane {

namespace {

Qt::CursorShape qtCursor(int vtkCursor) {
    switch (vtkCursor) {
        case VTK_CURSOR_SIZENE:
        case VTK_CURSOR_SIZESW: return Qt::SizeBDiagCursor;
        case VTK_CURSOR_SIZENW:
        case VTK_CURSOR_SIZESE: return Qt::SizeFDiagCursor;
        case VTK_CURSOR_SIZENS: return Qt::SizeVerCursor;
        case VTK_CURSOR_SIZEWE: return Qt::SizeHorCursor;
        case VTK_CURSOR_SIZEALL: return Qt::SizeAllCursor;
        case VTK_CURSOR_HAND: return Qt::PointingHandCursor;
        case VTK_CURSOR_CROSSHAIR: return Qt::CrossCursor;
        default: return Qt::ArrowCursor;
    }
}

}  // namespace

QByteArray vtkKeySym(int qtKey, const QString& text) {
    static const QHash<int, QByteArray> named = {
        {Qt::Key_Escape, "Escape"}, {Qt::Key_Tab, "Tab"},       {Qt::Key_Backspace, "BackSpace"},
        {Qt::Key_Return, "Return"}, {Qt::Key_Enter, "KP_Enter"}, {Qt::Key_Insert, "Insert"},
        {Qt::Key_Delete, "Delete"}, {Qt::Key_Pause, "Pause"},   {Qt::Key_Home, "Home"},
        {Qt::Key_End, "End"},       {Qt::Key_Left, "Left"},     {Qt::Key_Up, "Up"},
        {Qt::Key_Right, "Right"},   {Qt::Key_Down, "Down"},     {Qt::Key_PageUp, "Prior"},
        {Qt::Key_PageDown, "Next"}, {Qt::Key_Shift, "Shift_L"}, {Qt::Key_Control, "Control_L"},
        {Qt::Key_Alt, "Alt_L"},     {Qt::Key_Space, "space"},
    };
    if (const auto it = named.constFind(qtKey); it != named.constEnd()) return *it;
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) return "F" + QByteArray::number(qtKey - Qt::Key_F1 + 1);
    if (text.size() == 1 && text.at(0).isLetterOrNumber() && text.at(0).unicode() < 128)
        return text.toLatin1();
    return {};
}

QImage imageFromBottomUpRgba(const unsigned char* rgba, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        const unsigned char* in = rgba + static_cast<std::size_t>(height - 1 - y) * width * 4;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x, in += 4) out[x] = qRgb(in[0], in[1], in[2]);
    }
    return image;
}

bool isSoftwareRasteriser(const QByteArray& rendererName) {
    for (const char* name : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"})
        if (rendererName.contains(name)) return true;
    return false;
}

QSurfaceFormat VtkRenderWidget::defaultFormat() {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 2);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    format.setAlphaBufferSize(8);
    // VTK draws into framebuffers of its own, with their own depth and samples; the surface
    // only carries the context.
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    format.setSamples(0);
    return format;
}

VtkRenderWidget::VtkRenderWidget(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags),
      supersampled_{vtkSmartPointer<SupersampledPass>::New(), vtkSmartPointer<SupersampledPass>::New()} {
    setAttribute(Qt::WA_OpaquePaintEvent);  // the picture covers the whole widget
    setFocusPolicy(Qt::WheelFocus);
    setMouseTracking(true);  // VTK widgets highlight under a hovering pointer

    // Nothing may render before the first paint has made a context.
    renderWindow_->SetReadyForRendering(false);
    renderWindow_->SetFrameBlitModeToNoBlit();
    renderWindow_->SetIsDirect(1);
    renderWindow_->SetSupportsOpenGL(1);
    renderWindow_->SetInteractor(interactor_);
    for (const unsigned long id : {vtkCommand::WindowMakeCurrentEvent, vtkCommand::WindowIsCurrentEvent,
                                   vtkCommand::WindowFrameEvent, vtkCommand::CursorChangedEvent, vtkCommand::StartEvent,
                                   vtkCommand::EndEvent}) {
        renderWindow_->AddObserver(id, this, &VtkRenderWidget::onRenderWindowEvent);
    }
    // The interactor tells of every render asked of it, also of those it does not pass on.
    renderAskedTag_ = interactor_->AddObserver(vtkCommand::RenderEvent, this, &VtkRenderWidget::onInteractorRender);
}

VtkRenderWidget::~VtkRenderWidget() {
    releaseGraphics();
    // The render window may outlive the widget (a renderer or a caller may hold it): it
    // must never call back into a widget that is gone.
    renderWindow_->RemoveObservers(vtkCommand::WindowMakeCurrentEvent);
    renderWindow_->RemoveObservers(vtkCommand::WindowIsCurrentEvent);
    renderWindow_->RemoveObservers(vtkCommand::WindowFrameEvent);
    renderWindow_->RemoveObservers(vtkCommand::CursorChangedEvent);
    renderWindow_->RemoveObservers(vtkCommand::StartEvent);
    renderWindow_->RemoveObservers(vtkCommand::EndEvent);
    interactor_->RemoveObserver(renderAskedTag_);
}

void VtkRenderWidget::Initialize() { interactor_->Initialize(); }

void VtkRenderWidget::Start() {
    if (!interactor_->GetInitialized()) interactor_->Initialize();
    interactor_->Start();
}

void VtkRenderWidget::Finalize() { releaseGraphics(); }

int VtkRenderWidget::deviceWidth() const { return static_cast<int>(std::max(1L, std::lround(width() * devicePixelRatioF()))); }
int VtkRenderWidget::deviceHeight() const { return static_cast<int>(std::max(1L, std::lround(height() * devicePixelRatioF()))); }

// VTK gets a context of its own on an offscreen surface, made once; a platform without
// OpenGL is asked only once.
bool VtkRenderWidget::attachGraphics() {
    if (renderWindow_->GetReadyForRendering()) return true;
    if (openGLFailed_) return false;
    if (!context_) {
        auto context = std::make_unique<QOpenGLContext>();
        context->setFormat(defaultFormat());
        auto surface = std::make_unique<QOffscreenSurface>();
        surface->setFormat(defaultFormat());
        surface->create();
        if (!surface->isValid() || !context->create()) {
            openGLFailed_ = true;
            return false;
        }
        context_ = std::move(context);
        surface_ = std::move(surface);
    }
    if (!context_->makeCurrent(surface_.get())) return false;
    // Multisampling on a software rasteriser costs a large fixed amount for every actor drawn.
    const auto* rendererName = reinterpret_cast<const char*>(context_->functions()->glGetString(GL_RENDERER));
    if (rendererName && isSoftwareRasteriser(rendererName)) renderWindow_->SetMultiSamples(0);
    renderWindow_->SetSize(deviceWidth(), deviceHeight());
    renderWindow_->InitializeFromCurrentContext();
    renderWindow_->SetMapped(1);
    renderWindow_->SetReadyForRendering(true);
    frameStale_ = true;
    return true;
}

void VtkRenderWidget::releaseGraphics() {
    if (!renderWindow_->GetReadyForRendering() || !context_) return;
    context_->makeCurrent(surface_.get());
    for (vtkRenderPass* pass : supersampled_) pass->ReleaseGraphicsResources(renderWindow_);  // also while no renderer holds it
    renderWindow_->Finalize();
    renderWindow_->SetReadyForRendering(false);
    renderWindow_->SetMapped(0);
    context_->doneCurrent();
    frameStale_ = true;
}

void VtkRenderWidget::renderNow() {
    if (!attachGraphics()) return;
    inRender_ = true;
    renderWindow_->Render();  // its frame event reads the picture back
    inRender_ = false;
}

void VtkRenderWidget::takeFrame() {
    const int* size = renderWindow_->GetSize();
    const int w = size[0], h = size[1];
    if (w <= 0 || h <= 0) return;
    if (renderWindow_->GetRGBACharPixelData(0, 0, w - 1, h - 1, 1, pixels_, 0) == VTK_ERROR) return;
    frame_ = imageFromBottomUpRgba(pixels_->GetPointer(0), w, h);
    frame_.setDevicePixelRatio(devicePixelRatioF());
    frameStale_ = false;
    ++counts_.readBacks;
}

// A hardware selector (VTK's picking, e.g. the orientation widget under the pointer) renders
// its passes through the render window: their frames hold selection colours, not the scene.
bool VtkRenderWidget::selecting() const {
    vtkRendererCollection* renderers = renderWindow_->GetRenderers();
    vtkCollectionSimpleIterator it;
    renderers->InitTraversal(it);
    while (vtkRenderer* renderer = renderers->GetNextRenderer(it))
        if (renderer->GetSelector()) return true;
    return false;
}

// Before each render. A selection pass reads only its own renderer's pixels and is never shown:
// the other renderers (a scene under a widget's picking) need not draw for it, and the picking
// one draws as VTK's picking needs, without a render pass. Otherwise, without multisampling,
// the bottom renderers (those drawn over nothing) are drawn supersampled; a renderer given a
// pass or FXAA of its own keeps it.
void VtkRenderWidget::prepareRenderers() {
    const bool picking = selecting();
    const bool supersample = supersampling_ && !picking && renderWindow_->GetMultiSamples() == 0;
    vtkRendererCollection* renderers = renderWindow_->GetRenderers();
    vtkCollectionSimpleIterator it;
    renderers->InitTraversal(it);
    while (vtkRenderer* renderer = renderers->GetNextRenderer(it)) {
        if (picking && !renderer->GetSelector() && renderer->GetDraw()) {
            renderer->DrawOff();
            leftOut_.emplace_back(renderer);
        }
        const bool bottom = !renderer->Transparent() && !renderer->GetPreserveColorBuffer();
        const bool ours = renderer->GetPass() == supersampled_[0].Get() || renderer->GetPass() == supersampled_[1].Get();
        if ((renderer->GetPass() && !ours) || renderer->GetUseFXAA()) continue;
        renderer->SetPass(supersample ? supersampled_[bottom ? 0 : 1].Get() : nullptr);
    }
}

void VtkRenderWidget::restoreLeftOutRenderers() {
    for (vtkRenderer* renderer : leftOut_) renderer->DrawOn();
    leftOut_.clear();
}

void VtkRenderWidget::scheduleRender() {
    frameStale_ = true;
    update();
}

QImage VtkRenderWidget::grabFramebuffer() {
    renderNow();
    return renderWindow_->GetReadyForRendering() ? frame_ : QImage();
}

QColor VtkRenderWidget::backgroundColour() const {
    vtkRenderer* renderer = renderWindow_->GetRenderers()->GetFirstRenderer();
    if (!renderer) return Qt::black;
    const double* rgb = renderer->GetBackground();
    return QColor::fromRgbF(static_cast<float>(rgb[0]), static_cast<float>(rgb[1]), static_cast<float>(rgb[2]));
}

void VtkRenderWidget::paintEvent(QPaintEvent*) {
    // Only a change of size or context needs VTK here: renders the application or the
    // interactor asks for read their picture back as they finish.
    if (frameStale_) renderNow();
    QPainter painter(this);
    if (frame_.isNull() || frameStale_)
        painter.fillRect(rect(), backgroundColour());
    else
        painter.drawImage(rect(), frame_);
}

void VtkRenderWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int w = deviceWidth(), h = deviceHeight();
    renderWindow_->SetSize(w, h);
    interactor_->UpdateSize(w, h);
    interactor_->InvokeEvent(vtkCommand::ConfigureEvent, nullptr);
    frameStale_ = true;
}

void VtkRenderWidget::onRenderWindowEvent(vtkObject*, unsigned long eventId, void* callData) {
    switch (eventId) {
        case vtkCommand::WindowMakeCurrentEvent:
            if (context_ && QOpenGLContext::currentContext() != context_.get()) context_->makeCurrent(surface_.get());
            break;
        case vtkCommand::WindowIsCurrentEvent:
            *static_cast<bool*>(callData) = context_ && QOpenGLContext::currentContext() == context_.get();
            break;
        case vtkCommand::WindowFrameEvent:
            if (selecting()) {
                ++counts_.selectionPasses;
                break;
            }
            // VTK's display framebuffer holds the finished picture: read it back, and show it
            // unless a paint is waiting for it.
            ++counts_.renders;
            takeFrame();
            if (!inRender_) update();
            break;
        case vtkCommand::StartEvent: prepareRenderers(); break;
        case vtkCommand::EndEvent: restoreLeftOutRenderers(); break;
        case vtkCommand::CursorChangedEvent:
            setCursor(qtCursor(*static_cast<int*>(callData)));
            break;
        default: break;
    }
}

void VtkRenderWidget::onInteractorRender(vtkObject*, unsigned long, void*) {
    if (!interactor_->GetEnableRender()) hoverRenderAsked_ = true;
}

void VtkRenderWidget::closeEvent(QCloseEvent* event) {
    Finalize();
    QWidget::closeEvent(event);
}

void VtkRenderWidget::setPointerInfo(const QPointF& pos, Qt::KeyboardModifiers modifiers, int repeat) {
    const qreal ratio = devicePixelRatioF();
    interactor_->SetAltKey(modifiers.testFlag(Qt::AltModifier) ? 1 : 0);
    interactor_->SetEventInformationFlipY(std::lround(pos.x() * ratio), std::lround(pos.y() * ratio),
                                          modifiers.testFlag(Qt::ControlModifier) ? 1 : 0,
                                          modifiers.testFlag(Qt::ShiftModifier) ? 1 : 0, 0, repeat);
}

void VtkRenderWidget::sendMouseButton(QMouseEvent* event, bool press, int repeat) {
    unsigned long id = 0;
    switch (event->button()) {
        case Qt::LeftButton: id = press ? vtkCommand::LeftButtonPressEvent : vtkCommand::LeftButtonReleaseEvent; break;
        case Qt::MiddleButton: id = press ? vtkCommand::MiddleButtonPressEvent : vtkCommand::MiddleButtonReleaseEvent; break;
        case Qt::RightButton: id = press ? vtkCommand::RightButtonPressEvent : vtkCommand::RightButtonReleaseEvent; break;
        default: return;
    }
    setPointerInfo(event->position(), event->modifiers(), repeat);
    interactor_->InvokeEvent(id, event);
}

void VtkRenderWidget::mousePressEvent(QMouseEvent* event) { sendMouseButton(event, true, 0); }
void VtkRenderWidget::mouseReleaseEvent(QMouseEvent* event) { sendMouseButton(event, false, 0); }
void VtkRenderWidget::mouseDoubleClickEvent(QMouseEvent* event) { sendMouseButton(event, true, 1); }

void VtkRenderWidget::mouseMoveEvent(QMouseEvent* event) {
    setPointerInfo(event->position(), event->modifiers());
    const bool hovering = hoverRender_ && event->buttons() == Qt::NoButton;
    if (!hovering) {
        interactor_->InvokeEvent(vtkCommand::MouseMoveEvent, event);
        return;
    }
    hoverRenderAsked_ = false;
    interactor_->EnableRenderOff();
    interactor_->InvokeEvent(vtkCommand::MouseMoveEvent, event);
    interactor_->EnableRenderOn();
    if (hoverRenderAsked_) hoverRender_();
}

void VtkRenderWidget::wheelEvent(QWheelEvent* event) {
    // VTK zooms one step per notch (120 units).
    wheelRemainder_ += event->angleDelta().y();
    setPointerInfo(event->position(), event->modifiers());
    while (std::abs(wheelRemainder_) >= 120) {
        const bool forward = wheelRemainder_ > 0;
        wheelRemainder_ += forward ? -120 : 120;
        interactor_->InvokeEvent(forward ? vtkCommand::MouseWheelForwardEvent : vtkCommand::MouseWheelBackwardEvent,
                                 event);
    }
    event->accept();
}

void VtkRenderWidget::sendKey(QKeyEvent* event, bool press) {
    const QString text = event->text();
    const char keyCode = text.size() == 1 && text.at(0).unicode() < 128 ? text.at(0).toLatin1() : 0;
    const QByteArray keySym = vtkKeySym(event->key(), text);
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    interactor_->SetAltKey(modifiers.testFlag(Qt::AltModifier) ? 1 : 0);
    interactor_->SetKeyEventInformation(modifiers.testFlag(Qt::ControlModifier) ? 1 : 0,
                                        modifiers.testFlag(Qt::ShiftModifier) ? 1 : 0, keyCode,
                                        event->isAutoRepeat() ? 1 : 0, keySym.isEmpty() ? "" : keySym.constData());
    if (press) {
        interactor_->InvokeEvent(vtkCommand::KeyPressEvent, event);
        if (keyCode) interactor_->InvokeEvent(vtkCommand::CharEvent, event);
    } else {
        interactor_->InvokeEvent(vtkCommand::KeyReleaseEvent, event);
    }
}

void VtkRenderWidget::keyPressEvent(QKeyEvent* event) { sendKey(event, true); }
void VtkRenderWidget::keyReleaseEvent(QKeyEvent* event) { sendKey(event, false); }

void VtkRenderWidget::enterEvent(QEnterEvent* event) {
    setPointerInfo(event->position(), event->modifiers());
    interactor_->InvokeEvent(vtkCommand::EnterEvent, event);
}

void VtkRenderWidget::leaveEvent(QEvent* event) { interactor_->InvokeEvent(vtkCommand::LeaveEvent, event); }

}  // namespace oculane
