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

using oculane::CurveCache;
using oculane::CurveRecord;
using oculane::HostValue;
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

// pad_rows followed by resize_3d, in one pass and without the padded volume: a zero volume
// of `output_shape` (3-D) whose rows top .. top + band rows - 1 hold `band` with its frames
// and A-scans resampled as resize_3d resamples them (its rows are kept). Rows of `band` that
// are all zero are not written, the new volume holding zeros already, so a sparse label
// volume costs little more than its non-zero rows. Throws std::invalid_argument when the
// band does not fit the output's rows or has an empty lateral axis the output has not.
NdArray resize_into_rows(const NdArray& band, const Shape& output_shape, std::int64_t top);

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

// The six permute and three flip texts, in the order the selectors list them.
inline constexpr std::array<const char*, 6> kPermuteTexts{"0,1,2", "0,2,1", "1,0,2", "1,2,0", "2,0,1", "2,1,0"};
inline constexpr std::array<const char*, 3> kFlipTexts{"None", "Left-Right", "Up-Down"};

// The axis order of a permute text: "1,0,2" -> {1, 0, 2}. Throws std::invalid_argument for
// anything but a permutation of 0, 1, 2.
std::array<int, 3> parse_permute(const std::string& permute);
// A transformed view of a 3-D volume: axis k of the result is axis P[k] of the source, then
// "Left-Right" reverses axis 2 and "Up-Down" axis 1. O(1): the buffer is shared. Permute
// "0,1,2" with flip "None" gives back the volume itself (same id).
NdArray transform_view(const NdArray& volume, const std::string& permute, const std::string& flip);

struct FlattenResult {
    NdArray oct;                        // flattened OCT, loaded axis order; null where the input was
    NdArray octa;                       // flattened OCTA, likewise
    FlattenOffset offset = 0.0;         // frames x A-scans int32 map of whole rows
    double baseline = -1;               // the row the reference now lies on
    std::array<int, 3> permute{0, 1, 2};  // axis order the offsets refer to
};

// Shifts every A-scan of the (frames, rows, A-scans) volumes down by its offset, circularly
// (flattened row = (row + offset) mod rows), so that the reference boundary lies on one
// baseline row; roll_volume_inverse with the offset gives the volumes back bit for bit.
// method "RPE-BM" follows the reference itself (gaps filled from a fit), "Fitting" a
// quadratic fitted to it in every frame, which keeps the layers' own shape.
// permute "auto": the volumes are in their loaded order, rows on axis 1.
// Throws std::invalid_argument for no volume, volumes or reference of different sizes, a
// reference with no finite non-zero depth, and an unknown method.
FlattenResult flatten_oct_octa(const NdArray& oct, const NdArray& octa, const std::string& permute = "auto",
                               const std::string& method = "RPE-BM", const NdArray& reference_curve = {});

// A cache with the same keys whose records (new objects sharing the curve arrays) carry the
// flatten parameters; each record's offset map is laid out in its own axes, following its
// permute and flip as the curves do.
CurveCache add_flatten_parameters_in_curve_dict(const CurveCache& cache, const FlattenOffset& offset,
                                                double baseline, const std::array<int, 3>& permute);

// The depth range [top, bottom) that holds the retina, grown to at least `min_height` rows
// (or every row of a shallower volume): the range the layer model is then run on.
std::pair<std::int64_t, std::int64_t> calculate_roi(const NdArray& volume, std::int64_t min_height = 416);

// Whether the value is a curve record usable as the current record: a 3-D volume size, a
// known permute and flip, and at least one curve, every one frames x A-scans of that size.
bool validate_curve(const HostValue& value);

// A record of the fourteen boundaries at depth 0 for a (frames, rows, cols) volume.
std::shared_ptr<CurveRecord> create_zero_curve(std::int64_t frames, std::int64_t rows, std::int64_t cols);
// Zero records for all 18 transforms of a (frames, rows, cols) volume, each sized for its
// transformed volume and keyed by generate_curve_dict_key of its own permute and flip.
CurveCache create_zero_curve_dict(std::int64_t frames, std::int64_t rows, std::int64_t cols);

// The curve record of a layer label volume (frames, rows, cols) = (nimgs, nrows, ncols), labels
// as the package's model gives them: label i lies between boundary i - 1 and boundary i of the
// catalogue, 15 is fluid. Boundary k lies at the first row of each A-scan whose label is above
// k (fluid skipped), NaN where there is none. The record describes the transform `permute`,
// `flip` of the volume: curves and "volume_size" follow that transform. std::invalid_argument
// when the labels are not 3-D of the given size.
std::shared_ptr<CurveRecord> convert_array_to_curve_dict(const NdArray& labels, std::int64_t nimgs,
                                                         std::int64_t nrows, std::int64_t ncols,
                                                         const std::string& permute = "0,1,2",
                                                         const std::string& flip = "None");

// A workspace variable name made from `name`: characters outside [A-Za-z0-9_] become "_", a
// leading digit gets a "_" in front, a reserved word gets one behind; an empty name gives
// `default_name`. A valid name comes back unchanged, so the function is idempotent.
std::string validate_variable_name(const std::string& name, const std::string& default_name);

}  // namespace quorix::DataProcessing
