/*
 * Records Qt log messages for tests: construction enables debug and info for all categories,
 * points a global at this capture and installs a handler that appends each message's level,
 * category and text to it; destruction puts back the handler found before.
 */
#include "LogCapture.h"

#include <QLoggingCategory>

namespace oculane::testing {

namespace {
LogCapture* g_active = nullptr;
}

LogCapture::LogCapture() {
    // Debug and info lines are off by default for categories; tests need them all.
    QLoggingCategory::setFilterRules("*.debug=true\n*.info=true");
    g_active = this;
    previous_ = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(previous_);
    g_active = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // A message with no category is stored under an empty string.
    if (g_active)
        g_active->lines_.push_back({type, context.category ? context.category : "", message.toStdString()});
}

std::vector<std::string> LogCapture::messages(const std::string& category) const {
    std::vector<std::string> out;
    for (const auto& line : lines_)
        if (line.category == category) out.push_back(line.message);
    return out;
}

bool LogCapture::contains(QtMsgType type, const std::string& message) const {
    for (const auto& line : lines_)
        if (line.type == type && line.message == message) return true;
    return false;
}

}  // namespace oculane::testing
