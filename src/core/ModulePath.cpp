/*
 * Finds the file of the loaded module holding an address through dladdr, throwing when it cannot,
 * and returns its canonical path or directory.
 */
#include "ModulePath.h"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>

namespace oculane {

std::string modulePathOf(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || !info.dli_fname)
        throw std::runtime_error("cannot locate the module of an address");
    return std::filesystem::weakly_canonical(info.dli_fname).string();
}

std::string moduleDirOf(const void* address) {
    return std::filesystem::path(modulePathOf(address)).parent_path().string();
}

}  // namespace oculane
