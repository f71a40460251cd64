/*
 * Checks the generated Ui_Measurin form against a fixed description of how its dialog should be
 * built. Three builders turn the form's members into expected placements, property values and
 * source texts, and each test hands one list to a shared helper from FormProbes.h together with a
 * freshly built ResolutionForm. No state passes between tests, since each builds its own form. The
 * translation test reruns retranslateUi on that same instance, while the untranslated test runs
 * setupUi on a bare QDialog without the probe wrapper.
 */
#include <gtest/gtest.h>

#include <QFrame>
#include <QMargins>

#include "FormProbes.h"
#include "Measurin.h"

using namespace formcheck;

namespace {

using ResolutionForm = Built<DialogProbe, Ui_Measurin>;

// Lists every member with its expected class, owner, container and position. verticalLayout alone
// gets index -1, the value used here for a layout set on the dialog itself rather than placed
// inside another layout.
std::vector<Placement> placements(ResolutionForm& f) {
    auto& u = f.ui;
    QObject* top = &f.top;
// #name turns the member name into the expected object name, so a member whose object name differs
// fails the placement check. AT always names the dialog as owner.
#define AT(name, cls, in, index) Placement{#name, u.name, cls, top, in, index}
// ROW names the outer layout as both owner and container, because Qt parents a nested layout to
// the layout it was added to. Widgets inside a row still keep the dialog as owner.
#define ROW(name, in, index) Placement{#name, u.name, "QHBoxLayout", u.in, u.in, index}
    return {
        AT(verticalLayout, "QVBoxLayout", top, -1),
        AT(label_9, "QLabel", u.verticalLayout, 0),
        ROW(horizontalLayout, verticalLayout, 1),
        AT(label, "QLabel", u.horizontalLayout, 0),
        AT(lineEdit, "QLineEdit", u.horizontalLayout, 1),
        AT(label_2, "QLabel", u.horizontalLayout, 2),
        AT(lineEdit_2, "QLineEdit", u.horizontalLayout, 3),
        AT(label_3, "QLabel", u.horizontalLayout, 4),
        ROW(horizontalLayout_5, verticalLayout, 2),
        AT(label_8, "QLabel", u.horizontalLayout_5, 0),
        AT(lineEdit_6, "QLineEdit", u.horizontalLayout_5, 1),
        AT(label_10, "QLabel", u.horizontalLayout_5, 2),
        AT(pushButton_help, "QPushButton", u.horizontalLayout_5, 3),
        AT(line, "QFrame", u.verticalLayout, 3),
        AT(label_14, "QLabel", u.verticalLayout, 4),
        ROW(horizontalLayout_3, verticalLayout, 5),
        AT(label_7, "QLabel", u.horizontalLayout_3, 0),
        AT(lineEdit_5, "QLineEdit", u.horizontalLayout_3, 1),
        AT(label_11, "QLabel", u.horizontalLayout_3, 2),
        ROW(horizontalLayout_6, verticalLayout, 6),
        AT(label_12, "QLabel", u.horizontalLayout_6, 0),
        AT(lineEdit_8, "QLineEdit", u.horizontalLayout_6, 1),
        AT(label_13, "QLabel", u.horizontalLayout_6, 2),
        AT(buttonBox, "QDialogButtonBox", u.verticalLayout, 7),
    };
#undef ROW
#undef AT
}

// Builds the expected property values. The three fields in the first two rows must stay editable,
// while lineEdit_5 and lineEdit_8 in the rows below label_14 must be read-only.
std::vector<Property> properties(ResolutionForm& f) {
    auto& u = f.ui;
    std::vector<Property> p = {
        {&f.top, "size", QSize(400, 299)},
        {&f.top, "modal", false},
        {u.verticalLayout, "contentsMargins", QVariant::fromValue(QMargins(6, 6, 6, 6))},
        {u.line, "frameShape", QVariant::fromValue(QFrame::HLine)},
        {u.line, "frameShadow", QVariant::fromValue(QFrame::Sunken)},
        {u.buttonBox, "orientation", QVariant::fromValue(Qt::Horizontal)},
        {u.buttonBox, "standardButtons",
         QVariant::fromValue(QDialogButtonBox::StandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok))},
    };
    for (QLineEdit* input : {u.lineEdit, u.lineEdit_2, u.lineEdit_6}) {
        p.push_back({input, "readOnly", false});
        // The validator check runs here rather than through a Property entry, so it fires whenever
        // properties() is called. On failure, the object name tells which field carried a
        // validator.
        EXPECT_EQ(input->validator(), nullptr) << input->objectName().toStdString();
    }
    for (QObject* result : {u.lineEdit_5, u.lineEdit_8})
        p.push_back({result, "readOnly", true});
    return p;
}

