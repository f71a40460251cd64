#pragma once
// The one way a handler runs. Slots, timer callbacks and event filters hand their work to
// runHandler, so no failure crosses Qt's event delivery and none goes unseen:
//  - logged, critical, as "Unhandled error in <handler>: <reason>" under the caller's category
//    (the line the host's --grab run watches);
//  - shown where the call says, in the window's words: "<action> failed: <reason>", on a
//    status bar for kFailureMessageMs, or in a "Warning" box for a dialog that has no bar;
//  - nothing goes on to the caller but the result: whether the handler finished.
// A progress text on the bar ("Computing ROI...") never keeps the failure line away. A failure
// line the handler itself showed in this run (showFailureLine) stays: the first failure of an
// event is its cause, and what failed after it follows from it.

#include <QLoggingCategory>
#include <QPointer>
#include <QStatusBar>
#include <QString>
#include <exception>
#include <utility>

namespace oculane {

inline constexpr int kFailureMessageMs = 5000;

// Where a failure is shown, and what the user did ("Auto ROI", "Transpose"). A target that
// is gone (or none) leaves the log line alone.
struct FailureShown {
    QPointer<QStatusBar> bar;
    QPointer<QWidget> boxParent;
    bool inBox = false;
    QString action;
};

inline FailureShown onStatusBar(QStatusBar* bar, QString action) { return {bar, nullptr, false, std::move(action)}; }
inline FailureShown inWarningBox(QWidget* parent, QString action) { return {nullptr, parent, true, std::move(action)}; }

// A handler's own failure line ("Flattening failed: ..."), which the runner will not cover.
void showFailureLine(QStatusBar* bar, const QString& line);

namespace detail {
int failureLinesShown(const FailureShown& shown);
void reportFailure(const QLoggingCategory& log, const char* handler, const FailureShown& shown, const QString* reason,
                   int linesBefore) noexcept;
}  // namespace detail

template <class Fn>
bool runHandler(const QLoggingCategory& log, const char* handler, const FailureShown& shown, Fn&& fn) noexcept {
    int linesBefore = 0;
    try {
        linesBefore = detail::failureLinesShown(shown);
        std::forward<Fn>(fn)();
        return true;
    } catch (const std::exception& e) {
        const QString reason = QString::fromUtf8(e.what());
        detail::reportFailure(log, handler, shown, &reason, linesBefore);
    } catch (...) {
        detail::reportFailure(log, handler, shown, nullptr, linesBefore);
    }
    return false;
}

}  // namespace oculane
