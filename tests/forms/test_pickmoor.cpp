/*
 * Checks the generated Ui_Pickmoor loader-settings dialog: member placement including one vertical
 * spacer, initial properties and size policy, source texts, and how extra width is shared once the
 * dialog is widened. The builders return lists for the FormProbes.h helpers, and every test
 * creates its own LoaderForm. All widgets sit inside groupBox, and buttonBox follows the spacer in
 * verticalLayout_2.
 */
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QMargins>
#include <QPushButton>
#include <QTest>

#include "FormProbes.h"
#include "Pickmoor.h"

using namespace formcheck;

namespace {

using LoaderForm = Built<DialogProbe, Ui_Pickmoor>;

// Every widget names groupBox as owner even though it sits in a row layout, because row widgets
// are parented to the widget holding verticalLayout_2. buttonBox is at index 5 because the spacer
// takes index 4.
std::vector<Placement> placements(LoaderForm& f) {
    auto& u = f.ui;
    QObject* top = &f.top;
#define AT(name, cls, owner, in, index) Placement{#name, u.name, cls, owner, in, index}
    return {
        AT(verticalLayout, "QVBoxLayout", top, top, -1),
        AT(groupBox, "QGroupBox", top, u.verticalLayout, 0),
        AT(verticalLayout_2, "QVBoxLayout", u.groupBox, u.groupBox, -1),
        AT(horizontalLayout, "QHBoxLayout", u.verticalLayout_2, u.verticalLayout_2, 0),
        AT(label, "QLabel", u.groupBox, u.horizontalLayout, 0),
        AT(lineEdit_path, "QLineEdit", u.groupBox, u.horizontalLayout, 1),
        AT(pushButton_select_file, "QPushButton", u.groupBox, u.horizontalLayout, 2),
        AT(pushButton_select_folder, "QPushButton", u.groupBox, u.horizontalLayout, 3),
        AT(horizontalLayout_2, "QHBoxLayout", u.verticalLayout_2, u.verticalLayout_2, 1),
        AT(label_2, "QLabel", u.groupBox, u.horizontalLayout_2, 0),
        AT(comboBox_oct_module, "QComboBox", u.groupBox, u.horizontalLayout_2, 1),
        AT(label_5, "QLabel", u.groupBox, u.horizontalLayout_2, 2),
        AT(comboBox_oct_func, "QComboBox", u.groupBox, u.horizontalLayout_2, 3),
        AT(horizontalLayout_3, "QHBoxLayout", u.verticalLayout_2, u.verticalLayout_2, 2),
        AT(label_3, "QLabel", u.groupBox, u.horizontalLayout_3, 0),
        AT(comboBox_octa_module, "QComboBox", u.groupBox, u.horizontalLayout_3, 1),
        AT(label_6, "QLabel", u.groupBox, u.horizontalLayout_3, 2),
        AT(comboBox_octa_func, "QComboBox", u.groupBox, u.horizontalLayout_3, 3),
        AT(horizontalLayout_4, "QHBoxLayout", u.verticalLayout_2, u.verticalLayout_2, 3),
        AT(label_4, "QLabel", u.groupBox, u.horizontalLayout_4, 0),
        AT(comboBox_seg_module, "QComboBox", u.groupBox, u.horizontalLayout_4, 1),
        AT(label_7, "QLabel", u.groupBox, u.horizontalLayout_4, 2),
        AT(comboBox_seg_func, "QComboBox", u.groupBox, u.horizontalLayout_4, 3),
        AT(buttonBox, "QDialogButtonBox", u.groupBox, u.verticalLayout_2, 5),
    };
#undef AT
}

// The spacer is listed apart because a QSpacerItem is a layout item, not a QObject. It asks for 20
// by 3 and expands vertically, so spare height in groupBox goes to it rather than to the rows.
std::vector<Spacer> spacers(LoaderForm& f) {
    return {{"verticalSpacer", f.ui.verticalSpacer, f.ui.verticalLayout_2, 4, QSize(20, 3), QSizePolicy::Minimum,
             QSizePolicy::Expanding}};
}

std::vector<Property> properties(LoaderForm& f) {
    auto& u = f.ui;
    // Right and trailing alignment with vertical centring are combined into one flags value so the
    // alignment compares as a single property.
    const QVariant right = QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter));
    std::vector<Property> p = {
        {&f.top, "size", QSize(356, 152)},
        {&f.top, "sizeGripEnabled", false},
        {&f.top, "modal", true},
        {u.verticalLayout, "spacing", 0},
        {u.verticalLayout, "contentsMargins", QVariant::fromValue(QMargins(0, 0, 0, 0))},
        {u.verticalLayout_2, "spacing", 5},
        {u.verticalLayout_2, "contentsMargins", QVariant::fromValue(QMargins(7, 7, 7, 7))},
        {u.horizontalLayout, "stretch", "0,1,0,0"},
        {u.lineEdit_path, "text", QString()},
        {u.lineEdit_path, "readOnly", false},
        {u.buttonBox, "orientation", QVariant::fromValue(Qt::Horizontal)},
        {u.buttonBox, "standardButtons",
         QVariant::fromValue(QDialogButtonBox::StandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok))},
    };
    // Each selector row uses stretch 0,1,0,1, so the module and function combos split extra width
    // equally and the labels between them take none.
    for (QObject* row : {u.horizontalLayout_2, u.horizontalLayout_3, u.horizontalLayout_4})
        p.push_back({row, "stretch", "0,1,0,1"});
    // The three row titles are pinned to 90 pixels, which keeps each row's module combo starting
    // at the same x.
    for (QObject* title : {u.label_2, u.label_3, u.label_4}) {
        p.push_back({title, "minimumSize", QSize(90, 0)});
        p.push_back({title, "maximumSize", QSize(90, 16777215)});
        p.push_back({title, "alignment", right});
    }
    // All six combos start empty and non-editable, with no style sheet of their own.
    for (QObject* combo : {u.comboBox_oct_module, u.comboBox_oct_func, u.comboBox_octa_module, u.comboBox_octa_func,
                           u.comboBox_seg_module, u.comboBox_seg_func}) {
        p.push_back({combo, "count", 0});
        p.push_back({combo, "editable", false});
        p.push_back({combo, "styleSheet", QString()});
    }
    return p;
}

