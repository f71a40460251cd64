/*
 * Tests the CalculateResolution dialog against a fake main window that supplies the volume shape
 * and stored resolution and records each updateResolution call. A fixture-wide
 * modal::ScopedResponder captures each message box request instead of showing it and answers OK,
 * so warnings and help can be counted. Tests type through QTest, so each keystroke passes the
 * validators and change handlers. They then read the computed width and height fields, the
 * resolution members and the values handed back on OK.
 */
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QPushButton>
#include <QTest>

#include "Gaugent.h"
#include "ModalSeam.h"

using namespace oculane;
using modal::Answer;
using modal::Kind;
using modal::Request;

namespace {

// The main window as the dialog sees it; it stores what OK hands back.
struct FakeMainWindow : ResolutionParent {
    // The width row divides the scan width by the last value, 512, and the height row by the
    // first, 300; for example, 6 / 512 = 0.0117 and 6 / 300 = 0.02.
    Shape shape{300, 640, 512};
    // Left default, which the first test shows as 1 in every field.
    ScanResolution stored;
    // Each updateResolution call appends one entry, so tests check both the count and the
    // contents.
    std::vector<std::pair<std::array<Number, 3>, std::array<Number, 2>>> updates;

    Shape octDataShape() const override { return shape; }
    ScanResolution scanResolution() const override { return stored; }
    void updateResolution(const std::array<Number, 3>& resolution, const std::array<Number, 2>& scan_size) override {
        updates.emplace_back(resolution, scan_size);
    }
};

// Builds a Number from an integer, for expectations on values the tests treat as integral, such as
// the untouched 1s, as opposed to doubles like 1.0.
Number integer(std::int64_t v) { return v; }

class CalculateResolutionTest : public ::testing::Test {
protected:
    FakeMainWindow window;
    // Declared before responder, so it exists before the responder can push into it and outlives
    // it.
    std::vector<Request> boxes;
    modal::ScopedResponder responder{[this](const Request& r) -> std::optional<Answer> {
        boxes.push_back(r);
        return Answer::pressed(QMessageBox::Ok);
    }};

    // Selects the whole text, then types one character at a time, so every intermediate text is
    // seen; typing "-6" passes through a lone "-".
    static void retype(QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
    }
    // Clears the field in a single edit, with no intermediate text.
    static void erase(QLineEdit* field) {
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
    }
    static void press(CalculateResolution& d, QDialogButtonBox::StandardButton b) { d.ui.buttonBox->button(b)->click(); }
    static std::vector<QString> fields(CalculateResolution& d) {
        return {d.ui.lineEdit->text(), d.ui.lineEdit_2->text(), d.ui.lineEdit_6->text(), d.ui.lineEdit_5->text(),
                d.ui.lineEdit_8->text()};
    }
    // Counts only warnings with exactly this title and text; Help and other boxes are ignored.
    int invalidInputWarnings() const {
        return static_cast<int>(std::count_if(boxes.begin(), boxes.end(), [](const Request& r) {
            return r.kind == Kind::Warning && r.title == "Invalid Input" && r.text == "Please enter valid positive numbers.";
        }));
    }
};

}  // namespace

