// DICOM images: the OCT and OCTA fields' reader for ".dcm" (grey values spread over 0-255),
// given a frame axis when it holds one image, then the window's check of what it read.
#include "FuzzInput.h"
#include "LoadChecks.h"
#include "ReaderDispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace io = quorix::FileIO;
    using namespace oculane;
    const std::string path = fuzz::inputFile(data, size, "volume.dcm");
    fuzz::readOrRefuse([&] {
        const NdArray volume = window::withDicomFrameAxis(io::read_dicom_file(path, true));
        fuzz::lookAt(window::checkedVolume(volume, "OCT"));
    });
    return 0;
}
