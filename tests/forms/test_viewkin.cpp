/*
 * Checks the generated Stratelle view form: member placement, initial sizes, limits and states,
 * empty button texts and icons, translation context, and slot connection by name. Unlike the side
 * panel, every widget here is owned by the top widget, while each layout is owned by the layout it
 * sits in. The six colour-bar limit fields share one property pattern, which addLimitField
 * produces from a width and a low or high flag.
 */
#include <gtest/gtest.h>

#include <QMargins>

#include "FormProbes.h"
#include "Viewkin.h"

using namespace formcheck;

namespace {

using ViewForm = Built<ViewProbe, Ui_Stratelle>;

// The top layout splits into the two B-frame columns under horizontalLayout_3 and the en-face and
// 3D rows under verticalLayout_3.
std::vector<Placement> placements(ViewForm& f) {
    auto& u = f.ui;
    QObject* top = &f.top;
#define AT(name, cls, owner, in, index) Placement{#name, u.name, cls, owner, in, index}
    return {
        AT(horizontalLayout, "QHBoxLayout", top, top, -1),
        AT(horizontalLayout_3, "QHBoxLayout", u.horizontalLayout, u.horizontalLayout, 0),
        AT(verticalLayout, "QVBoxLayout", u.horizontalLayout_3, u.horizontalLayout_3, 0),
        AT(horizontalLayout_33, "QHBoxLayout", u.verticalLayout, u.verticalLayout, 0),
        AT(pushButton_hide_right, "QPushButton", top, u.horizontalLayout_33, 0),
        AT(pushButton_layoutdirection, "QPushButton", top, u.horizontalLayout_33, 1),
        AT(doubleSpinBox_bframeA_cmbar_low, "QDoubleSpinBox", top, u.horizontalLayout_33, 2),
        AT(doubleSpinBox_bframeA_cmbar_high, "QDoubleSpinBox", top, u.horizontalLayout_33, 3),
        AT(verticalLayout_2, "QVBoxLayout", u.horizontalLayout_3, u.horizontalLayout_3, 1),
        AT(horizontalLayout_36, "QHBoxLayout", u.verticalLayout_2, u.verticalLayout_2, 0),
        AT(pushButton_bframe_type, "QPushButton", top, u.horizontalLayout_36, 0),
        AT(doubleSpinBox_bframeB_cmbar_low, "QDoubleSpinBox", top, u.horizontalLayout_36, 1),
        AT(doubleSpinBox_bframeB_cmbar_high, "QDoubleSpinBox", top, u.horizontalLayout_36, 2),
        AT(pushButton_hide_left, "QPushButton", top, u.horizontalLayout_36, 3),
        AT(verticalLayout_3, "QVBoxLayout", u.horizontalLayout, u.horizontalLayout, 1),
        AT(horizontalLayout_31, "QHBoxLayout", u.verticalLayout_3, u.verticalLayout_3, 0),
        AT(comboBox_enfaceA_Slab, "QComboBox", top, u.horizontalLayout_31, 0),
        AT(doubleSpinBox_enfaceA_cmbar_low, "QDoubleSpinBox", top, u.horizontalLayout_31, 1),
        AT(doubleSpinBox_enfaceA_cmbar_high, "QDoubleSpinBox", top, u.horizontalLayout_31, 2),
        AT(pushButton_transp, "QPushButton", top, u.horizontalLayout_31, 3),
        AT(horizontalLayout_32, "QHBoxLayout", u.verticalLayout_3, u.verticalLayout_3, 1),
        AT(label_10, "QLabel", top, u.horizontalLayout_32, 0),
        AT(checkBox_all_curves_3d, "QCheckBox", top, u.horizontalLayout_32, 2),
        AT(comboBox_3d_mode, "QComboBox", top, u.horizontalLayout_32, 3),
        AT(pushButton_reset, "QPushButton", top, u.horizontalLayout_32, 4),
    };
#undef AT
}

// horizontalSpacer_3 sits at index 1 of horizontalLayout_32, between label_10 at 0 and
// checkBox_all_curves_3d at 2, which is why the placement table skips index 1 there.
std::vector<Spacer> spacers(ViewForm& f) {
    return {{"horizontalSpacer_3", f.ui.horizontalSpacer_3, f.ui.horizontalLayout_32, 1, QSize(40, 20),
             QSizePolicy::Expanding, QSizePolicy::Minimum}};
}

// Appends the seven expected properties of one limit field. A low field ranges 0 to 0.999 and
// starts at 0, while a high field ranges 0.001 to 1 and starts at 1. With three decimals, a low
// value can never reach 1 and a high value never 0.
void addLimitField(std::vector<Property>& out, QObject* field, int maxWidth, bool high) {
    out.push_back({field, "minimumSize", QSize(0, 21)});
    out.push_back({field, "maximumSize", QSize(maxWidth, 16777215)});
    out.push_back({field, "decimals", 3});
    out.push_back({field, "minimum", high ? 0.001 : 0.0});
    out.push_back({field, "maximum", high ? 1.0 : 0.999});
    out.push_back({field, "singleStep", 0.01});
    out.push_back({field, "value", high ? 1.0 : 0.0});
}

// The fixed entries number 24; the two loops and the six addLimitField calls add 4×3 + 2×3 + 6×7 =
// 60 more.
std::vector<Property> properties(ViewForm& f) {
    auto& u = f.ui;
    const QMargins none(0, 0, 0, 0);
    // The outer layout gives the B-frame area 5 parts and the en-face/3D column 3 ("5,3"); inside
    // the B-frame area the two columns share equally ("1,1").
    std::vector<Property> p = {
        {&f.top, "size", QSize(974, 574)},
        {u.horizontalLayout, "spacing", 2},
        {u.horizontalLayout, "contentsMargins", QVariant::fromValue(none)},
        {u.horizontalLayout, "stretch", "5,3"},
        {u.horizontalLayout_3, "spacing", 3},
        {u.horizontalLayout_3, "stretch", "1,1"},
        {u.verticalLayout, "spacing", 1},
        {u.verticalLayout_2, "spacing", 1},
        {u.verticalLayout_3, "spacing", 2},
        {u.horizontalLayout_33, "spacing", 2},
        {u.horizontalLayout_33, "contentsMargins", QVariant::fromValue(QMargins(1, 0, 1, 0))},
        {u.horizontalLayout_36, "spacing", 2},
        {u.horizontalLayout_36, "contentsMargins", QVariant::fromValue(QMargins(1, 0, 1, 0))},
        {u.horizontalLayout_31, "spacing", 0},
        {u.horizontalLayout_32, "spacing", 0},
        {u.comboBox_enfaceA_Slab, "minimumSize", QSize(90, 21)},
        {u.comboBox_enfaceA_Slab, "maximumSize", QSize(130, 16777215)},
        {u.comboBox_enfaceA_Slab, "pointSize", 10},
        {u.comboBox_enfaceA_Slab, "count", 0},
        {u.comboBox_3d_mode, "minimumSize", QSize(90, 21)},
        {u.comboBox_3d_mode, "maximumSize", QSize(120, 16777215)},
        {u.comboBox_3d_mode, "pointSize", 10},
        {u.comboBox_3d_mode, "count", 0},
        {u.checkBox_all_curves_3d, "checked", false},
    };
    // The four square buttons are fixed at 22 by 22 with an empty style sheet.
    for (QObject* button : std::initializer_list<QObject*>{u.pushButton_hide_right, u.pushButton_layoutdirection,
                                                           u.pushButton_bframe_type, u.pushButton_hide_left}) {
        p.push_back({button, "minimumSize", QSize(22, 22)});
        p.push_back({button, "maximumSize", QSize(22, 22)});
        p.push_back({button, "styleSheet", QString()});
    }
    // transp and reset may grow to 24 by 24 around a 22-pixel icon and have their border removed.
    for (QObject* button : std::initializer_list<QObject*>{u.pushButton_transp, u.pushButton_reset}) {
        p.push_back({button, "maximumSize", QSize(24, 24)});
        p.push_back({button, "styleSheet", "border:none"});
        p.push_back({button, "iconSize", QSize(22, 22)});
    }
    addLimitField(p, u.doubleSpinBox_bframeA_cmbar_low, 65, false);
    addLimitField(p, u.doubleSpinBox_bframeA_cmbar_high, 65, true);
    // The B-frame B pair is capped at 60 pixels wide, the other two pairs at 65.
    addLimitField(p, u.doubleSpinBox_bframeB_cmbar_low, 60, false);
    addLimitField(p, u.doubleSpinBox_bframeB_cmbar_high, 60, true);
    addLimitField(p, u.doubleSpinBox_enfaceA_cmbar_low, 65, false);
    addLimitField(p, u.doubleSpinBox_enfaceA_cmbar_high, 65, true);
    return p;
}

std::vector<Text> texts(ViewForm& f) {
    auto& u = f.ui;
    return {
        {&f.top, TextKind::WindowTitle, "Form"},
        {u.pushButton_hide_right, TextKind::Text, "", false},
        {u.pushButton_layoutdirection, TextKind::Text, "", false},
        {u.pushButton_bframe_type, TextKind::Text, "", false},
        {u.pushButton_hide_left, TextKind::Text, "", false},
        {u.pushButton_transp, TextKind::Text, "", false},
        {u.label_10, TextKind::Text, "3D Viewer"},
        {u.checkBox_all_curves_3d, TextKind::Text, "All Curves"},
        {u.pushButton_reset, TextKind::Text, "", false},
    };
}

}  // namespace

