// The view built on a stand-in main window: what the construction leaves, in which order its
// handlers run, and how it follows the host's theme.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>

#include <vtkActor.h>
#include <vtkActorCollection.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>

#include <set>

#include "BoundaryCatalogue.h"
#include "ColorBarItem.h"
#include "ColorButton.h"
#include "GraphicsLayoutWidget.h"
#include "ImageItem.h"
#include "LogCapture.h"
#include "PlotConfig.h"
#include "Sidrevo.h"
#include "ViewFixture.h"
#include "Viewkin.h"
#include "VtkRenderWidget.h"

using namespace oculane;
using namespace oculane::testing;

namespace {

// Expected style sheet of every colour bar's map menu when the view's theme is exactly "dark"; in
// the theme tests below, only that name gets this sheet.
const char* const kDarkMenu =
    "QMenu {background-color: rgb(37, 37, 38); color: rgb(240, 240, 240);} "
    "QMenu::item:selected {background-color: rgb(0, 120, 212);}";
// Expected menu sheet for "light" and for every other theme name. The cases with "", "solarized"
// and "high-contrast" all expect this sheet.
const char* const kLightMenu =
    "QMenu {background-color: rgb(240, 240, 240); color: rgb(37, 37, 38);} "
    "QMenu::item:selected {background-color: rgb(0, 120, 212);}";

// Every handler the construction connects, by the name its guard reports.
const std::set<std::string> kWiredHandlers = {
    "onGPU_changed", "onCorrector_changed", "onResetCamera", "onTranspose", "onSwitchInterpolation",
    "onRunInterpolation", "onHideRight", "onHideLeft", "on_AISeg", "onSparseCheckBoxChanged", "on_saveData",
    "onColormap_changed", "_on_SegData_Edited", "_on_CurveEdit_range_changed", "_on_CurveEditorType_Changed",
    "onIndicatorChanged", "onDoubleSpinBox_bframeA_cmbar_low_changed", "onDoubleSpinBox_bframeA_cmbar_heigh_changed",
    "onDoubleSpinBox_bframeB_cmbar_low_changed", "onDoubleSpinBox_bframeB_cmbar_heigh_changed",
    "onDoubleSpinBox_enfaceA_cmbar_low_changed", "onDoubleSpinBox_enfaceA_cmbar_heigh_changed",
    "onChangeBframeLayout", "onChangeBframeType", "on_changedLayerBoundryStyle", "on_changedLayerVisibility",
    "on_changedAllLayerVisibility", "onEnfaceA_Slab_changed", "_on_all_curves_3d_changed", "_on_3d_mode_changed",
    "_on_theme_changed",
};

// Keeps only the recorded points that name a wired handler, in recording order and with repeats.
// Other hook points such as "_refreshGUI" therefore cannot disturb the order checks. Example:
// {"_refreshGUI", "onEnfaceA_Slab_changed", "_on_3d_mode_changed"} yields the last two.
std::vector<std::string> handlersRun(const HookRecorder& hooks) {
    std::vector<std::string> run;
    for (const auto& p : hooks.points)
        if (kWiredHandlers.count(p)) run.push_back(p);
    return run;
}

QColor color(int r, int g, int b) { return QColor(r, g, b); }

}  // namespace

using StratelleConstruction = ViewFixture;

// Of all the handlers the construction connects, only the slab and lighting-mode handlers may run
// while the view is built, each once and in that order.
TEST_F(StratelleConstruction, RunsTheSlabAndLightingHandlersOnceEachAndNoOther) {
    QStringList slabAtSlot, modeAtSlot;
    // The hook records each selector's text at the moment its handler runs. This shows the
    // selector already holds its initial item when the handler first fires.
    hooks.onPoint = [&](Stratelle* v, std::string_view point) {
        if (point == "onEnfaceA_Slab_changed") slabAtSlot << v->ui->comboBox_enfaceA_Slab->currentText();
        if (point == "_on_3d_mode_changed") modeAtSlot << v->ui->comboBox_3d_mode->currentText();
    };
    // The hook is installed before build(), so handler calls made during construction are recorded
    // too.
    build();
    EXPECT_EQ(handlersRun(hooks), (std::vector<std::string>{"onEnfaceA_Slab_changed", "_on_3d_mode_changed"}));
    EXPECT_EQ(slabAtSlot, QStringList{"1.ILM"});
    EXPECT_EQ(modeAtSlot, QStringList{"Studio"});
    // The all-curves box stays unchecked, which agrees with _on_all_curves_3d_changed never
    // running above.
    EXPECT_EQ(view->ui->checkBox_all_curves_3d->isChecked(), false);
}

