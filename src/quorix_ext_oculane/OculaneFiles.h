#pragma once
// The host file functions the main window reads and writes through, as one table: a window
// calls the host's FileIO unless it is built with another (tests put recorders in its place).
#include <functional>
#include <string>

#include "HostValue.h"
#include "NdArray.h"

namespace oculane {

struct WindowFileFunctions {
    using VolumeReader = std::function<NdArray(const std::string& path)>;
    using CurveReader = std::function<CurveRecord(const std::string& path)>;
    VolumeReader read_foct_file, read_ioct_file, read_ssada_file, read_octa_file;
    std::function<NdArray(const std::string& path, bool as_uint8)> read_dicom_file;
    VolumeReader read_mat_oct_file, read_mat_octa_file;
    CurveReader read_curve_json_file, read_curve_dicom_file, read_curve_mat_file, read_curve_qvz_file;
    std::function<void(const std::string& path, const CurveRecord& record, const std::string& compression)>
        write_curve_qvz_file;
};

// The host's FileIO functions.
WindowFileFunctions hostFileFunctions();

}  // namespace oculane
