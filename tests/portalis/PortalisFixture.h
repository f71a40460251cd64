#pragma once
// The entry's operations over bindings of fakes: a package root in a temporary directory with
// a sparse model file, fake model utilities, a fake device list and a fake full-model
// provisioning.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "FakeModelUtils.h"
#include "Portalis.h"

namespace oculane::testing {

class PortalisTest : public ::testing::Test {
protected:
    void SetUp() override {
        bindings_.packageRoot = root();
        bindings_.utils = fakeModelUtils();
        bindings_.get_model_file_path = [this] {
            ++fullModelRequests_;
            return fullModelPath_;
        };
        bindings_.read_verified_model = [](const std::string& path) {
            std::ifstream in(path, std::ios::binary);
            const std::string bytes = "verified " + std::string(std::istreambuf_iterator<char>(in), {});
            return std::vector<char>(bytes.begin(), bytes.end());
        };
        bindings_.get_available_devices = [this] { return devices_; };
        fakeState() = {};
        std::filesystem::create_directories(root() + "/model");
        std::ofstream(sparseModel()) << "sparse";
    }

    // The operations over the bindings as they stand.
    portalis::Operations entry() const { return portalis::Operations(bindings_); }

    std::string root() const { return dir_.path().toStdString(); }
    std::string sparseModel() const { return root() + "/model/layersegmodel_sparse.enc"; }

    portalis::ModuleBindings bindings_;
    std::vector<DeviceRecord> devices_{{-1, "CPU", "CPUExecutionProvider"}};
    std::optional<std::string> fullModelPath_;
    int fullModelRequests_ = 0;

private:
    QTemporaryDir dir_;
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
