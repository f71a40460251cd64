#pragma once
//
// Oculane Extension for Quorix.
//
// This extension provides comprehensive retinal layer segmentation capabilities
// including automated layer detection, analysis, and quantitative measurements.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <onnxruntime_cxx_api.h>

#include "HostValue.h"
#include "NdArray.h"
#include "QuorixSdk.h"
#include "Records.h"

namespace quorix::onnx {
struct InMemoryModel;
}

namespace oculane {

namespace modelutils {
struct ModelUtilsApi;
}

// A model file missing where it should be. Deliberately not a std::runtime_error: the
// service wraps every other failure in one, and its callers tell the two apart.
class FileNotFoundError : public std::exception {
public:
    explicit FileNotFoundError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Result of run_retinal_layer_segmentation.
struct SegmentationResult {
    std::shared_ptr<CurveRecord> curve_data;  // boundaries at the caller's volume size
    NdArray fluid_mask;                       // fluid labels at the caller's volume size
    NdArray layerSegMat;                      // the model's labels: cropped rows, lateral size it ran at
};

// Result of generate_curve, as the model utilities give it.
struct CurveGeneration {
    std::shared_ptr<CurveRecord> curve_data;
    NdArray fluid_mask;
    NdArray curve_array;
};

// Extension wrapper for Oculane toolbox.
class OculaneExtension : public quorix::BaseExtension {
public:
    // Initialize the extension.
    OculaneExtension();
    // Get extension version.
    std::string get_version() const override;
    // Get extension description.
    std::string get_description() const override;
    // Get extension category.
    std::string get_category() const override;
    // Create the extension's main widget.
    QWidget* create_widget(QWidget* parent, const QVariantMap& options) override;

    // Device id of the first accelerator in the host's device list, or -1 when there is
    // none (logged either way).
    static int get_first_available_gpu();

    // Loads the layer model (input_channels 1: the sparse model shipped in the package;
    // otherwise the full model) and opens a new inference session for it. device_id -1
    // picks the first listed device whose id is not -1, else the CPU. Throws
    // FileNotFoundError for a missing model file and a std::runtime_error "Failed to create
    // model session: ..." (with the cause nested) for anything else.
    static std::shared_ptr<Ort::Session> get_model_session(bool prefer_gpu = true, int device_id = -1,
                                                           int input_channels = 3);

    // Segments a (frames, rows, A-scans) OCT volume with a session from get_model_session.
    // The volume is only read. crop_bottom 0 asks for the automatic depth crop; otherwise
    // rows [crop_top, crop_bottom) are segmented. Throws std::invalid_argument for no volume,
    // a volume that is not 3-D or a crop outside its rows, and a std::runtime_error "Layer
    // segmentation failed: ..." (with the cause nested) for anything else.
    static SegmentationResult run_retinal_layer_segmentation(
        const std::shared_ptr<Ort::Session>& session, const NdArray& input_volume_array, int input_channels = 3,
        const std::string& permute = "0,1,2", const std::string& flip = "None", std::int64_t flatten_offset = 0,
        std::int64_t flatten_baseline = -1, bool is_flatten = false, std::int64_t crop_top = 0,
        std::int64_t crop_bottom = 0);

    // Boundaries and fluid labels from a label volume the caller holds. Throws
    // std::invalid_argument for no or a non-3-D label volume and a std::runtime_error
    // "Curve generation failed: ..." (with the cause nested) for anything else.
    static CurveGeneration generate_curve(const NdArray& layerSegMat, const std::string& permute = "0,1,2",
                                          const std::string& flip = "None", std::int64_t flatten_offset = 0,
                                          std::int64_t flatten_baseline = -1, bool is_flatten = false,
                                          std::int64_t crop_top = 0);
};

// The headless service as the host resolves it from the entry library.
struct SegmentationService {
    decltype(&OculaneExtension::get_first_available_gpu) get_first_available_gpu;
    decltype(&OculaneExtension::get_model_session) get_model_session;
    decltype(&OculaneExtension::run_retinal_layer_segmentation) run_retinal_layer_segmentation;
    decltype(&OculaneExtension::generate_curve) generate_curve;
};

namespace portalis {

// What the entry module's set-up binds besides its link-time dependencies.
struct ModuleBindings {
    std::string packageRoot;                          // directory of libPortalis.so
    const modelutils::ModelUtilsApi* utils = nullptr;  // null when they could not be loaded
    bool subModulesLoaded = false;
    // fardelix's provisioning, reached only at the first request for the full model.
    std::function<std::optional<std::string>()> get_model_file_path;
    // fardelix's verified read of the full model file at the path provisioning gave: the bytes
    // its session is made from.
    std::function<std::vector<char>(const std::string& path)> read_verified_model;
    // The host's device list.
    std::function<std::vector<DeviceRecord>()> get_available_devices;
};

// The set-up for a package root: loads the model utilities and checks the sub-modules,
// each step guarded, logging "Could not import Oculane utils: %s" or "Could not import
// some Oculane sub-modules: %s" when it fails.
ModuleBindings setUpModule(const std::string& packageRoot);

// This process's bindings, set up once at first use.
const ModuleBindings& moduleBindings();

// What OculaneExtension's static operations do, over the bindings it is built with. Those
// operations use one built over this process's bindings; tests build one over their own.
class Operations {
public:
    explicit Operations(ModuleBindings bindings) : bindings_(std::move(bindings)) {}

    int get_first_available_gpu() const;
    std::shared_ptr<Ort::Session> get_model_session(bool prefer_gpu = true, int device_id = -1,
                                                    int input_channels = 3) const;
    SegmentationResult run_retinal_layer_segmentation(
        const std::shared_ptr<Ort::Session>& session, const NdArray& input_volume_array, int input_channels = 3,
        const std::string& permute = "0,1,2", const std::string& flip = "None", std::int64_t flatten_offset = 0,
        std::int64_t flatten_baseline = -1, bool is_flatten = false, std::int64_t crop_top = 0,
        std::int64_t crop_bottom = 0) const;
    CurveGeneration generate_curve(const NdArray& layerSegMat, const std::string& permute = "0,1,2",
                                   const std::string& flip = "None", std::int64_t flatten_offset = 0,
                                   std::int64_t flatten_baseline = -1, bool is_flatten = false,
                                   std::int64_t crop_top = 0) const;

private:
    const modelutils::ModelUtilsApi& requireUtils() const;
    std::string modelPath(int input_channels) const;
    quorix::onnx::InMemoryModel loadModel(const std::string& path, int input_channels) const;

    ModuleBindings bindings_;
};

// The key the model files are enciphered with: "model_key" of the package's
// extension.json when it holds a non-empty text, else the built-in default.
std::string modelKey(const std::string& packageRoot);

}  // namespace portalis

}  // namespace oculane

extern "C" quorix::BaseExtension* quorix_create_extension();
// Resolved by the host for its headless segmentation command.
inline constexpr const char* kSegmentationServiceSymbol = "quorix_segmentation_service";
extern "C" const oculane::SegmentationService* quorix_segmentation_service();
