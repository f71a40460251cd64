/*
 * Looks up a workspace variable by exact name and returns a copy of its value, throwing
 * std::out_of_range when none exists.
 */
#include "Utils.h"

#include <stdexcept>

namespace quorix::Utils {

oculane::HostValue get_var_from_ws_with_var_name(const oculane::HostMapping& workspace_data,
                                                 const std::string& var_name) {
    if (const oculane::HostValue* value = workspace_data.get(var_name)) return *value;
    throw std::out_of_range("No variable named '" + var_name + "' in the workspace");
}

}  // namespace quorix::Utils
