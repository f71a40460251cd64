// The walk over a DICOM file's elements, sequences and encapsulated pixel data that the image
// and curve readers run before GDCM parses it. In-process, so libFuzzer's coverage guides the
// mutations through our own code.
#include "DicomLayout.h"
#include "FuzzInput.h"

namespace {

std::string describe(const std::string& path, const std::string& why) { return path + ": " + why; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = oculane::fuzz::inputFile(data, size, "layout.dcm");
    oculane::fuzz::readOrRefuse([&] { quorix::FileIO::check_dicom_layout(path, path, &describe); });
    return 0;
}
