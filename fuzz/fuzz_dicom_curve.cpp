// DICOM curve documents: the segmentation field's reader for ".dcm", then the window's check
// of the record against the loaded volume.
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace io = quorix::FileIO;
    using namespace oculane;
    const std::string path = fuzz::inputFile(data, size, "record.dcm");
    fuzz::readOrRefuse([&] { fuzz::lookAtRecord(io::read_curve_dicom_file(path)); });
    return 0;
}
