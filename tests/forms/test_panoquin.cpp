/*
 * Checks the generated Ui_Oculane main-window form: where each member sits, its initial property
 * values, its source texts and theme icons, and how its fixed-size side panel behaves once the
 * window is shown and resized. The three builders (placements, properties and texts) each return a
 * flat list for a FormProbes.h helper, and the remaining tests inspect the built WindowForm
 * directly. Layout tests show the window and wait until it is exposed. They then activate layouts
 * from the outside in before reading geometry, since inner sizes depend on outer ones. Every test
 * builds its own form, and the icon tests build theirs inside a ScopedIconTheme's scope.
 */
#include <gtest/gtest.h>

#include <QMargins>
#include <QMenuBar>
#include <QTest>

#include "FormProbes.h"
#include "Panoquin.h"

using namespace formcheck;

namespace {

using WindowForm = Built<WindowProbe, Ui_Oculane>;

// Lists each member with class, owner, container and position. A nested layout names its outer
// layout as owner, since Qt parents a sub-layout to the layout it was added to. A widget inside
// any nested row names the widget its layout tree is installed on, such as tab or groupBox_5,
// because layouts reparent added widgets to that widget. Tab pages name the tab widget as both
// owner and container, with their tab order as index. Index -1 marks members set directly on a
// widget, such as centralwidget and statusbar on the window or scrollAreaWidgetContents in
// scrollArea.
std::vector<Placement> placements(WindowForm& f) {
    auto& u = f.ui;
    QObject* top = &f.top;
// Owner is passed separately from container because, in this form, the two differ for every widget
// placed in a nested row.
#define AT(name, cls, owner, in, index) Placement{#name, u.name, cls, owner, in, index}
    return {
        AT(centralwidget, "QWidget", top, top, -1),
        AT(horizontalLayout_15, "QHBoxLayout", u.centralwidget, u.centralwidget, -1),
        AT(widget_side_panel, "QWidget", u.centralwidget, u.horizontalLayout_15, 0),
        AT(verticalLayout_3, "QVBoxLayout", u.widget_side_panel, u.widget_side_panel, -1),
        AT(groupBox_4, "QGroupBox", u.widget_side_panel, u.verticalLayout_3, 0),
        AT(horizontalLayout_16, "QHBoxLayout", u.groupBox_4, u.groupBox_4, -1),
        AT(tabWidget_dataSource, "QTabWidget", u.groupBox_4, u.horizontalLayout_16, 0),
        // "Workspace"
        AT(tab, "QWidget", u.tabWidget_dataSource, u.tabWidget_dataSource, 0),
        AT(verticalLayout_10, "QVBoxLayout", u.tab, u.tab, -1),
        AT(horizontalLayout_17, "QHBoxLayout", u.verticalLayout_10, u.verticalLayout_10, 0),
        AT(label_5, "QLabel", u.tab, u.horizontalLayout_17, 0),
        AT(comboBox_OCT, "QComboBox", u.tab, u.horizontalLayout_17, 1),
        AT(pushButton_refreshDatalist, "QPushButton", u.tab, u.horizontalLayout_17, 2),
        AT(horizontalLayout_18, "QHBoxLayout", u.verticalLayout_10, u.verticalLayout_10, 1),
        AT(label_6, "QLabel", u.tab, u.horizontalLayout_18, 0),
        AT(comboBox_OCTA, "QComboBox", u.tab, u.horizontalLayout_18, 1),
        AT(horizontalLayout_19, "QHBoxLayout", u.verticalLayout_10, u.verticalLayout_10, 2),
        AT(label_7, "QLabel", u.tab, u.horizontalLayout_19, 0),
        AT(comboBox_Seg, "QComboBox", u.tab, u.horizontalLayout_19, 1),
        // "File"
        AT(tab_2, "QWidget", u.tabWidget_dataSource, u.tabWidget_dataSource, 1),
        AT(verticalLayout_4, "QVBoxLayout", u.tab_2, u.tab_2, -1),
        AT(horizontalLayout_23, "QHBoxLayout", u.verticalLayout_4, u.verticalLayout_4, 0),
        AT(label_8, "QLabel", u.tab_2, u.horizontalLayout_23, 0),
        AT(lineEdit_OCTFilename, "QLineEdit", u.tab_2, u.horizontalLayout_23, 1),
        AT(pushButton_openOCT, "QPushButton", u.tab_2, u.horizontalLayout_23, 2),
        AT(horizontalLayout_27, "QHBoxLayout", u.verticalLayout_4, u.verticalLayout_4, 1),
        AT(checkBox_OCTA, "QCheckBox", u.tab_2, u.horizontalLayout_27, 0),
        AT(label_10, "QLabel", u.tab_2, u.horizontalLayout_27, 1),
        AT(lineEdit_OCTAFilename, "QLineEdit", u.tab_2, u.horizontalLayout_27, 2),
        AT(pushButton_openOCTA, "QPushButton", u.tab_2, u.horizontalLayout_27, 3),
        AT(horizontalLayout_28, "QHBoxLayout", u.verticalLayout_4, u.verticalLayout_4, 2),
        AT(label_9, "QLabel", u.tab_2, u.horizontalLayout_28, 0),
        AT(lineEdit_SegFilename, "QLineEdit", u.tab_2, u.horizontalLayout_28, 1),
        AT(pushButton_openSeg, "QPushButton", u.tab_2, u.horizontalLayout_28, 2),
        AT(horizontalLayout, "QHBoxLayout", u.verticalLayout_4, u.verticalLayout_4, 3),
        AT(pushButton_load_settings, "QPushButton", u.tab_2, u.horizontalLayout, 0),
        AT(pushButton_loadData, "QPushButton", u.tab_2, u.horizontalLayout, 1),
        // "Save to WS"
        AT(tab_3, "QWidget", u.tabWidget_dataSource, u.tabWidget_dataSource, 2),
        AT(verticalLayout_8, "QVBoxLayout", u.tab_3, u.tab_3, -1),
        AT(horizontalLayout_34, "QHBoxLayout", u.verticalLayout_8, u.verticalLayout_8, 0),
        AT(label_11, "QLabel", u.tab_3, u.horizontalLayout_34, 0),
        AT(lineEdit_transfer_oct_name, "QLineEdit", u.tab_3, u.horizontalLayout_34, 1),
        AT(pushButton_transfer_oct, "QPushButton", u.tab_3, u.horizontalLayout_34, 2),
        AT(horizontalLayout_35, "QHBoxLayout", u.verticalLayout_8, u.verticalLayout_8, 1),
        AT(label_12, "QLabel", u.tab_3, u.horizontalLayout_35, 0),
        AT(lineEdit_transfer_octa_name, "QLineEdit", u.tab_3, u.horizontalLayout_35, 1),
        AT(pushButton_transfer_octa, "QPushButton", u.tab_3, u.horizontalLayout_35, 2),
        AT(horizontalLayout_37, "QHBoxLayout", u.verticalLayout_8, u.verticalLayout_8, 2),
        AT(label_13, "QLabel", u.tab_3, u.horizontalLayout_37, 0),
        AT(lineEdit_transfer_seg_name, "QLineEdit", u.tab_3, u.horizontalLayout_37, 1),
        AT(pushButton_transfer_seg, "QPushButton", u.tab_3, u.horizontalLayout_37, 2),
        // frame group
        AT(groupBox_frame, "QGroupBox", u.widget_side_panel, u.verticalLayout_3, 1),
        AT(verticalLayout_2, "QVBoxLayout", u.groupBox_frame, u.groupBox_frame, -1),
        AT(horizontalLayout_24, "QHBoxLayout", u.verticalLayout_2, u.verticalLayout_2, 0),
        AT(label, "QLabel", u.groupBox_frame, u.horizontalLayout_24, 0),
        AT(spinBox_frameIdx, "QSpinBox", u.groupBox_frame, u.horizontalLayout_24, 1),
        AT(label_2, "QLabel", u.groupBox_frame, u.horizontalLayout_24, 2),
        AT(lineEdit_totalFrame, "QLineEdit", u.groupBox_frame, u.horizontalLayout_24, 3),
        AT(pushButton_update_resolution, "QPushButton", u.groupBox_frame, u.verticalLayout_2, 1),
        // transform and ROI group
        AT(groupBox_5, "QGroupBox", u.widget_side_panel, u.verticalLayout_3, 2),
        AT(verticalLayout_12, "QVBoxLayout", u.groupBox_5, u.groupBox_5, -1),
        AT(horizontalLayout_50, "QHBoxLayout", u.verticalLayout_12, u.verticalLayout_12, 0),
        AT(label_27, "QLabel", u.groupBox_5, u.horizontalLayout_50, 0),
        AT(comboBox_flatten, "QComboBox", u.groupBox_5, u.horizontalLayout_50, 1),
        AT(horizontalLayout_29, "QHBoxLayout", u.verticalLayout_12, u.verticalLayout_12, 1),
        AT(label_26, "QLabel", u.groupBox_5, u.horizontalLayout_29, 0),
        AT(comboBox_permute, "QComboBox", u.groupBox_5, u.horizontalLayout_29, 1),
        AT(horizontalLayout_30, "QHBoxLayout", u.verticalLayout_12, u.verticalLayout_12, 2),
        AT(label_25, "QLabel", u.groupBox_5, u.horizontalLayout_30, 0),
        AT(comboBox_flip, "QComboBox", u.groupBox_5, u.horizontalLayout_30, 1),
        AT(horizontalLayout_51, "QHBoxLayout", u.verticalLayout_12, u.verticalLayout_12, 3),
        AT(label_28, "QLabel", u.groupBox_5, u.horizontalLayout_51, 0),
        AT(spinBox_roi_top, "QSpinBox", u.groupBox_5, u.horizontalLayout_51, 1),
        AT(label_29, "QLabel", u.groupBox_5, u.horizontalLayout_51, 2),
        AT(spinBox_roi_bot, "QSpinBox", u.groupBox_5, u.horizontalLayout_51, 3),
        AT(pushButton_auto_roi, "QPushButton", u.groupBox_5, u.horizontalLayout_51, 4),
        // panel stack
        AT(scrollArea, "QScrollArea", u.widget_side_panel, u.verticalLayout_3, 3),
        AT(scrollAreaWidgetContents, "QWidget", u.scrollArea, u.scrollArea, -1),
        AT(verticalLayout, "QVBoxLayout", u.scrollAreaWidgetContents, u.scrollAreaWidgetContents, -1),
        AT(stackedWidget, "QStackedWidget", u.scrollAreaWidgetContents, u.verticalLayout, 0),
        AT(statusbar, "QStatusBar", top, top, -1),
    };
#undef AT
}

// Adds the five properties shared by the side panel's field labels. Equal minWidth and maxWidth
// pin the width, and 16777215, Qt's largest widget size, leaves the height unbounded. For example,
// label_10 gets 58 to 60 pixels, the only label passed here whose width may vary.
void addLabelStyle(std::vector<Property>& out, QObject* label, int minWidth, int maxWidth) {
    out.push_back({label, "minimumSize", QSize(minWidth, 0)});
    out.push_back({label, "maximumSize", QSize(maxWidth, 16777215)});
    out.push_back({label, "pointSize", 10});
    out.push_back({label, "styleSheet", "border:none"});
    out.push_back({label, "lineWidth", 0});
}

// Expected values for layouts, sizes and initial contents. Pairs of equal minimum and maximum
// sizes pin one dimension each: widget_side_panel to 253 wide, groupBox_4 to 150 high, groupBox_5
// to 40 high and spinBox_frameIdx to 68 wide. The resize test then checks these on a shown window.
// currentIndex 1 on tabWidget_dataSource makes the File page current. spinBox_frameIdx has
// minimum, maximum and value all 1. The empty stackedWidget reports currentIndex -1, as any empty
// QStackedWidget does.
std::vector<Property> properties(WindowForm& f) {
    auto& u = f.ui;
    // Wraps QMargins in a QVariant so each contentsMargins entry compares as one value. none is
    // the zero-margin case shared by most inner layouts.
    const auto margins = [](int l, int t, int r, int b) { return QVariant::fromValue(QMargins(l, t, r, b)); };
    const auto none = margins(0, 0, 0, 0);
    std::vector<Property> p = {
        {&f.top, "size", QSize(1138, 854)},
        {u.horizontalLayout_15, "spacing", 1},
        {u.horizontalLayout_15, "contentsMargins", margins(1, 1, 1, 2)},
        {u.widget_side_panel, "minimumSize", QSize(253, 0)},
        {u.widget_side_panel, "maximumSize", QSize(253, 16777215)},
        {u.verticalLayout_3, "spacing", 5},
        {u.verticalLayout_3, "contentsMargins", margins(1, 1, 1, 1)},
        {u.groupBox_4, "minimumSize", QSize(0, 150)},
        {u.groupBox_4, "maximumSize", QSize(16777215, 150)},
        {u.groupBox_4, "pointSize", 10},
        {u.horizontalLayout_16, "spacing", 0},
        {u.horizontalLayout_16, "contentsMargins", none},
        {u.tabWidget_dataSource, "pointSize", 10},
        {u.tabWidget_dataSource, "styleSheet", QString()},
        {u.tabWidget_dataSource, "count", 3},
        {u.tabWidget_dataSource, "currentIndex", 1},
        {u.verticalLayout_10, "spacing", 3},
        {u.verticalLayout_10, "contentsMargins", none},
        {u.horizontalLayout_17, "spacing", 2},
        {u.horizontalLayout_18, "spacing", 2},
        {u.horizontalLayout_19, "spacing", 2},
        {u.pushButton_refreshDatalist, "maximumSize", QSize(21, 21)},
        {u.verticalLayout_4, "spacing", 3},
        {u.verticalLayout_4, "contentsMargins", none},
        {u.horizontalLayout_23, "spacing", 2},
        {u.horizontalLayout_27, "spacing", 2},
        {u.horizontalLayout_28, "spacing", 2},
        {u.lineEdit_OCTFilename, "minimumSize", QSize(0, 21)},
        {u.lineEdit_OCTFilename, "pointSize", 10},
        {u.lineEdit_OCTAFilename, "minimumSize", QSize(0, 21)},
        {u.lineEdit_OCTAFilename, "pointSize", 10},
        {u.lineEdit_SegFilename, "minimumSize", QSize(21, 0)},
        {u.lineEdit_SegFilename, "pointSize", 10},
        {u.checkBox_OCTA, "minimumSize", QSize(15, 0)},
        {u.checkBox_OCTA, "maximumSize", QSize(15, 16777215)},
        {u.checkBox_OCTA, "layoutDirection", QVariant::fromValue(Qt::LeftToRight)},
        {u.checkBox_OCTA, "autoFillBackground", false},
        {u.checkBox_OCTA, "checked", true},
        {u.horizontalLayout, "stretch", "0,1"},
        {u.pushButton_loadData, "acceptDrops", true},
        {u.pushButton_load_settings, "acceptDrops", false},
        {u.verticalLayout_8, "spacing", 3},
        {u.verticalLayout_8, "contentsMargins", none},
        {u.horizontalLayout_34, "spacing", 1},
        {u.horizontalLayout_35, "spacing", 1},
        {u.horizontalLayout_37, "spacing", 1},
        {u.pushButton_transfer_oct, "iconSize", QSize(22, 22)},
        {u.verticalLayout_2, "spacing", 3},
        {u.verticalLayout_2, "contentsMargins", none},
        {u.horizontalLayout_24, "spacing", 5},
        {u.label, "pointSize", 10},
        {u.label, "styleSheet", "border:none"},
        {u.label, "lineWidth", 0},
        {u.spinBox_frameIdx, "minimumSize", QSize(68, 0)},
        {u.spinBox_frameIdx, "maximumSize", QSize(68, 16777215)},
        {u.spinBox_frameIdx, "minimum", 1},
        {u.spinBox_frameIdx, "maximum", 1},
        {u.spinBox_frameIdx, "value", 1},
        {u.label_2, "pointSize", 10},
        {u.label_2, "styleSheet", "border:none"},
        {u.lineEdit_totalFrame, "pointSize", 10},
        {u.lineEdit_totalFrame, "readOnly", false},
        {u.groupBox_5, "minimumSize", QSize(0, 40)},
        {u.groupBox_5, "maximumSize", QSize(16777215, 40)},
        {u.verticalLayout_12, "spacing", 3},
        {u.verticalLayout_12, "contentsMargins", margins(0, 15, 0, 0)},
        {u.horizontalLayout_50, "spacing", 3},
        {u.horizontalLayout_29, "spacing", 3},
        {u.horizontalLayout_30, "spacing", 3},
        {u.horizontalLayout_51, "spacing", 2},
        {u.label_27, "maximumSize", QSize(60, 16777215)},
        {u.label_26, "maximumSize", QSize(60, 16777215)},
        {u.label_25, "maximumSize", QSize(60, 16777215)},
        {u.comboBox_flatten, "maximumSize", QSize(16777215, 16777215)},
        {u.comboBox_flatten, "count", 3},
        {u.comboBox_flatten, "currentIndex", 0},
        {u.comboBox_permute, "maximumSize", QSize(16777215, 21)},
        {u.comboBox_permute, "count", 6},
        {u.comboBox_permute, "currentIndex", 0},
        {u.comboBox_flip, "maximumSize", QSize(16777215, 21)},
        {u.comboBox_flip, "count", 3},
        {u.comboBox_flip, "currentIndex", 0},
        {u.label_28, "maximumSize", QSize(30, 16777215)},
        {u.label_29, "maximumSize", QSize(3, 16777215)},
        {u.spinBox_roi_top, "maximumSize", QSize(16777215, 24)},
        {u.spinBox_roi_top, "minimum", 0},
        {u.spinBox_roi_top, "maximum", 99},
        {u.spinBox_roi_top, "value", 0},
        {u.spinBox_roi_bot, "maximumSize", QSize(16777215, 24)},
        {u.spinBox_roi_bot, "minimum", 0},
        {u.spinBox_roi_bot, "maximum", 99},
        {u.spinBox_roi_bot, "value", 0},
        {u.pushButton_auto_roi, "maximumSize", QSize(50, 21)},
        {u.scrollArea, "styleSheet", "QScrollBar {width:2px;}"},
        {u.scrollArea, "horizontalScrollBarPolicy", QVariant::fromValue(Qt::ScrollBarAsNeeded)},
        {u.scrollArea, "widgetResizable", true},
        {u.verticalLayout, "spacing", 0},
        {u.verticalLayout, "contentsMargins", none},
        {u.stackedWidget, "maximumSize", QSize(248, 16777215)},
        {u.stackedWidget, "count", 0},
        {u.stackedWidget, "currentIndex", -1},
    };
    // The labels of the Workspace and Save to WS rows are pinned to 57 pixels, while the File
    // page's labels below get wider bounds.
    for (QObject* label : {u.label_5, u.label_6, u.label_7, u.label_11, u.label_12, u.label_13})
        addLabelStyle(p, label, 57, 57);
    addLabelStyle(p, u.label_8, 75, 75);
    addLabelStyle(p, u.label_9, 75, 75);
    addLabelStyle(p, u.label_10, 58, 60);
    // Each data selector starts with exactly one item, the "-" entry listed in texts, selected and
    // not editable.
    for (QObject* combo : {u.comboBox_OCT, u.comboBox_OCTA, u.comboBox_Seg}) {
        p.push_back({combo, "minimumSize", QSize(0, 21)});
        p.push_back({combo, "count", 1});
        p.push_back({combo, "currentIndex", 0});
        p.push_back({combo, "editable", false});
    }
    // The three open buttons drop their border through the style sheet and keep a 21-pixel minimum
    // height.
    for (QObject* button : {u.pushButton_openOCT, u.pushButton_openOCTA, u.pushButton_openSeg}) {
        p.push_back({button, "minimumSize", QSize(0, 21)});
        p.push_back({button, "styleSheet", "border:none"});
    }
    for (QObject* edit : {u.lineEdit_transfer_oct_name, u.lineEdit_transfer_octa_name, u.lineEdit_transfer_seg_name})
        p.push_back({edit, "minimumSize", QSize(0, 24)});
    // The transfer buttons are capped at 48 by 24; the name fields beside them have a minimum
    // height of 24.
    for (QObject* button : {u.pushButton_transfer_oct, u.pushButton_transfer_octa, u.pushButton_transfer_seg})
        p.push_back({button, "maximumSize", QSize(48, 24)});
    // The three filename fields start empty and editable; none of them appears in texts.
    for (QObject* edit : {u.lineEdit_OCTFilename, u.lineEdit_OCTAFilename, u.lineEdit_SegFilename}) {
        p.push_back({edit, "text", QString()});
        p.push_back({edit, "readOnly", false});
    }
    return p;
}

// Source strings are expected verbatim, trailing spaces included, such as "OCT: " on the File page
// against "OCT:" on the other two pages. Items on a one-entry combo carry no index. Multi-item
// combos give each entry's position, so comboBox_permute lists its six orderings at 0 to 5,
// matching its count of 6 in properties.
std::vector<Text> texts(WindowForm& f) {
    auto& u = f.ui;
    return {
        {&f.top, TextKind::WindowTitle, "Scanwright"},
        {u.groupBox_4, TextKind::Title, "", false},
        {u.label_5, TextKind::Text, "OCT:"},
        {u.comboBox_OCT, TextKind::Item, "-"},
        {u.pushButton_refreshDatalist, TextKind::Text, "", false},
        {u.label_6, TextKind::Text, "OCTA:"},
        {u.comboBox_OCTA, TextKind::Item, "-"},
        {u.label_7, TextKind::Text, "Segment:"},
        {u.comboBox_Seg, TextKind::Item, "-"},
        {u.tab, TextKind::Tab, "Workspace"},
        {u.label_8, TextKind::Text, "OCT: "},
        {u.pushButton_openOCT, TextKind::ToolTip, "Load OCT Data"},
        {u.pushButton_openOCT, TextKind::Text, "", false},
        {u.checkBox_OCTA, TextKind::ToolTip, "Uncheck will not load OCTA data"},
        {u.checkBox_OCTA, TextKind::Text, "", false},
        {u.label_10, TextKind::Text, "OCTA: "},
        {u.pushButton_openOCTA, TextKind::ToolTip, "Load OCTA Data"},
        {u.pushButton_openOCTA, TextKind::Text, "", false},
        {u.label_9, TextKind::Text, "Segment: "},
        {u.pushButton_openSeg, TextKind::ToolTip, "Load Segmentatio Data"},
        {u.pushButton_openSeg, TextKind::Text, "", false},
        {u.pushButton_load_settings, TextKind::Text, "setting..."},
        {u.pushButton_loadData, TextKind::Text, "Load Data"},
        {u.tab_2, TextKind::Tab, "File"},
        {u.label_11, TextKind::Text, "OCT:"},
        {u.lineEdit_transfer_oct_name, TextKind::Text, "oct_data"},
        {u.pushButton_transfer_oct, TextKind::Text, ">>"},
        {u.label_12, TextKind::Text, "OCTA:"},
        {u.lineEdit_transfer_octa_name, TextKind::Text, "octa_data"},
        {u.pushButton_transfer_octa, TextKind::Text, ">>"},
        {u.label_13, TextKind::Text, "Segment:"},
        {u.lineEdit_transfer_seg_name, TextKind::Text, "seg_data"},
        {u.pushButton_transfer_seg, TextKind::Text, ">>"},
        {u.tab_3, TextKind::Tab, "Save to WS"},
        {u.groupBox_frame, TextKind::Title, "", false},
        {u.label, TextKind::Text, "Frame:"},
        {u.label_2, TextKind::Text, "/"},
        {u.lineEdit_totalFrame, TextKind::Text, "1"},
        {u.pushButton_update_resolution, TextKind::Text, "Upate data resolution"},
        {u.groupBox_5, TextKind::Title, "", false},
        {u.label_27, TextKind::Text, "Flatten"},
        {u.comboBox_flatten, TextKind::Item, "None", true, 0},
        {u.comboBox_flatten, TextKind::Item, "Fitting", true, 1},
        {u.comboBox_flatten, TextKind::Item, "RPE-BM", true, 2},
        {u.label_26, TextKind::Text, "Permute"},
        {u.comboBox_permute, TextKind::Item, "0,1,2", true, 0},
        {u.comboBox_permute, TextKind::Item, "0,2,1", true, 1},
        {u.comboBox_permute, TextKind::Item, "1,0,2", true, 2},
        {u.comboBox_permute, TextKind::Item, "1,2,0", true, 3},
        {u.comboBox_permute, TextKind::Item, "2,0,1", true, 4},
        {u.comboBox_permute, TextKind::Item, "2,1,0", true, 5},
        {u.label_25, TextKind::Text, "Flip Axis"},
        {u.comboBox_flip, TextKind::Item, "None", true, 0},
        {u.comboBox_flip, TextKind::Item, "Left-Right", true, 1},
        {u.comboBox_flip, TextKind::Item, "Up-Down", true, 2},
        {u.label_28, TextKind::Text, "ROI:"},
        {u.label_29, TextKind::Text, ":"},
        {u.pushButton_auto_roi, TextKind::Text, "Auto"},
    };
}

}  // namespace

