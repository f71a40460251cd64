#pragma once
// Captures every Qt log line (category, level, text) while in scope.

#include <QString>
#include <QtGlobal>
#include <string>
#include <vector>

namespace oculane::testing {

struct LogLine {
    QtMsgType type;
    std::string category;
    std::string message;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<LogLine>& lines() const { return lines_; }
    // Messages of one category, in order.
    std::vector<std::string> messages(const std::string& category) const;
    bool contains(QtMsgType type, const std::string& message) const;
    void clear() { lines_.clear(); }

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    std::vector<LogLine> lines_;
    QtMessageHandler previous_;
};

}  // namespace oculane::testing
