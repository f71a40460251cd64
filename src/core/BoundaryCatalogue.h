#pragma once
// The fourteen retinal boundaries, in the order every list of them follows.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace oculane {

struct BoundaryInfo {
    const char* key;         // "PVD"
    const char* objectKey;   // lower-case key used in widget object names: "pvd"
    const char* panelLabel;  // side-panel text: "0. PVD", "2. NFL/GCL"
    int red, green, blue;    // default colour of the boundary's colour button
    const char* lineStyle;   // default line-style item: "--"
    bool visible;            // checked at start in the side panel
};

inline constexpr std::size_t kBoundaryCount = 14;
const std::array<BoundaryInfo, kBoundaryCount>& boundaryCatalogue();

// Index of a key in catalogue order, or nothing for a key outside the fourteen.
std::optional<std::size_t> boundaryIndex(std::string_view key);
// "1.ILM": the en-face slab selector's text for the boundary at `index`.
std::string slabDisplayText(std::size_t index);
// The boundary that flattening uses as its reference.
inline constexpr const char* kFlattenReferenceBoundary = "RPEBM";

}  // namespace oculane
