/*
 * Provides the SDK's shared services: a topic event bus with token-keyed handlers, a workspace
 * store that signals every replacement, a theme holder that announces changes on the bus, and the
 * application context that creates and parents all three. The host sets a process-wide current
 * context, which each BaseExtension constructor reads. setCurrent must therefore come before any
 * extension is created, or the extension gets no context.
 */
#include "QuorixSdk.h"

#include <QDebug>
#include <QUuid>
#include <exception>

namespace quorix {

int EventBus::subscribe(const std::string& topic, Handler handler) {
    // Tokens count up from 1 across all topics and are never reused. The ordered inner map
    // delivers handlers in subscription order.
    const int token = nextToken_++;
    handlers_[topic][token] = std::move(handler);
    return token;
}

bool EventBus::unsubscribe(const std::string& topic, int token) {
    auto it = handlers_.find(topic);
    return it != handlers_.end() && it->second.erase(token) > 0;
}

void EventBus::publish(const std::string& topic, const QVariantMap& data) {
    auto it = handlers_.find(topic);
    if (it == handlers_.end()) return;
    // A handler subscribed during delivery is not called until the next publish.
    const auto handlers = it->second;  // a handler may unsubscribe while we deliver
    for (const auto& [token, handler] : handlers) {
        try {
            handler(data);
        } catch (const std::exception& e) {
            // Only std::exception is caught here; anything else thrown by a handler leaves
            // publish.
            qWarning("Event handler for %s failed: %s", topic.c_str(), e.what());
        }
    }
}

void WorkspaceManager::update_workspace_data(const HostMapping& mapping, const std::string& source) {
    data_ = mapping;
    emit workspaceChanged(QString::fromStdString(source));
}

void ThemeManager::set_theme(const QString& themeId) {
    theme_ = themeId;
    // Without a bus the theme still changes, but nobody hears of it.
    if (bus_) bus_->publish("theme_changed", {{"theme_id", themeId}});
}

namespace {
AppContext* g_current = nullptr;
}

AppContext::AppContext(std::string rootPath, QObject* parent)
    : QObject(parent), rootPath_(std::move(rootPath)), eventBus_(new EventBus(this)),
      workspace_(new WorkspaceManager(this)), theme_(new ThemeManager(eventBus_, this)) {}

QObject* AppContext::get_component(const std::string& name) const {
    // The guarded pointer gives null once the workspace manager has been deleted.
    if (name == "workspace_manager") return workspace_.data();
    if (name == "theme_manager") return theme_;
    return nullptr;
}

AppContext* AppContext::current() { return g_current; }
void AppContext::setCurrent(AppContext* context) { g_current = context; }

static std::string newExtensionId(const std::string& name) {
    // The id is the name, a dash and the first eight characters of a random UUID, so two
    // extensions of one name still differ.
    return name + "-" + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toStdString();
}

BaseExtension::BaseExtension(std::string extension_name_, std::string author_name_)
    : extension_name(std::move(extension_name_)), author_name(std::move(author_name_)),
      id(newExtensionId(extension_name)), app_context(AppContext::current()) {}

}  // namespace quorix
