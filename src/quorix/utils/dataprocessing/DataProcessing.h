#pragma once
// The host's data-processing functions that the package calls to prepare a volume for the
// layer model and to bring the results back to the volume's size.

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "HostValue.h"
#include "NdArray.h"

namespace quorix::DataProcessing {

using oculane::CurveRecord;
using oculane::FlattenOffset;
using oculane::NdArray;
using oculane::Shape;

// Nearest-neighbour resampling of an array of any rank to `output_shape` (same rank), each
// output index taking the source index under its centre. Only order 0 exists here.
NdArray resize_3d(const NdArray& volume, const Shape& output_shape, int order = 0);

// (v - min) / (max - min) over the whole array, as float32; all zeros when max == min.
NdArray mat2gray(const NdArray& volume);

// A grey window [low, high] scaled to [0, 1] and clipped, as float32: low gives 0, high 1,
// NaN stays NaN. An empty window (high <= low) is a threshold: 1 at or above high, else 0.
NdArray mat2gray(const NdArray& image, std::array<double, 2> window);
// The same into `out`, image.size() floats in C order: for callers that reuse one buffer.
void mat2grayInto(const NdArray& image, std::array<double, 2> window, float* out);

// Rows [top, bottom) of every frame of a 3-D volume: a view sharing the volume's buffer.
// Throws std::invalid_argument unless 0 <= top < bottom <= rows.
NdArray crop_rows(const NdArray& volume, std::int64_t top, std::int64_t bottom);

// A 3-D volume grown along the rows by `before` and `after` rows of zeros.
NdArray pad_rows(const NdArray& volume, std::int64_t before, std::int64_t after);

struct CropResult {
    NdArray cropped;                               // rows top .. bottom - 1, all frames and A-scans
    std::pair<std::int64_t, std::int64_t> rows;    // (top, bottom)
};

// Automatic depth crop for the layer model: the row window, at least `min_height` rows (or
// every row of a shallower volume), centred on the retina's layers as the changes of the
// mean-intensity profile over frames and A-scans show them, with a margin around them.
// When the volume is flattened, the row window also
// holds the flattening baseline. The offset is accepted as the view passes it; the profile
// of a flattened volume already shows its flattened layout, so the crop needs no offset.
CropResult cropping_data_for_layerSegment(const NdArray& volume, std::int64_t min_height = 416,
                                          bool is_flatten = false, double flatten_baseline = -1,
                                          const FlattenOffset& flatten_offset = 0.0);

// The record with every curve resampled (nearest) from its frames x A-scans to the frames
// and A-scans of `raw_size` (frames, rows, A-scans); depths are kept and "volume_size"
// becomes `raw_size`.
CurveRecord resize_curve_data(const CurveRecord& record, const Shape& raw_size);

// Undoes flattening on a 3-D volume: flattening moved each A-scan down by its offset
// (flattened row = row + offset), so each A-scan is rolled up by it again, circularly.
// `offset` is one number or a frames x A-scans map; offsets are rounded to whole rows.
NdArray roll_volume_inverse(const NdArray& volume, const FlattenOffset& offset);

// Key of a curve record in the curve cache: flip, "_" and the permute digits
// ("0,1,2", "None" -> "None_012"; "2,0,1", "Left-Right" -> "Left-Right_201").
std::string generate_curve_dict_key(const std::string& permute, const std::string& flip);

}  // namespace quorix::DataProcessing
