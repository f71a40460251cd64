#pragma once
// The main-window module's log category, for the window's plain functions that log.

#include <QLoggingCategory>

namespace oculane::window {
Q_DECLARE_LOGGING_CATEGORY(lcWindow)
}
