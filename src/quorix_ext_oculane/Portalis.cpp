/*
 * Provides the Oculane extension and its segmentation service. On first use moduleBindings loads
 * the model utilities library once per process and checks the sub-module libraries under the
 * package directory, recording the outcome instead of throwing. Operations uses those bindings to
 * pick a device, find and decipher the model, and run it; the extension's methods and the exported
 * service table forward to one process-wide Operations. A segmentation validates the volume,
 * scales and crops it, runs the model, turns the output into layer curves and fluid labels, then
 * maps both back to the raw volume's rows and size.
 */
#include "Portalis.h"

#include <QLibrary>
#include <QLoggingCategory>
#include <algorithm>
#include <exception>
#include <filesystem>

#include "DataProcessing.h"
#include "ModelUtils.h"
#include "ModulePath.h"
#include "Oculane.h"
#include "OnnxProvider.h"
#include "ModelKey.h"
#include "fardelix.h"

Q_LOGGING_CATEGORY(lcPortalis, "quorix_ext_oculane.Portalis")

namespace oculane {

namespace dp = quorix::DataProcessing;

namespace {

constexpr const char* kCpuProvider = "CPUExecutionProvider";
constexpr const char* kSparseModelFile = "model/layersegmodel_sparse.enc";
constexpr const char* kFullModelMissing =
    "Failed to load model file. The model may not have been properly reassembled from chunks. Please reinstall "
    "the package.";
constexpr std::int64_t kDownsizeFrom = 640;  // both lateral axes at least this: segment at half size
constexpr std::int64_t kMinCropHeight = 416;

// The sub-modules the entry checks at load, in order (package directory, library).
constexpr std::pair<const char*, const char*> kSubModules[] = {
    {"Stratelle", "libStratelle.so"}, {"ResolutionHelper", "libGaugent.so"}, {"Pickmoor", "libFetchora.so"}};

// Loads a library as a guarded import does; on failure says why in `error`.
bool loadLibrary(QLibrary& library, const std::string& path, std::string& error) {
    // QLibrary's own message for a missing file names the variants it tried, not the file.
    if (!std::filesystem::exists(path)) {
        error = "No such file: " + path;
        return false;
    }
    library.setFileName(QString::fromStdString(path));
    if (library.load()) return true;  // stays loaded: QLibrary does not unload on destruction
    error = library.errorString().toStdString();
    return false;
}

// One channel asks for the sparse model, any other count for the full one.
bool usesSparseModel(int input_channels) { return input_channels == 1; }

// Returns null, after one warning, when the library cannot be loaded, lacks the entry symbol, or
// its entry gives no table. The caller keeps the null, and requireUtils throws later.
const modelutils::ModelUtilsApi* loadModelUtils(const std::string& root) {
    QLibrary library;
    std::string error;
    const modelutils::ModelUtilsApi* table = nullptr;
    if (loadLibrary(library, root + "/utils/" + kModelUtilsLibrary, error)) {
        using ApiFunction = const modelutils::ModelUtilsApi* (*)();
        // The table this entry returns stays usable after `library` goes out of scope, because the
        // library is not unloaded.
        auto api = reinterpret_cast<ApiFunction>(library.resolve(kModelUtilsApiSymbol));
        table = api ? api() : nullptr;
        if (!table) error = api ? std::string(kModelUtilsApiSymbol) + " gave no model utilities"
                                : library.errorString().toStdString();
    }
    if (!table) qCWarning(lcPortalis, "Could not import Oculane utils: %s", error.c_str());
    return table;
}

// Stops at the first library that fails, so the warning names only that one. The libraries are
// loaded only to check them, and the result is a single flag.
bool checkSubModules(const std::string& root) {
    for (const auto& [dir, file] : kSubModules) {
        QLibrary library;
        std::string error;
        if (!loadLibrary(library, root + "/" + dir + "/" + file, error)) {
            qCWarning(lcPortalis, "Could not import some Oculane sub-modules: %s", error.c_str());
            return false;
        }
    }
    return true;
}

// Spells a flag as True or False in log lines.
const char* pythonBool(bool v) { return v ? "True" : "False"; }

// Rethrowing is the only way to look inside an exception_ptr. Anything not derived from
// std::exception is reported as "unknown error".
std::string causeText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// Logs the caught failure under `prefix` and throws a runtime error carrying it as cause.
// Must be called from inside a catch handler.
[[noreturn]] void rethrowWrapped(const char* prefix) {
    // Example: a caught invalid_argument saying "bad shape" under the prefix "Layer segmentation
    // failed: " is logged and thrown again as a runtime_error reading "Layer segmentation failed:
    // bad shape". The original is nested inside it, so std::rethrow_if_nested can reach it.
    const std::string text = causeText(std::current_exception());
    qCCritical(lcPortalis, "%s%s", prefix, text.c_str());
    std::throw_with_nested(std::runtime_error(prefix + text));
}

// A null array and one of another rank are told apart so the message can say which. The shape text
// is appended to the second.
void requireVolume(const NdArray& volume, const char* noneMessage, const char* shapeMessage) {
    if (volume.isNull()) throw std::invalid_argument(noneMessage);
    if (volume.ndim() != 3) throw std::invalid_argument(shapeMessage + volume.shapeText());
}

}  // namespace

namespace portalis {

// Neither a missing utilities library nor a failed sub-module check throws here. They are kept as
// a null utils and a false flag, and surface only when an operation needs them.
ModuleBindings setUpModule(const std::string& packageRoot) {
    ModuleBindings b;
    b.packageRoot = packageRoot;
    b.utils = loadModelUtils(packageRoot);
    b.subModulesLoaded = checkSubModules(packageRoot);
    b.get_model_file_path = &fardelix::get_model_file_path;
    b.read_verified_model = &fardelix::read_verified_model;
    b.get_available_devices = &quorix::onnx::get_available_devices;
    return b;
}

const ModuleBindings& moduleBindings() {
    // Built on the first call and kept for the process. The package root is the directory
    // moduleDirOf gives for the address of this library's own exported entry point.
    static const ModuleBindings bindings =
        setUpModule(moduleDirOf(reinterpret_cast<const void*>(&quorix_create_extension)));
    return bindings;
}

std::string modelKey(const std::string& packageRoot) { return fardelix::model_key(packageRoot); }

const modelutils::ModelUtilsApi& Operations::requireUtils() const {
    if (!bindings_.utils) throw std::runtime_error("the Oculane model utilities are not loaded");
    return *bindings_.utils;
}

// Example: with one channel and package root R, the path is R/model/layersegmodel_sparse.enc,
// taken without asking the bindings. Any other count asks get_model_file_path, and no answer
// throws the reinstall message.
std::string Operations::modelPath(int input_channels) const {
    if (usesSparseModel(input_channels)) return bindings_.packageRoot + "/" + kSparseModelFile;
    const std::optional<std::string> path = bindings_.get_model_file_path();
    if (!path) throw std::runtime_error(kFullModelMissing);
    return *path;
}

// The sparse model, a file of the package, is read as it is. The full one is deciphered from the
// very bytes whose digest its read checked, so that nothing done to the cached file after the
// check changes what runs. The file can vanish between the existence test and the load (a cache
// being rebuilt by another process): that is still a missing model file, not a failure of the
// session.
quorix::onnx::InMemoryModel Operations::loadModel(const std::string& path, int input_channels) const {
    // The utilities are required before the key is made, so a missing library fails here before
    // any model file is read.
    const auto& utils = requireUtils();
    const std::string key = modelKey(bindings_.packageRoot);
    try {
        if (usesSparseModel(input_channels)) return utils.loadDLModel(path, key);
        return utils.decipherDLModel(bindings_.read_verified_model(path), key, path);
    } catch (const std::filesystem::filesystem_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory)
            throw FileNotFoundError("Model file not found at: " + path);
        throw;
    }
}

}  // namespace portalis

