#pragma once
// Base64 PNG pictures of the icon table; IconData.cpp is written by tools/make_icons.
#include <span>

namespace oculane {
struct IconEntry {
    const char* name;
    const char* base64;
};
std::span<const IconEntry> iconTable();
}  // namespace oculane
