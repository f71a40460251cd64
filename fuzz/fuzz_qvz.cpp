// .qvz containers: the segmentation field's reader and the grouped-data dialog's whole-file
// reader. A sealed input gets its seal recomputed first, as any tool that rewrites a file
// would: otherwise nearly every mutation would stop at the checksum, before HDF5 and our
// structure checks see it.
#include <zlib.h>

#include <cstring>
#include <vector>

#include "FuzzInput.h"

namespace {

constexpr std::size_t kSealSize = 512;
constexpr char kSealMagic[8] = {'Q', 'V', 'Z', 'S', 'E', 'A', 'L', '1'};

// The magic, then the payload's length (8 bytes) and CRC-32 (4 bytes), little-endian.
std::vector<std::uint8_t> resealed(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    if (size < kSealSize || std::memcmp(data, kSealMagic, sizeof kSealMagic) != 0) return bytes;
    const std::uint64_t length = size - kSealSize;
    const std::uint64_t crc = crc32(crc32(0L, Z_NULL, 0), data + kSealSize, static_cast<uInt>(length));
    for (int i = 0; i < 8; ++i) bytes[8 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    for (int i = 0; i < 4; ++i) bytes[16 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace io = quorix::FileIO;
    using namespace oculane;
    const std::vector<std::uint8_t> file = resealed(data, size);
    const std::string path = fuzz::inputFile(file.data(), file.size(), "record.qvz");
    fuzz::readOrRefuse([&] { fuzz::lookAtRecord(io::read_curve_qvz_file(path)); });
    fuzz::readOrRefuse([&] { fuzz::lookAt(io::read_qvz_file(path)); });
    return 0;
}
