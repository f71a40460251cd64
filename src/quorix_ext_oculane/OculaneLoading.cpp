// Data loading: the built-in readers, "Load Data", the loader settings, and the file-name
// fields with their companion files.
//
// A load reads every named source before it touches the data shown: a reader that fails, a
// load that finds nothing, or one that brings only a record the view cannot take, leaves the
// previous data in place and says why.
#include <QFileInfo>
#include <QProgressDialog>
#include <QStatusBar>

#include <memory>
#include <stdexcept>

#include "CompanionFiles.h"
#include "DataProcessing.h"
#include "Fetchora.h"
#include "Guards.h"
#include "LoadChecks.h"
#include "ModalSeam.h"
#include "Oculane.h"
#include "OculaneFiles.h"
#include "OculaneLog.h"
#include "Panoquin.h"
#include "ReaderDispatch.h"
#include "TextForms.h"

namespace oculane {

namespace dp = quorix::DataProcessing;
using window::HostReader;

namespace {

bool isRegularFile(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

QString directoryOf(const QString& path) { return QFileInfo(path).path() == "." && !path.contains('/') ? QString() : QFileInfo(path).path(); }

NdArray readVolume(const WindowFileFunctions& io, HostReader reader, const QString& filePath) {
    if (!isRegularFile(filePath)) return {};
    const std::string path = filePath.toStdString();
    switch (reader) {
    case HostReader::read_foct_file: return io.read_foct_file(path);
    case HostReader::read_ioct_file: return io.read_ioct_file(path);
    case HostReader::read_ssada_file: return io.read_ssada_file(path);
    case HostReader::read_octa_file: return io.read_octa_file(path);
    case HostReader::read_dicom_file: return window::withDicomFrameAxis(io.read_dicom_file(path, true));
    case HostReader::read_mat_oct_file: return io.read_mat_oct_file(path);
    case HostReader::read_mat_octa_file: return io.read_mat_octa_file(path);
    default: return {};
    }
}

// The built-in curve reader, chosen by the file's ending. Every failure is caught and logged,
// and comes back as the reason, which the user must see too, not only the log.
CurveRead readCurveFile(const WindowFileFunctions& io, const QString& filePath) {
    try {
        if (filePath.isEmpty()) return {};
        const HostReader reader = window::curveReaderFor(filePath);
        if (auto why = window::unreadableFile(filePath, reader, QStringLiteral("Segmentation"))) return {nullptr, why};
        const std::string path = filePath.toStdString();
        const auto read = [](CurveRecord record) { return CurveRead{std::make_shared<CurveRecord>(std::move(record)), std::nullopt}; };
        switch (reader) {
        case HostReader::read_curve_json_file: return read(io.read_curve_json_file(path));
        case HostReader::read_curve_dicom_file: return read(io.read_curve_dicom_file(path));
        case HostReader::read_curve_mat_file: return read(io.read_curve_mat_file(path));
        case HostReader::read_curve_qvz_file: return read(io.read_curve_qvz_file(path));
        default: return {};
        }
    } catch (const std::exception& e) {
        qCCritical(lcOculane, "Error loading curve file: %s", e.what());
        return {nullptr, QString::fromUtf8(e.what())};
    }
}

// Which loader serves one kind: a custom function when the settings name a module other
// than "default"; the kind's built-in reader otherwise.
const LoaderFunction* customLoader(const std::optional<LoaderSettings>& settings, const LoaderChoice& choice) {
    if (!settings || choice.module == "default") return nullptr;
    if (!settings->loaded_functions) throw std::runtime_error("No loader library is read for module " + choice.module);
    const auto* module = settings->loaded_functions->get(choice.module);
    if (!module) throw std::runtime_error("No loader module " + choice.module);
    const auto* function = module->get(choice.function);
    if (!function) throw std::runtime_error("No loader function " + choice.function + " in module " + choice.module);
    return function;
}

// A custom loader never sees an empty path: there is nothing for it to read.
HostValue callLoader(const LoaderFunction& loader, const QString& path) {
    if (path.isEmpty()) return {};
    return loader(path.toStdString());
}

}  // namespace

// ---- Built-in readers -------------------------------------------------------------------------

NdArray Oculane::loadOCTFile(const QString& filePath) {
    return readVolume(hostFileFunctions(), window::octReaderFor(filePath), filePath);
}

NdArray Oculane::loadOCTAFile(const QString& filePath) {
    return readVolume(hostFileFunctions(), window::octaReaderFor(filePath), filePath);
}

std::shared_ptr<CurveRecord> Oculane::loadCurveFile(const QString& filePath) {
    return readCurveFile(hostFileFunctions(), filePath).record;
}

void Oculane::loadDataFromFolder(const QString& folderPath) {
    qCInfo(lcOculane, "Loading Data from Folder %s", qUtf8Printable(folderPath));
}

NdArray Oculane::readVolumeFile(const QString& kind, const QString& path) {
    const bool oct = kind == QLatin1String("OCT");
    const LoaderChoice choice = !data_loader_settings ? LoaderChoice{}
                                : oct                 ? data_loader_settings->oct_loader
                                                      : data_loader_settings->octa_loader;
    if (const auto* loader = customLoader(data_loader_settings, choice)) return window::checkedVolume(callLoader(*loader, path), kind);
    const HostReader reader = oct ? window::octReaderFor(path) : window::octaReaderFor(path);
    return window::checkedVolume(readVolume(fileFunctions_, reader, path), kind);
}

CurveRead Oculane::readCurveRecordFile(const QString& path) {
    const LoaderChoice choice = data_loader_settings ? data_loader_settings->seg_loader : LoaderChoice{};
    if (const auto* loader = customLoader(data_loader_settings, choice)) {
        const HostValue value = window::checkedLoaderCurve(callLoader(*loader, path));
        return {value.isRecord() ? value.record() : nullptr, std::nullopt};
    }
    return readCurveFile(fileFunctions_, path);
}

QString Oculane::unreadVolume(const QString& kind, const QString& path) const {
    const bool oct = kind == QLatin1String("OCT");
    const LoaderChoice choice = !data_loader_settings ? LoaderChoice{}
                                : oct                 ? data_loader_settings->oct_loader
                                                      : data_loader_settings->octa_loader;
    const HostReader reader = oct ? window::octReaderFor(path) : window::octaReaderFor(path);
    const QString why = choice.module != "default" ? QStringLiteral("the custom loader gave no volume")
                                                   : window::unreadableFile(path, reader, kind)
                                                         .value_or(QStringLiteral("the reader found no volume in it"));
    return window::unreadFile(kind, path, why);
}

std::optional<QString> Oculane::recordMisfit(const CurveRecord& record, const NdArray& volume) const {
    if (!volume.isNull())
        if (auto why = window::curveMismatch(record, volume.shape())) return why;
    return Stratelle ? window::unshownSlabBoundary(record, Stratelle->_get_slab_key()) : std::nullopt;
}

std::optional<QString> Oculane::segmentationProblem(const CurveRead& read, const QString& path, const NdArray& volume) const {
    if (!read.record) return path.isEmpty() ? std::nullopt : std::optional(window::unreadFile(QStringLiteral("Segmentation"), path, read.failure));
    if (!dp::validate_curve(HostValue(read.record)))
        return QStringLiteral("Segmentation in %1 is not a valid curve record: not loaded").arg(path);
    if (auto why = recordMisfit(*read.record, volume)) return QStringLiteral("%1: %2").arg(path, *why);
    return std::nullopt;
}

// ---- Load Data --------------------------------------------------------------------------------

LoadResult Oculane::refuseLoad(const QString& why) {
    load_problems << why << QStringLiteral("No data was loaded");
    showStatus(load_problems.join(QStringLiteral("; ")));
    return {};
}

LoadResult Oculane::loadData() {
    Ui_Oculane& f = *ui;
    const QString oct_path = f.lineEdit_OCTFilename->text();
    const QString octa_path = f.lineEdit_OCTAFilename->text();
    const QString seg_path = f.lineEdit_SegFilename->text();
    load_problems.clear();
    // An OCT file the built-in reader cannot even open is named with its reason at once.
    const bool customOct = data_loader_settings && data_loader_settings->oct_loader.module != "default";
    if (!oct_path.isEmpty() && !isRegularFile(oct_path) && !customOct)
        return refuseLoad(unreadVolume(QStringLiteral("OCT"), oct_path));
    if (!isRegularFile(oct_path) && !isRegularFile(octa_path) && !isRegularFile(seg_path)) {
        load_problems << QStringLiteral("Invalid file path");
        showStatus(QStringLiteral("Invalid file path"));
        return {};
    }

    showStatus(QStringLiteral("Loading Data..."), 0);
    f.statusbar->repaint();
    QProgressDialog* msg = _create_progress_dialog(QStringLiteral("Loading Data"), QStringLiteral("Loading Data..."), 100);
    // Only the value 100 closes it on the way through; any other way out closes it here,
    // unless the window, and the dialog with it, was deleted during the resolution dialog.
    ScopeExit dropDialog([msg = QPointer<QProgressDialog>(msg)] {
        if (!msg) return;
        msg->close();
        msg->deleteLater();
    });

    NdArray oct, octa;
    CurveRead seg;
    // Which source is being read: a reader or loader that fails stops the whole load.
    QString reading = QStringLiteral("OCT"), readingPath = oct_path;
    try {
        oct = readVolumeFile(QStringLiteral("OCT"), oct_path);
        _update_progress_dialog(msg, 30);
        // The OCT file named is what the others join: without it, nothing shown is given up.
        if (oct.isNull() && !oct_path.isEmpty())
            return refuseLoad(unreadVolume(QStringLiteral("OCT"), oct_path));
        reading = QStringLiteral("OCTA");
        readingPath = octa_path;
        octa = readVolumeFile(QStringLiteral("OCTA"), octa_path);
        _update_progress_dialog(msg, 60);
        reading = QStringLiteral("Segmentation");
        readingPath = seg_path;
        seg = readCurveRecordFile(seg_path);
        _update_progress_dialog(msg, 70);
    } catch (const std::exception& e) {
        const QString why = QString::fromUtf8(e.what());
        qCWarning(lcOculane, "Loading data failed: %s", e.what());
        refuseLoad(window::unreadFile(reading, readingPath, why));
        return {false, why};
    }
    // Checked before the reset: what cannot join the OCT volume must not cost the data shown.
    std::optional<QString> octaProblem;
    if (octa.isNull() && !octa_path.isEmpty())
        octaProblem = unreadVolume(QStringLiteral("OCTA"), octa_path);
    else if (!oct.isNull() && !octa.isNull())
        if (auto why = window::octaMismatch(oct.shape(), octa.shape())) octaProblem = QStringLiteral("%1: %2").arg(octa_path, *why);
    if (octaProblem) octa = NdArray();
    const std::optional<QString> segProblem = segmentationProblem(seg, seg_path, !oct.isNull() ? oct : octa);
    QStringList leftOut;
    for (const auto& why : {octaProblem, segProblem})
        if (why) leftOut << *why;
    const HostValue curve = seg.record && !segProblem ? HostValue(seg.record) : HostValue();
    if (oct.isNull() && octa.isNull() && curve.isNone()) {
        load_problems << leftOut << QStringLiteral("No data was loaded");
        showStatus(load_problems.join(QStringLiteral("; ")));
        _update_progress_dialog(msg, 100);
        return {};
    }

    _reset_for_new_data(false);
    for (QLineEdit* field : {f.lineEdit_OCTFilename, f.lineEdit_OCTAFilename, f.lineEdit_SegFilename}) field->blockSignals(true);
    f.lineEdit_OCTFilename->setText(oct_path);
    f.lineEdit_OCTAFilename->setText(octa_path);
    f.lineEdit_SegFilename->setText(seg_path);
    for (QLineEdit* field : {f.lineEdit_OCTFilename, f.lineEdit_OCTAFilename, f.lineEdit_SegFilename}) field->blockSignals(false);
    try {
        takeLoadedData(oct, octa, curve, leftOut, oct_path, octa_path, seg_path, msg);
    } catch (const std::exception& e) {
        // The previous data are gone by now: the user must learn why the new ones are not shown.
        const QString why = QStringLiteral("Failed to show the loaded data: %1").arg(QString::fromUtf8(e.what()));
        qCCritical(lcOculane, "%s", qUtf8Printable(why));
        load_problems << why;
        showStatus(why, 10000);
        return {true, why};
    }
    return {true, std::nullopt};
}

// Steps after a successful read: the volumes and their ranges, the curve cache, the frame
// and transform controls, the transform step, the messages and the resolution dialog.
void Oculane::takeLoadedData(const NdArray& oct, const NdArray& octa, const HostValue& curve, const QStringList& leftOut,
                             const QString& oct_path, const QString& octa_path, const QString& seg_path, QProgressDialog* msg) {
    Ui_Oculane& f = *ui;
    load_problems << leftOut;
    Shape size{1, 1, 1};
    const auto takeVolume = [&](const NdArray& volume, NdArray& shown, NdArray& raw, std::array<double, 2>& range,
                                const QString& path, double progress) {
        const auto [lo, hi] = volume.minmax();
        range = {lo, hi};
        shown = raw = volume;
        size = volume.shape();
        volume_size = size;
        _update_progress_dialog(msg, progress);
        last_opened_dir = directoryOf(path);
    };
    if (!oct.isNull()) takeVolume(oct, oct_data, oct_data_raw, oct_data_range, oct_path, 80);
    if (!octa.isNull()) takeVolume(octa, octa_data, octa_data_raw, octa_data_range, octa_path, 90);

    curve_data_dict = dp::create_zero_curve_dict(size[0], size[1], size[2]);
    gCurve_data = curve_data_dict.at("None_012");
    if (!curve.isNone()) {
        const std::string key = dp::generate_curve_dict_key(curve.record()->permute, curve.record()->flip);
        curve_data_dict.insert_or_assign(key, curve.record());
        gCurve_data = curve_data_dict.at(key);
        last_opened_dir = directoryOf(seg_path);
    }
    flatten_offset = 0.0;
    flatten_baseline = -1;

    f.lineEdit_totalFrame->setText(QString::number(size[0]));
    f.spinBox_frameIdx->setMaximum(static_cast<int>(size[0]));
    const QString permute = QString::fromStdString(gCurve_data->permute);
    const QString flip = QString::fromStdString(gCurve_data->flip);
    f.comboBox_permute->setCurrentText(permute);
    f.comboBox_flip->setCurrentText(flip);
    f.comboBox_flatten->setCurrentText(QStringLiteral("None"));
    onTransform_changed();
    _update_progress_dialog(msg, 100);
    showStatus(QStringLiteral("Data Loaded"));
    status_data_shape->setText(QStringLiteral("Data Shape: %1x%2x%3").arg(size[0]).arg(size[1]).arg(size[2]));
    if (!load_problems.isEmpty()) {
        for (const QString& problem : load_problems) qCWarning(lcOculane, "%s", qUtf8Printable(problem));
        showStatus(load_problems.join(QStringLiteral("; ")), 10000);
    }
    updateResolutionDlg();
}

// ---- Loader settings ----------------------------------------------------------------------------

void Oculane::_on_Load_Settings() {
    // On the heap: a window deleted while the dialog runs deletes it too, and nothing is stored.
    QPointer<Fetchora> dialog = new Fetchora(this, data_loader_settings);
    const int result = modal::exec(*dialog);
    if (!dialog) return;
    if (result == QDialog::Accepted) data_loader_settings = dialog->get_loader_settings();
    delete dialog.data();
}

// ---- File-name fields and companion files ------------------------------------------------------

void Oculane::on_openFileDialog(const QString& fileType) {
    Ui_Oculane& f = *ui;
    struct Row {
        const char* type;
        const char* title;
        const std::string& filter;
        QLineEdit* field;
    };
    const Row rows[] = {{"OCT", "Open OCT File", oct_file_filters, f.lineEdit_OCTFilename},
                        {"OCTA", "Open OCTA File", octa_file_filters, f.lineEdit_OCTAFilename},
                        {"Seg", "Open Segmentation File", seg_file_filters, f.lineEdit_SegFilename}};
    for (const Row& row : rows) {
        if (fileType != QLatin1String(row.type)) continue;
        const QString path = modal::getOpenFileName(this, QString::fromLatin1(row.title), last_opened_dir,
                                                    QString::fromStdString(row.filter));
        if (!path.isEmpty()) row.field->setText(path);
        return;
    }
}

void Oculane::_on_OCTFile_changed() {
    Ui_Oculane& f = *ui;
    const QString cleaned = window::withoutDoubleQuotes(f.lineEdit_OCTFilename->text());
    {
        const QSignalBlocker block(f.lineEdit_OCTFilename);
        f.lineEdit_OCTFilename->setText(cleaned);
    }
    window::ExtensionPairs pairs;
    for (const auto& [oct, octa] : data_extension_pairs) pairs.insert_or_assign(QString::fromStdString(oct), QString::fromStdString(octa));
    QStringList segEndings;
    for (const auto& ending : seg_file_extensions) segEndings << QString::fromStdString(ending);
    const auto found = window::findCompanionFiles(cleaned, pairs, segEndings);
    if (!found) {
        showStatus(QStringLiteral("File not found"));
        return;
    }
    // An OCTA path left from another scan must not go with this one.
    f.lineEdit_OCTAFilename->clear();
    if (found->octaFile) f.lineEdit_OCTAFilename->setText(*found->octaFile);
    f.lineEdit_SegFilename->setText(found->segFile);
}

}  // namespace oculane

// The built-in OCT reader for a host that reads files with it without the window (quorix-host
// --segment). Returns false with the reason when the file cannot be read; an extension without
// a reader gives true and the null array.
extern "C" bool oculane_load_oct_file(const char* path, oculane::NdArray* volume, std::string* error) {
    try {
        *volume = oculane::Oculane::loadOCTFile(QString::fromUtf8(path));
        return true;
    } catch (const std::exception& e) {
        *error = e.what();
        return false;
    }
}
