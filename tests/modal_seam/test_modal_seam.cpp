/*
 * Checks the modal seam through which every message box, file dialog and dialog exec passes. A
 * ScopedResponder installs a function that answers each call in place of the user; responders
 * nest, the innermost answering, and the outer one returns when the inner leaves scope. Each call
 * hands the responder a Request with kind, parent, title, text and filter, and defaultAnswer gives
 * what pressing Return would. The last tests install no responder, so real boxes appear, and a
 * zero-delay timer acts on the active modal widget from inside its event loop.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "ModalSeam.h"

using namespace oculane::modal;

namespace {

std::optional<Answer> pressOk(const Request&) { return Answer::pressed(QMessageBox::Ok); }

// A dialog whose OK does extra work on the button box's own signal, as the package's dialogs do.
struct FormDialog : QDialog {
    QDialogButtonBox buttons{QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this};
    bool okWorkDone = false;
    FormDialog() {
        connect(&buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(&buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        // okWorkDone is set only through the button box's accepted signal, which a bare accept()
        // call does not emit.
        connect(&buttons, &QDialogButtonBox::accepted, this, [this] { okWorkDone = true; });
    }
};

}  // namespace

TEST(ModalSeam, RespondersNestAndRestoreTheOuterOne) {
    std::vector<QString> seen;
    ScopedResponder outer([&](const Request& r) -> std::optional<Answer> {
        seen.push_back("outer " + r.title);
        return Answer::pressed(QMessageBox::No);
    });
    {
        ScopedResponder inner(pressOk);
        // The inner responder answers the warning, so the outer one never sees it.
        EXPECT_EQ(warning(nullptr, "W", "text"), QMessageBox::Ok);
    }
    // Once inner is out of scope, the outer responder answers again.
    EXPECT_EQ(question(nullptr, "Q", "text"), QMessageBox::No);
    EXPECT_EQ(seen, std::vector<QString>{"outer Q"});
}

TEST(ModalSeam, DefaultAnswersAreWhatReturnWouldGive) {
    ScopedResponder unattended(defaultAnswer);
    EXPECT_EQ(warning(nullptr, "W", "t"), QMessageBox::Ok);
    EXPECT_EQ(question(nullptr, "Q", "t"), QMessageBox::Yes);
    // With No named as the default, the default answer is No rather than Yes.
    EXPECT_EQ(question(nullptr, "Q", "t", QMessageBox::Yes | QMessageBox::No, QMessageBox::No), QMessageBox::No);
    // With no default named, the accepting button is chosen: Retry rather than Abort.
    EXPECT_EQ(critical(nullptr, "C", "t", QMessageBox::Retry | QMessageBox::Abort), QMessageBox::Retry);
    // File dialogs answer an empty string, as if cancelled.
    EXPECT_TRUE(getOpenFileName(nullptr, "Open", "/tmp", "All Files (*)").isEmpty());
    EXPECT_TRUE(getSaveFileName(nullptr, "Save", "/tmp", "All Files (*)").isEmpty());
    EXPECT_TRUE(getExistingDirectory(nullptr, "Folder", "/tmp").isEmpty());

    FormDialog dialog;
    // exec answers by pressing OK, so the button box's own signal runs.
    EXPECT_EQ(exec(dialog), QDialog::Accepted);
    EXPECT_TRUE(dialog.okWorkDone);  // OK was pressed, not merely accept() called
}

TEST(ModalSeam, TheRequestCarriesWhatTheDialogShows) {
    std::optional<Request> last;
    ScopedResponder recorder([&](const Request& r) -> std::optional<Answer> {
        last = r;
        return Answer::chosen("/data/scan.foct");
    });
    QWidget parent;
    // For an open-file request, the start directory travels in the text field and the chosen path
    // comes back as the result.
    EXPECT_EQ(getOpenFileName(&parent, "Select file", "/data", "OCT Files (*.foct)"), "/data/scan.foct");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->kind, Kind::OpenFile);
    EXPECT_EQ(last->parent, &parent);
    EXPECT_EQ(last->title, "Select file");
    EXPECT_EQ(last->text, "/data");
    EXPECT_EQ(last->filter, "OCT Files (*.foct)");
}

namespace {

using BoxCall = QMessageBox::StandardButton (*)(QWidget*, const QString&, const QString&, QMessageBox::StandardButtons,
                                                QMessageBox::StandardButton);
// The four box functions share one signature, so each test runs against all of them.
const BoxCall kBoxes[] = {information, warning, critical, question};

// Once the next modal box or dialog is up, `act` runs on it from its own event loop.
void onceUp(std::function<void(QWidget*)> act) {
    // The timer is queued before the box starts, so it fires inside the box's own event loop, when
    // activeModalWidget is the box; act is captured by value because the lambda outlives this
    // call.
    QTimer::singleShot(0, qApp, [act] { act(QApplication::activeModalWidget()); });
}

}  // namespace

TEST(ModalSeam, ARealBoxHasQtsDefaultButtonAndAnswersTheButtonPressed) {
    for (BoxCall box : kBoxes) {
        QWidget parent;
        parent.show();
        onceUp([](QWidget* up) {
            auto* shown = qobject_cast<QMessageBox*>(up);
            ASSERT_TRUE(shown);
            EXPECT_EQ(static_cast<QAbstractButton*>(shown->defaultButton()), shown->button(QMessageBox::Retry)) << "the default asked for";
            shown->button(QMessageBox::No)->click();
        });
        EXPECT_EQ(box(&parent, "Box", "text", QMessageBox::Yes | QMessageBox::No | QMessageBox::Retry, QMessageBox::Retry),
                  QMessageBox::No);
        onceUp([](QWidget* up) {
            auto* shown = qobject_cast<QMessageBox*>(up);
            ASSERT_TRUE(shown);
            EXPECT_EQ(static_cast<QAbstractButton*>(shown->defaultButton()), shown->button(QMessageBox::Ok));  // the first accepting one
            shown->defaultButton()->click();
        });
        // With NoButton given as default, Qt picks Ok, the first accepting button.
        EXPECT_EQ(box(&parent, "Box", "text", QMessageBox::Cancel | QMessageBox::Ok, QMessageBox::NoButton), QMessageBox::Ok);
        EXPECT_TRUE(parent.findChildren<QMessageBox*>().isEmpty());  // the box does not outlive its answer
    }
}

// The host may delete a box's parent while the box runs its own event loop: the box goes
// with it, nobody answered, and nothing is deleted twice.
TEST(ModalSeam, ABoxWhoseParentIsDeletedMeanwhileAnswersNoButton) {
    for (BoxCall box : kBoxes) {
        // The QPointer turns null once the widget is deleted, which is what the checks below read.
        QPointer<QWidget> parent = new QWidget;
        parent->show();
        // deleteLater runs inside the box's event loop, taking the box down with its parent.
        onceUp([parent](QWidget*) { parent->deleteLater(); });
        EXPECT_EQ(box(parent, "Box", "text", QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok), QMessageBox::NoButton);
        EXPECT_FALSE(parent);
    }
    QPointer<QWidget> parent = new QWidget;
    parent->show();
    QPointer<FormDialog> dialog = new FormDialog;
    // Qt::Dialog keeps it a separate window while parent still owns it, so deleting parent deletes
    // the dialog.
    dialog->setParent(parent, Qt::Dialog);
    onceUp([parent](QWidget*) { parent->deleteLater(); });
    // A dialog removed with its parent counts as Rejected.
    EXPECT_EQ(exec(*dialog), QDialog::Rejected);
    EXPECT_FALSE(dialog);
}