TEST_F(CalculateResolutionTest, FirstOpeningAfterALoadShowsOnesAndOkHandsThemBackAsTheyCame) {
    CalculateResolution dialog(window);
    EXPECT_EQ(fields(dialog), (std::vector<QString>{"1", "1", "1", "1", "1"}));
    EXPECT_EQ(dialog.ui.lineEdit->selectedText(), "1");  // typing replaces the scan width
    press(dialog, QDialogButtonBox::Ok);
    ASSERT_EQ(window.updates.size(), 1u);
    const auto& [resolution, scan] = window.updates[0];
    // Untouched resolutions come back as integers, while the scan sizes come back as doubles.
    EXPECT_EQ(resolution, (std::array<Number, 3>{integer(1), integer(1), integer(1)}));
    EXPECT_EQ(scan, (std::array<Number, 2>{1.0, 1.0}));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(CalculateResolutionTest, SixMillimetresOver512AScansAnd300FramesGive0_0117And0_02) {
    CalculateResolution dialog(window);
    retype(dialog.ui.lineEdit, "6");
    retype(dialog.ui.lineEdit_2, "6");
    EXPECT_EQ(dialog.ui.lineEdit_5->text(), "0.0117");  // the width row
    EXPECT_EQ(dialog.ui.lineEdit_8->text(), "0.02");    // the height row
    press(dialog, QDialogButtonBox::Ok);
    ASSERT_EQ(window.updates.size(), 1u);
    EXPECT_EQ(window.updates[0].first, (std::array<Number, 3>{0.0117, 0.02, 1.0}));
    EXPECT_EQ(window.updates[0].second, (std::array<Number, 2>{6.0, 6.0}));
}

TEST_F(CalculateResolutionTest, EmptyingAFieldWarnsAndKeepsTheValuesThenTypingComputes) {
    CalculateResolution dialog(window);
    // Erasing yields one warning, parented to the dialog; the previous value stays in lineEdit_5
    // and in resolution_d.
    erase(dialog.ui.lineEdit_6);
    EXPECT_EQ(invalidInputWarnings(), 1);
    EXPECT_EQ(boxes.at(0).parent, &dialog);
    EXPECT_EQ(dialog.ui.lineEdit_5->text(), "1");
    EXPECT_EQ(dialog.resolution_d, integer(1));

    QTest::keyClicks(dialog.ui.lineEdit_6, "0.0039");  // "0", "0.", "0.0", ... all parse
    EXPECT_EQ(invalidInputWarnings(), 1);
    EXPECT_EQ(dialog.resolution_d, Number(0.0039));
    EXPECT_EQ(dialog.ui.lineEdit_5->text(), "0.002");   // 1 / 512 from the scan fields as well
    EXPECT_EQ(dialog.ui.lineEdit_8->text(), "0.0033");  // 1 / 300
}

TEST_F(CalculateResolutionTest, AStoredRealAxialValueRecomputesAtOpening) {
    // The expected fields show the stored order: two lateral resolutions, axial, then scan width
    // and height. The integral 5s are replaced at opening by values computed from 6.0.
    window.stored = {integer(5), integer(5), 0.0039, 6.0, 6.0};
    CalculateResolution dialog(window);
    EXPECT_EQ(fields(dialog), (std::vector<QString>{"6.0", "6.0", "0.0039", "0.0117", "0.02"}));
    EXPECT_EQ(dialog.resolution_w, Number(0.0117));
}

TEST_F(CalculateResolutionTest, ZeroAndNegativeInputsAreComputedWithoutAWarning) {
    CalculateResolution dialog(window);
    retype(dialog.ui.lineEdit, "-6");
    // -6 / 512 = -0.0117.
    EXPECT_EQ(dialog.ui.lineEdit_5->text(), "-0.0117");
    retype(dialog.ui.lineEdit, "0");
    // 0 / 512 is shown as "0.0".
    EXPECT_EQ(dialog.ui.lineEdit_5->text(), "0.0");
    EXPECT_EQ(invalidInputWarnings(), 1);  // only for the lone "-" on the way to "-6"
}

TEST_F(CalculateResolutionTest, CancelAfterEditsLeavesTheMainWindowAlone) {
    CalculateResolution dialog(window);
    retype(dialog.ui.lineEdit, "6");
    press(dialog, QDialogButtonBox::Cancel);
    EXPECT_TRUE(window.updates.empty());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(CalculateResolutionTest, OkWithAnUnreadableScanSizeHandsNothingBackAndSaysWhy) {
    CalculateResolution dialog(window);
    // Gives the first of two warnings; the second comes on OK.
    erase(dialog.ui.lineEdit_2);
    press(dialog, QDialogButtonBox::Ok);
    EXPECT_TRUE(window.updates.empty());
    EXPECT_EQ(invalidInputWarnings(), 2);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);  // the form's own acceptance ran first
}

TEST_F(CalculateResolutionTest, OkWithAnUnreadableAxialValueHandsBackTheLastOneRead) {
    CalculateResolution dialog(window);
    // After "2" is read, erasing leaves resolution_d at 2, which OK then hands back as the axial
    // value.
    retype(dialog.ui.lineEdit_6, "2");
    erase(dialog.ui.lineEdit_6);
    press(dialog, QDialogButtonBox::Ok);
    ASSERT_EQ(window.updates.size(), 1u);
    EXPECT_EQ(window.updates[0].first[2], Number(2.0));
}

TEST_F(CalculateResolutionTest, NumbersAreTypedAndShownWithAPointInACommaDecimalLocale) {
    // The default locale is saved and restored, and the dialog lives inside the block so it is
    // destroyed before the restore.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    {
        CalculateResolution dialog(window);
        for (QLineEdit* field : {dialog.ui.lineEdit, dialog.ui.lineEdit_2, dialog.ui.lineEdit_6})
            EXPECT_EQ(qobject_cast<const QDoubleValidator*>(field->validator())->locale().language(), QLocale::C);
        retype(dialog.ui.lineEdit, "6,5");  // the comma is refused as a key
        EXPECT_EQ(dialog.ui.lineEdit->text(), "65");
        retype(dialog.ui.lineEdit, "6.5");
        EXPECT_EQ(dialog.ui.lineEdit_5->text(), "0.0127");  // 6.5 / 512 = 0.012695...
        press(dialog, QDialogButtonBox::Ok);
        EXPECT_EQ(window.updates.at(0).second[0], Number(6.5));
    }
    QLocale::setDefault(previous);
    // No warnings over the whole run, the refused comma included.
    EXPECT_EQ(invalidInputWarnings(), 0);
}

