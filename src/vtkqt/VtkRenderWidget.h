#pragma once
// A Qt 6 widget that hosts a VTK render window. Qt owns the OpenGL context and the event
// loop; VTK renders into its own framebuffer inside that context, and the widget copies
// the result into its own framebuffer and feeds Qt's input events to VTK's interactor.

#include <QOpenGLWidget>
#include <QSurfaceFormat>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkGenericRenderWindowInteractor.h>
#include <vtkNew.h>

namespace oculane {

class VtkRenderWidget : public QOpenGLWidget {
    Q_OBJECT

public:
    explicit VtkRenderWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~VtkRenderWidget() override;

    // OpenGL 3.2 core, the least VTK's OpenGL2 back end needs. An application that mixes
    // several OpenGL widgets may also install it with QSurfaceFormat::setDefaultFormat.
    static QSurfaceFormat defaultFormat();

    vtkGenericOpenGLRenderWindow* GetRenderWindow() const { return renderWindow_; }
    vtkRenderWindowInteractor* GetInteractor() const { return interactor_; }

    // Readies the interactor. Until the widget is first shown there is no OpenGL context,
    // so renders asked for before then are skipped and the first paint draws the scene.
    void Initialize();
    // Returns at once: Qt's event loop drives the interaction.
    void Start();
    // Releases VTK's OpenGL resources while the context is still alive. Renders asked for
    // afterwards are skipped; a later paint (the widget shown again) sets VTK up anew.
    void Finalize();

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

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
    void attachToCurrentContext();
    void releaseGraphics();
    void onRenderWindowEvent(vtkObject* caller, unsigned long eventId, void* callData);
    void setPointerInfo(const QPointF& pos, Qt::KeyboardModifiers modifiers, int repeat = 0);
    void sendMouseButton(QMouseEvent* event, bool press, int repeat);
    void sendKey(QKeyEvent* event, bool press);
    int deviceWidth() const;
    int deviceHeight() const;

    vtkNew<vtkGenericOpenGLRenderWindow> renderWindow_;
    vtkNew<vtkGenericRenderWindowInteractor> interactor_;
    bool inPaint_ = false;
    bool frameReady_ = false;  // VTK rendered outside paintGL: the next paint only copies
    int wheelRemainder_ = 0;   // high-resolution wheels send fractions of a notch
};

// VTK's key symbol (X11 naming, as VTK's interactor styles expect) for a Qt key, or an
// empty text when VTK has no name for it.
QByteArray vtkKeySym(int qtKey, const QString& text);

}  // namespace oculane
