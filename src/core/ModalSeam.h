#pragma once
// The one road every modal dialog of loading takes: running a QDialog, the message boxes and
// the file pickers. In normal use each function simply runs the Qt call. While a responder is
// installed (tests, the host's unattended `--grab` run), every request goes to it first and
// its answer is returned instead, so nothing blocks waiting for a person.
//
// A responder sees the request (kind, parent, title, text, the dialog itself) and returns an
// Answer, or nothing to let the real modal call run. For `Kind::Dialog` it may work the
// dialog's widgets before answering; pressDefaultButton() presses what Return would press.
// Responders are process-wide and GUI-thread only; ScopedResponder restores the previous
// one on leaving its scope, so they nest.

#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <functional>
#include <optional>

namespace oculane::modal {

enum class Kind { Dialog, Information, Warning, Critical, Question, OpenFile, SaveFile, Directory };

struct Request {
    Kind kind;
    QWidget* parent = nullptr;
    QString title;   // window title, or the file picker's caption
    QString text;    // message text; the start directory for file pickers
    QString filter;  // file pickers' name filter
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QDialog* dialog = nullptr;  // Kind::Dialog only
};

struct Answer {
    int dialogCode = QDialog::Rejected;                    // Kind::Dialog
    QMessageBox::StandardButton button = QMessageBox::NoButton;  // message boxes
    QString path;                                          // file pickers; empty: cancelled

    static Answer code(int c) { return Answer{c, QMessageBox::NoButton, {}}; }
    static Answer pressed(QMessageBox::StandardButton b) { return Answer{QDialog::Rejected, b, {}}; }
    static Answer chosen(const QString& p) { return Answer{QDialog::Rejected, QMessageBox::NoButton, p}; }
};

using Responder = std::function<std::optional<Answer>(const Request&)>;

// QDialog::exec through the seam. A dialog with a parent belongs on the heap, watched by a
// QPointer: a parent deleted while the dialog runs (or while a responder works it) deletes
// the dialog with it. The message boxes below take care of that themselves; a box whose
// parent went away answers NoButton.
int exec(QDialog& dialog);

QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir);

// Installs `responder` for the lifetime of this object.
class ScopedResponder {
public:
    explicit ScopedResponder(Responder responder);
    ~ScopedResponder();
    ScopedResponder(const ScopedResponder&) = delete;
    ScopedResponder& operator=(const ScopedResponder&) = delete;

private:
    Responder previous_;
};

// Presses the dialog's default push button, else the accept button of its button box, else
// accepts it; returns the dialog's result afterwards.
int pressDefaultButton(QDialog& dialog);

// What a person pressing Return everywhere would get: dialogs end through their default
// button, message boxes answer their default button (else an accepting one such as Ok, Save
// or Yes, else the first button given), file pickers are cancelled.
Answer defaultAnswer(const Request& request);

}  // namespace oculane::modal