namespace {

const portalis::Operations& processOperations() {
    static const portalis::Operations operations(portalis::moduleBindings());
    return operations;
}

}  // namespace

OculaneExtension::OculaneExtension() : quorix::BaseExtension("Oculane", "Oculane Team") {
    // Setting up the bindings here makes their load warnings appear when the extension is created,
    // not at the first segmentation.
    portalis::moduleBindings();
    qCInfo(lcPortalis, "[Oculane] Extension initialized with ID: %s", id.c_str());
}

std::string OculaneExtension::get_version() const { return "1.0.0"; }

std::string OculaneExtension::get_description() const {
    return "Comprehensive retinal layer segmentation tool with automated analysis and quantitative features";
}

std::string OculaneExtension::get_category() const { return "Medical Imaging"; }

// A new main window each time; the host owns it, the extension keeps no reference. Options
// other than "theme" are passed over, as the window takes no others.
QWidget* OculaneExtension::create_widget(QWidget* parent, const QVariantMap& options) {
    return new Oculane(parent, app_context, options.value(QStringLiteral("theme"), QStringLiteral("dark")).toString());
}

int OculaneExtension::get_first_available_gpu() { return processOperations().get_first_available_gpu(); }

std::shared_ptr<Ort::Session> OculaneExtension::get_model_session(bool prefer_gpu, int device_id,
                                                                  int input_channels) {
    return processOperations().get_model_session(prefer_gpu, device_id, input_channels);
}