// Checks the field values the construction leaves, before any data or user action.
TEST_F(StratelleConstruction, StartsFromTheInitialState) {
    build();
    EXPECT_EQ(view->bframe_b_type, "Fast");
    EXPECT_FALSE(view->isTranspose);
    EXPECT_EQ(view->indicatorDirection, 1);
    EXPECT_EQ(view->_last_browse_frame_idx, -1);
    EXPECT_EQ(view->_enface_frame_scale, 1.0);
    EXPECT_EQ(view->_enface_display_side, 1);
    EXPECT_FALSE(view->ort_session);
    EXPECT_FALSE(view->interp_key_curve_ranges);
    EXPECT_TRUE(view->_cam_orient_needs_init);
    EXPECT_EQ(view->flatten_baseline, -1);
    // parentWindow is the window passed in, while the Qt parent checked next is a different
    // object.
    EXPECT_EQ(view->parentWindow, &window);
    EXPECT_EQ(view->parent(), window.form.centralwidget);  // placed by the window, not its Qt child at birth
}

// Each boundary row in the side panel must hold exactly three widgets in this order: check box,
// colour button, line selector. They must be the same objects that curve_ui_mapping stores.
TEST_F(StratelleConstruction, BoundaryRowsHoldCheckBoxColourButtonAndLineSelector) {
    build();
    struct Row {
        const char* key;
        const char* layout;
        QColor colour;
    };
    // Table order matters because row i is compared with keys()[i]. The mapping keeps this order,
    // PVD first and CHOROID last, even though the layout names do not run in sequence
    // (horizontalLayout_40 for PVD, _21 for CHOROID).
    const std::vector<Row> rows = {
        {"PVD", "horizontalLayout_40", color(172, 81, 252)},  {"ILM", "horizontalLayout_2", color(0, 255, 0)},
        {"NFLGCL", "horizontalLayout_4", color(0, 255, 255)}, {"GCLIPL", "horizontalLayout_5", color(0, 155, 0)},
        {"IPLINL", "horizontalLayout_6", color(255, 145, 0)}, {"INLOPL", "horizontalLayout_7", color(255, 0, 255)},
        {"OPLONL", "horizontalLayout_8", color(255, 255, 0)}, {"ELM", "horizontalLayout_9", color(0, 155, 155)},
        {"EZ", "horizontalLayout_10", color(255, 85, 55)},    {"EZIZ", "horizontalLayout_11", color(13, 255, 203)},
        {"IZRPE", "horizontalLayout_12", color(255, 0, 255)}, {"RPEBM", "horizontalLayout_13", color(0, 0, 255)},
        {"SATHAL", "horizontalLayout_14", color(255, 50, 150)}, {"CHOROID", "horizontalLayout_21", color(250, 250, 55)},
    };
    ASSERT_TRUE(view->curve_ui_mapping);
    // Checking the key count first keeps the indexed loop inside both sequences: fourteen rows.
    ASSERT_EQ(view->curve_ui_mapping->keys().size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.key);
        EXPECT_EQ(view->curve_ui_mapping->keys()[i], row.key);
        const BoundaryRowWidgets& widgets = view->curve_ui_mapping->at(row.key);
        auto* layout = view->LayerSegCtrlPanelWidget->findChild<QHBoxLayout*>(row.layout);
        ASSERT_NE(layout, nullptr);
        ASSERT_EQ(layout->count(), 3);
        EXPECT_EQ(layout->itemAt(0)->widget(), widgets.visible);
        EXPECT_EQ(layout->itemAt(1)->widget(), widgets.color);
        EXPECT_EQ(layout->itemAt(2)->widget(), widgets.line);
        EXPECT_EQ(widgets.color->color(), row.colour);
        // Object names come from the lower-cased key. For example, "NFLGCL" gives
        // "checkBox_nflgcl" and "comboBox_nflgcl_line".
        const QString lower = QString(row.key).toLower();
        EXPECT_EQ(widgets.visible->objectName(), "checkBox_" + lower);
        EXPECT_EQ(widgets.line->objectName(), "comboBox_" + lower + "_line");
    }
    // The separate IZRPE colour-button field must point at the mapping's own button, not at a
    // second widget.
    EXPECT_EQ(view->ui_pushButton_izrpe_color, view->curve_ui_mapping->at("IZRPE").color);
}