// Source texts are expected verbatim; groupBox's title is the only entry expected empty.
std::vector<Text> texts(LoaderForm& f) {
    auto& u = f.ui;
    return {
        {&f.top, TextKind::WindowTitle, "Load Data Settings"},
        {u.groupBox, TextKind::Title, "", false},
        {u.label, TextKind::Text, "Loader Path"},
        {u.pushButton_select_file, TextKind::Text, "select file"},
        {u.pushButton_select_folder, TextKind::Text, "select folder"},
        {u.label_2, TextKind::Text, "OCT Loader:"},
        {u.label_5, TextKind::Text, "."},
        {u.label_3, TextKind::Text, "OCTA Loader:"},
        {u.label_6, TextKind::Text, "."},
        {u.label_4, TextKind::Text, "Seg Loader:"},
        {u.label_7, TextKind::Text, "."},
    };
}

}  // namespace

TEST(LoaderSettingsForm, EveryMemberHasItsNameClassOwnerAndPlace) {
    LoaderForm f;
    const auto p = placements(f);
    const auto s = spacers(f);
    expectPlacements(&f.top, p, s);
    // Spacers count as members here, so the expected total is 24 placements plus 1 spacer, 25.
    EXPECT_EQ(memberCount<Ui_Pickmoor>(), int(p.size() + s.size()));
}

// Beyond the property list, the dialog's own size policy must be Fixed in both directions with no
// stretch.
TEST(LoaderSettingsForm, FixedModalDialogWithEmptySelectors) {
    LoaderForm f;
    expectProperties(properties(f));
    const QSizePolicy policy = f.top.sizePolicy();
    EXPECT_EQ(policy.horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(policy.verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(policy.horizontalStretch(), 0);
    EXPECT_EQ(policy.verticalStretch(), 0);
    // The height-for-width flag is compared with a default QDialog's, so only what the form sets
    // is pinned.
    EXPECT_EQ(policy.hasHeightForWidth(), QDialog().sizePolicy().hasHeightForWidth());
}

TEST(LoaderSettingsForm, TextsComeFromThePickmoorContextWhateverTheDialogIsCalled) {
    LoaderForm f;
    EXPECT_EQ(f.top.objectName(), "preset");
    expectTexts(f.translator, "Pickmoor", texts(f), [&] { f.ui.retranslateUi(&f.top); });
}

// Extra width goes to the path field and, in equal shares, to the module and function selectors.
TEST(LoaderSettingsForm, WiderDialogGrowsOnlyThePathFieldAndTheSelectors) {
    LoaderForm f;
    f.top.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.top));
    // Widening from the designed 356 to 900 while keeping the height at 152 isolates horizontal
    // growth.
    f.top.resize(900, 152);
    // Activating the outer layout, then verticalLayout_2, settles the geometry before it is read.
    f.top.layout()->activate();
    f.ui.verticalLayout_2->activate();
    EXPECT_EQ(f.ui.label_2->width(), 90);
    // Equal x for label_2 and label_3 follows from every title being 90 wide in rows laid out
    // alike.
    EXPECT_EQ(f.ui.label_2->x(), f.ui.label_3->x());
    EXPECT_EQ(f.ui.comboBox_oct_module->x(), f.ui.comboBox_seg_module->x());
    // A 1-pixel tolerance allows for an odd pixel left over when two equal stretches split the
    // width.
    EXPECT_NEAR(f.ui.comboBox_oct_module->width(), f.ui.comboBox_oct_func->width(), 1);
    // 400 is well above the 356 the whole dialog had before, showing the path field took most of
    // the added width.
    EXPECT_GT(f.ui.lineEdit_path->width(), 400);
    // A width equal to the size hint shows the button's zero stretch kept it from growing.
    EXPECT_EQ(f.ui.pushButton_select_file->width(), f.ui.pushButton_select_file->sizeHint().width());
}

TEST(LoaderSettingsForm, OkAndCancelReachTheDialogOnce) {
    // Shared across the dialog forms; only the form type and the context name differ per dialog.
    expectOkAndCancelReachTheDialogOnce<Ui_Pickmoor>("Pickmoor");
}