// The size comparison ties the list to memberCount<Ui_Oculane>, so an unlisted member fails here
// even when every listed entry matches.
TEST(MainWindowForm, EveryMemberHasItsNameClassOwnerAndPlace) {
    WindowForm f;
    const auto p = placements(f);
    expectPlacements(&f.top, p);
    EXPECT_EQ(memberCount<Ui_Oculane>(), int(p.size()));
}

// Besides the property list, checks state that a Property entry does not express: the current
// page, the absence of a menu bar, an empty status message and the stacked widget's size policy.
TEST(MainWindowForm, InitialValuesSizesAndClosingSteps) {
    WindowForm f;
    expectProperties(properties(f));
    // tab_2 is expected as the current widget, which agrees with currentIndex 1 only while the
    // page order is Workspace, File, Save to WS.
    EXPECT_EQ(f.ui.tabWidget_dataSource->currentWidget(), f.ui.tab_2);
    // findChild searches recursively by default, so a menu bar nested anywhere below the window
    // also fails this check.
    EXPECT_EQ(f.top.findChild<QMenuBar*>(), nullptr);
    EXPECT_TRUE(f.ui.statusbar->currentMessage().isEmpty());

    const QSizePolicy stack = f.ui.stackedWidget->sizePolicy();
    EXPECT_EQ(stack.horizontalPolicy(), QSizePolicy::Preferred);
    EXPECT_EQ(stack.verticalPolicy(), QSizePolicy::MinimumExpanding);
    EXPECT_EQ(stack.horizontalStretch(), 0);
    EXPECT_EQ(stack.verticalStretch(), 0);
    // The height-for-width flag is compared with a default QStackedWidget's, so the test pins only
    // the policies and stretches the form sets.
    EXPECT_EQ(stack.hasHeightForWidth(), QStackedWidget().sizePolicy().hasHeightForWidth());
}

