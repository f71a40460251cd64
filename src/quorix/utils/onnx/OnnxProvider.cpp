#include "OnnxProvider.h"

#include <QLoggingCategory>
#include <cstdlib>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcOnnx, "quorix.utils.utilsONNXProvider")

namespace quorix::onnx {

namespace {

// The runtime's own telemetry keeps a device id and a database of events (the system's
// version, the program's path) under the user's home and debug logs in the temporary folder,
// and the creation of its environment already records: it is turned off before any
// environment can exist, unless the user gave the variable a value of their own (an empty one
// turns the telemetry back on in the runtime, so it counts as none). Set when this library is
// loaded, before the program starts any thread: setenv beside another thread's getenv is
// unsafe.
bool turnTelemetryOff() {
    const char* given = std::getenv("ORT_DISABLE_TELEMETRY");
    return (given && *given) || ::setenv("ORT_DISABLE_TELEMETRY", "1", 1) == 0;
}
[[maybe_unused]] const bool kTelemetryOff = turnTelemetryOff();

constexpr const char* kCpuProvider = "CPUExecutionProvider";
constexpr const char* kProviderSuffix = "ExecutionProvider";

// "CUDAExecutionProvider" -> "CUDA": the name the runtime's generic provider call takes.
std::string shortProviderName(const std::string& provider) {
    const std::string suffix = kProviderSuffix;
    if (provider.size() > suffix.size() && provider.compare(provider.size() - suffix.size(), suffix.size(), suffix) == 0)
        return provider.substr(0, provider.size() - suffix.size());
    return provider;
}

// The CPU first, then each other provider of the runtime as an accelerator, numbered from 0.
std::vector<oculane::DeviceRecord> runtimeDevices() {
    std::vector<oculane::DeviceRecord> devices{{-1, "CPU", kCpuProvider}};
    int next = 0;
    for (const auto& provider : Ort::GetAvailableProviders())
        if (provider != kCpuProvider) devices.push_back({next++, shortProviderName(provider), provider});
    return devices;
}

GraphOptimizationLevel optimizationLevel(const std::string& level) {
    if (level == "disable") return ORT_DISABLE_ALL;
    if (level == "basic") return ORT_ENABLE_BASIC;
    if (level == "extended") return ORT_ENABLE_EXTENDED;
    if (level == "all") return ORT_ENABLE_ALL;
    throw std::invalid_argument("unknown optimization level: " + level);
}

// Adds the accelerator with `device_id` to the options; false when the runtime has none
// by that id or cannot attach it, and the session then runs on the CPU.
bool appendAccelerator(Ort::SessionOptions& options, int device_id) {
    for (const auto& device : runtimeDevices()) {
        if (device.provider == kCpuProvider || device.device_id != device_id) continue;
        try {
            options.AppendExecutionProvider(shortProviderName(device.provider),
                                            {{"device_id", std::to_string(device_id)}});
            qCInfo(lcOnnx, "Using %s (device_id: %d)", device.provider.c_str(), device_id);
            return true;
        } catch (const Ort::Exception& e) {
            qCWarning(lcOnnx, "Cannot attach %s: %s", device.provider.c_str(), e.what());
            return false;
        }
    }
    return false;
}

}  // namespace

Ort::Env& runtime_environment() {
    // Never destroyed: sessions a host still holds at exit must not outlive their environment.
    static Ort::Env* env = new Ort::Env(ORT_LOGGING_LEVEL_WARNING, "quorix");
    return *env;
}

std::vector<oculane::DeviceRecord> get_available_devices() { return runtimeDevices(); }

std::shared_ptr<Ort::Session> create_onnx_session(const InMemoryModel& model, int device_id, bool prefer_gpu,
                                                  const std::string& optimization_level) {
    if (model.bytes.empty()) throw std::invalid_argument("create_onnx_session: the model is empty");
    Ort::SessionOptions options;
    options.SetGraphOptimizationLevel(optimizationLevel(optimization_level));
    if (prefer_gpu && !appendAccelerator(options, device_id))
        qCInfo(lcOnnx, "No accelerator with device_id %d available; falling back to %s", device_id, kCpuProvider);
    return std::make_shared<Ort::Session>(runtime_environment(), model.bytes.data(), model.bytes.size(), options);
}

}  // namespace quorix::onnx
