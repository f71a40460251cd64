/*
 * Checks the generated Treemoor dialog form: where each member sits, its initial properties, its
 * translated texts, and that OK and Cancel reach the dialog. Every widget is owned by the dialog
 * itself, while each layout is owned by the layout that holds it. Texts must come from the
 * Treemoor context even though the dialog's object name is preset to something else.
 */
#include <gtest/gtest.h>

#include <QListView>

#include "FormProbes.h"
#include "Treemoor.h"

using namespace formcheck;

namespace {

using GroupedDataForm = Built<DialogProbe, Ui_Treemoor>;

// The dialog has three columns, OCT, OCTA and Seg, under horizontalLayout_5 at 0, 1 and 2. Each
// column holds a label and field row above a list view.
std::vector<Placement> placements(GroupedDataForm& f) {
    auto& u = f.ui;
    QObject* top = &f.top;
// AT entries are owned by the dialog and take the holding layout as written; NESTED adds the u.
// prefix itself and uses that layout as both owner and container.
#define AT(name, cls, in, index) Placement{#name, u.name, cls, top, in, index}
#define NESTED(name, cls, in, index) Placement{#name, u.name, cls, u.in, u.in, index}
    return {
        AT(verticalLayout_4, "QVBoxLayout", top, -1),
        NESTED(horizontalLayout, "QHBoxLayout", verticalLayout_4, 0),
        AT(label, "QLabel", u.horizontalLayout, 0),
        AT(lineEdit_filename, "QLineEdit", u.horizontalLayout, 1),
        AT(pushButton_browser, "QPushButton", u.horizontalLayout, 2),
        NESTED(horizontalLayout_5, "QHBoxLayout", verticalLayout_4, 1),
        NESTED(verticalLayout, "QVBoxLayout", horizontalLayout_5, 0),
        NESTED(horizontalLayout_2, "QHBoxLayout", verticalLayout, 0),
        AT(label_2, "QLabel", u.horizontalLayout_2, 0),
        AT(lineEdit_oct_field, "QLineEdit", u.horizontalLayout_2, 1),
        AT(listView_source_oct, "QListView", u.verticalLayout, 1),
        NESTED(verticalLayout_2, "QVBoxLayout", horizontalLayout_5, 1),
        NESTED(horizontalLayout_3, "QHBoxLayout", verticalLayout_2, 0),
        AT(label_3, "QLabel", u.horizontalLayout_3, 0),
        AT(lineEdit_octa_field, "QLineEdit", u.horizontalLayout_3, 1),
        AT(listView_source_octa, "QListView", u.verticalLayout_2, 1),
        NESTED(verticalLayout_3, "QVBoxLayout", horizontalLayout_5, 2),
        NESTED(horizontalLayout_4, "QHBoxLayout", verticalLayout_3, 0),
        AT(label_4, "QLabel", u.horizontalLayout_4, 0),
        AT(lineEdit_seg_field, "QLineEdit", u.horizontalLayout_4, 1),
        AT(listView_source_seg, "QListView", u.verticalLayout_3, 1),
        AT(buttonBox, "QDialogButtonBox", u.verticalLayout_4, 2),
    };
#undef NESTED
#undef AT
}

std::vector<Property> properties(GroupedDataForm& f) {
    auto& u = f.ui;
    std::vector<Property> p = {
        {&f.top, "size", QSize(496, 343)},
        {&f.top, "modal", true},
        {u.lineEdit_filename, "readOnly", false},
        {u.buttonBox, "orientation", QVariant::fromValue(Qt::Horizontal)},
        {u.buttonBox, "standardButtons",
         QVariant::fromValue(QDialogButtonBox::StandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok))},
    };
    // The three field edits are read-only, leaving lineEdit_filename as the only editable one.
    for (QObject* field : {u.lineEdit_oct_field, u.lineEdit_octa_field, u.lineEdit_seg_field})
        p.push_back({field, "readOnly", true});
    // All four edits start empty.
    for (QObject* edit : {u.lineEdit_filename, u.lineEdit_oct_field, u.lineEdit_octa_field, u.lineEdit_seg_field})
        p.push_back({edit, "text", QString()});
    // Checked while the table is built rather than through it: every list view starts with no
    // model attached.
    for (QListView* view : {u.listView_source_oct, u.listView_source_octa, u.listView_source_seg})
        EXPECT_EQ(view->model(), nullptr) << view->objectName().toStdString();
    return p;
}

std::vector<Text> texts(GroupedDataForm& f) {
    auto& u = f.ui;
    return {
        {&f.top, TextKind::WindowTitle, "Dialog"},
        {u.label, TextKind::Text, "File:"},
        {u.pushButton_browser, TextKind::Text, "..."},
        {u.label_2, TextKind::Text, "OCT:"},
        {u.label_3, TextKind::Text, "OCTA"},
        {u.label_4, TextKind::Text, "Seg:"},
    };
}

}  // namespace

TEST(GroupedDataForm, EveryMemberHasItsNameClassOwnerAndPlace) {
    GroupedDataForm f;
    const auto p = placements(f);
    expectPlacements(&f.top, p);
    // 22 placements and no spacers must equal memberCount.
    EXPECT_EQ(memberCount<Ui_Treemoor>(), int(p.size()));
}

TEST(GroupedDataForm, ModalWithOnlyTheFileNameEditable) {
    GroupedDataForm f;
    expectProperties(properties(f));
}

TEST(GroupedDataForm, TextsComeFromTheTreemoorContextWhateverTheDialogIsCalled) {
    GroupedDataForm f;
    // The dialog is named "preset", yet its texts must still come from the Treemoor context.
    EXPECT_EQ(f.top.objectName(), "preset");
    expectTexts(f.translator, "Treemoor", texts(f), [&] { f.ui.retranslateUi(&f.top); });
}

TEST(GroupedDataForm, OkAndCancelReachTheDialogOnce) {
    expectOkAndCancelReachTheDialogOnce<Ui_Treemoor>("Treemoor");
}
