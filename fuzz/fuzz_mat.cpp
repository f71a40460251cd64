// MATLAB files (v5 and v7.3, told apart by their seeds): the OCT, OCTA and segmentation
// fields' readers for ".mat" and the grouped-data dialog's whole-file reader.
#include "FuzzInput.h"
#include "LoadChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace io = quorix::FileIO;
    using namespace oculane;
    const std::string path = fuzz::inputFile(data, size, "data.mat");
    fuzz::readOrRefuse([&] { fuzz::lookAt(window::checkedVolume(io::read_mat_oct_file(path), "OCT")); });
    fuzz::readOrRefuse([&] { fuzz::lookAt(window::checkedVolume(io::read_mat_octa_file(path), "OCTA")); });
    fuzz::readOrRefuse([&] { fuzz::lookAtRecord(io::read_curve_mat_file(path)); });
    fuzz::readOrRefuse([&] { fuzz::lookAt(io::read_mat_file(path)); });
    return 0;
}
