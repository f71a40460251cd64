// Raw volumes (.npy content): the OCT field's reader for ".foct", then the window's check of
// what it read.
#include "FuzzInput.h"
#include "LoadChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace io = quorix::FileIO;
    const std::string path = oculane::fuzz::inputFile(data, size, "volume.foct");
    oculane::fuzz::readOrRefuse([&] {
        oculane::fuzz::lookAt(oculane::window::checkedVolume(io::read_foct_file(path), "OCT"));
    });
    return 0;
}