// The default-built window is named "preset", so expecting the "Oculane" context shows the context
// comes from the form, not from the object name. The lambda reruns retranslateUi on the same
// window.
TEST(MainWindowForm, TextsComeFromTheOculaneContextWhateverTheWindowIsCalled) {
    WindowForm f;
    EXPECT_EQ(f.top.objectName(), "preset");
    expectTexts(f.translator, "Oculane", texts(f), [&] { f.ui.retranslateUi(&f.top); });
}

// The main window drops the "Workspace" page right after setupUi; labels follow their pages.
TEST(MainWindowForm, RetranslatingAfterTheWorkspacePageIsRemovedLabelsTheRemainingPages) {
    WindowForm f;
    auto* tabs = f.ui.tabWidget_dataSource;
    // Once the Workspace page is gone, File moves to index 0 and Save to WS to index 1.
    tabs->removeTab(tabs->indexOf(f.ui.tab));
    // Overwriting both tab texts with placeholders means any text read back afterwards can only
    // have been written by the retranslateUi call below.
    tabs->setTabText(0, "x");
    tabs->setTabText(1, "y");
    f.ui.retranslateUi(&f.top);
    // ASSERT stops the test if two pages do not remain, since reading a missing index would only
    // yield an empty string.
    ASSERT_EQ(tabs->count(), 2);
    // marked builds the expected translated string from context and source text. File at index 0
    // and Save to WS at index 1 show the texts followed their pages rather than their original
    // positions.
    EXPECT_EQ(tabs->tabText(0), RecordingTranslator::marked("Oculane", "File"));
    EXPECT_EQ(tabs->tabText(1), RecordingTranslator::marked("Oculane", "Save to WS"));
}

