#include <QLoggingCategory>

// The layer view module's logger; the view itself is built on top of it.
Q_LOGGING_CATEGORY(lcStratelle, "quorix_ext_oculane.Stratelle.Stratelle")
