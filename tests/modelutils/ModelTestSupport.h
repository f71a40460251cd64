#pragma once
// What the model tests share: sessions on the shipped models, the host's scaling and crop as
// the entry module applies them, and boundary accuracy against the phantom's truth.

#include <memory>
#include <string>

#include "ModelUtils.h"
#include "Phantom.h"

namespace oculane::testing {

inline constexpr const char* kModelKey = "9073";
std::string sparseModelPath();
std::string chunkDir();

quorix::onnx::InMemoryModel loadFullModel();  // the chunks reassembled, then deciphered
std::unique_ptr<Ort::Session> sessionFor(const quorix::onnx::InMemoryModel& model);

NdArray mat2gray(const NdArray& volume);  // (v - min) / (max - min) over the volume, float32
NdArray cropRows(const NdArray& volume, std::int64_t top, std::int64_t bottom);

// Share of A-scans of boundary k whose depth is within `tolerance` rows of the truth.
double withinRows(const NdArray& curves, const NdArray& truth, std::size_t k, double tolerance = 1.0);

}  // namespace oculane::testing