// The side panel and its fixed-height groups must keep their sizes while another widget in the
// central layout absorbs every change in window size.
TEST(MainWindowForm, SidePanelAndDataSourceGroupKeepTheirSizeAtAnyWindowSize) {
    WindowForm f;
    auto* view = new QWidget;  // stands for the layer view the main window adds later
    // The extra widget sits after widget_side_panel in horizontalLayout_15, so it is the item that
    // must take whatever width the panel does not.
    f.ui.horizontalLayout_15->addWidget(view);
    f.top.show();
    // Geometry is only read once the window is exposed; ASSERT ends the test instead of checking
    // sizes from a window that never appeared.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.top));
    // The designed size, a smaller one and a larger one cover both shrinking and growing.
    for (const QSize size : {QSize(1138, 854), QSize(700, 500), QSize(1800, 1100)}) {
        f.top.resize(size);
        // Activating the window's layout, then the central layout, then the side-panel layout
        // settles outer geometry before inner widths and heights are read.
        f.top.layout()->activate();
        f.ui.centralwidget->layout()->activate();
        f.ui.widget_side_panel->layout()->activate();
        EXPECT_EQ(f.ui.widget_side_panel->width(), 253) << size.width();
        EXPECT_EQ(f.ui.groupBox_4->height(), 150) << size.width();
        EXPECT_EQ(f.ui.groupBox_5->height(), 40) << size.width();
        EXPECT_EQ(f.ui.spinBox_frameIdx->width(), 68) << size.width();
        // stackedWidget has only a maximum width, so this check is an upper bound.
        EXPECT_LE(f.ui.stackedWidget->width(), 248) << size.width();
        // horizontalLayout_15 has 1-pixel left and right margins and 1-pixel spacing, so the view
        // gets the central width minus 253, minus 1 for spacing and 2 for margins. A 1138-wide
        // central widget leaves 882.
        EXPECT_EQ(view->width(), f.ui.centralwidget->width() - 253 - 1 - 2) << size.width();
    }
}

