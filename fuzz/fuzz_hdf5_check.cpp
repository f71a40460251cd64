// The walk over an HDF5 file's metadata of the original format that the .qvz and MATLAB v7.3
// readers run before HDF5 decodes it (it refuses what would crash the library). It runs here
// in-process, so libFuzzer's coverage guides the mutations through our own code.
#include "ContainerSupport.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace detail = quorix::FileIO::detail;
    const std::string path = oculane::fuzz::inputFile(data, size, "metadata.h5");
    oculane::fuzz::readOrRefuse([&] { detail::checkHdf5Structure(detail::SourceFile(path, ".mat")); });
    return 0;
}
