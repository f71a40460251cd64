// JSON curve records: the segmentation field's reader for ".json", then the window's check
// of the record against the loaded volume.
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace io = quorix::FileIO;
    const std::string path = oculane::fuzz::inputFile(data, size, "record.json");
    oculane::fuzz::readOrRefuse([&] { oculane::fuzz::lookAtRecord(io::read_curve_json_file(path)); });
    return 0;
}