TEST_F(CalculateResolutionTest, HelpExplainsWhereTheAxialResolutionComesFrom) {
    CalculateResolution dialog(window);
    dialog.ui.pushButton_help->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, Kind::Information);
    EXPECT_EQ(boxes[0].title, "Help");
    EXPECT_EQ(boxes[0].text, CalculateResolution::helpText());
    EXPECT_TRUE(boxes[0].text.startsWith("The axial resolution is defined by the technical design of the OCT device."));
}

TEST_F(CalculateResolutionTest, AVolumeWithoutAScansKeepsTheLateralValues) {
    // With zero A-scans, the width row keeps its value while the axial value still updates.
    window.shape = {300, 640, 0};
    CalculateResolution dialog(window);
    retype(dialog.ui.lineEdit_6, "3");
    EXPECT_EQ(dialog.resolution_d, Number(3.0));
    EXPECT_EQ(dialog.ui.lineEdit_5->text(), "1");
    EXPECT_EQ(dialog.resolution_w, integer(1));
    EXPECT_EQ(invalidInputWarnings(), 0);
}

TEST_F(CalculateResolutionTest, AnUnattendedRunAnswersWithOk) {
    window.stored.resolution_depth = 0.5;
    CalculateResolution dialog(window);
    // From here modal::defaultAnswer answers the boxes; the next line expects exec to end
    // accepted.
    modal::ScopedResponder unattended(modal::defaultAnswer);
    EXPECT_EQ(modal::exec(dialog), QDialog::Accepted);
    ASSERT_EQ(window.updates.size(), 1u);
    // From the default scan sizes, 1 / 512 = 0.002 and 1 / 300 = 0.0033, with the stored 0.5 as
    // the axial value.
    EXPECT_EQ(window.updates[0].first, (std::array<Number, 3>{0.002, 0.0033, 0.5}));
}
