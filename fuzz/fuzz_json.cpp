// JSON curve records: the segmentation field's reader for ".json", then the window's check
// of the record against the loaded volume.
#include "FuzzInput.h"
#include "LoadChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace io = quorix::FileIO;
    const std::string path = oculane::fuzz::inputFile(data, size, "record.json");
    oculane::fuzz::readOrRefuse([&] {
        const auto record = std::make_shared<oculane::CurveRecord>(io::read_curve_json_file(path));
        (void)oculane::window::curveMismatch(*record, oculane::fuzz::kLoadedVolume);
        oculane::fuzz::lookAt(record);
    });
    return 0;
}
