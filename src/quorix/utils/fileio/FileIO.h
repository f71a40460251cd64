#pragma once
// The host's file functions that the headless segmentation needs: raw volumes as NumPy
// .npy files and curve records as JSON (formats described in the README).

#include <memory>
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

// ---- Container files: MATLAB .mat, the host's .qvz, curve records as files (README, "File formats")

// The volume of a MATLAB v5 or v7.3 file: the variable named "oct" (read_mat_oct_file) or "octa"
// (read_mat_octa_file) when it is a 3-D numeric array, else the first 3-D numeric variable in
// the file's order. MATLAB's indices are kept, so a MATLAB vol(f, r, a) is element
// (f-1, r-1, a-1): store volumes in MATLAB as frames x rows x A-scans. The column-major data come
// back as a Fortran-order view, without a copy.
oculane::NdArray read_mat_oct_file(const std::string& path);
oculane::NdArray read_mat_octa_file(const std::string& path);
// A curve record stored as MATLAB variables named as the JSON record's keys.
oculane::CurveRecord read_curve_mat_file(const std::string& path);
// The whole file as a nested mapping in the file's variable order: numeric arrays of any rank,
// 1x1 structs as mappings, struct arrays and cells as mappings keyed "0", "1", ... (MATLAB's
// column-major element order), char arrays as texts ("str").
std::shared_ptr<oculane::HostMapping> read_mat_file(const std::string& path);

// The curve record of a JSON segmentation file, as quorix-host --segment writes it.
oculane::CurveRecord read_curve_json_file(const std::string& path);

// .qvz: HDF5 with link creation order tracked; mappings are groups, arrays datasets (chunked,
// compressed as `compression` asks: "gzip" or "none"), texts string datasets. The file is
// replaced atomically.
void write_curve_qvz_file(const std::string& path, const oculane::CurveRecord& record,
                          const std::string& compression = "gzip");
oculane::CurveRecord read_curve_qvz_file(const std::string& path);
// The whole file as a nested mapping, entries in creation order.
std::shared_ptr<oculane::HostMapping> read_qvz_file(const std::string& path);

}  // namespace quorix::FileIO

// ---- Raw volumes, DICOM and custom loaders ------------------------------------------------

#include <memory>

#include "Records.h"

namespace quorix::FileIO {

// Raw volumes (".foct"/".oct", ".ioct", ".ssada", ".octa"): .npy content holding one
// three-axis array (frames, rows, A-scans), read as read_npy reads it.
oculane::NdArray read_foct_file(const std::string& path);
oculane::NdArray read_ioct_file(const std::string& path);
oculane::NdArray read_ssada_file(const std::string& path);
oculane::NdArray read_octa_file(const std::string& path);

// A grey DICOM image (8, 16 or 32 bits, unsigned or signed): (frames, rows, cols) when the file
// has a frame count, else the one image as (rows, cols); values as stored. With as_uint8, the
// values are spread over 0-255 (scale_to_uint8).
oculane::NdArray read_dicom_file(const std::string& path, bool as_uint8 = false);
// uint8 arrays unchanged; others mapped linearly from their smallest..largest value onto
// 0..255, rounded half to even (NaN and a constant array: 0).
oculane::NdArray scale_to_uint8(const oculane::NdArray& image);
// The two-dimensional rule of the volume readers: a (rows, cols) image becomes the one frame
// (1, rows, cols) without copying a contiguous image; other arrays come back as they are.
oculane::NdArray with_frame_axis(const oculane::NdArray& image);
// A curve record carried in a DICOM file as an encapsulated document (0042,0011) of MIME type
// (0042,0012) "application/json", the text of a JSON segmentation file.
oculane::CurveRecord read_curve_dicom_file(const std::string& path);

// Custom loaders (quorix_loader.h): the loader library at `path`, or every loader library
// (*.so) directly inside the folder `path`, in file-name order. Opens only what it is given,
// by absolute path. The functions keep their library loaded; called with an empty path they
// return none without calling the library.
std::shared_ptr<const oculane::LoaderTable> load_functions(const std::string& path);

}  // namespace quorix::FileIO