// The renderer holds two shared actors plus one actor per boundary, 2 + 14 = 16. Each boundary
// actor starts hidden and is fed an empty polydata.
TEST_F(StratelleConstruction, SixteenActorsAndHiddenPerBoundaryPairs) {
    build();
    vtkActorCollection* actors = view->vtkRender->GetActors();
    ASSERT_EQ(actors->GetNumberOfItems(), 16);
    // InitTraversal rewinds the collection, and GetNextActor then walks in insertion order. The
    // checks therefore pin the order in which actors were added: curve, interpolation, then
    // boundaries in key order.
    actors->InitTraversal();
    EXPECT_EQ(actors->GetNextActor(), view->curve_vtk_actor.Get());
    EXPECT_EQ(actors->GetNextActor(), view->curve_interp_vtk_actor.Get());
    // The actor map shares the mapping's key order, which is what lets the traversal below pair
    // each actor with its key.
    EXPECT_EQ(view->_multi_curve_vtk_actors.keys(), view->curve_ui_mapping->keys());
    for (const auto& [key, pair] : view->_multi_curve_vtk_actors) {
        SCOPED_TRACE(key);
        EXPECT_EQ(actors->GetNextActor(), pair.actor.Get());
        EXPECT_FALSE(pair.actor->GetVisibility());
        EXPECT_EQ(pair.actor->GetMapper(), pair.mapper.Get());
        // Each boundary mapper has an empty vtkPolyData as input, while the two shared mappers
        // checked below have no input at all.
        auto* input = vtkPolyData::SafeDownCast(pair.mapper->GetInputDataObject(0, 0));
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->GetNumberOfPoints(), 0);
    }
    EXPECT_EQ(view->curve_vtk_mapper->GetInputDataObject(0, 0), nullptr);
    EXPECT_EQ(view->curve_interp_vtk_mapper->GetInputDataObject(0, 0), nullptr);
    EXPECT_DOUBLE_EQ(view->curve_interp_vtk_actor->GetProperty()->GetOpacity(), 0.5);
    double background[3];
    view->vtkRender->GetBackground(background);
    // Only the red channel of the background is checked.
    EXPECT_DOUBLE_EQ(background[0], 0.17);
    // The 3-D pane is the fourth and last item of the en-face column, stretched like the plot.
    EXPECT_EQ(view->ui->verticalLayout_3->count(), 4);
    EXPECT_EQ(view->ui->verticalLayout_3->itemAt(3)->widget(), static_cast<QWidget*>(view->glView));
    EXPECT_EQ(view->ui->verticalLayout_3->itemAt(1)->widget(), static_cast<QWidget*>(view->imgView_enface));
    EXPECT_EQ(view->ui->verticalLayout_3->stretch(3), 1);
    EXPECT_EQ(view->ui->verticalLayout_3->stretch(1), 1);
}

