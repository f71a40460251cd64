#pragma once
// The ordered, smooth boundary search: a B-scan's fourteen boundaries as paths of greatest
// evidence across its A-scans, each moving by a bounded number of rows from one A-scan to the
// next and all kept in catalogue order, then painted into the layer label volume.

#include <cstdint>
#include <vector>

namespace oculane::modelutils {

struct SearchOptions {
    int maxJump = 5;            // rows a boundary may move between neighbouring A-scans
    float jumpCost = 0.02f;     // evidence given up per row moved, so that noise does not pull a path about
    int minGap = 1;             // rows between consecutive boundaries, where the B-scan has room for them
    float outsideCost = 0.05f;  // evidence given up per row outside a boundary's usual share of the retina
};

// Reusable buffers of the search, so that frame after frame allocates nothing.
struct SearchScratch {
    std::vector<float> score, next;
    std::vector<float> kept;  // every A-scan's running scores, for the way back
    std::vector<int> low, high;          // the rows a path may take at each A-scan
    std::vector<int> usualLow, usualHigh;  // and the rows it usually lies in
};

// `evidence` holds fourteen planes of rows x ascans, in catalogue order, higher where a row is
// more likely the first row below that boundary. The boundaries between ILM and RPEBM give up
// `outsideCost` per row they lie outside the share of the retina they usually take. Fills `depths` (14 x ascans) with the rows
// found: never decreasing from one boundary to the next, and each path moves by at most
// `maxJump` rows between neighbouring A-scans.
void searchBoundaries(const float* evidence, std::int64_t rows, std::int64_t ascans, std::vector<int>& depths,
                      SearchScratch& scratch, const SearchOptions& options = {});

// Writes the layer label volume of one B-scan (rows x ascans): the region between consecutive
// boundaries, and the fluid label where `fluid` (rows x ascans, or null) exceeds one half
// between ILM and RPEBM, the only rows that hold fluid, apart from each region's first and
// last row.
void paintLabels(const std::vector<int>& depths, const float* fluid, std::int64_t rows, std::int64_t ascans,
                 std::uint8_t* labels);

}  // namespace oculane::modelutils
