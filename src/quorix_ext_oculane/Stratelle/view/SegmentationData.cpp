/*
 * Prepares a volume for the layer model and brings the model's results back.
 * prepareSegmentationInput checks the volume, crop and offset. It halves the frames and A-scans of
 * a large volume, scales the volume and crops its rows, and records each choice in a
 * SegmentationInput. restoreSegmentationOutput reads that same input to undo each step on the
 * fluid labels and on the curve record.
 */
#include "SegmentationData.h"

#include <stdexcept>
#include <string>
#include <tuple>

#include "DataProcessing.h"

namespace oculane::stratelle {

namespace dp = quorix::DataProcessing;

namespace {

// Reads a contiguous copy in its own element type; a NaN compares unequal to 0, so it counts as
// data.
bool holdsNonZero(const NdArray& array) {
    if (array.isNull()) return false;
    const NdArray dense = array.contiguous();
    return visitDType(dense.dtype(), [&](auto tag) {
        for (auto v : dense.values<decltype(tag)>())
            if (v != 0) return true;
        return false;
    });
}

std::string rowsText(std::int64_t top, std::int64_t bottom) {
    return "(" + std::to_string(top) + ", " + std::to_string(bottom) + ")";
}

// Rows are a half-open range [top, bottom), so top == bottom, an empty crop, is refused as well.
void requireRows(std::int64_t top, std::int64_t bottom, std::int64_t rows, const char* what) {
    if (top < 0 || top >= bottom || bottom > rows)
        throw std::invalid_argument(std::string(what) + " rows " + rowsText(top, bottom) +
                                    " must satisfy 0 <= top < bottom <= " + std::to_string(rows));
}

}  // namespace

bool anyBoundaryHoldsData(const CurveRecord& record) {
    for (const auto& [key, curve] : record.curves)
        if (holdsNonZero(curve)) return true;
    return false;
}

SegmentationInput prepareSegmentationInput(const NdArray& volume, const FlattenOffset& offset, bool flattened,
                                           double flatten_baseline, const std::optional<CropRows>& manualCrop) {
    if (volume.isNull() || volume.ndim() != 3 || volume.size() == 0)
        throw std::invalid_argument("the volume to segment must be 3-D and non-empty, got " +
                                    (volume.isNull() ? std::string("None") : volume.shapeText()));
    SegmentationInput in;
    in.sourceShape = volume.shape();
    const std::int64_t frames = in.sourceShape[0], rows = in.sourceShape[1], cols = in.sourceShape[2];
    // Checked before any work: a crop outside the volume would read outside it.
    if (manualCrop) requireRows(manualCrop->first, manualCrop->second, rows, "Crop");
    // The offset is either a map or a single number; only a map is shape-checked, and only when
    // flattened.
    const NdArray* map = std::get_if<NdArray>(&offset);
    if (flattened && map && (map->isNull() || map->shape() != Shape{frames, cols}))
        throw std::invalid_argument("the flatten offset " + (map->isNull() ? std::string("None") : map->shapeText()) +
                                    " does not fit a volume of shape " + volume.shapeText());

    // The run's own map, never the main window's: the down-sized map is new already, so only
    // a map kept at full size needs a copy.
    in.downsized = frames >= kDownsizeFrom && cols >= kDownsizeFrom;
    // Down-sizing halves frames and A-scans by integer division but keeps every row: 700 x 496 x
    // 801 runs at 350 x 496 x 400. A crop's rows therefore need no scaling, and a scalar offset is
    // kept as given.
    in.offset = offset;
    if (map && !map->isNull())
        in.offset = in.downsized ? dp::resize_3d(*map, {frames / 2, cols / 2}, 0) : map->copy();
    // Scaled after down-sizing, so the model sees [0, 1] greys at the run's size.
    const NdArray work = dp::mat2gray(in.downsized ? dp::resize_3d(volume, {frames / 2, rows, cols / 2}, 0) : volume);

    if (manualCrop) {
        std::tie(in.top, in.bottom) = *manualCrop;
        in.cropped = dp::crop_rows(work, in.top, in.bottom);
    } else {
        // The automatic crop works on the run-size volume with the run-size offset; its rows still
        // index the full depth axis.
        dp::CropResult crop =
            dp::cropping_data_for_layerSegment(work, kMinCropHeight, flattened, flatten_baseline, in.offset);
        std::tie(in.top, in.bottom) = crop.rows;
        // Both the rows and the cropped shape are checked, because restoreSegmentationOutput pads
        // back by exactly top and rows - bottom.
        requireRows(in.top, in.bottom, rows, "The automatic crop's");
        if (crop.cropped.shape() != Shape{work.dim(0), in.bottom - in.top, work.dim(2)})
            throw std::invalid_argument("the automatic crop gave a volume of shape " + crop.cropped.shapeText() +
                                        " for rows " + rowsText(in.top, in.bottom));
        in.cropped = crop.cropped;
        in.automaticCrop = true;
    }
    return in;
}

SegmentationOutput restoreSegmentationOutput(std::shared_ptr<CurveRecord> generated, const NdArray& fluid,
                                             const SegmentationInput& input, bool flattened,
                                             const std::optional<std::vector<std::int64_t>>& volume_size,
                                             const FlattenOffset& flatten_offset) {
    // The fluid must cover exactly the cropped rows at the run's frames and A-scans, e.g. 350 x
    // (bottom - top) x 400 for a down-sized run.
    const Shape expected{input.cropped.dim(0), input.bottom - input.top, input.cropped.dim(2)};
    if (fluid.isNull() || fluid.shape() != expected)
        throw std::runtime_error("the fluid labels have shape " + (fluid.isNull() ? std::string("None") : fluid.shapeText()) +
                                 ", expected " + shapeText(expected));
    if (!generated) throw std::runtime_error("no curve record came back");
    SegmentationOutput out;
    if (flattened) {
        // Rolled back at the run's size with the offset the model ran with (down-sized along
        // with the volume), over the full depth a roll needs.
        const NdArray rolled = dp::roll_volume_inverse(
            dp::pad_rows(fluid, input.top, input.sourceShape[1] - input.bottom), input.offset);
        // Padding comes first, so the inverse roll has every depth to move into. The full-depth
        // result is resampled only when the run was down-sized.
        out.fluid = input.downsized ? dp::resize_into_rows(rolled, input.sourceShape, 0) : rolled;
    } else {
        // Straight into the full-size volume at the crop's rows: no padded copy in between.
        out.fluid = dp::resize_into_rows(fluid, input.sourceShape, input.top);
    }
    // Without down-sizing the returned record is the object passed in, so volume_size and
    // flatten_offset are set on that shared object.
    if (input.downsized)
        out.record = std::make_shared<CurveRecord>(dp::resize_curve_data(*generated, input.sourceShape));
    else
        out.record = std::move(generated);
    out.record->volume_size = volume_size;
    out.record->flatten_offset = flatten_offset;
    return out;
}

}  // namespace oculane::stratelle
