/*
 * Fake model utilities that write every argument they get into one process-wide
 * FakeModelUtilsState and then act on that state's switches. fakeModelUtils hands out one static
 * ModelUtilsApi table that points at the four fakes. Tests reset the shared state by assigning
 * fakeState() = {} before each use. The two load fakes record the path and key before any failure
 * check, so a failing load still leaves its attempt recorded; otherwise both return the tiny
 * identity model.
 */
#include "FakeModelUtils.h"

#include "BoundaryCatalogue.h"
#include "TinyOnnxModel.h"

#include <filesystem>

namespace oculane::testing {

// A function-local static: every caller shares this one state, which is built on first use and
// reset only by assigning to it.
FakeModelUtilsState& fakeState() {
    static FakeModelUtilsState state;
    return state;
}

namespace {

quorix::onnx::InMemoryModel fakeLoad(const std::string& path, const std::string& key) {
    fakeState().loadedPaths.push_back(path);
    fakeState().keys.push_back(key);
    // The throw comes after the recording above, so tests can check the path and key even for a
    // failed load.
    if (!fakeState().loaderFailure.empty()) throw std::logic_error(fakeState().loaderFailure);
    // The file is really deleted before the throw, so a later existence test also finds it gone.
    if (fakeState().fileVanishes) {
        std::filesystem::remove(path);
        throw std::filesystem::filesystem_error("Model file could not be opened", path,
                                                std::make_error_code(std::errc::no_such_file_or_directory));
    }
    return {tinyIdentityModel()};
}

quorix::onnx::InMemoryModel fakeDecipher(std::span<const char> bytes, const std::string& key, const std::string& path) {
    fakeState().loadedPaths.push_back(path);
    fakeState().keys.push_back(key);
    fakeState().deciphered.emplace_back(bytes.begin(), bytes.end());
    if (!fakeState().loaderFailure.empty()) throw std::logic_error(fakeState().loaderFailure);
    return {tinyIdentityModel()};
}

NdArray fakeRun(Ort::Session&, const NdArray& volume, const modelutils::InputShape& shape) {
    if (!fakeState().runFailure.empty()) throw std::logic_error(fakeState().runFailure);
    fakeState().runShape = volume.shape();
    // The third entry of the input shape is what gets recorded as the channel count.
    fakeState().runChannels = shape[2];
    return NdArray::zeros(DType::UInt8, volume.shape());
}

// Every boundary at the crop's first row plus its index; one fluid label per A-scan.
modelutils::GeneratedCurves fakeCurves(const NdArray& labels, const std::string& permute, const std::string& flip,
                                       const FlattenOffset& offset, double baseline, bool is_flatten,
                                       std::int64_t crop_top) {
    // std::get throws std::bad_variant_access if the offset holds anything other than a double.
    fakeState().curveCalls.push_back({permute, flip, std::get<double>(offset), baseline, is_flatten, crop_top});
    auto record = std::make_shared<CurveRecord>();
    record->permute = permute;
    record->flip = flip;
    const std::int64_t frames = labels.dim(0), ascans = labels.dim(2);
    // Each boundary gets a constant depth of crop_top plus its index, for example crop_top 10 puts
    // boundary 0 at 10 and boundary 2 at 12 in every frame and A-scan.
    for (std::size_t k = 0; k < kBoundaryCount; ++k)
        record->curves[boundaryCatalogue()[k].key] =
            NdArray::full(DType::Float32, {frames, ascans}, static_cast<double>(crop_top + k));
    NdArray fluid = NdArray::zeros(DType::UInt8, labels.shape());
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::int64_t a = 0; a < ascans; ++a) fluid.at<std::uint8_t>({f, fakeState().fluidMarkerRow, a}) = 1;
    return {record, fluid, NdArray::zeros(DType::Float32, {static_cast<std::int64_t>(kBoundaryCount), frames, ascans})};
}

}  // namespace

const modelutils::ModelUtilsApi* fakeModelUtils() {
    // Built once, so every call returns the same table address.
    static const modelutils::ModelUtilsApi api{&fakeLoad, &fakeDecipher, &fakeRun, &fakeCurves};
    return &api;
}

}  // namespace oculane::testing
