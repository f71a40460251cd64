// .qvz containers: the segmentation field's reader and the grouped-data dialog's whole-file
// reader.
#include "FuzzInput.h"
#include "LoadChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace io = quorix::FileIO;
    using namespace oculane;
    const std::string path = fuzz::inputFile(data, size, "record.qvz");
    fuzz::readOrRefuse([&] {
        const auto record = std::make_shared<CurveRecord>(io::read_curve_qvz_file(path));
        (void)window::curveMismatch(*record, fuzz::kLoadedVolume);
        fuzz::lookAt(record);
    });
    fuzz::readOrRefuse([&] { fuzz::lookAt(io::read_qvz_file(path)); });
    return 0;
}
