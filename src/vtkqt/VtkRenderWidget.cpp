#include "VtkRenderWidget.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QWheelEvent>
#include <qopengl.h>

#include <vtkAutoInit.h>
#include <vtkCommand.h>
#include <vtkOpenGLState.h>
#include <vtkRenderWindow.h>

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

QSurfaceFormat VtkRenderWidget::defaultFormat() {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 2);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    format.setAlphaBufferSize(8);
    // VTK draws into framebuffers of its own, with their own depth and samples; the
    // widget's buffer only receives the finished picture.
    format.setDepthBufferSize(8);
    format.setStencilBufferSize(0);
    format.setSamples(0);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    return format;
}

VtkRenderWidget::VtkRenderWidget(QWidget* parent, Qt::WindowFlags flags)
    : QOpenGLWidget(parent, flags) {
    setFormat(defaultFormat());
    setFocusPolicy(Qt::WheelFocus);
    setMouseTracking(true);  // VTK widgets highlight under a hovering pointer

    // Nothing may render before Qt has made a context: the first paint turns this on.
    renderWindow_->SetReadyForRendering(false);
    renderWindow_->SetFrameBlitModeToNoBlit();
    renderWindow_->SetIsDirect(1);
    renderWindow_->SetSupportsOpenGL(1);
    renderWindow_->SetInteractor(interactor_);
    for (const unsigned long id : {vtkCommand::WindowMakeCurrentEvent, vtkCommand::WindowIsCurrentEvent,
                                   vtkCommand::WindowFrameEvent, vtkCommand::CursorChangedEvent}) {
        renderWindow_->AddObserver(id, this, &VtkRenderWidget::onRenderWindowEvent);
    }
}

VtkRenderWidget::~VtkRenderWidget() {
    releaseGraphics();
    // QOpenGLWidget destroys its context after this destructor has run.
    if (context()) disconnect(context(), nullptr, this, nullptr);
    // The render window may outlive the widget (a renderer or a caller may hold it): it
    // must never call back into a widget that is gone.
    renderWindow_->RemoveObservers(vtkCommand::WindowMakeCurrentEvent);
    renderWindow_->RemoveObservers(vtkCommand::WindowIsCurrentEvent);
    renderWindow_->RemoveObservers(vtkCommand::WindowFrameEvent);
    renderWindow_->RemoveObservers(vtkCommand::CursorChangedEvent);
}

void VtkRenderWidget::Initialize() { interactor_->Initialize(); }

void VtkRenderWidget::Start() {
    if (!interactor_->GetInitialized()) interactor_->Initialize();
    interactor_->Start();
}

void VtkRenderWidget::Finalize() { releaseGraphics(); }

int VtkRenderWidget::deviceWidth() const { return std::lround(width() * devicePixelRatioF()); }
int VtkRenderWidget::deviceHeight() const { return std::lround(height() * devicePixelRatioF()); }

void VtkRenderWidget::initializeGL() {
    // Qt replaces the context when the widget moves to another top-level window; VTK's
    // resources live in the old one and must go with it.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &VtkRenderWidget::releaseGraphics,
            Qt::ConnectionType(Qt::UniqueConnection | Qt::DirectConnection));
    attachToCurrentContext();
}

void VtkRenderWidget::attachToCurrentContext() {
    renderWindow_->SetSize(deviceWidth(), deviceHeight());
    renderWindow_->InitializeFromCurrentContext();
    renderWindow_->SetMapped(1);
    renderWindow_->SetReadyForRendering(true);
    frameReady_ = false;
}

void VtkRenderWidget::releaseGraphics() {
    if (!renderWindow_->GetReadyForRendering() || !context()) return;
    makeCurrent();
    renderWindow_->Finalize();
    renderWindow_->SetReadyForRendering(false);
    renderWindow_->SetMapped(0);
    doneCurrent();
}

void VtkRenderWidget::resizeGL(int, int) {
    const int w = deviceWidth(), h = deviceHeight();
    renderWindow_->SetSize(w, h);
    interactor_->UpdateSize(w, h);
    interactor_->InvokeEvent(vtkCommand::ConfigureEvent, nullptr);
    frameReady_ = false;
}

void VtkRenderWidget::paintGL() {
    if (!renderWindow_->GetReadyForRendering()) attachToCurrentContext();

    // Qt changed OpenGL state behind VTK's cache since VTK last drew: read it afresh, and
    // hand it back to Qt as it was.
    vtkOpenGLState* state = renderWindow_->GetState();
    state->Reset();
    state->Push();
    if (!frameReady_) {
        inPaint_ = true;
        renderWindow_->Render();
        inPaint_ = false;
    }
    frameReady_ = false;

    const int w = deviceWidth(), h = deviceHeight();
    state->vtkglBindFramebuffer(GL_DRAW_FRAMEBUFFER, defaultFramebufferObject());
    renderWindow_->BlitDisplayFramebuffer(0, 0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // VTK leaves the background's alpha at zero; Qt composes the widget with its alpha.
    state->vtkglDisable(GL_SCISSOR_TEST);
    state->vtkglColorMask(false, false, false, true);
    state->vtkglClearColor(0.f, 0.f, 0.f, 1.f);
    state->vtkglClear(GL_COLOR_BUFFER_BIT);
    state->Pop();
}

void VtkRenderWidget::onRenderWindowEvent(vtkObject*, unsigned long eventId, void* callData) {
    switch (eventId) {
        case vtkCommand::WindowMakeCurrentEvent:
            // Re-making the context current would rebind Qt's framebuffer behind VTK's back.
            if (context() && QOpenGLContext::currentContext() != context()) makeCurrent();
            break;
        case vtkCommand::WindowIsCurrentEvent:
            *static_cast<bool*>(callData) = context() && QOpenGLContext::currentContext() == context();
            break;
        case vtkCommand::WindowFrameEvent:
            // A render asked for outside paintGL (by the application or an interactor style)
            // has drawn into VTK's framebuffer: the widget only needs to show it.
            if (!inPaint_) {
                frameReady_ = true;
                update();
            }
            break;
        case vtkCommand::CursorChangedEvent:
            setCursor(qtCursor(*static_cast<int*>(callData)));
            break;
        default: break;
    }
}

void VtkRenderWidget::closeEvent(QCloseEvent* event) {
    Finalize();
    QOpenGLWidget::closeEvent(event);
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
    interactor_->InvokeEvent(vtkCommand::MouseMoveEvent, event);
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
