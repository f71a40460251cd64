#pragma once
// The layer view module's logger, "quorix_ext_oculane.Stratelle.Stratelle".
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcStratelle)
