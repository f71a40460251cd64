#pragma once
// Which of the host's file readers the built-in loaders use for a file, by its extension:
// the part of the last path component from its last dot, dots at the start of the
// component excluded, compared with case. One table in ReaderDispatch.cpp holds every
// ending the window reads; the drop sorting by plain extension derives from it too. Only
// the table: existence tests and the reader calls stay with the window.

#include <QString>
#include <optional>

#include "FileKinds.h"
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

// The path's extension as the table compares it (".foct"; empty when it has none).
QString fileExtension(const QString& path);
// ".mat" and ".qvz" in any case: containers of several kinds, opened through the grouped-data
// dialog when their kind is not known otherwise.
bool isContainerEnding(const QString& extension);
// The kind the lower-cased extension names: the first kind in the table with a reader for it
// (".dcm" is OCT); none for containers and endings no reader takes.
std::optional<DataKind> kindByExtension(const QString& path);

HostReader octReaderFor(const QString& path);    // loadOCTFile
HostReader octaReaderFor(const QString& path);   // loadOCTAFile
HostReader curveReaderFor(const QString& path);  // loadCurveFile

// A DICOM image read as (rows, cols) becomes one frame (1, rows, cols), sharing its data;
// any other array, and the null array, is returned as it is.
NdArray withDicomFrameAxis(const NdArray& volume);

}  // namespace oculane::window
