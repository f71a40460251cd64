#pragma once
// The host's file functions that the headless segmentation needs: raw volumes as NumPy
// .npy files and curve records as JSON (formats described in the README).

#include <stdexcept>
#include <string>

#include "HostValue.h"
#include "NdArray.h"

namespace quorix::FileIO {

// A file that cannot be read as the format it claims; the message names the file and why.
class FileFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a .npy file (format version 1 or 2; uint8, uint16, int16, int32, float32 or
// float64 in either byte order; C or Fortran order). A Fortran-order file comes back as a
// transposed view, without a copy. The header, dimensions and file size are checked before
// anything is allocated.
oculane::NdArray read_npy(const std::string& path);
// Writes an array as a version 1 .npy file (version 2 when the header needs it), C order.
void write_npy(const std::string& path, const oculane::NdArray& array);

// Writes a curve record as the host's JSON segmentation file: "curves" in catalogue order,
// then "volume_size", "permute", "flip" and the flatten entries the record holds.
void write_curve_json(const std::string& path, const oculane::CurveRecord& record);
// Reads a JSON segmentation file back; curves come back as float64 frames x A-scans arrays.
oculane::CurveRecord read_curve_json(const std::string& path);

}  // namespace quorix::FileIO
