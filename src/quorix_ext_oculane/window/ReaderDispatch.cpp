#include "ReaderDispatch.h"

#include <iterator>

#include "TextForms.h"

namespace oculane::window {

namespace {

// The one list of file endings the window reads: a new ending is added here, and the drop
// sorting by plain extension, the reader choice and the reasons a file is refused follow it.
// A row with no reader names an ending the kind's open dialog offers but no reader takes.
struct ReaderRow {
    const char* ending;
    DataKind kind;
    HostReader reader;
};

constexpr ReaderRow kReaderTable[] = {
    {".foct", DataKind::Oct, HostReader::read_foct_file},
    {".oct", DataKind::Oct, HostReader::read_foct_file},
    {".ioct", DataKind::Oct, HostReader::read_ioct_file},
    {".dcm", DataKind::Oct, HostReader::read_dicom_file},
    {".img", DataKind::Oct, HostReader::None},
    {".mat", DataKind::Oct, HostReader::read_mat_oct_file},
    {".ssada", DataKind::Octa, HostReader::read_ssada_file},
    {".octa", DataKind::Octa, HostReader::read_octa_file},
    {".dcm", DataKind::Octa, HostReader::read_dicom_file},
    {".img", DataKind::Octa, HostReader::None},
    {".mat", DataKind::Octa, HostReader::read_mat_octa_file},
    {".qvz", DataKind::Octa, HostReader::None},
    {".json", DataKind::Seg, HostReader::read_curve_json_file},
    {".dcm", DataKind::Seg, HostReader::read_curve_dicom_file},
    {".mat", DataKind::Seg, HostReader::read_curve_mat_file},
    {".qvz", DataKind::Seg, HostReader::read_curve_qvz_file},
};

HostReader lookUp(const QString& path, DataKind kind) {
    const QString extension = fileExtension(path);
    for (const ReaderRow& row : kReaderTable)
        if (row.kind == kind && extension == QLatin1String(row.ending)) return row.reader;
    return HostReader::None;
}

}  // namespace

QString fileExtension(const QString& path) { return QString::fromStdString(splitExtension(path.toStdString()).second); }

bool isContainerEnding(const QString& extension) {
    const QString lowered = extension.toLower();
    return lowered == u".mat" || lowered == u".qvz";
}

std::optional<DataKind> kindByExtension(const QString& path) {
    const QString extension = fileExtension(path).toLower();
    if (isContainerEnding(extension)) return std::nullopt;
    for (const ReaderRow& row : kReaderTable)
        if (row.reader != HostReader::None && extension == QLatin1String(row.ending)) return row.kind;
    return std::nullopt;
}

HostReader octReaderFor(const QString& path) { return lookUp(path, DataKind::Oct); }
HostReader octaReaderFor(const QString& path) { return lookUp(path, DataKind::Octa); }
HostReader curveReaderFor(const QString& path) { return lookUp(path, DataKind::Seg); }

NdArray withDicomFrameAxis(const NdArray& volume) {
    if (volume.isNull() || volume.ndim() != 2) return volume;
    return volume.contiguous().reshape({1, volume.dim(0), volume.dim(1)});
}

}  // namespace oculane::window
