#pragma once
// A synthetic OCT volume of the retina with known ground truth: fourteen smooth boundaries
// in catalogue order, one grey level per region between them, log-domain speckle and an
// optional fluid pocket. The layer model in tools/model is designed against it.
//
// Depth convention: row r covers depths [r, r + 1). A boundary at depth b leaves the rows
// below b to the next region; a row the boundary cuts takes the area-weighted mix of the two
// grey levels. The same volume comes back for the same options, whatever the thread count.

#include <cstdint>

#include "NdArray.h"

namespace oculane::phantom {

struct PhantomOptions {
    std::int64_t frames = 8;
    std::int64_t rows = 496;
    std::int64_t ascans = 256;
    std::uint64_t seed = 1;
    bool fluid = false;           // a fluid pocket in the outer nuclear layer
    DType dtype = DType::UInt8;   // UInt8 or Float32; both on the 0-255 grey scale
    double noise = 6.0;           // speckle standard deviation, grey levels
};

struct Phantom {
    NdArray volume;      // frames x rows x A-scans
    NdArray boundaries;  // float32, 14 x frames x A-scans: depth of each boundary, rows
    NdArray fluid;       // uint8, frames x rows x A-scans: 1 where a row's centre is in the pocket
};

Phantom makePhantom(const PhantomOptions& options);

// Grey level of region `region`: 0 lies above the first boundary, 14 below the last. The
// levels rise with depth, so any mix of neighbouring regions lies between their levels, and
// span 0-255 from the vitreous to the deepest region, so that every phantom, with speckle or
// without, scales to [0, 1] alike.
double regionLevel(int region);
inline constexpr int kRegionCount = 15;
inline constexpr double kFluidLevel = 0.0;
inline constexpr int kFluidRegion = 7;  // the region (between OPLONL and ELM) that holds the pocket

}  // namespace oculane::phantom
