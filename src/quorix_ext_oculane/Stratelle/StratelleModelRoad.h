#pragma once
// What the view's AI segmentation calls outside the view: the model provisioning, the
// package's model utilities and the host's session factory. Each view holds one table,
// bound to the real functions unless a test or a benchmark hands it its own at construction
// (StratelleSeams) to count calls or stage failures.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "HostValue.h"
#include "ModelUtils.h"
#include "NdArray.h"
#include "OnnxProvider.h"

namespace oculane {

struct ModelRoad {
    std::function<std::optional<std::string>()> get_model_file_path;
    // The full model's bytes, verified as they are read (fardelix::read_verified_model).
    std::function<std::vector<char>(const std::string& path)> read_verified_model;
    std::function<quorix::onnx::InMemoryModel(const std::string& path, const std::string& key)> loadDLModel;
    std::function<quorix::onnx::InMemoryModel(std::span<const char> bytes, const std::string& key,
                                              const std::string& path)>
        decipherDLModel;
    std::function<std::shared_ptr<Ort::Session>(const quorix::onnx::InMemoryModel& model, int device_id,
                                                bool prefer_gpu, const std::string& optimization_level)>
        create_onnx_session;
    std::function<NdArray(Ort::Session& session, const NdArray& volume, const modelutils::InputShape& input_shape)>
        runModel;
    std::function<modelutils::GeneratedCurves(const NdArray& layerSegMat, const std::string& permute,
                                              const std::string& flip, const FlattenOffset& flatten_offset,
                                              double flatten_baseline, bool is_flatten, std::int64_t crop_top)>
        generateCurve;
    std::string sparseModelFile;  // model/layersegmodel_sparse.enc of the package root
    std::string modelKey;         // the key the model files are enciphered with
};

// A table bound to the real functions.
ModelRoad realModelRoad();

}  // namespace oculane
