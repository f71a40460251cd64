#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QLineEdit>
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
        EXPECT_EQ(warning(nullptr, "W", "text"), QMessageBox::Ok);
    }
    EXPECT_EQ(question(nullptr, "Q", "text"), QMessageBox::No);
    EXPECT_EQ(seen, std::vector<QString>{"outer Q"});
}

TEST(ModalSeam, DefaultAnswersAreWhatReturnWouldGive) {
    ScopedResponder unattended(defaultAnswer);
    EXPECT_EQ(warning(nullptr, "W", "t"), QMessageBox::Ok);
    EXPECT_EQ(question(nullptr, "Q", "t"), QMessageBox::Yes);
    EXPECT_EQ(question(nullptr, "Q", "t", QMessageBox::Yes | QMessageBox::No, QMessageBox::No), QMessageBox::No);
    EXPECT_EQ(critical(nullptr, "C", "t", QMessageBox::Retry | QMessageBox::Abort), QMessageBox::Retry);
    EXPECT_TRUE(getOpenFileName(nullptr, "Open", "/tmp", "All Files (*)").isEmpty());
    EXPECT_TRUE(getSaveFileName(nullptr, "Save", "/tmp", "All Files (*)").isEmpty());
    EXPECT_TRUE(getExistingDirectory(nullptr, "Folder", "/tmp").isEmpty());

    FormDialog dialog;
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
    EXPECT_EQ(getOpenFileName(&parent, "Select file", "/data", "OCT Files (*.foct)"), "/data/scan.foct");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->kind, Kind::OpenFile);
    EXPECT_EQ(last->parent, &parent);
    EXPECT_EQ(last->title, "Select file");
    EXPECT_EQ(last->text, "/data");
    EXPECT_EQ(last->filter, "OCT Files (*.foct)");
}
