#include "ModalSeam.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>

namespace oculane::modal {

namespace {

Responder& current() {
    static Responder responder;
    return responder;
}

std::optional<Answer> ask(const Request& request) {
    if (!current()) return std::nullopt;
    return current()(request);
}

using BoxCall = QMessageBox::StandardButton (*)(QWidget*, const QString&, const QString&,
                                                QMessageBox::StandardButtons, QMessageBox::StandardButton);

QMessageBox::StandardButton box(Kind kind, BoxCall call, QWidget* parent, const QString& title, const QString& text,
                                QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) {
    Request request{kind, parent, title, text, {}, buttons, defaultButton, nullptr};
    if (auto answer = ask(request)) return answer->button;
    return call(parent, title, text, buttons, defaultButton);
}

}  // namespace

int exec(QDialog& dialog) {
    Request request{Kind::Dialog, dialog.parentWidget(), dialog.windowTitle(), {}, {}, {}, QMessageBox::NoButton, &dialog};
    if (auto answer = ask(request)) return answer->dialogCode;
    return dialog.exec();
}

QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) {
    return box(Kind::Information, &QMessageBox::information, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) {
    return box(Kind::Warning, &QMessageBox::warning, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) {
    return box(Kind::Critical, &QMessageBox::critical, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) {
    return box(Kind::Question, &QMessageBox::question, parent, title, text, buttons, defaultButton);
}

QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
    if (auto answer = ask({Kind::OpenFile, parent, caption, dir, filter, {}, QMessageBox::NoButton, nullptr}))
        return answer->path;
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
    if (auto answer = ask({Kind::SaveFile, parent, caption, dir, filter, {}, QMessageBox::NoButton, nullptr}))
        return answer->path;
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) {
    if (auto answer = ask({Kind::Directory, parent, caption, dir, {}, {}, QMessageBox::NoButton, nullptr}))
        return answer->path;
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

ScopedResponder::ScopedResponder(Responder responder) : previous_(std::exchange(current(), std::move(responder))) {}

ScopedResponder::~ScopedResponder() { current() = std::move(previous_); }

int pressDefaultButton(QDialog& dialog) {
    for (auto* button : dialog.findChildren<QPushButton*>())
        if (button->isDefault() && button->isEnabled()) {
            button->click();
            return dialog.result();
        }
    for (auto* buttons : dialog.findChildren<QDialogButtonBox*>())
        for (auto* button : buttons->buttons())
            if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole && button->isEnabled()) {
                button->click();
                return dialog.result();
            }
    dialog.accept();
    return dialog.result();
}

Answer defaultAnswer(const Request& request) {
    switch (request.kind) {
    case Kind::Dialog:
        return Answer::code(request.dialog ? pressDefaultButton(*request.dialog) : int(QDialog::Rejected));
    case Kind::OpenFile:
    case Kind::SaveFile:
    case Kind::Directory:
        return Answer::chosen({});
    default:
        break;
    }
    if (request.defaultButton != QMessageBox::NoButton) return Answer::pressed(request.defaultButton);
    // As a message box without a default picks one: an accepting button first.
    for (auto preferred : {QMessageBox::Ok, QMessageBox::Save, QMessageBox::Open, QMessageBox::Yes, QMessageBox::YesToAll,
                           QMessageBox::SaveAll, QMessageBox::Retry, QMessageBox::Ignore})
        if (request.buttons.testFlag(preferred)) return Answer::pressed(preferred);
    for (unsigned bit = QMessageBox::FirstButton; bit <= QMessageBox::LastButton; bit <<= 1)
        if (request.buttons.testFlag(QMessageBox::StandardButton(bit))) return Answer::pressed(QMessageBox::StandardButton(bit));
    return Answer::pressed(QMessageBox::NoButton);
}

}  // namespace oculane::modal