// Source strings are expected verbatim, HTML markup and leading spaces such as the one in "
// mm/pixel" included, so any edit to a label's rich text shows up as a mismatch.
std::vector<Text> texts(ResolutionForm& f) {
    auto& u = f.ui;
    return {
        {&f.top, TextKind::WindowTitle, "Scan Resolution"},
        {u.label_9, TextKind::Text, "Please confirm the following is correct:"},
        {u.label, TextKind::Text,
         "<html><head/><body><p><span style=\" color:#ff0000;\">* </span>Scan size in mm:</p></body></html>"},
        {u.lineEdit, TextKind::Text, "1"},
        {u.label_2, TextKind::Text, ","},
        {u.lineEdit_2, TextKind::Text, "1"},
        {u.label_3, TextKind::Text, "(width, height)"},
        {u.label_8, TextKind::Text,
         "<html><head/><body><p><span style=\" color:#ff0000;\">*</span> Axel resolution:</p></body></html>"},
        {u.lineEdit_6, TextKind::Text, "1"},
        {u.label_10, TextKind::Text, "mm/pixel"},
        {u.pushButton_help, TextKind::Text, "", false},
        {u.label_14, TextKind::Text, "Calculated lateral resolution:"},
        {u.label_7, TextKind::Text, "<html><head/><body><p>Lateral resolution (width):</p></body></html>"},
        {u.lineEdit_5, TextKind::Text, "1"},
        {u.label_11, TextKind::Text, " mm/pixel"},
        {u.label_12, TextKind::Text, "<html><head/><body><p>Lateral resolution (height):</p></body></html>"},
        {u.lineEdit_8, TextKind::Text, "1"},
        {u.label_13, TextKind::Text, " mm/pixel"},
    };
}

}  // namespace

// The size comparison ties the list to memberCount, so a form member added or removed without
// updating placements fails here even when every listed entry matches.
TEST(ResolutionForm, EveryMemberHasItsNameClassOwnerAndPlace) {
    ResolutionForm f;
    const auto p = placements(f);
    expectPlacements(&f.top, p);
    EXPECT_EQ(memberCount<Ui_Measurin>(), int(p.size()));
}

TEST(ResolutionForm, InputFieldsEditableAndResultFieldsReadOnly) {
    ResolutionForm f;
    expectProperties(properties(f));
}

TEST(ResolutionForm, HelpIconComesFromTheIconThemeWithoutFallback) {
    {
        ScopedIconTheme theme({{"help", Qt::green}});
        ResolutionForm f;
        EXPECT_EQ(iconColour(f.ui.pushButton_help), QColor(Qt::green));
    }
    ScopedIconTheme bare({});
    ResolutionForm f;
    EXPECT_FALSE(iconColour(f.ui.pushButton_help).isValid());
    EXPECT_TRUE(f.ui.pushButton_help->text().isEmpty());
}

// The default-built dialog is named "preset", which differs from the context name. Passing
// "Measurin" therefore shows the translation context is fixed by the form rather than taken from
// the object name. The lambda lets expectTexts rerun retranslateUi on the same dialog.
TEST(ResolutionForm, TextsComeFromTheMeasurinContextWhateverTheDialogIsCalled) {
    ResolutionForm f;
    EXPECT_EQ(f.top.objectName(), "preset");
    expectTexts(f.translator, "Measurin", texts(f), [&] { f.ui.retranslateUi(&f.top); });
}

// Uses a bare QDialog with no translator step, so the texts checked are the untranslated source
// strings.
TEST(ResolutionForm, UntranslatedFieldsReadOne) {
    QDialog dialog;
    Ui_Measurin ui;
    ui.setupUi(&dialog);
    EXPECT_EQ(dialog.windowTitle(), "Scan Resolution");
    // All five line edits start at "1", whether they are editable inputs or read-only results.
    for (QLineEdit* edit : {ui.lineEdit, ui.lineEdit_2, ui.lineEdit_6, ui.lineEdit_5, ui.lineEdit_8})
        EXPECT_EQ(edit->text(), "1") << edit->objectName().toStdString();
}

// Shared across the dialog forms; only the form type and the context name differ per dialog.
TEST(ResolutionForm, OkAndCancelReachTheDialogOnce) {
    expectOkAndCancelReachTheDialogOnce<Ui_Measurin>("Measurin");
}