// Each colour bar is linked to the images it colours: bar A to the OCTA A image, bar B to both OCT
// images, the en-face bar to the en-face image.
TEST_F(StratelleConstruction, ColourBarsCrossOverToTheImagesTheyColour) {
    build();
    EXPECT_EQ(view->bframeA_cmpbar->imageItems(), QList<plot::ImageItem*>{view->imgItem_bframe_octa_a});
    EXPECT_EQ(view->bframeB_cmpbar->imageItems(),
              (QList<plot::ImageItem*>{view->imgItem_bframe_oct_a, view->imgItem_bframe_oct_b}));
    EXPECT_EQ(view->enfaceA_cmpbar->imageItems(), QList<plot::ImageItem*>{view->imgItem_enface});
    EXPECT_EQ(view->bframeA_cmpbar->colorMap()->name(), "afmhot");
    EXPECT_EQ(view->bframeB_cmpbar->colorMap()->name(), "CET-L1");
    EXPECT_EQ(view->enfaceA_cmpbar->colorMap()->name(), "turbo");
    // All three bars start with levels 0 to 255.
    for (auto* bar : {view->bframeA_cmpbar, view->bframeB_cmpbar, view->enfaceA_cmpbar}) {
        EXPECT_EQ(bar->levels().low, 0);
        EXPECT_EQ(bar->levels().high, 255);
    }

    // Picking a map: the bar holds it before the view's handler runs, once, with that bar.
    QStringList mapAtHandler;
    // The hook reads bar B's map name when onColormap_changed runs. A single "grey" entry
    // therefore shows both that the bar was updated first and that the handler ran once.
    hooks.onPoint = [&](Stratelle* v, std::string_view point) {
        if (point == "onColormap_changed") mapAtHandler << v->bframeB_cmpbar->colorMap()->name();
    };
    // These snapshots of the images under other bars prove that a pick on bar B leaves them
    // unchanged.
    const plot::Lut octaBefore = view->imgItem_bframe_octa_a->lookupTable();
    const plot::Lut enfaceBefore = view->imgItem_enface->lookupTable();
    QAction* grey = nullptr;
    // Finds the "grey" entry in bar B's menu by its text; trigger() emits the action as a user's
    // choice would.
    for (QAction* action : view->bframeB_cmpbar->colorMapMenu()->actions())
        if (action->text() == "grey") grey = action;
    ASSERT_NE(grey, nullptr);
    grey->trigger();
    EXPECT_EQ(mapAtHandler, QStringList{"grey"});
    EXPECT_EQ(view->bframeB_cmpbar->colorMap()->name(), "grey");
    // The expected table comes from the same map with 256 entries, one per level in 0..255.
    const plot::Lut greyLut = plot::colorMap("grey")->getLookupTable(256);
    EXPECT_EQ(view->imgItem_bframe_oct_a->lookupTable(), greyLut);
    EXPECT_EQ(view->imgItem_bframe_oct_b->lookupTable(), greyLut);
    EXPECT_EQ(view->imgItem_bframe_octa_a->lookupTable(), octaBefore);
    EXPECT_EQ(view->imgItem_enface->lookupTable(), enfaceBefore);
    // The interpolation-line image belongs to no bar, so its table stays empty.
    EXPECT_TRUE(view->imgItem_enface_interp_line->lookupTable().isEmpty());
}

TEST_F(StratelleConstruction, ToolButtonsAndSidePanelControlsStartAsTheFormsAreMeantToShowThem) {
    build();
    EXPECT_EQ(view->ui->pushButton_bframe_type->toolTip(), "Change to Slow Scan View");
    EXPECT_EQ(view->ui->pushButton_transp->toolTip(), "Transpose OFF");
    // Interpolation starts off: restart is disabled and the step box enabled, matching the off row
    // of the state table the editing tests use.
    EXPECT_EQ(view->controlPanel->pushButton_Switch_Interp->text(), "Interpolation: OFF");
    EXPECT_EQ(view->controlPanel->pushButton_Switch_Interp->iconSize(), QSize(21, 21));
    EXPECT_FALSE(view->controlPanel->pushButton_Restart_Interp->isEnabled());
    EXPECT_TRUE(view->controlPanel->spinBox_Interp_step->isEnabled());
    EXPECT_TRUE(view->controlPanel->checkBox_sparse->isHidden());
    EXPECT_TRUE(view->controlPanel->checkBox_keep_fluid->isHidden());
    // Each of the six tool buttons must have a loaded icon. The streamed object name identifies
    // the button when a check fails.
    for (QPushButton* button : {view->ui->pushButton_layoutdirection, view->ui->pushButton_bframe_type,
                                view->ui->pushButton_reset, view->ui->pushButton_transp,
                                view->ui->pushButton_hide_right, view->ui->pushButton_hide_left})
        EXPECT_FALSE(button->icon().isNull()) << button->objectName().toStdString();

    // The side panel's save button reaches the host window, whose save counter goes from 0 to 1.
    view->controlPanel->pushButton_save_to_file->click();
    EXPECT_EQ(window.saves, 1);
}

