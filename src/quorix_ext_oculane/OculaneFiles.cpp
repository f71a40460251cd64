#include "OculaneFiles.h"

#include "FileIO.h"

namespace oculane {

namespace {

// The container readers and writer (.mat, .qvz) are not in this host build yet.
[[noreturn]] void noContainerSupport(const std::string& path) {
    throw quorix::FileIO::FileFormatError(path + ": .mat and .qvz files cannot be read or written by this host yet");
}

}  // namespace

WindowFileFunctions hostFileFunctions() {
    namespace io = quorix::FileIO;
    WindowFileFunctions f;
    f.read_foct_file = io::read_foct_file;
    f.read_ioct_file = io::read_ioct_file;
    f.read_ssada_file = io::read_ssada_file;
    f.read_octa_file = io::read_octa_file;
    f.read_dicom_file = io::read_dicom_file;
    f.read_mat_oct_file = [](const std::string& p) -> NdArray { noContainerSupport(p); };
    f.read_mat_octa_file = [](const std::string& p) -> NdArray { noContainerSupport(p); };
    f.read_curve_json_file = io::read_curve_json;
    f.read_curve_dicom_file = io::read_curve_dicom_file;
    f.read_curve_mat_file = [](const std::string& p) -> CurveRecord { noContainerSupport(p); };
    f.read_curve_qvz_file = [](const std::string& p) -> CurveRecord { noContainerSupport(p); };
    f.write_curve_qvz_file = [](const std::string& p, const CurveRecord&, const std::string&) { noContainerSupport(p); };
    return f;
}

WindowFileFunctions& windowFileFunctions() {
    static WindowFileFunctions table = hostFileFunctions();
    return table;
}

}  // namespace oculane
