#include "WindowLogging.h"

namespace oculane::window {
// The same name as the main window's own category: these lines belong to that module.
Q_LOGGING_CATEGORY(lcWindow, "quorix_ext_oculane.Oculane")
}
