// Raw OCT and OCTA volumes: NumPy .npy content under the device's file name extension.
#include "FileIO.h"

namespace quorix::FileIO {

using oculane::NdArray;

namespace {

NdArray readVolume(const std::string& path, const char* kind) {
    NdArray volume = read_npy(path);
    if (volume.ndim() != 3)
        throw FileFormatError("Cannot read " + path + " as " + kind + ": it holds an array of shape " +
                              volume.shapeText() + ", not (frames, rows, A-scans)");
    return volume;
}

}  // namespace

NdArray read_foct_file(const std::string& path) { return readVolume(path, "an OCT volume"); }
NdArray read_ioct_file(const std::string& path) { return readVolume(path, "an OCT volume"); }
NdArray read_ssada_file(const std::string& path) { return readVolume(path, "an OCTA volume"); }
NdArray read_octa_file(const std::string& path) { return readVolume(path, "an OCTA volume"); }

}  // namespace quorix::FileIO
