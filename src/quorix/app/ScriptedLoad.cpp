#include "ScriptedLoad.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <memory>

#include "GraphicsLayoutWidget.h"
#include "ModalSeam.h"

namespace quorix {

namespace {

constexpr int kPollMs = 20;
constexpr int kViewTimeoutMs = 30000;

bool hasView(QWidget* widget) {
    for (QWidget* child : widget->findChildren<QWidget*>())
        if (child->inherits("oculane::Stratelle")) return true;
    return false;
}

void fail(const QString& reason) {
    std::fprintf(stderr, "quorix-host: %s\n", qPrintable(reason));
    QCoreApplication::exit(1);
}

// Unhandled errors that the extension logs from the press of "Load Data" until the picture is
// taken: the load or its first repaint failed, and a picture would report that as success.
QStringList unhandledErrors;
QtMessageHandler previousHandler = nullptr;

void noteUnhandledError(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtCriticalMsg && message.startsWith(QLatin1String("Unhandled error"))) unhandledErrors << message;
    if (previousHandler) previousHandler(type, context, message);
}

void watchUnhandledErrors() {
    unhandledErrors.clear();
    previousHandler = qInstallMessageHandler(noteUnhandledError);
}

// Fails with the errors noted so far; true when there were any. The watch stays until the
// host exits, so errors of the first paint after the load count too.
bool failOnUnhandledError() {
    if (unhandledErrors.isEmpty()) return false;
    fail(QStringLiteral("the load failed: %1").arg(unhandledErrors.join(QStringLiteral("; "))));
    return true;
}

void setField(QWidget* widget, const char* name, const QString& text) {
    if (text.isEmpty()) return;
    if (auto* field = widget->findChild<QLineEdit*>(QString::fromLatin1(name))) field->setText(text);
}

// Lets the view paint what the load gave it, then saves the host window, as the toolkit saves
// its pictures: through the host's writer, with its rules and reasons.
void grabWhenShown(QWidget* hostWindow, const QString& path) {
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    QTimer::singleShot(300, hostWindow, [hostWindow, path] {
        QApplication::processEvents();
        if (failOnUnhandledError()) return;
        try {
            oculane::plot::savePicture(hostWindow, path);
        } catch (const std::exception& e) {
            return fail(QString::fromUtf8(e.what()));
        }
        std::printf("Window saved to %s\n", qPrintable(path));
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
}

void runLoad(QWidget* hostWindow, QWidget* widget, const ScriptedLoad& load) {
    auto* button = widget->findChild<QPushButton*>(QStringLiteral("pushButton_loadData"));
    if (!button) return fail(QStringLiteral("the extension's window has no \"Load Data\" button"));
    setField(widget, "lineEdit_OCTFilename", load.oct);
    setField(widget, "lineEdit_OCTAFilename", load.octa);
    setField(widget, "lineEdit_SegFilename", load.seg);
    if (load.grab.isEmpty()) {
        button->click();
        return;
    }
    watchUnhandledErrors();
    {
        const oculane::modal::ScopedResponder defaults([](const oculane::modal::Request& r) { return oculane::modal::defaultAnswer(r); });
        button->click();
    }
    if (failOnUnhandledError()) return;
    const QStringList problems = widget->property("load_problems").toStringList();
    if (!problems.isEmpty()) return fail(QStringLiteral("not everything named was loaded: %1").arg(problems.join("; ")));
    grabWhenShown(hostWindow, load.grab);
}

}  // namespace

void startScriptedLoad(QWidget* hostWindow, QWidget* extensionWidget, const ScriptedLoad& load) {
    auto* timer = new QTimer(hostWindow);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QPointer<QWidget> widget(extensionWidget);
    QObject::connect(timer, &QTimer::timeout, hostWindow, [=] {
        if (!widget) {
            timer->deleteLater();
            return fail(QStringLiteral("the extension's window is gone"));
        }
        if (!hasView(widget)) {
            if (clock->elapsed() > kViewTimeoutMs) {
                timer->deleteLater();
                fail(QStringLiteral("the extension's view did not appear"));
            }
            return;
        }
        timer->stop();
        timer->deleteLater();
        runLoad(hostWindow, widget, load);
    });
    timer->start(kPollMs);
}

}  // namespace quorix
