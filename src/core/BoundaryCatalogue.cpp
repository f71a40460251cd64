/*
 * Keeps one fixed table of the fourteen retinal boundaries, built once on first call as a
 * function-local static, and answers lookups against it. Both helpers read the table through
 * boundaryCatalogue, so a key's index and the slab text follow the row order.
 */
#include "BoundaryCatalogue.h"

namespace oculane {

const std::array<BoundaryInfo, kBoundaryCount>& boundaryCatalogue() {
    static const std::array<BoundaryInfo, kBoundaryCount> catalogue{{
        {"PVD", "pvd", "0. PVD", 172, 81, 252, "--", false},
        {"ILM", "ilm", "1. ILM", 0, 255, 0, "--", true},
        {"NFLGCL", "nflgcl", "2. NFL/GCL", 0, 255, 255, "--", true},
        {"GCLIPL", "gclipl", "3. GCL/IPL", 0, 155, 0, "--", false},
        {"IPLINL", "iplinl", "4. IPL/INL", 255, 145, 0, "--", true},
        {"INLOPL", "inlopl", "5. INL/OPL", 255, 0, 255, "--", true},
        {"OPLONL", "oplonl", "6. OPL/ONL", 255, 255, 0, "--", true},
        {"ELM", "elm", "7. ELM", 0, 155, 155, "--", false},
        {"EZ", "ez", "8. EZ", 255, 85, 55, "--", true},
        {"EZIZ", "eziz", "9. EZ/IZ", 13, 255, 203, "--", true},
        {"IZRPE", "izrpe", "10. IZ/RPE", 255, 0, 255, "--", false},
        {"RPEBM", "rpebm", "11. RPE/BM", 0, 0, 255, "--", true},
        {"SATHAL", "sathal", "12. SAT/HAL", 255, 50, 150, "--", false},
        {"CHOROID", "choroid", "13. CHOROID", 250, 250, 55, "--", true},
    }};
    return catalogue;
}

// Linear scan with an exact, case-sensitive match on key only, so the lower-case objectKey "ilm"
// gives nothing.
std::optional<std::size_t> boundaryIndex(std::string_view key) {
    const auto& catalogue = boundaryCatalogue();
    for (std::size_t i = 0; i < catalogue.size(); ++i)
        if (key == catalogue[i].key) return i;
    return std::nullopt;
}

std::string slabDisplayText(std::size_t index) {
    // Index 11 gives "11.RPEBM"; an index of 14 or more throws std::out_of_range from at().
    return std::to_string(index) + "." + boundaryCatalogue().at(index).key;
}

}  // namespace oculane
