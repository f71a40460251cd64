#pragma once
// The main-window module's logger, "quorix_ext_oculane.Oculane".
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcOculane)
