// The checks the MATLAB reader runs before matio sees a file: the 128-byte header, then the
// walk over a v5 file's elements (counts, sizes, compressed variables). In-process, so
// libFuzzer's coverage guides the mutations through our own code.
#include "ContainerSupport.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace detail = quorix::FileIO::detail;
    const std::string path = oculane::fuzz::inputFile(data, size, "data.mat");
    oculane::fuzz::readOrRefuse([&] {
        const detail::SourceFile file(path, ".mat");
        detail::checkMatHeader(file);
        detail::checkMatV5Structure(file);
    });
    return 0;
}