TEST_F(StratelleConstruction, SlabSelectorListsTheFourteenBoundariesAndLooksThemUp) {
    build();
    QStringList texts;
    // Collects every entry as "index.KEY". For example, entry 10 reads "10.IZRPE", and the lookup
    // below turns it back into "IZRPE".
    for (int i = 0; i < view->ui->comboBox_enfaceA_Slab->count(); ++i) texts << view->ui->comboBox_enfaceA_Slab->itemText(i);
    ASSERT_EQ(texts.size(), 14);
    EXPECT_EQ(texts.front(), "0.PVD");
    EXPECT_EQ(texts.back(), "13.CHOROID");
    for (const QString& text : texts) EXPECT_TRUE(view->_slab_display_to_key.contains(text));
    EXPECT_EQ(view->_slab_display_to_key.at("10.IZRPE"), "IZRPE");
    // The initial selection is ILM, matching the "1.ILM" text seen by the first test.
    EXPECT_EQ(view->_get_slab_key(), "ILM");

    // Clearing the recorder means only signals raised by the calls below are counted.
    hooks.points.clear();
    view->_set_slab_by_key("ILM");      // already selected: no signal
    view->_set_slab_by_key("FLUID");    // outside the catalogue: nothing
    view->_set_slab_by_key("choroid");  // case counts
    // None of the three calls changed the selection, so the handler never ran.
    EXPECT_FALSE(hooks.seen("onEnfaceA_Slab_changed"));
    EXPECT_EQ(view->ui->comboBox_enfaceA_Slab->currentText(), "1.ILM");
    // A known key that differs from the current one selects its entry and raises the handler
    // exactly once.
    view->_set_slab_by_key("CHOROID");
    EXPECT_EQ(hooks.count("onEnfaceA_Slab_changed"), 1);
    EXPECT_EQ(view->_get_slab_key(), "CHOROID");

    // An empty selector yields an empty key rather than failing.
    view->ui->comboBox_enfaceA_Slab->clear();
    EXPECT_EQ(view->_get_slab_key(), "");
}

