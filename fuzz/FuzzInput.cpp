/*
 * Writes each fuzz input into one scratch folder per process, made on first use and removed at
 * normal exit, and walks what readers return: arrays through minmax, a record's curves, array
 * offset and extra values, and mappings recursively. lookAtRecord first runs the window's shape
 * check against kLoadedVolume, then the same walk.
 */
#include "FuzzInput.h"

#include "LoadChecks.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace oculane::fuzz {

namespace {

// Never destroyed: the exit handler that removes the folder runs after static destructors.
const std::filesystem::path& scratchFolder() {
    static const auto* folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp; mkdtemp replaces the six X's in place, so
        // pattern becomes the folder's path.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/oculane-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch folder in " + pattern);
        return new std::filesystem::path(pattern);
    }();
    // Registered once, after the folder exists; if registration fails, the folder is only left
    // behind.
    static const bool removedAtExit = std::atexit([] { std::filesystem::remove_all(scratchFolder()); }) == 0;
    (void)removedAtExit;
    return *folder;
}

void lookAtArray(const NdArray& array) {
    // A null array has nothing to read.
    if (!array.isNull()) (void)array.minmax();
}

}  // namespace

std::string inputFile(const std::uint8_t* data, std::size_t size, const std::string& name) {
    const std::string path = (scratchFolder() / name).string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    // Checked after close, so a failed flush also counts as a failed write.
    if (!out) throw std::runtime_error("cannot write " + path);
    return path;
}

void lookAt(const HostValue& value) {
    if (value.isArray()) {
        lookAtArray(value.array());
    } else if (value.isRecord() && value.record()) {
        for (const auto& [key, curve] : value.record()->curves) lookAtArray(curve);
        if (const auto& offset = value.record()->flatten_offset)
            if (const auto* array = std::get_if<NdArray>(&*offset)) lookAtArray(*array);
        for (const auto& [key, item] : value.record()->extra) lookAt(item);
    } else if (value.isMapping() && value.mapping()) {
        for (const auto& [key, item] : *value.mapping()) lookAt(item);
    }
}

void lookAtRecord(CurveRecord record) {
    // Held in a shared_ptr so that it can be passed to lookAt as a HostValue.
    const auto shared = std::make_shared<CurveRecord>(std::move(record));
    (void)window::curveMismatch(*shared, kLoadedVolume);
    lookAt(shared);
}

}  // namespace oculane::fuzz
