#include "HandlerRun.h"

#include "ModalSeam.h"

namespace oculane {

namespace {

// Kept on the bar itself, so every handler that shows on it sees the same count.
constexpr const char* kLinesShown = "oculane_failureLinesShown";
constexpr const char* kLastLine = "oculane_lastFailureLine";

// Whether the bar still shows a failure line put there since `linesBefore`.
bool ownFailureLineShows(const QStatusBar& bar, int linesBefore) {
    return bar.property(kLinesShown).toInt() != linesBefore &&
           bar.currentMessage() == bar.property(kLastLine).toString();
}

}  // namespace

void showFailureLine(QStatusBar* bar, const QString& line) {
    if (!bar) return;
    bar->setProperty(kLinesShown, bar->property(kLinesShown).toInt() + 1);
    bar->setProperty(kLastLine, line);
    bar->showMessage(line, kFailureMessageMs);
}

namespace detail {

int failureLinesShown(const FailureShown& shown) { return shown.bar ? shown.bar->property(kLinesShown).toInt() : 0; }

void reportFailure(const QLoggingCategory& log, const char* handler, const FailureShown& shown, const QString* reason,
                   int linesBefore) noexcept {
    try {
        if (reason)
            qCCritical(log, "Unhandled error in %s: %s", handler, qUtf8Printable(*reason));
        else
            qCCritical(log, "Unhandled error in %s", handler);
        const QString line =
            QStringLiteral("%1 failed: %2").arg(shown.action, reason ? *reason : QStringLiteral("unknown error"));
        if (shown.inBox) {
            if (shown.boxParent) modal::warning(shown.boxParent, QStringLiteral("Warning"), line);
        } else if (shown.bar && !ownFailureLineShows(*shown.bar, linesBefore)) {
            showFailureLine(shown.bar, line);
        }
    } catch (...) {
        // Reporting must not throw out of an event handler; the log line is already out.
    }
}

}  // namespace detail

}  // namespace oculane
