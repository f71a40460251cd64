/*
 * Sends every modal interaction through one process-wide responder slot. Each entry point builds a
 * Request and offers it to the responder, and runs the real QDialog, QMessageBox or QFileDialog
 * call only when no responder is installed or the responder declines. The message boxes share one
 * helper that builds the box itself, so it can choose the default button and notice when the
 * parent is deleted. ScopedResponder swaps responders in and out, and defaultAnswer and
 * pressDefaultButton give responders a ready answer that acts like pressing Return.
 */
#include "ModalSeam.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPointer>
#include <QPushButton>

namespace oculane::modal {

namespace {

// A function-local static, so the slot exists from first use and every caller in the process
// shares it; an empty std::function means no responder.
Responder& current() {
    static Responder responder;
    return responder;
}

// Gives nothing both when no responder is installed and when the installed one declines, and
// callers fall back to the real Qt call in either case.
std::optional<Answer> ask(const Request& request) {
    if (!current()) return std::nullopt;
    return current()(request);
}

// On the heap, guarded: a parent deleted while the box runs (the host closing the window
// during a nested dialog) deletes the box as its child, and a box on the stack would then be
// deleted a second time. A box that went that way was answered by nobody: NoButton.
QMessageBox::StandardButton box(Kind kind, QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                const QString& text, QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton defaultButton) {
    Request request{kind, parent, title, text, {}, buttons, defaultButton, nullptr};
    if (auto answer = ask(request)) return answer->button;
    // Built with no buttons so each requested one can be added in flag order and the default
    // chosen as it is added.
    QPointer<QMessageBox> box = new QMessageBox(icon, title, text, QMessageBox::NoButton, parent);
    // As Qt's static boxes do: the default is the one asked for, else the first accepting button.
    for (unsigned bit = QMessageBox::FirstButton; bit <= QMessageBox::LastButton; bit <<= 1) {
        if (!buttons.testFlag(QMessageBox::StandardButton(bit))) continue;
        QPushButton* button = box->addButton(QMessageBox::StandardButton(bit));
        if (box->defaultButton()) continue;
        // With no default asked for, the first button in flag order whose role is AcceptRole wins:
        // for Ok | Cancel that is Ok.
        if (defaultButton == QMessageBox::NoButton ? box->buttonRole(button) == QMessageBox::AcceptRole : bit == unsigned(defaultButton))
            box->setDefaultButton(button);
    }
    const int code = box->exec();
    // The QPointer went null, so the parent's deletion already destroyed the box, and nothing may
    // be read from it.
    if (!box) return QMessageBox::NoButton;
    const QMessageBox::StandardButton pressed =
        code == -1 ? QMessageBox::Cancel : box->standardButton(box->clickedButton());
    delete box.data();
    return pressed;
}

}  // namespace

int exec(QDialog& dialog) {
    // The dialog itself travels in the request so a responder can fill in its widgets before
    // deciding the code.
    Request request{Kind::Dialog, dialog.parentWidget(), dialog.windowTitle(), {}, {}, {}, QMessageBox::NoButton, &dialog};
    if (auto answer = ask(request)) return answer->dialogCode;
    return dialog.exec();
}

QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) {
    return box(Kind::Information, QMessageBox::Information, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) {
    return box(Kind::Warning, QMessageBox::Warning, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) {
    return box(Kind::Critical, QMessageBox::Critical, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) {
    return box(Kind::Question, QMessageBox::Question, parent, title, text, buttons, defaultButton);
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

// std::exchange installs the new responder and keeps the old one for the destructor to put back;
// nested scopes must end in reverse order to restore correctly.
ScopedResponder::ScopedResponder(Responder responder) : previous_(std::exchange(current(), std::move(responder))) {}

ScopedResponder::~ScopedResponder() { current() = std::move(previous_); }

int pressDefaultButton(QDialog& dialog) {
    // findChildren searches all descendants, so a default button inside a layout or group box is
    // found too; disabled buttons are skipped.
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
        // A Dialog request without a dialog pointer cannot be worked and answers Rejected.
        return Answer::code(request.dialog ? pressDefaultButton(*request.dialog) : int(QDialog::Rejected));
    case Kind::OpenFile:
    case Kind::SaveFile:
    case Kind::Directory:
        return Answer::chosen({});
    default:
        break;
    }
    // An explicit default wins even when it is not among the offered buttons.
    if (request.defaultButton != QMessageBox::NoButton) return Answer::pressed(request.defaultButton);
    // As a message box without a default picks one: an accepting button first.
    for (auto preferred : {QMessageBox::Ok, QMessageBox::Save, QMessageBox::Open, QMessageBox::Yes, QMessageBox::YesToAll,
                           QMessageBox::SaveAll, QMessageBox::Retry, QMessageBox::Ignore})
        if (request.buttons.testFlag(preferred)) return Answer::pressed(preferred);
    // None of the accepting buttons was offered, so the lowest flag wins: for No | Cancel the
    // answer is No.
    for (unsigned bit = QMessageBox::FirstButton; bit <= QMessageBox::LastButton; bit <<= 1)
        if (request.buttons.testFlag(QMessageBox::StandardButton(bit))) return Answer::pressed(QMessageBox::StandardButton(bit));
    return Answer::pressed(QMessageBox::NoButton);
}

}  // namespace oculane::modal