// The main window hides the three selector rows; the ROI row stays inside the fixed height.
TEST(MainWindowForm, TransformGroupShowsOnlyItsRoiRowBelowTheTopMargin) {
    WindowForm f;
    // The explicit initializer_list type lets the loop mix QLabel and QComboBox pointers, which a
    // plain braced list could not deduce.
    for (QWidget* w : std::initializer_list<QWidget*>{f.ui.label_27, f.ui.comboBox_flatten, f.ui.label_26,
                                                      f.ui.comboBox_permute, f.ui.label_25, f.ui.comboBox_flip})
        w->hide();
    f.top.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.top));
    // Activating the side-panel layout first gives groupBox_5 its fixed 40-pixel height before its
    // own layout places the ROI row.
    f.ui.widget_side_panel->layout()->activate();
    f.ui.groupBox_5->layout()->activate();
    EXPECT_EQ(f.ui.groupBox_5->height(), 40);
    for (QWidget* w : std::initializer_list<QWidget*>{f.ui.spinBox_roi_top, f.ui.pushButton_auto_roi}) {
        EXPECT_TRUE(w->isVisible());
        // Coordinates are relative to groupBox_5, the widgets' owner. verticalLayout_12's 15-pixel
        // top margin means no ROI widget may start above y 15, and the 40-pixel height bounds the
        // bottom.
        EXPECT_GE(w->geometry().top(), 15) << w->objectName().toStdString();
        EXPECT_LE(w->geometry().bottom(), 40) << w->objectName().toStdString();
    }
}

