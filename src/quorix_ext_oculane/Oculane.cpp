#include <QLoggingCategory>

// The main-window module's logger; the main window itself is built on top of it.
Q_LOGGING_CATEGORY(lcOculane, "quorix_ext_oculane.Oculane")
