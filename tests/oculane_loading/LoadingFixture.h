/*
 * Builds a test window whose file reads and writes go to in-memory fakes keyed by path. Tests fill
 * `volumes` and `records` and the reads return them. `failing` makes a read throw. Each read is
 * counted in `reads`, and each curve write is logged in `writes`. The window gets forwarders that
 * look up `fileFunctions` at call time, so a test may replace one function after SetUp. `file`
 * creates real empty files for the window's existence checks. `load` fills the three filename
 * fields with their signals blocked and then runs `loadData`, while `LoadingOculane` records each
 * progress value shown.
 */
#pragma once
// A main window with its view whose file functions are fakes keyed by path, with files that
// exist on disk so the window's existence tests pass, and a host widget with a workspace.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QProgressDialog>
#include <QStatusBar>
#include <QTemporaryDir>

#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "DataProcessing.h"
#include "ModalSeam.h"
#include "Oculane.h"
#include "OculaneFiles.h"
#include "Panoquin.h"
#include "QuorixSdk.h"

namespace oculane::testing {

class LoadingOculane : public Oculane {
public:
    using Oculane::Oculane;
    // Progress values as given to the dialog, truncated to int.
    std::vector<int> progress;
    // Records the value and then calls the base, so the dialog is still updated as in the real
    // window.
    void _update_progress_dialog(QProgressDialog* msg, double value, const std::optional<QString>& text) override {
        progress.push_back(static_cast<int>(value));
        Oculane::_update_progress_dialog(msg, value, text);
    }
};

// A host widget that keeps its own workspace and merges what it is handed.
class HostWidget : public QWidget, public quorix::WorkspaceHolder {
public:
    HostMapping workspace;
    std::vector<std::pair<HostMapping, std::string>> updates;
    HostMapping get_workspace_data() const override { return workspace; }
    // Logs each call with its source, then merges: a name already present gets the new value.
    void update_workspace_data(const HostMapping& mapping, const std::string& source) override {
        updates.emplace_back(mapping, source);
        for (const auto& [name, value] : mapping) workspace.insert_or_assign(name, value);
    }
};

// Element n in (frame, row, column) order holds start + n % 97, e.g. with start 0 the element
// after 96 holds 0 again.
inline NdArray ramp(const Shape& shape, double start = 0) {
    NdArray a = NdArray::zeros(DType::Float32, shape);
    std::int64_t n = 0;
    for (std::int64_t f = 0; f < shape[0]; ++f)
        for (std::int64_t r = 0; r < shape[1]; ++r)
            for (std::int64_t c = 0; c < shape[2]; ++c) a.setValue({f, r, c}, start + double(n++ % 97));
    return a;
}

// Takes the zero cache entry for the given permute and flip and returns a new record made from its
// deepCopy.
inline std::shared_ptr<CurveRecord> zeroRecordFor(const Shape& shape, const std::string& permute = "0,1,2",
                                                  const std::string& flip = "None") {
    const auto cache = quorix::DataProcessing::create_zero_curve_dict(shape[0], shape[1], shape[2]);
    return std::make_shared<CurveRecord>(cache.at(quorix::DataProcessing::generate_curve_dict_key(permute, flip))->deepCopy());
}

class LoadingWindow : public ::testing::Test {
protected:
    void SetUp() override {
        WindowFileFunctions& io = fileFunctions;
        const auto volume = [this](const std::string& path) -> NdArray {
            // The read is counted before the failure test, so failed reads are counted too.
            ++reads[path];
            if (failing.count(path)) throw std::runtime_error("damaged file " + path);
            // A path not in `volumes` yields an empty NdArray.
            return volumes.count(path) ? volumes.at(path) : NdArray();
        };
        // The four volume readers share one fake.
        io.read_foct_file = io.read_ssada_file = io.read_ioct_file = io.read_octa_file = volume;
        io.read_curve_json_file = [this](const std::string& path) -> CurveRecord {
            ++reads[path];
            // A path not in `records` throws instead of returning a record.
            if (!records.count(path)) throw std::runtime_error("no curve record in " + path);
            return *records.at(path);
        };
        // The write is logged before `failWrite` makes it throw, so a failed write still shows in
        // `writes`.
        io.write_curve_qvz_file = [this](const std::string& path, const CurveRecord& record, const std::string& compression) {
            writes.push_back({path, compression, record.permute});
            if (failWrite) throw std::runtime_error("disk full");
        };
        // Forwards the view's observation points to `viewHook` only when a test has set one.
        const auto forward = [this](Stratelle* view, std::string_view point) {
            if (viewHook) viewHook(view, point);
        };
        w = std::make_unique<LoadingOculane>(&hostWidget, &host, "dark", StratelleSeams{.testHook = forward},
                                             forwardedFileFunctions());
        // Events queued while the window is built run before the view is checked.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        ASSERT_NE(w->Stratelle, nullptr);
    }
    void TearDown() override { w.reset(); }
    // A window's file functions that call those `fileFunctions` holds at the time of the call.
    WindowFileFunctions forwardedFileFunctions() {
        // Each forwarder dereferences `fileFunctions` when called, not when made. The twelve are
        // given in the order the braced initialization of WindowFileFunctions takes them.
        const auto to = [this](auto member) {
            return [this, member](const auto&... args) { return (fileFunctions.*member)(args...); };
        };
        using F = WindowFileFunctions;
        return {to(&F::read_foct_file),       to(&F::read_ioct_file),        to(&F::read_ssada_file),
                to(&F::read_octa_file),       to(&F::read_dicom_file),       to(&F::read_mat_oct_file),
                to(&F::read_mat_octa_file),   to(&F::read_curve_json_file),  to(&F::read_curve_dicom_file),
                to(&F::read_curve_mat_file),  to(&F::read_curve_qvz_file),   to(&F::write_curve_qvz_file)};
    }
    // An existing file in the temporary folder.
    QString file(const QString& name) {
        const QString path = dir.filePath(name);
        // Opening for writing creates the file, or empties one that exists; `f` closes it on
        // return.
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        return path;
    }
    void setFields(const QString& oct, const QString& octa, const QString& seg) {
        Ui_Oculane& f = *w->ui;
        // With signals blocked, setting the OCT field does not fill the OCTA field with a
        // companion path, as a plain setText does.
        for (QLineEdit* e : {f.lineEdit_OCTFilename, f.lineEdit_OCTAFilename, f.lineEdit_SegFilename}) e->blockSignals(true);
        f.lineEdit_OCTFilename->setText(oct);
        f.lineEdit_OCTAFilename->setText(octa);
        f.lineEdit_SegFilename->setText(seg);
        for (QLineEdit* e : {f.lineEdit_OCTFilename, f.lineEdit_OCTAFilename, f.lineEdit_SegFilename}) e->blockSignals(false);
    }
    void load(const QString& oct, const QString& octa = {}, const QString& seg = {}) {
        setFields(oct, octa, seg);
        // Only this load's progress values remain.
        w->progress.clear();
        w->loadData();
    }
    QString status() const { return w->ui->statusbar->currentMessage(); }
    int visibleProgressDialogs() const {
        int n = 0;
        for (auto* d : w->findChildren<QProgressDialog*>())
            if (d->isVisible()) ++n;
        return n;
    }

    std::function<void(Stratelle*, std::string_view)> viewHook;  // the view's observation points

    struct Write {
        std::string path, compression, permute;
    };
    // `root` is declared before `host`, which is built from its path. `w` is declared last and so
    // is destroyed first, while `hostWidget` and `host`, handed to it, are still alive.
    QTemporaryDir dir;
    QTemporaryDir root;
    quorix::AppContext host{root.path().toStdString()};
    HostWidget hostWidget;
    std::map<std::string, NdArray> volumes;
    std::map<std::string, std::shared_ptr<CurveRecord>> records;
    // Paths whose volume read throws "damaged file".
    std::set<std::string> failing;
    std::map<std::string, int> reads;
    std::vector<Write> writes;
    bool failWrite = false;
    WindowFileFunctions fileFunctions = hostFileFunctions();  // what the window's file functions call
    // For the fixture's lifetime, modal requests get `modal::defaultAnswer`.
    modal::ScopedResponder answers{[](const modal::Request& r) { return modal::defaultAnswer(r); }};
    std::unique_ptr<LoadingOculane> w;
};

}  // namespace oculane::testing
