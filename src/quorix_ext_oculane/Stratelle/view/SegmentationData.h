#pragma once
// The data side of the view's AI segmentation: the volume made ready for the layer model
// (down-sized when large, scaled, cropped in depth) and the model's results brought back to
// the volume's full size. The view owns the dialogs, the spin boxes and the model session.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "HostValue.h"
#include "NdArray.h"

namespace oculane::stratelle {

inline constexpr std::int64_t kDownsizeFrom = 640;   // frames and A-scans both at least this
inline constexpr std::int64_t kMinCropHeight = 416;

// Whether any boundary of the record holds a depth other than 0 (a NaN is not 0): what an
// AI run would replace.
bool anyBoundaryHoldsData(const CurveRecord& record);

using CropRows = std::pair<std::int64_t, std::int64_t>;  // rows [first, second)

struct SegmentationInput {
    Shape sourceShape;             // (frames, rows, A-scans) before down-sizing
    bool downsized = false;
    FlattenOffset offset = 0.0;    // the run's own offset, down-sized with the volume
    NdArray cropped;               // scaled to [0, 1], rows top .. bottom - 1
    std::int64_t top = 0;
    std::int64_t bottom = 0;
    bool automaticCrop = false;    // top and bottom were found here, not given
};

// Makes `volume` ready for the model. `offset` is the main window's flatten offset (a map is
// copied, never changed). `manualCrop` absent asks for the automatic crop, which takes the
// flattening baseline. The volume is only read. Throws std::invalid_argument for a volume
// that is not 3-D with every axis non-empty, crop rows outside 0 <= top < bottom <= rows, or
// (when flattened) an offset map not shaped frames x A-scans.
SegmentationInput prepareSegmentationInput(const NdArray& volume, const FlattenOffset& offset, bool flattened,
                                           double flatten_baseline, const std::optional<CropRows>& manualCrop);

struct SegmentationOutput {
    std::shared_ptr<CurveRecord> record;
    NdArray fluid;  // full depth, unflattened, at the source size
};

// The model's results at full size: the fluid labels (cropped rows, run size) padded with
// zero rows to full depth, rolled back by the run's offset when flattened, and resampled to
// the source size when the run was down-sized; the record resampled likewise. The record
// then takes `volume_size` (of the record it replaces) and `flatten_offset` (the main
// window's full-size offset itself). Throws std::runtime_error when the results do not fit
// the run.
SegmentationOutput restoreSegmentationOutput(std::shared_ptr<CurveRecord> generated, const NdArray& fluid,
                                             const SegmentationInput& input, bool flattened,
                                             const std::optional<std::vector<std::int64_t>>& volume_size,
                                             const FlattenOffset& flatten_offset);

}  // namespace oculane::stratelle