TEST(StratelleDevices, SelectorShowsAutoThenTheHostsDevicesWithoutRunningItsHandler) {
    struct Case {
        const char* name;
        std::vector<DeviceRecord> devices;
        QStringList items;
    };
    // With no devices only "AUTO" is listed. Devices that share a name each get their own entry
    // after "AUTO" rather than being merged.
    const std::vector<Case> cases = {
        {"no device", {}, {"AUTO"}},
        {"two of one name",
         {{0, "GPU", "CUDAExecutionProvider"}, {1, "GPU", "CUDAExecutionProvider"}, {-1, "CPU", "CPUExecutionProvider"}},
         {"AUTO", "GPU", "GPU", "CPU"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HookRecorder hooks;
        // Each case builds its own recorder, context and window, so no subscription or recorded
        // point carries over between cases.
        quorix::AppContext context("/tmp");
        FakeMainWindow window(&context);
        StratelleSeams seams = hooks.seams();
        // Replaces the device query with the case's list before the view is built.
        seams.get_available_devices = [&] { return c.devices; };
        Stratelle* view = window.addView(&context, "dark", std::move(seams));
        QStringList items;
        for (int i = 0; i < view->controlPanel->comboBox_gpu->count(); ++i)
            items << view->controlPanel->comboBox_gpu->itemText(i);
        EXPECT_EQ(items, c.items);
        // "AUTO" stays selected, and filling the selector does not run onGPU_changed.
        EXPECT_EQ(view->controlPanel->comboBox_gpu->currentIndex(), 0);
        EXPECT_EQ(view->available_devices, c.devices);
        EXPECT_FALSE(hooks.seen("onGPU_changed"));
        if (items.size() > 1) {
            LogCapture log;
            // Index 2 is the second "GPU" entry. Changing the selection logs an info message
            // naming that device.
            view->controlPanel->comboBox_gpu->setCurrentIndex(2);
            EXPECT_TRUE(log.contains(QtInfoMsg, "Device selection changed to: GPU"));
        }
    }
}

// ---- Host context and theme ---------------------------------------------------------------

TEST(StratelleTheme, ResolvedFromTheHostsThemeManagerElseFromTheArgument) {
    struct Case {
        const char* name;
        bool withContext;
        QString hostTheme;
        QString argument;
        QString expected;
        const char* menuStyle;
    };
    // With a context, the host's theme wins over the argument. Without one, the argument is taken
    // as given, even when it is empty or an unknown name.
    const std::vector<Case> cases = {
        {"no context, default argument", false, {}, "dark", "dark", kDarkMenu},
        {"no context, light", false, {}, "light", "light", kLightMenu},
        {"no context, empty name", false, {}, "", "", kLightMenu},
        {"no context, other name", false, {}, "solarized", "solarized", kLightMenu},
        {"host says light, argument dark", true, "light", "dark", "light", kLightMenu},
        {"host says dark, argument light", true, "dark", "light", "dark", kDarkMenu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quorix::AppContext context("/tmp");
        // The host's manager always gets a theme, "dark" when the case names none. The no-context
        // "light" case thus shows the argument beats a different host theme.
        context.themeManager()->set_theme(c.hostTheme.isEmpty() ? "dark" : c.hostTheme);
        FakeMainWindow window(&context);
        // The no-context cases pass a null context to the view even though the window itself still
        // has one.
        Stratelle* view = window.addView(c.withContext ? &context : nullptr, c.argument);
        EXPECT_EQ(view->theme, c.expected);
        for (auto* bar : {view->bframeA_cmpbar, view->bframeB_cmpbar, view->enfaceA_cmpbar})
            EXPECT_EQ(bar->colorMapMenu()->styleSheet(), c.menuStyle);
    }
}

// Each published theme event updates the view's theme and all three menu sheets at once.
TEST_F(StratelleConstruction, FollowsThemeEventsFromTheHost) {
    build();
    struct Event {
        QVariantMap payload;
        QString theme;
        const char* style;
    };
    // A payload without "theme_id" yields "dark" rather than keeping the previous "light". An
    // empty id is stored as "" and gets the light sheet.
    const std::vector<Event> events = {
        {{{"theme_id", "light"}}, "light", kLightMenu},
        {{{"other", "x"}}, "dark", kDarkMenu},
        {{{"theme_id", ""}}, "", kLightMenu},
        {{{"theme_id", "dark"}}, "dark", kDarkMenu},
        {{{"theme_id", "high-contrast"}}, "high-contrast", kLightMenu},
    };
    for (const Event& e : events) {
        // The checks right after publish rely on the bus delivering the event before publish
        // returns.
        context.event_bus()->publish("theme_changed", e.payload);
        EXPECT_EQ(view->theme, e.theme);
        for (auto* bar : {view->bframeA_cmpbar, view->bframeB_cmpbar, view->enfaceA_cmpbar})
            EXPECT_EQ(bar->colorMapMenu()->styleSheet(), e.style);
    }
}

// After the window drops the view, a theme change must not run the handler. This shows the view
// left the bus when it was destroyed.
TEST_F(StratelleConstruction, AThemeEventAfterTheViewIsDeletedReachesNoView) {
    build();
    window.dropView();
    hooks.points.clear();
    context.themeManager()->set_theme("light");  // would reach freed memory if still subscribed
    EXPECT_FALSE(hooks.seen("_on_theme_changed"));

    // A rebuilt view is the only subscriber: one delivery per event.
    build();
    context.themeManager()->set_theme("dark");
    EXPECT_EQ(hooks.count("_on_theme_changed"), 1);
    EXPECT_EQ(view->theme, "dark");
}

TEST_F(StratelleConstruction, AnEventBusGoneBeforeTheViewIsNotTouched) {
    auto ownContext = std::make_unique<quorix::AppContext>("/tmp");
    // Built directly with its own context instead of through the window's addView.
    auto* viewOfOwnContext = new Stratelle(&window, ownContext.get());
    ownContext.reset();  // the bus goes first
    delete viewOfOwnContext->LayerSegCtrlPanelWidget.data();
    delete viewOfOwnContext;  // must not unsubscribe from a destroyed bus
}

// With a null context, the view is still fully built (all 14 boundary actor pairs) and takes its
// theme from the argument, but it never subscribes to host theme changes.
TEST(StratelleHostContext, ViewWithoutItsOwnContextIsBuiltButDoesNotFollowTheTheme) {
    HookRecorder hooks;
    quorix::AppContext context("/tmp");
    FakeMainWindow window(&context);
    Stratelle* view = window.addView(nullptr, "light", hooks.seams());
    EXPECT_EQ(view->theme, "light");
    EXPECT_EQ(view->_multi_curve_vtk_actors.size(), 14u);
    // Changing the host's theme to dark leaves this view "light", and its theme handler never
    // runs.
    context.themeManager()->set_theme("dark");
    EXPECT_EQ(view->theme, "light");
    EXPECT_FALSE(hooks.seen("_on_theme_changed"));
}

// The constructor throws std::runtime_error when the main window has no host context and when the
// window pointer is null, even with a valid context of its own.
TEST(StratelleHostContext, AMainWindowWithoutAHostContextCannotHostTheView) {
    quorix::AppContext context("/tmp");
    FakeMainWindow window(nullptr);
    EXPECT_THROW(Stratelle(&window, &context), std::runtime_error);
    EXPECT_THROW(Stratelle(nullptr, &context), std::runtime_error);
    // Nothing of the failed view stays subscribed.
    context.themeManager()->set_theme("light");
}

// ---- Module set-up ------------------------------------------------------------------------

TEST(StratelleModule, LoadingSetsTheTranslucentCanvasBackgroundAndTheSharedRecord) {
    // Module set-up sets the plot background to a dark grey with alpha 60 of 255. The hex form
    // "#3c151515" is the same colour, since 0x3c = 60 and 0x15 = 21.
    EXPECT_EQ(plot::configBackground(), QColor(21, 21, 21, 60));
    EXPECT_EQ(plot::configBackground().name(QColor::HexArgb), "#3c151515");
    EXPECT_TRUE(VTK_AVAILABLE);
    // noItems returns one shared record, the same address on every call, with every update flag
    // false.
    const UpdateUIItems& none = Stratelle::noItems();
    EXPECT_EQ(&none, &Stratelle::noItems());
    EXPECT_FALSE(none.bframeA_oct || none.bframeA_curve || none.bframeA_indicators || none.bframeB_oct ||
                 none.bframeA_octa || none.bframeB_curve || none.bframeB_indicators || none.enfaceA_img ||
                 none.enfaceA_indicators || none.enfaceA_interp || none.enfaceB_img || none.enfaceB_indicators);
    // Icons need no view.
    EXPECT_EQ(Stratelle::getIcon("OFF")->availableSizes().value(0), QSize(32, 32));
    // Icon lookup needs no view and is case-sensitive: "OFF" gives an icon whose first size is 32
    // by 32, while "off" gives an empty result.
    EXPECT_FALSE(Stratelle::getIcon("off"));
}
