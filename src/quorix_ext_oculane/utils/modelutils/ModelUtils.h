#pragma once
// The package's model utilities: decipher the model file, run it over a volume, and turn
// the layer label volume into boundary curves and fluid labels.
//
// Label scheme of the layer label volume (what runModel returns, tools/model/README.md):
//   0 .. 14  the region between consecutive boundaries of the catalogue: 0 lies above PVD,
//            i lies between boundary i - 1 and boundary i, 14 lies below CHOROID;
//   15       fluid.
// Model contract: input "input" float32 [N, C, H, W] (B-scans scaled to [0, 1]); the output is
// named by the model's metadata "oculane.output":
//   "labels" (or no entry)  uint8 [N, 1, H, W], the label volume itself;
//   "boundary_evidence"     float32 [N, 15, H, W]: fourteen planes of boundary evidence in
//                           catalogue order and the fluid plane, searched by BoundarySearch.h;
//   "class_scores"          float32 [N, K, H, W]: the arg-max class at each pixel, mapped onto
//                           the label scheme by "oculane.class_regions" ("0,1,...,15": the
//                           region label of each class; sixteen classes in label order when
//                           the entry is missing).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <onnxruntime_cxx_api.h>

#include "HostValue.h"
#include "ModelCipher.h"
#include "NdArray.h"
#include "OnnxProvider.h"

namespace oculane::modelutils {

inline constexpr std::uint8_t kFluidLabel = 15;       // in the layer label volume
inline constexpr std::uint8_t kFluidMaskValue = 1;    // in the fluid label volume (0 elsewhere)

// Metadata of a model file (see the model contract above).
inline constexpr const char* kModelOutputKey = "oculane.output";
inline constexpr const char* kClassRegionsKey = "oculane.class_regions";
inline constexpr const char* kOutputLabels = "labels";
inline constexpr const char* kOutputEvidence = "boundary_evidence";
inline constexpr const char* kOutputClassScores = "class_scores";

// Reads and deciphers a model file (ModelCipher.h) with `key`; throws on a missing, damaged
// or wrongly keyed file: std::filesystem::filesystem_error (no_such_file_or_directory) when
// nothing is at `path`, ModelFormatError when the file is not ours, is cut or changed, or
// the key is wrong. Error texts never contain the key.
quorix::onnx::InMemoryModel loadDLModel(const std::string& path, const std::string& key);
// Deciphers a model file's content read already, `bytes`, with `key`, as loadDLModel does;
// `path` names the file in errors.
quorix::onnx::InMemoryModel decipherDLModel(std::span<const char> bytes, const std::string& key,
                                            const std::string& path);

// The model input shape [frames, rows, channels]; a dimension without value is free.
using InputShape = std::array<std::optional<std::int64_t>, 3>;

// Runs the session B-frame by B-frame over `volume` (frames, rows, A-scans; intensities
// scaled to [0, 1]) and returns the layer label volume of the same shape (uint8): the model's
// labels, the ordered boundaries found in its evidence, or its arg-max classes. The model
// gets `input_shape[2]` channels (the session's own count when unset), each a copy of the
// B-frame. Throws std::invalid_argument for a volume that is not 3-D, a channel count the
// model does not take, or an output the model's metadata does not describe.
NdArray runModel(Ort::Session& session, const NdArray& volume, const InputShape& input_shape);

struct GeneratedCurves {
    std::shared_ptr<CurveRecord> curve_data;  // fourteen boundaries, in catalogue order
    NdArray fluid_mask;                       // uint8 fluid labels, shape of the label volume
    NdArray curve_array;                      // float32 boundaries x frames x A-scans depths
};

// Derives the boundaries and fluid labels from a label volume cut from rows starting at
// `crop_top` of the uncropped volume; depths come back in uncropped rows. Labels of any
// integer type and any view are read; a label volume that is not 3-D, or an offset array of
// another shape than frames x A-scans, is an std::invalid_argument.
//
// A boundary's depth in an A-scan is the first row of the best-fitting step between "region
// above the boundary" and "region below" (fewest disagreeing labels; fluid labels count for
// neither side, the shallowest step wins a tie), plus `crop_top`. A few stray labels so move
// no boundary.
// The label volume is taken in the axis order and orientation it comes in: the caller runs
// the model on the volume as its transform shows it, so `permute` and `flip` only name that
// transform in the record ("permute", "flip"). When `is_flatten`, the volume was flattened:
// a flattened row is the unflattened row plus the offset of its A-scan, so the offset
// (a number, or frames x A-scans of the label volume) is subtracted from every depth, and the
// record keeps curves in unflattened rows, as the layer view stores them. The record's
// "flatten_offset" and "flatten_baseline" are set from the arguments; "volume_size" is left
// to the caller, which knows the uncropped volume. The fluid label volume stays in the label
// volume's rows (cropped, flattened): the caller pads it and rolls it back.
GeneratedCurves generateCurve(const NdArray& layerSegMat, const std::string& permute = "0,1,2",
                              const std::string& flip = "None", const FlattenOffset& flatten_offset = 0.0,
                              double flatten_baseline = -1, bool is_flatten = false, std::int64_t crop_top = 0);

// The entry module loads the model utilities guarded, at run time: it resolves this table.
// (Aliases first: a member may not re-declare the name its own type is spelt with.)
using LoadDLModelFn = decltype(&loadDLModel);
using DecipherDLModelFn = decltype(&decipherDLModel);
using RunModelFn = decltype(&runModel);
using GenerateCurveFn = decltype(&generateCurve);
struct ModelUtilsApi {
    LoadDLModelFn loadDLModel;
    DecipherDLModelFn decipherDLModel;
    RunModelFn runModel;
    GenerateCurveFn generateCurve;
};

}  // namespace oculane::modelutils

// Library file name (in the package's utils directory) and the one symbol it exports.
inline constexpr const char* kModelUtilsLibrary = "libmodelutils.so";
inline constexpr const char* kModelUtilsApiSymbol = "oculane_modelutils_api";
extern "C" const oculane::modelutils::ModelUtilsApi* oculane_modelutils_api();
