#pragma once
// Which of the host's file readers the built-in loaders use for a file, by its extension:
// the part of the last path component from its last dot, dots at the start of the
// component excluded, compared with case. Only the table: existence tests and the reader
// calls stay with the window.

#include <QString>

#include "NdArray.h"

namespace oculane::window {

// Named after the host FileIO function each one calls.
enum class HostReader {
    None,
    read_foct_file,
    read_ioct_file,
    read_ssada_file,
    read_octa_file,
    read_dicom_file,  // called with as_uint8 true; its result takes the frame-axis rule below
    read_mat_oct_file,
    read_mat_octa_file,
    read_curve_json_file,
    read_curve_dicom_file,
    read_curve_mat_file,
    read_curve_qvz_file,
};

HostReader octReaderFor(const QString& path);    // loadOCTFile
HostReader octaReaderFor(const QString& path);   // loadOCTAFile
HostReader curveReaderFor(const QString& path);  // loadCurveFile

// A DICOM image read as (rows, cols) becomes one frame (1, rows, cols), sharing its data;
// any other array, and the null array, is returned as it is.
NdArray withDicomFrameAxis(const NdArray& volume);

}  // namespace oculane::window
