#include "ReaderDispatch.h"

#include <utility>
#include <vector>

#include "TextForms.h"

namespace oculane::window {

namespace {

using Table = std::vector<std::pair<const char*, HostReader>>;

HostReader lookUp(const QString& path, const Table& table) {
    const QString extension = QString::fromStdString(splitExtension(path.toStdString()).second);
    for (const auto& [ext, reader] : table)
        if (extension == QLatin1String(ext)) return reader;
    return HostReader::None;
}

}  // namespace

HostReader octReaderFor(const QString& path) {
    static const Table table = {
        {".foct", HostReader::read_foct_file}, {".oct", HostReader::read_foct_file},
        {".dcm", HostReader::read_dicom_file}, {".ioct", HostReader::read_ioct_file},
        {".img", HostReader::None},            {".mat", HostReader::read_mat_oct_file},
    };
    return lookUp(path, table);
}

HostReader octaReaderFor(const QString& path) {
    static const Table table = {
        {".ssada", HostReader::read_ssada_file}, {".dcm", HostReader::read_dicom_file},
        {".octa", HostReader::read_octa_file},   {".img", HostReader::None},
        {".mat", HostReader::read_mat_octa_file}, {".qvz", HostReader::None},
    };
    return lookUp(path, table);
}

HostReader curveReaderFor(const QString& path) {
    static const Table table = {
        {".json", HostReader::read_curve_json_file},
        {".dcm", HostReader::read_curve_dicom_file},
        {".mat", HostReader::read_curve_mat_file},
        {".qvz", HostReader::read_curve_qvz_file},
    };
    return lookUp(path, table);
}

NdArray withDicomFrameAxis(const NdArray& volume) {
    if (volume.isNull() || volume.ndim() != 2) return volume;
    return volume.contiguous().reshape({1, volume.dim(0), volume.dim(1)});
}

}  // namespace oculane::window
