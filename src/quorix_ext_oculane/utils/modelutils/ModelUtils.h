#pragma once
// The package's model utilities: decipher the model file, run it over a volume, and turn
// the layer label volume into boundary curves and fluid labels.

#include <array>
#include <memory>
#include <optional>
#include <string>

#include <onnxruntime_cxx_api.h>

#include "HostValue.h"
#include "NdArray.h"
#include "OnnxProvider.h"

namespace oculane::modelutils {

// Reads and deciphers a model file with `key`; throws on a missing, damaged or
// wrongly keyed file.
quorix::onnx::InMemoryModel loadDLModel(const std::string& path, const std::string& key);

// The model input shape [frames, rows, channels]; a dimension without value is free.
using InputShape = std::array<std::optional<std::int64_t>, 3>;

// Runs the session B-frame by B-frame over `volume` (frames, rows, A-scans; intensities
// scaled to [0, 1]) and returns the layer label volume of the same shape (uint8).
NdArray runModel(Ort::Session& session, const NdArray& volume, const InputShape& input_shape);

struct GeneratedCurves {
    std::shared_ptr<CurveRecord> curve_data;  // fourteen boundaries, in catalogue order
    NdArray fluid_mask;                       // fluid labels, shape of the label volume
    NdArray curve_array;                      // boundaries x frames x A-scans depths
};

// Derives the boundaries and fluid labels from a label volume cut from rows starting at
// `crop_top` of the uncropped volume; depths come back in uncropped rows.
GeneratedCurves generateCurve(const NdArray& layerSegMat, const std::string& permute = "0,1,2",
                              const std::string& flip = "None", const FlattenOffset& flatten_offset = 0.0,
                              double flatten_baseline = -1, bool is_flatten = false, std::int64_t crop_top = 0);

// The entry module loads the model utilities guarded, at run time: it resolves this table.
struct ModelUtilsApi {
    decltype(&loadDLModel) loadDLModel;
    decltype(&runModel) runModel;
    decltype(&generateCurve) generateCurve;
};

}  // namespace oculane::modelutils

// Library file name (in the package's utils directory) and the one symbol it exports.
inline constexpr const char* kModelUtilsLibrary = "libmodelutils.so";
inline constexpr const char* kModelUtilsApiSymbol = "oculane_modelutils_api";
extern "C" const oculane::modelutils::ModelUtilsApi* oculane_modelutils_api();
