/*
 * Checks the generated LayerSegSideControlPanel form in four ways: where each member sits, its
 * initial property values, its translated texts, and how a row behaves when a widget is inserted
 * into it. The helper functions in the anonymous namespace build tables of expected values, and
 * the formcheck expect* checks compare the form against them. The fourteen boundary rows come from
 * one rows() catalogue, which placements(), properties() and texts() all loop over. A row's layout
 * index and its stretch rule therefore follow from its place in that list. Each test builds its
 * own PanelForm, so tests share no state.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QMargins>

#include "FormProbes.h"
#include "Sidrevo.h"

using namespace formcheck;

namespace {

using PanelForm = Built<PanelProbe, Ui_LayerSegSideControlPanel>;

// One boundary row: its layout, check box and line-style selector, in catalogue order.
struct Row {
    // The name strings come from stringifying member names in ROW. They serve as expected object
    // names in placements() and label failures in the insertion test.
    const char* layoutName;
    QHBoxLayout* layout;
    const char* checkName;
    QCheckBox* check;
    const char* comboName;
    QComboBox* combo;
    // Expected check-box caption; its number prefix equals the row's index in the catalogue, from
    // 0 for PVD to 13 for CHOROID.
    const char* text;
    // Expected initial check state; nine of the fourteen rows carry true, which
    // InitialStatesSizesAndNineVisibleBoundaries counts.
    bool checked;
};

// Returns the rows in their order within verticalLayout_5, and callers derive indices and stretch
// from that order, so reordering entries changes every table. Each call builds a fresh vector, but
// all entries point into the same ui.
std::vector<Row> rows(PanelForm& f) {
    auto& u = f.ui;
// Token pasting builds both the member access and its name from one key. For example,
// ROW(horizontalLayout_2, ilm, ...) yields "checkBox_ilm" with u.checkBox_ilm and
// "comboBox_ilm_line" with u.comboBox_ilm_line, so a key matching no member fails to compile.
#define ROW(layout, key, text, checked) \
    Row{#layout, u.layout, "checkBox_" #key, u.checkBox_##key, "comboBox_" #key "_line", u.comboBox_##key##_line, text, checked}
    return {
        ROW(horizontalLayout_40, pvd, "0. PVD", false),
        ROW(horizontalLayout_2, ilm, "1. ILM", true),
        ROW(horizontalLayout_4, nflgcl, "2. NFL/GCL", true),
        ROW(horizontalLayout_5, gclipl, "3. GCL/IPL", false),
        ROW(horizontalLayout_6, iplinl, "4. IPL/INL", true),
        ROW(horizontalLayout_7, inlopl, "5. INL/OPL", true),
        ROW(horizontalLayout_8, oplonl, "6. OPL/ONL", true),
        ROW(horizontalLayout_9, elm, "7. ELM", false),
        ROW(horizontalLayout_10, ez, "8. EZ", true),
        ROW(horizontalLayout_11, eziz, "9. EZ/IZ", true),
        ROW(horizontalLayout_12, izrpe, "10. IZ/RPE", false),
        ROW(horizontalLayout_13, rpebm, "11. RPE/BM", true),
        ROW(horizontalLayout_14, sathal, "12. SAT/HAL", false),
        ROW(horizontalLayout_21, choroid, "13. CHOROID", true),
    };
#undef ROW
}

// A widget's owner is the widget whose layout holds it, even through nested layouts, while a
// nested layout is owned by the layout it sits in, as Qt parents them. Layouts set directly on a
// widget use index -1 instead of a position.
std::vector<Placement> placements(PanelForm& f) {
    auto& u = f.ui;
    QObject* top = &f.top;
#define AT(name, cls, owner, in, index) Placement{#name, u.name, cls, owner, in, index}
    // checkBox_all is listed at index 14 because the fourteen rows appended below take indices 0
    // to 13 of verticalLayout_5.
    std::vector<Placement> p = {
        AT(verticalLayout, "QVBoxLayout", top, top, -1),
        AT(groupBox_3, "QGroupBox", top, u.verticalLayout, 0),
        AT(verticalLayout_7, "QVBoxLayout", u.groupBox_3, u.groupBox_3, -1),
        AT(pushButton_ai_seg, "QPushButton", u.groupBox_3, u.verticalLayout_7, 0),
        AT(checkBox_sparse, "QCheckBox", u.groupBox_3, u.verticalLayout_7, 1),
        AT(horizontalLayout_46, "QHBoxLayout", u.verticalLayout_7, u.verticalLayout_7, 2),
        AT(label_30, "QLabel", u.groupBox_3, u.horizontalLayout_46, 0),
        AT(comboBox_gpu, "QComboBox", u.groupBox_3, u.horizontalLayout_46, 1),
        AT(horizontalLayout_26, "QHBoxLayout", u.verticalLayout_7, u.verticalLayout_7, 3),
        AT(label_4, "QLabel", u.groupBox_3, u.horizontalLayout_26, 0),
        AT(comboBox_corrector, "QComboBox", u.groupBox_3, u.horizontalLayout_26, 1),
        AT(horizontalLayout_25, "QHBoxLayout", u.verticalLayout_7, u.verticalLayout_7, 4),
        AT(label_3, "QLabel", u.groupBox_3, u.horizontalLayout_25, 0),
        AT(spinBox_Interp_step, "QSpinBox", u.groupBox_3, u.horizontalLayout_25, 1),
        AT(pushButton_Switch_Interp, "QPushButton", u.groupBox_3, u.verticalLayout_7, 5),
        AT(pushButton_Restart_Interp, "QPushButton", u.groupBox_3, u.verticalLayout_7, 6),
        AT(checkBox_keep_fluid, "QCheckBox", u.groupBox_3, u.verticalLayout_7, 7),
        AT(pushButton_save_to_file, "QPushButton", u.groupBox_3, u.verticalLayout_7, 8),
        AT(groupBox, "QGroupBox", top, u.verticalLayout, 1),
        AT(horizontalLayout_22, "QHBoxLayout", u.groupBox, u.groupBox, -1),
        AT(verticalLayout_5, "QVBoxLayout", u.horizontalLayout_22, u.horizontalLayout_22, 0),
        AT(checkBox_all, "QCheckBox", u.groupBox, u.verticalLayout_5, 14),
    };
#undef AT
    // Row layouts are numbered from 0 in catalogue order; each row adds three entries, so the list
    // ends with 22 fixed plus 42 row entries.
    int index = 0;
    for (const Row& r : rows(f)) {
        p.push_back({r.layoutName, r.layout, "QHBoxLayout", u.verticalLayout_5, u.verticalLayout_5, index++});
        // Check box and selector are owned by groupBox, not by the row layout, and start at
        // positions 0 and 1.
        p.push_back({r.checkName, r.check, "QCheckBox", u.groupBox, r.layout, 0});
        p.push_back({r.comboName, r.combo, "QComboBox", u.groupBox, r.layout, 1});
    }
    return p;
}

// Spacers are listed apart from placements because they carry a size and two size policies rather
// than an owner. verticalSpacer follows checkBox_all at index 15, and verticalSpacer_2 follows the
// two group boxes at index 2 of the top layout.
std::vector<Spacer> spacers(PanelForm& f) {
    return {
        {"verticalSpacer", f.ui.verticalSpacer, f.ui.verticalLayout_5, 15, QSize(20, 0), QSizePolicy::Minimum,
         QSizePolicy::Expanding},
        {"verticalSpacer_2", f.ui.verticalSpacer_2, f.ui.verticalLayout, 2, QSize(20, 40), QSizePolicy::Minimum,
         QSizePolicy::Expanding},
    };
}

// Expected initial values keyed by object and property name. The fixed entries cover the top, the
// tool group and the boundary group, and the loop adds eleven entries per row, 154 for the
// fourteen rows.
std::vector<Property> properties(PanelForm& f) {
    auto& u = f.ui;
    // Wraps QMargins in a QVariant so margins can sit in the same table as plain ints and sizes.
    const auto margins = [](int l, int t, int r, int b) { return QVariant::fromValue(QMargins(l, t, r, b)); };
    // Shared by label_30, label_4 and label_3.
    const QVariant right = QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter));
    std::vector<Property> p = {
        {&f.top, "size", QSize(228, 610)},
        {u.verticalLayout, "spacing", 0},
        {u.verticalLayout, "contentsMargins", margins(0, 0, 0, 0)},
        {u.groupBox_3, "pointSize", 10},
        {u.verticalLayout_7, "spacing", 3},
        {u.verticalLayout_7, "contentsMargins", margins(0, 0, 0, 0)},
        {u.pushButton_ai_seg, "maximumSize", QSize(16777215, 24)},
        {u.checkBox_sparse, "checked", false},
        {u.label_30, "alignment", right},
        {u.comboBox_gpu, "minimumSize", QSize(140, 0)},
        {u.comboBox_gpu, "maximumSize", QSize(120, 16777215)},
        {u.comboBox_gpu, "count", 0},
        {u.comboBox_gpu, "currentIndex", -1},
        {u.horizontalLayout_26, "spacing", 3},
        {u.label_4, "pointSize", 9},
        {u.label_4, "styleSheet", "border:none"},
        {u.label_4, "lineWidth", 0},
        {u.label_4, "alignment", right},
        {u.comboBox_corrector, "minimumSize", QSize(140, 0)},
        {u.comboBox_corrector, "maximumSize", QSize(120, 24)},
        {u.comboBox_corrector, "pointSize", 9},
        {u.comboBox_corrector, "count", 4},
        {u.comboBox_corrector, "currentIndex", 0},
        {u.comboBox_corrector, "editable", false},
        {u.label_3, "pointSize", 9},
        {u.label_3, "alignment", right},
        {u.spinBox_Interp_step, "minimum", 2},
        {u.spinBox_Interp_step, "maximum", 99},
        {u.spinBox_Interp_step, "singleStep", 1},
        {u.spinBox_Interp_step, "value", 10},
        {u.pushButton_Switch_Interp, "maximumSize", QSize(16777215, 24)},
        {u.pushButton_Switch_Interp, "iconSize", QSize(55, 24)},
        {u.pushButton_Restart_Interp, "maximumSize", QSize(16777215, 24)},
        {u.checkBox_keep_fluid, "checked", false},
        {u.pushButton_save_to_file, "maximumSize", QSize(16777215, 24)},
        {u.groupBox, "maximumSize", QSize(16777215, 350)},
        {u.groupBox, "pointSize", 10},
        {u.horizontalLayout_22, "spacing", 3},
        {u.horizontalLayout_22, "contentsMargins", margins(0, 0, 0, 0)},
        {u.verticalLayout_5, "spacing", 0},
        {u.verticalLayout_5, "contentsMargins", margins(0, 0, 0, 0)},
        {u.checkBox_all, "checked", false},
        {u.checkBox_all, "pointSize", 10},
    };
    int index = 0;
    for (const Row& r : rows(f)) {
        p.push_back({r.layout, "spacing", 1});
        // Only the first two rows, PVD and ILM, give the check box no stretch ("0,1"); from
        // NFL/GCL on, the check box gets 2 against the selector's 1.
        p.push_back({r.layout, "stretch", index++ < 2 ? "0,1" : "2,1"});
        p.push_back({r.check, "minimumSize", QSize(115, 0)});
        p.push_back({r.check, "maximumSize", QSize(115, 16777215)});
        p.push_back({r.check, "pointSize", 10});
        // Taken from the row's own flag, so exactly the nine rows marked true start checked.
        p.push_back({r.check, "checked", r.checked});
        p.push_back({r.combo, "minimumSize", QSize(24, 0)});
        p.push_back({r.combo, "maximumSize", QSize(45, 16777215)});
        p.push_back({r.combo, "pointSize", 10});
        // Every selector starts with two items, whose texts texts() expects as "--" and "-".
        p.push_back({r.combo, "count", 2});
        p.push_back({r.combo, "currentIndex", 0});
    }
    return p;
}

// Expected texts after retranslation, keyed by object and kind; combo-box items also carry their
// item index as the last field.
std::vector<Text> texts(PanelForm& f) {
    auto& u = f.ui;
    std::vector<Text> t = {
        {&f.top, TextKind::WindowTitle, "Form"},
        {u.groupBox_3, TextKind::Title, "", false},
        {u.pushButton_ai_seg, TextKind::Text, "Run AI Segmentation"},
        {u.checkBox_sparse, TextKind::ToolTip,
         "<html><head/><body><p>Enable sparse mode to perform segmentation. This mode is suitable for sparse "
         "sanning OCT data. </p></body></html>"},
        {u.checkBox_sparse, TextKind::Text, "Sparse data mode"},
        {u.label_30, TextKind::Text, "Device:"},
        {u.label_4, TextKind::Text, "Corrector:"},
        {u.comboBox_corrector, TextKind::Item, "None", true, 0},
        {u.comboBox_corrector, TextKind::Item, "Liner", true, 1},
        {u.comboBox_corrector, TextKind::Item, "Livewire", true, 2},
        {u.comboBox_corrector, TextKind::Item, "Anchors", true, 3},
        {u.label_3, TextKind::Text, "Interpolation Step:"},
        {u.spinBox_Interp_step, TextKind::Prefix, "", false},
        {u.pushButton_Switch_Interp, TextKind::Text, "Interpolation"},
        {u.pushButton_Restart_Interp, TextKind::Text, "Restart Interplation"},
        {u.checkBox_keep_fluid, TextKind::Text, "Keep Fluid volume"},
        {u.pushButton_save_to_file, TextKind::Text, "Save"},
        {u.groupBox, TextKind::Title, "Layer boundaries"},
    };
    // Each row adds its numbered caption plus the two line-style items at indices 0 and 1.
    for (const Row& r : rows(f)) {
        t.push_back({r.check, TextKind::Text, r.text});
        t.push_back({r.combo, TextKind::Item, "--", true, 0});
        t.push_back({r.combo, TextKind::Item, "-", true, 1});
    }
    t.push_back({u.checkBox_all, TextKind::Text, "Select All"});
    return t;
}

}  // namespace

TEST(SidePanelForm, EveryMemberHasItsNameClassOwnerAndPlace) {
    PanelForm f;
    const auto p = placements(f);
    const auto s = spacers(f);
    expectPlacements(&f.top, p, s);
    // Both tables together must account for every member: 64 placements plus 2 spacers must equal
    // memberCount.
    EXPECT_EQ(memberCount<Ui_LayerSegSideControlPanel>(), int(p.size() + s.size()));
}

TEST(SidePanelForm, InitialStatesSizesAndNineVisibleBoundaries) {
    PanelForm f;
    expectProperties(properties(f));
    int checked = 0;
    // Reads the live check state after setup, independently of the checked flags that
    // expectProperties compares.
    for (const Row& r : rows(f))
        checked += r.check->isChecked();
    EXPECT_EQ(checked, 9);
}

TEST(SidePanelForm, TextsComeFromTheirContextWhateverTheTopIsCalled) {
    PanelForm f;
    // The default-built top is named "preset", so the next check shows the context is the fixed
    // class name, not the top's object name.
    EXPECT_EQ(f.top.objectName(), "preset");
    // The lambda lets the text check rerun retranslateUi on the top widget.
    expectTexts(f.translator, "LayerSegSideControlPanel", texts(f), [&] { f.ui.retranslateUi(&f.top); });
}

// The view puts a colour button between each row's check box and selector; the selector's
// stretch must travel with it.
TEST(SidePanelForm, WidgetInsertedIntoARowTakesTheSelectorsStretchAlong) {
    PanelForm f;
    for (const Row& r : rows(f)) {
        // The new widget is parented to groupBox, so it is freed with the form; index 1 places it
        // between check box and selector.
        r.layout->insertWidget(1, new QWidget(f.ui.groupBox));
        // The selector has moved from position 1 to 2.
        EXPECT_EQ(r.layout->itemAt(2)->widget(), r.combo);
        EXPECT_EQ(r.layout->stretch(2), 1) << r.layoutName;
        // QBoxLayout::insertWidget gives the inserted widget stretch 0 by default, so the
        // selector's stretch of 1 must have moved with it rather than staying at position 1.
        EXPECT_EQ(r.layout->stretch(1), 0) << r.layoutName;
    }
}

TEST(SidePanelForm, UnnamedTopIsNamedAndSlotsAreConnectedByName) {
    // With an empty object name, setupUi names the top after the form class, as the next line
    // checks.
    PanelForm f("");
    EXPECT_EQ(f.top.objectName(), "LayerSegSideControlPanel");
    // The click reaches segClicks only through a slot matched by the button's object name, so
    // renaming pushButton_ai_seg would break this.
    f.ui.pushButton_ai_seg->click();
    EXPECT_EQ(f.top.segClicks, 1);
}
