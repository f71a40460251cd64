/*
 * Builds the default file-function table by pointing each reader, and the one curve writer, in
 * WindowFileFunctions at the quorix::FileIO function of the same name, then returns the filled
 * table by value.
 */
#include "OculaneFiles.h"

#include "FileIO.h"

namespace oculane {

WindowFileFunctions hostFileFunctions() {
    namespace io = quorix::FileIO;
    WindowFileFunctions f;
    f.read_foct_file = io::read_foct_file;
    f.read_ioct_file = io::read_ioct_file;
    f.read_ssada_file = io::read_ssada_file;
    f.read_octa_file = io::read_octa_file;
    // The DICOM reader is the only one whose slot takes a second, bool argument (as_uint8) besides
    // the path.
    f.read_dicom_file = io::read_dicom_file;
    f.read_mat_oct_file = io::read_mat_oct_file;
    f.read_mat_octa_file = io::read_mat_octa_file;
    f.read_curve_json_file = io::read_curve_json_file;
    f.read_curve_dicom_file = io::read_curve_dicom_file;
    f.read_curve_mat_file = io::read_curve_mat_file;
    f.read_curve_qvz_file = io::read_curve_qvz_file;
    f.write_curve_qvz_file = io::write_curve_qvz_file;
    return f;
}

}  // namespace oculane