// Each theme name is given its own colour, so the colour iconColour reads back identifies which
// name a button's icon came from.
TEST(MainWindowForm, ButtonIconsComeFromTheIconThemeWithoutFallback) {
    {
        // Scoping this theme and its form to the block means the empty theme below is set up only
        // after they are gone.
        ScopedIconTheme theme({{"view-refresh", Qt::red}, {"folder-open", Qt::blue}});
        WindowForm f;
        EXPECT_EQ(iconColour(f.ui.pushButton_refreshDatalist), QColor(Qt::red));
        for (QPushButton* button : {f.ui.pushButton_openOCT, f.ui.pushButton_openOCTA, f.ui.pushButton_openSeg})
            EXPECT_EQ(iconColour(button), QColor(Qt::blue)) << button->objectName().toStdString();
        // pushButton_transfer_oct sets an iconSize but no icon, so its icon stays null even with a
        // theme present.
        EXPECT_EQ(f.ui.pushButton_transfer_oct->icon().isNull(), true);
    }
    // With no names in the theme, an invalid colour and empty text show the buttons get neither a
    // fallback icon nor fallback text.
    ScopedIconTheme bare({});
    WindowForm f;
    for (QPushButton* button : {f.ui.pushButton_refreshDatalist, f.ui.pushButton_openOCT, f.ui.pushButton_openOCTA,
                                f.ui.pushButton_openSeg}) {
        EXPECT_FALSE(iconColour(button).isValid()) << button->objectName().toStdString();
        EXPECT_TRUE(button->text().isEmpty());
    }
}

TEST(MainWindowForm, UnnamedWindowIsNamedAndSlotsAreConnectedByName) {
    // Built with an empty name, the window must get "Oculane" from setupUi.
    WindowForm f("");
    EXPECT_EQ(f.top.objectName(), "Oculane");
    // One counted click shows pushButton_loadData reached the window through name-based slot
    // connection, which relies on the object names setupUi assigns.
    f.ui.pushButton_loadData->click();
    EXPECT_EQ(f.top.loadClicks, 1);
}
