/*
 * Reads model files and deciphers them into in-memory models, and publishes these with runModel
 * and generateCurve through one C-linkage table. loadDLModel sorts out path failures first and
 * reads the whole file. It then hands the bytes to decipherDLModel, which adds the path to any
 * format error.
 */
#include "ModelUtils.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "ModelCipher.h"

namespace oculane::modelutils {

quorix::onnx::InMemoryModel loadDLModel(const std::string& path, const std::string& key) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The error_code overloads keep these checks from throwing. A path that exists but is no
    // regular file, such as a directory, is a format error rather than not-found.
    if (!fs::is_regular_file(path, ec)) {
        if (fs::exists(path, ec)) throw ModelFormatError("Model path is not a file: " + path);
        throw fs::filesystem_error("Model file not found", path, std::make_error_code(std::errc::no_such_file_or_directory));
    }
    std::ifstream in(path, std::ios::binary);
    // Gone since the test above: the same missing-file error.
    if (!in) throw fs::filesystem_error("Model file could not be opened", path, std::error_code(errno, std::generic_category()));
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("Model file could not be read: " + path);
    return decipherDLModel(data, key, path);
}

quorix::onnx::InMemoryModel decipherDLModel(std::span<const char> bytes, const std::string& key,
                                            const std::string& path) {
    try {
        return {decipherModel(bytes, key)};
    } catch (const ModelFormatError& e) {
        throw ModelFormatError(std::string("Invalid model file ") + path + ": " + e.what());
    }
}

}  // namespace oculane::modelutils

extern "C" const oculane::modelutils::ModelUtilsApi* oculane_modelutils_api() {
    using namespace oculane::modelutils;
    // A function-local static is built once, on the first call, and lives as long as the library,
    // so the returned pointer stays valid.
    static const ModelUtilsApi api{&loadDLModel, &decipherDLModel, &runModel, &generateCurve};
    return &api;
}