TEST(ViewForm, EveryMemberHasItsNameClassOwnerAndPlace) {
    ViewForm f;
    const auto p = placements(f);
    const auto s = spacers(f);
    expectPlacements(&f.top, p, s);
    // 25 placements and one spacer must equal memberCount.
    EXPECT_EQ(memberCount<Ui_Stratelle>(), int(p.size() + s.size()));
}

TEST(ViewForm, LimitFieldsSizesAndEmptySelectors) {
    ViewForm f;
    expectProperties(properties(f));
    // findChildren searches recursively, so every button under the top, the check box included,
    // must start without an icon.
    for (QAbstractButton* button : f.top.findChildren<QAbstractButton*>())
        EXPECT_TRUE(button->icon().isNull()) << button->objectName().toStdString();
}

TEST(ViewForm, TextsComeFromTheStratelleContextWhateverTheTopIsCalled) {
    ViewForm f;
    // The top is named "preset", yet the Stratelle context must still supply the texts.
    EXPECT_EQ(f.top.objectName(), "preset");
    expectTexts(f.translator, "Stratelle", texts(f), [&] { f.ui.retranslateUi(&f.top); });
}

TEST(ViewForm, UnnamedTopIsNamedAndSlotsAreConnectedByName) {
    // With an empty name the top is named Stratelle. The reset click reaches resetClicks only
    // through a slot matched by the button's object name.
    ViewForm f("");
    EXPECT_EQ(f.top.objectName(), "Stratelle");
    f.ui.pushButton_reset->click();
    EXPECT_EQ(f.top.resetClicks, 1);
}
