#pragma once
// A guarded handler whose failure the user also sees: besides the log line of runGuarded, the
// status bar says "<what> failed: <reason>" for a few seconds. A handler that put its own
// message on the status bar for the event keeps it: the failure line never covers it.

#include <QObject>
#include <QPointer>
#include <QStatusBar>
#include <QString>

#include "Guards.h"

namespace oculane {

inline constexpr int kFailureMessageMs = 5000;

template <class Fn>
bool runGuardedShown(const QLoggingCategory& category, const char* what, QStatusBar* bar, Fn&& fn) noexcept {
    QPointer<QStatusBar> status(bar);
    bool spoke = false;
    QMetaObject::Connection watch;
    if (status)
        watch = QObject::connect(status, &QStatusBar::messageChanged, [&spoke](const QString& m) {
            if (!m.isEmpty()) spoke = true;
        });
    QString reason = QStringLiteral("unknown error");
    const bool done = runGuarded(category, what, [&] {
        try {
            std::forward<Fn>(fn)();
        } catch (const std::exception& e) {
            reason = QString::fromUtf8(e.what());
            throw;
        }
    });
    QObject::disconnect(watch);
    if (!done && status && !spoke)
        status->showMessage(QStringLiteral("%1 failed: %2").arg(QString::fromUtf8(what), reason), kFailureMessageMs);
    return done;
}

}  // namespace oculane
