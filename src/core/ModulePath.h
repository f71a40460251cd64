#pragma once
#include <string>

namespace oculane {

// Full path of the shared library (or program) that contains `address`; paths the system
// derives from "the module's own file" start here.
std::string modulePathOf(const void* address);
// Directory of that file.
std::string moduleDirOf(const void* address);

}  // namespace oculane
