#pragma once
// The host's inference-session provider.

#include <memory>
#include <string>
#include <vector>

#include <onnxruntime_cxx_api.h>

#include "Records.h"

namespace quorix::onnx {

// A model held in memory, as the package's model loader hands it over.
struct InMemoryModel {
    std::vector<char> bytes;
};

// The devices the runtime offers, in a stable order; the CPU has device id -1 and the
// provider "CPUExecutionProvider".
std::vector<oculane::DeviceRecord> get_available_devices();

// A ready session for `model`; falls back to the CPU (and logs it) when the requested
// accelerator is not available. `optimization_level`: "disable", "basic", "extended", "all".
std::shared_ptr<Ort::Session> create_onnx_session(const InMemoryModel& model, int device_id, bool prefer_gpu,
                                                  const std::string& optimization_level);

// The process's one runtime environment.
Ort::Env& runtime_environment();

}  // namespace quorix::onnx