SegmentationResult OculaneExtension::run_retinal_layer_segmentation(
    const std::shared_ptr<Ort::Session>& session, const NdArray& input_volume_array, int input_channels,
    const std::string& permute, const std::string& flip, std::int64_t flatten_offset, std::int64_t flatten_baseline,
    bool is_flatten, std::int64_t crop_top, std::int64_t crop_bottom) {
    return processOperations().run_retinal_layer_segmentation(session, input_volume_array, input_channels, permute,
                                                              flip, flatten_offset, flatten_baseline, is_flatten,
                                                              crop_top, crop_bottom);
}

CurveGeneration OculaneExtension::generate_curve(const NdArray& layerSegMat, const std::string& permute,
                                                 const std::string& flip, std::int64_t flatten_offset,
                                                 std::int64_t flatten_baseline, bool is_flatten,
                                                 std::int64_t crop_top) {
    return processOperations().generate_curve(layerSegMat, permute, flip, flatten_offset, flatten_baseline,
                                              is_flatten, crop_top);
}

namespace portalis {

// Devices are taken in the order get_available_devices lists them. The first one not on the CPU
// provider wins, and -1 means none was found.
int Operations::get_first_available_gpu() const {
    for (const auto& device : bindings_.get_available_devices()) {
        if (device.provider == kCpuProvider) continue;
        qCInfo(lcPortalis, "GPU accelerator available: %s (device_id: %d)", device.name.c_str(), device.device_id);
        return device.device_id;
    }
    qCWarning(lcPortalis, "No GPU accelerator detected. Will fall back to CPU.");
    return -1;
}

std::shared_ptr<Ort::Session> Operations::get_model_session(bool prefer_gpu, int device_id,
                                                            int input_channels) const {
    try {
        // -1 asks for an automatic choice: the first listed device whose id is not -1. If there is
        // none, the session runs on the CPU with device 0.
        if (device_id == -1) {
            qCInfo(lcPortalis, "device_id=-1 specified. Auto-detecting first available GPU...");
            const auto devices = bindings_.get_available_devices();
            const auto picked = std::find_if(devices.begin(), devices.end(), [](const auto& d) { return d.device_id != -1; });
            if (picked != devices.end()) {
                device_id = picked->device_id;
                qCInfo(lcPortalis, "Auto-detected GPU: %s (device_id: %d)", picked->name.c_str(), device_id);
            } else {
                qCWarning(lcPortalis, "No GPU detected. Falling back to CPU execution.");
                prefer_gpu = false;
                device_id = 0;
            }
        }
        const std::string path = modelPath(input_channels);
        std::error_code ec;
        // The error_code form keeps a failing existence test from throwing; any such failure
        // counts as a missing file.
        if (!std::filesystem::exists(path, ec)) throw FileNotFoundError("Model file not found at: " + path);
        qCInfo(lcPortalis, "Loading layer segmentation model from: %s", path.c_str());
        const auto model = loadModel(path, input_channels);
        qCInfo(lcPortalis, "Creating ONNX inference session (prefer_gpu=%s, device_id=%d)", pythonBool(prefer_gpu),
               device_id);
        auto session = quorix::onnx::create_onnx_session(model, device_id, prefer_gpu, "basic");
        qCInfo(lcPortalis, "Model session created successfully");
        return session;
    } catch (const FileNotFoundError& e) {
        qCCritical(lcPortalis, "Model file not found: %s", e.what());
        throw;
    } catch (...) {
        rethrowWrapped("Failed to create model session: ");
    }
}

SegmentationResult Operations::run_retinal_layer_segmentation(
    const std::shared_ptr<Ort::Session>& session, const NdArray& input_volume_array, int input_channels,
    const std::string& permute, const std::string& flip, std::int64_t flatten_offset, std::int64_t flatten_baseline,
    bool is_flatten, std::int64_t crop_top, std::int64_t crop_bottom) const {
    // These checks sit outside the try, so their invalid_argument reaches the caller unwrapped.
    requireVolume(input_volume_array, "Input volume array cannot be None", "Input volume must be 3D, got shape: ");
    const Shape raw_size = input_volume_array.shape();
    // crop_bottom 0 means no crop was given, and the automatic crop below is used. A given crop is
    // checked against the raw row count: with 496 rows, 40..456 passes and 40..500 is refused.
    const std::int64_t frames = raw_size[0], rows = raw_size[1], ascans = raw_size[2];
    // An empty axis leaves nothing to segment; beside huge extents it would cost time without end.
    if (frames < 1 || rows < 1 || ascans < 1)
        throw std::invalid_argument("Input volume must have at least one frame, row and A-scan, got shape: " +
                                    input_volume_array.shapeText());
    // A crop of the caller's must lie inside the rows; never read outside the volume.
    if (crop_bottom != 0 && (crop_top < 0 || crop_top >= crop_bottom || crop_bottom > rows))
        throw std::invalid_argument("Crop rows must satisfy 0 <= crop_top < crop_bottom <= " + std::to_string(rows) +
                                    ", got crop_top=" + std::to_string(crop_top) +
                                    ", crop_bottom=" + std::to_string(crop_bottom));
    try {
        qCInfo(lcPortalis, "Running layer segmentation on volume with shape: %s", input_volume_array.shapeText().c_str());
        // No step below writes into its input, so the caller's volume needs no copy.
        NdArray volume = input_volume_array;
        // Only frames and A-scans are halved, never rows, so crop rows stay in raw row units.
        // Example: 1000×496×1000 is segmented at 500×496×500, while 700×496×600 stays full size
        // because 600 < 640.
        const bool resized = frames >= kDownsizeFrom && ascans >= kDownsizeFrom;
        if (resized) volume = dp::resize_3d(volume, {frames / 2, rows, ascans / 2}, 0);
        volume = dp::mat2gray(volume);

        NdArray cropped;
        if (crop_bottom == 0) {
            auto crop = dp::cropping_data_for_layerSegment(volume, kMinCropHeight, is_flatten,
                                                           static_cast<double>(flatten_baseline),
                                                           static_cast<double>(flatten_offset));
            // The automatic crop's rows and cropped shape are checked before use, since nothing
            // here limits what dp returns.
            std::tie(crop_top, crop_bottom) = crop.rows;
            if (crop_top < 0 || crop_top >= crop_bottom || crop_bottom > rows ||
                crop.cropped.shape() != Shape{volume.dim(0), crop_bottom - crop_top, volume.dim(2)})
                throw std::invalid_argument("the automatic crop gave rows (" + std::to_string(crop_top) + ", " +
                                            std::to_string(crop_bottom) + ") outside the volume's " +
                                            std::to_string(rows) + " rows");
            cropped = crop.cropped;
        } else {
            cropped = dp::crop_rows(volume, crop_top, crop_bottom);
        }
        // Dropping the scaled volume before inference leaves only the crop alive during the model
        // run.
        volume = NdArray();  // the scaled volume is not needed any more

        qCInfo(lcPortalis, "Running model inference...");
        const auto& utils = requireUtils();
        if (!session) throw std::runtime_error("no inference session");
        // layerSegMat keeps the cropped, possibly halved size, and is returned at that size.
        NdArray layerSegMat = utils.runModel(*session, cropped, {std::nullopt, std::nullopt, input_channels});
        cropped = NdArray();  // not held through the steps below: keeps the peak memory down

        qCInfo(lcPortalis, "Generating layer boundaries...");
        auto generated = utils.generateCurve(layerSegMat, permute, flip, static_cast<double>(flatten_offset),
                                             static_cast<double>(flatten_baseline), is_flatten, crop_top);
        if (!generated.curve_data) throw std::runtime_error("generateCurve gave no curve record");
        NdArray& fluid = generated.fluid_mask;
        // The fluid labels must have exactly the cropped row count, so that padding restores the
        // full rows.
        if (fluid.isNull() || fluid.ndim() != 3 || fluid.dim(1) != crop_bottom - crop_top)
            throw std::runtime_error("generateCurve gave a fluid label volume of shape " +
                                     (fluid.isNull() ? std::string("None") : fluid.shapeText()) + " for " +
                                     std::to_string(crop_bottom - crop_top) + " cropped rows");
        // Example: with 496 rows and crop 40..456, the 416 label rows get 40 rows above and 40
        // below, giving 496 again.
        fluid = dp::pad_rows(fluid, crop_top, rows - crop_bottom);
        // The curves come back unflattened; bring the fluid labels into the same rows.
        if (is_flatten && flatten_offset != 0) fluid = dp::roll_volume_inverse(fluid, static_cast<double>(flatten_offset));

        auto curve_data = generated.curve_data;
        // volume_size records the raw shape even when the segmentation ran at half size.
        curve_data->volume_size = std::vector<std::int64_t>(raw_size.begin(), raw_size.end());
        curve_data->flatten_offset = static_cast<double>(flatten_offset);
        // A halved run is scaled back: the curves through resize_curve_data into a new record, and
        // the fluid labels to the raw shape with resize_3d.
        if (resized) {
            curve_data = std::make_shared<CurveRecord>(dp::resize_curve_data(*curve_data, raw_size));
            fluid = dp::resize_3d(fluid, raw_size, 0);
        }
        qCInfo(lcPortalis, "Layer segmentation completed successfully");
        return {curve_data, fluid, layerSegMat};
    } catch (...) {
        rethrowWrapped("Layer segmentation failed: ");
    }
}

CurveGeneration Operations::generate_curve(const NdArray& layerSegMat, const std::string& permute,
                                           const std::string& flip, std::int64_t flatten_offset,
                                           std::int64_t flatten_baseline, bool is_flatten,
                                           std::int64_t crop_top) const {
    // Runs only the curve step on a matrix from an earlier segmentation, with no crop, padding or
    // rescaling. The third result is the utilities' curve array, not the input matrix.
    requireVolume(layerSegMat, "Layer segmentation matrix cannot be None",
                  "Layer segmentation matrix must be 3D, got shape: ");
    try {
        qCInfo(lcPortalis, "Generating curves from segmentation matrix with shape: %s", layerSegMat.shapeText().c_str());
        auto generated = requireUtils().generateCurve(layerSegMat, permute, flip, static_cast<double>(flatten_offset),
                                                      static_cast<double>(flatten_baseline), is_flatten, crop_top);
        qCInfo(lcPortalis, "Curve generation completed successfully");
        return {generated.curve_data, generated.fluid_mask, generated.curve_array};
    } catch (...) {
        rethrowWrapped("Curve generation failed: ");
    }
}

}  // namespace portalis

}  // namespace oculane

// Each call hands back a newly allocated extension.
extern "C" quorix::BaseExtension* quorix_create_extension() { return new oculane::OculaneExtension(); }

extern "C" const oculane::SegmentationService* quorix_segmentation_service() {
    // The bindings are set up before the table is handed out, so a caller using only the service
    // still gets the load warnings here. The same static table is returned on every call.
    oculane::portalis::moduleBindings();
    static const oculane::SegmentationService service{
        &oculane::OculaneExtension::get_first_available_gpu, &oculane::OculaneExtension::get_model_session,
        &oculane::OculaneExtension::run_retinal_layer_segmentation, &oculane::OculaneExtension::generate_curve};
    return &service;
}
