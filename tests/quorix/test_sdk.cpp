/*
 * Checks the SDK's shared objects one by one. AppContext hands out named components and an event
 * bus, and ThemeManager announces theme changes on that bus. EventBus goes on calling handlers
 * after one throws, and WorkspaceManager keeps insertion order and names the source of an update.
 * BaseExtension picks up the context installed with setCurrent when it is constructed.
 */
#include <gtest/gtest.h>

#include "QuorixSdk.h"

using namespace quorix;

TEST(AppContext, ComponentsAndThemeEvents) {
    AppContext context("/opt/quorix");
    EXPECT_EQ(context.root_path(), "/opt/quorix");
    EXPECT_NE(qobject_cast<WorkspaceManager*>(context.get_component("workspace_manager")), nullptr);
    auto* themes = qobject_cast<ThemeManager*>(context.get_component("theme_manager"));
    ASSERT_NE(themes, nullptr);
    EXPECT_EQ(context.get_component("nothing"), nullptr);

    std::vector<QString> seen;
    // The token returned by subscribe identifies this handler for unsubscribe; only the set_theme
    // made while subscribed reaches `seen`, so it ends as {"light"} even though the theme itself
    // moves on to "dark".
    const int token = context.event_bus()->subscribe("theme_changed", [&](const QVariantMap& data) {
        seen.push_back(data.value("theme_id").toString());
    });
    themes->set_theme("light");
    EXPECT_TRUE(context.event_bus()->unsubscribe("theme_changed", token));
    themes->set_theme("dark");
    EXPECT_EQ(seen, std::vector<QString>{"light"});
    EXPECT_EQ(themes->get_current_theme(), "dark");
}

TEST(EventBus, AFailingHandlerDoesNotStopTheOthers) {
    EventBus bus;
    int calls = 0;
    // The throwing handler is subscribed first; calls reaching 1 and the test not aborting show
    // that publish let the exception go no further and still ran the second handler.
    bus.subscribe("t", [](const QVariantMap&) { throw std::runtime_error("boom"); });
    bus.subscribe("t", [&](const QVariantMap&) { ++calls; });
    bus.publish("t", {});
    EXPECT_EQ(calls, 1);
}

TEST(WorkspaceManager, UpdateReplacesInOrderAndNamesTheSource) {
    WorkspaceManager workspace;
    QString source;
    QObject::connect(&workspace, &WorkspaceManager::workspaceChanged, [&](const QString& s) { source = s; });
    HostMapping data;
    data.insert_or_assign("oct", HostValue(oculane::NdArray::zeros(oculane::DType::UInt8, {1, 2, 2})));
    data.insert_or_assign("a", HostValue());
    workspace.update_workspace_data(data, "Stratelle");
    // Keys come back in insertion order, "oct" then "a"; a sorted map would have given "a" first.
    EXPECT_EQ(workspace.get_workspace_data().keys(), (std::vector<std::string>{"oct", "a"}));
    EXPECT_EQ(source, "Stratelle");
}

TEST(BaseExtension, TakesTheCurrentContextAndAUniqueId) {
    AppContext context("/root");
    AppContext::setCurrent(&context);
    struct Probe : BaseExtension {
        Probe() : BaseExtension("Probe", "Team") {}
        std::string get_version() const override { return "0"; }
        std::string get_description() const override { return ""; }
        std::string get_category() const override { return ""; }
        QWidget* create_widget(QWidget*, const QVariantMap&) override { return nullptr; }
    };
    Probe a, b;
    // Cleared straight after construction: the extensions keep the context they took when built,
    // which the next check relies on.
    AppContext::setCurrent(nullptr);
    EXPECT_EQ(a.app_context, &context);
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.extension_name, "Probe");
}
