#pragma once
// The host's extension SDK, as a package sees it: the extension base class and the
// application context with its components and event bus.

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "HostValue.h"

namespace quorix {

using oculane::HostMapping;
using oculane::HostValue;

// Topics carry a mapping of payload keys ("theme_id" for "theme_changed").
class EventBus : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    using Handler = std::function<void(const QVariantMap&)>;
    // Returns a token for unsubscribe.
    int subscribe(const std::string& topic, Handler handler);
    bool unsubscribe(const std::string& topic, int token);
    // Delivers to the topic's handlers in subscription order; a failing handler is
    // reported and does not stop the others.
    void publish(const std::string& topic, const QVariantMap& data);

private:
    std::map<std::string, std::map<int, Handler>> handlers_;
    int nextToken_ = 1;
};

// The host's shared workspace: named values in insertion order.
class WorkspaceManager : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    const HostMapping& get_workspace_data() const { return data_; }
    // Replaces the whole workspace with `mapping`; `source` names who changed it.
    void update_workspace_data(const HostMapping& mapping, const std::string& source);

signals:
    void workspaceChanged(const QString& source);

private:
    HostMapping data_;
};

// A host widget that offers a workspace itself: extensions without a host context read and
// update the workspace through the widget they were created for.
class WorkspaceHolder {
public:
    virtual ~WorkspaceHolder() = default;
    virtual HostMapping get_workspace_data() const = 0;
    virtual void update_workspace_data(const HostMapping& mapping, const std::string& source) = 0;
};

class ThemeManager : public QObject {
    Q_OBJECT
public:
    explicit ThemeManager(EventBus* bus, QObject* parent = nullptr) : QObject(parent), bus_(bus) {}
    QString get_current_theme() const { return theme_; }
    // Switches the theme and publishes "theme_changed" with {"theme_id": id}.
    void set_theme(const QString& themeId);

private:
    EventBus* bus_;
    QString theme_ = "dark";
};

class AppContext : public QObject {
    Q_OBJECT
public:
    explicit AppContext(std::string rootPath, QObject* parent = nullptr);
    // "workspace_manager" or "theme_manager"; nothing for any other name.
    QObject* get_component(const std::string& name) const;
    EventBus* event_bus() const { return eventBus_; }
    const std::string& root_path() const { return rootPath_; }

    WorkspaceManager* workspaceManager() const { return workspace_; }
    ThemeManager* themeManager() const { return theme_; }

    // The context extensions are created in; the host sets it before it creates any.
    static AppContext* current();
    static void setCurrent(AppContext* context);

private:
    std::string rootPath_;
    EventBus* eventBus_;
    QPointer<WorkspaceManager> workspace_;  // a host may run without one
    ThemeManager* theme_;
};

class BaseExtension {
public:
    BaseExtension(std::string extension_name, std::string author_name);
    virtual ~BaseExtension() = default;
    BaseExtension(const BaseExtension&) = delete;
    BaseExtension& operator=(const BaseExtension&) = delete;

    const std::string extension_name;
    const std::string author_name;
    const std::string id;         // unique per created extension
    AppContext* const app_context;  // the host's context, or nothing outside a host

    virtual std::string get_version() const = 0;
    virtual std::string get_description() const = 0;
    virtual std::string get_category() const = 0;
    // Further keywords from the host (such as "theme") arrive in `options`. The host owns
    // the returned widget; nothing means the extension has no widget to offer.
    virtual QWidget* create_widget(QWidget* parent, const QVariantMap& options) = 0;
};

// The one symbol a package's entry library exports for the host.
using CreateExtensionFunction = BaseExtension* (*)();
inline constexpr const char* kCreateExtensionSymbol = "quorix_create_extension";

}  // namespace quorix
