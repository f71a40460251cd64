/*
 * Tests the ONNX Runtime provider: listing devices, building sessions from model bytes held in
 * memory, falling back to the CPU with a logged message, rejecting bad models and optimisation
 * levels, and how the telemetry environment variable is left. `runIdentity` sends a 1-D float
 * tensor named x through a session and reads back y. The telemetry test reruns this same binary as
 * a child process, so it can observe the variable at startup.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "OnnxProvider.h"
#include "TinyOnnxModel.h"

namespace onnx = quorix::onnx;
using oculane::DeviceRecord;

namespace {

std::vector<float> runIdentity(Ort::Session& session, std::vector<float> input) {
    const std::int64_t n = static_cast<std::int64_t>(input.size());
    auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    // The tensor wraps `input`'s buffer, which stays alive until the function returns.
    Ort::Value x = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), &n, 1);
    const char* in[] = {"x"};
    const char* out[] = {"y"};
    auto y = session.Run(Ort::RunOptions{nullptr}, in, &x, 1, out, 1);
    const float* p = y[0].GetTensorData<float>();
    // The output is copied out before `y`, which owns it, goes out of scope.
    return {p, p + n};
}

}  // namespace

TEST(OnnxProvider, RuntimeListStartsWithTheCpu) {
    const auto devices = onnx::get_available_devices();
    ASSERT_FALSE(devices.empty());
    // The CPU comes first with id -1, and accelerators follow, numbered from 0.
    EXPECT_EQ(devices.front(), (DeviceRecord{-1, "CPU", "CPUExecutionProvider"}));
    for (std::size_t i = 1; i < devices.size(); ++i) EXPECT_EQ(devices[i].device_id, static_cast<int>(i - 1));
}

TEST(OnnxProvider, BuildsARealSessionFromModelBytes) {
    const onnx::InMemoryModel model{oculane::testing::tinyIdentityModel()};
    for (const char* level : {"disable", "basic", "extended", "all"}) {
        auto session = onnx::create_onnx_session(model, -1, false, level);
        ASSERT_TRUE(session);
        EXPECT_EQ(runIdentity(*session, {1.5f, -2.f, 3.f}), (std::vector<float>{1.5f, -2.f, 3.f})) << level;
    }
}

TEST(OnnxProvider, FallsBackToTheCpuAndSaysSo) {
    oculane::testing::LogCapture log;
    const onnx::InMemoryModel model{oculane::testing::tinyIdentityModel()};
    // Device 7 with fallback allowed must still yield a working CPU session, and the fallback must
    // be logged.
    auto session = onnx::create_onnx_session(model, 7, true, "basic");
    ASSERT_TRUE(session);
    EXPECT_TRUE(log.contains(QtInfoMsg, "No accelerator with device_id 7 available; falling back to CPUExecutionProvider"));
    EXPECT_EQ(runIdentity(*session, {4.f}), std::vector<float>{4.f});
}

TEST(OnnxProvider, RefusesBadModelsAndLevels) {
    const onnx::InMemoryModel good{oculane::testing::tinyIdentityModel()};
    // An empty model and an unknown level are rejected by the provider itself; bytes that are not
    // a model fail inside the runtime, which throws Ort::Exception.
    EXPECT_THROW(onnx::create_onnx_session({}, -1, false, "basic"), std::invalid_argument);
    EXPECT_THROW(onnx::create_onnx_session(good, -1, false, "fastest"), std::invalid_argument);
    EXPECT_THROW(onnx::create_onnx_session({{'n', 'o', 't'}}, -1, false, "basic"), Ort::Exception);
}

// The runtime's telemetry is off unless the user keeps it on: unset or empty, the variable
// reads 1 once the provider's library is loaded; a value the user gave stays.
TEST(OnnxProvider, TheRuntimesTelemetryIsOffUnlessTheUserKeepsItOn) {
    // The child is this same test binary, found through the Linux /proc link.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const struct {
        std::vector<std::string> given;  // `env` arguments before the program
        const char* seen;
    } cases[] = {{{"-u", "ORT_DISABLE_TELEMETRY"}, "1"},
                 {{"ORT_DISABLE_TELEMETRY="}, "1"},
                 {{"ORT_DISABLE_TELEMETRY=1"}, "1"},
                 {{"ORT_DISABLE_TELEMETRY=0"}, "0"}};
    for (const auto& c : cases) {
        std::vector<std::string> args = c.given;
        // The filter selects only the disabled child test, and the extra flag is what lets it run.
        args.insert(args.end(), {self, "--gtest_filter=OnnxProvider.DISABLED_ShowsTheTelemetrySetting",
                                 "--gtest_also_run_disabled_tests"});
        // `env -u` removes the variable, and `NAME=` sets it to an empty value before the child
        // starts.
        const auto run = oculane::testing::runProgram("/usr/bin/env", args);
        EXPECT_NE(run.out.find(std::string("telemetry setting [") + c.seen + "]"), std::string::npos)
            << c.given.back() << ": " << run.out << run.err;
    }
}

// The child's part of the test above; it runs only when that test starts it.
TEST(OnnxProvider, DISABLED_ShowsTheTelemetrySetting) {
    const char* setting = std::getenv("ORT_DISABLE_TELEMETRY");
    // Prints "(unset)" when the variable is absent, so the parent can tell that apart from an
    // empty value.
    std::printf("telemetry setting [%s]\n", setting ? setting : "(unset)");
}
