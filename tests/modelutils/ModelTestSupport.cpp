/*
 * Support for model tests: locating the model files in the source tree, rebuilding the chunked
 * model and opening an ONNX Runtime session on it, then preparing input volumes and scoring found
 * boundaries against ground truth.
 */
#include "ModelTestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "ModelCipher.h"

namespace oculane::testing {

std::string sparseModelPath() { return OCULANE_SOURCE_DIR "/src/quorix_ext_oculane/model/layersegmodel_sparse.enc"; }
std::string chunkDir() { return OCULANE_SOURCE_DIR "/src/quorix_ext_oculane/model/chunks"; }

// Chunk files are appended in the order the metadata lists them, and the joined bytes are
// deciphered once at the end; missing metadata throws.
quorix::onnx::InMemoryModel loadFullModel() {
    QFile file(QString::fromStdString(chunkDir() + "/layersegmodel.meta.json"));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("no chunk metadata");
    const QJsonObject meta = QJsonDocument::fromJson(file.readAll()).object();
    std::vector<char> whole;
    for (const auto& chunk : meta["chunks"].toArray()) {
        std::ifstream in(chunkDir() + "/" + chunk.toObject()["filename"].toString().toStdString(), std::ios::binary);
        whole.insert(whole.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return {modelutils::decipherModel(whole, kModelKey)};
}

std::unique_ptr<Ort::Session> sessionFor(const quorix::onnx::InMemoryModel& model) {
    Ort::SessionOptions options;
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_BASIC);
    return std::make_unique<Ort::Session>(quorix::onnx::runtime_environment(), model.bytes.data(), model.bytes.size(), options);
}

// Scales by the volume's global minimum and maximum, e.g. lo 10, hi 30 maps 20 to 0.5; a constant
// volume becomes all zeros rather than dividing by zero.
NdArray mat2gray(const NdArray& volume) {
    const auto [lo, hi] = volume.minmax();
    NdArray out = volume.astype(DType::Float32);
    for (float& v : out.values<float>()) v = hi > lo ? static_cast<float>((v - lo) / (hi - lo)) : 0.0f;
    return out;
}

// Keeps rows [top, bottom) of every frame; the contiguous copy makes the F x R x A offset (f * R +
// top) * A point at row top of frame f.
NdArray cropRows(const NdArray& volume, std::int64_t top, std::int64_t bottom) {
    const std::int64_t F = volume.dim(0), R = volume.dim(1), A = volume.dim(2);
    NdArray out = NdArray::zeros(volume.dtype(), {F, bottom - top, A});
    const NdArray src = volume.contiguous();
    visitDType(volume.dtype(), [&](auto tag) {
        using T = decltype(tag);
        for (std::int64_t f = 0; f < F; ++f)
            std::copy_n(src.data<T>() + (f * R + top) * A, (bottom - top) * A, out.data<T>() + f * (bottom - top) * A);
    });
    return out;
}

// Returns the share of frame and A-scan positions in boundary k whose found depth is within
// tolerance, bound included, e.g. 3 of 4 gives 0.75; sizes come from truth, and a NaN on either
// side never counts as good.
double withinRows(const NdArray& curves, const NdArray& truth, std::size_t k, double tolerance) {
    const std::int64_t F = truth.dim(1), A = truth.dim(2);
    std::int64_t good = 0;
    for (std::int64_t f = 0; f < F; ++f)
        for (std::int64_t a = 0; a < A; ++a) {
            const double found = curves.value({static_cast<std::int64_t>(k), f, a});
            const double expected = truth.value({static_cast<std::int64_t>(k), f, a});
            good += std::abs(found - expected) <= tolerance ? 1 : 0;
        }
    return static_cast<double>(good) / static_cast<double>(F * A);
}

}  // namespace oculane::testing
