#pragma once
// The entry module with its bindings pointed at fakes: a package root in a temporary
// directory with a sparse model file, fake model utilities, a fake device list and a fake
// full-model provisioning. Everything is restored afterwards.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "FakeModelUtils.h"
#include "OnnxProvider.h"
#include "Portalis.h"

namespace oculane::testing {

class PortalisTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = portalis::moduleBindings();
        auto& b = portalis::moduleBindings();
        b.packageRoot = root();
        b.utils = fakeModelUtils();
        b.get_model_file_path = [this] {
            ++fullModelRequests_;
            return fullModelPath_;
        };
        fakeState() = {};
        std::filesystem::create_directories(root() + "/model");
        std::ofstream(sparseModel()) << "sparse";
        quorix::onnx::set_device_lister([this] { return devices_; });
    }
    void TearDown() override {
        portalis::moduleBindings() = saved_;
        quorix::onnx::set_device_lister({});
    }

    std::string root() const { return dir_.path().toStdString(); }
    std::string sparseModel() const { return root() + "/model/layersegmodel_sparse.enc"; }

    std::vector<DeviceRecord> devices_{{-1, "CPU", "CPUExecutionProvider"}};
    std::optional<std::string> fullModelPath_;
    int fullModelRequests_ = 0;

private:
    QTemporaryDir dir_;
    portalis::ModuleBindings saved_;
};

// The message of the exception nested in `e`, or "" when it carries none.
inline std::string causeOf(const std::exception& e) {
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& cause) {
        return cause.what();
    }
    return "";
}

}  // namespace oculane::testing
