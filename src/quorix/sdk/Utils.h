#pragma once
// The host's workspace helpers that extensions call.

#include <string>

#include "HostValue.h"

namespace quorix::Utils {

// The value of the workspace variable `var_name` (names compared exactly); a
// std::out_of_range naming the variable when the workspace has none of that name.
oculane::HostValue get_var_from_ws_with_var_name(const oculane::HostMapping& workspace_data,
                                                 const std::string& var_name);

}  // namespace quorix::Utils
