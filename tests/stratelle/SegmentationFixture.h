/*
 * Assembles a segmentation test. FakeRoad fills a ModelRoad table with lambdas that record their
 * arguments in its own fields. SetUp hands that table to the view through viewRoad before build,
 * and load then puts a 3×20×8 volume and zero curves on the window. ProgressAndStatus and
 * QuestionAnswerer watch the application from outside the view, through an event filter and a
 * timer, so the view needs no seam for them.
 */
#pragma once
// The view on the stand-in main window with the AI run's road replaced: every call outside the
// view is counted, the session is an empty handle, the "model" labels nothing and the curve
// generation gives every boundary a known depth, so the view's own steps can be checked
// without inference. Also records what the progress dialogs and the status bar show, and
// answers the overwrite question.

#include <QApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <stdexcept>
#include <string>
#include <vector>

#include "BoundaryCatalogue.h"
#include "DataProcessing.h"
#include "Panoquin.h"
#include "Sidrevo.h"
#include "StratelleModelRoad.h"
#include "ViewFixture.h"

namespace oculane::testing {

struct FakeRoad {
    struct SessionCall {
        int device_id;
        bool prefer_gpu;
        std::string optimization_level;
    };
    int modelFileCalls = 0;
    std::vector<std::string> loaded;      // "path|key", by loadDLModel and decipherDLModel
    std::vector<std::string> deciphered;  // the bytes decipherDLModel was given
    std::vector<SessionCall> sessions;
    std::vector<Shape> modelInputs;
    std::vector<std::optional<std::int64_t>> channels;
    int generateCalls = 0;
    std::vector<std::int64_t> generateTops;
    bool noModelFile = false;
    bool failModelRun = false;
    double depth = 7;  // every generated boundary depth (run rows)
    std::shared_ptr<ModelRoad> table;

    // Fills `table`, the road a view is built with.
    explicit FakeRoad(const std::shared_ptr<ModelRoad>& table = std::make_shared<ModelRoad>()) : table(table) {
        ModelRoad& road = *table;
        // Every lambda captures `this`, which is why copying is deleted below: a copy would share
        // a table whose lambdas still write into the original.
        road.get_model_file_path = [this]() -> std::optional<std::string> {
            ++modelFileCalls;
            if (noModelFile) return std::nullopt;
            return std::string("/full/layersegmodel.enc");
        };
        // The bytes spell "verified " plus the path, so `deciphered` shows which file's bytes
        // reached decipherDLModel, e.g. "verified /full/layersegmodel.enc".
        road.read_verified_model = [](const std::string& path) {
            const std::string bytes = "verified " + path;
            return std::vector<char>(bytes.begin(), bytes.end());
        };
        road.loadDLModel = [this](const std::string& path, const std::string& key) {
            loaded.push_back(path + "|" + key);
            return quorix::onnx::InMemoryModel{};
        };
        road.decipherDLModel = [this](std::span<const char> bytes, const std::string& key, const std::string& path) {
            loaded.push_back(path + "|" + key);
            deciphered.emplace_back(bytes.begin(), bytes.end());
            return quorix::onnx::InMemoryModel{};
        };
        road.create_onnx_session = [this](const quorix::onnx::InMemoryModel&, int id, bool gpu, const std::string& level) {
            sessions.push_back({id, gpu, level});
            // runModel below ignores the session it is given, so the null handle is never
            // dereferenced.
            return std::make_shared<Ort::Session>(nullptr);
        };
        road.runModel = [this](Ort::Session&, const NdArray& volume, const modelutils::InputShape& shape) {
            modelInputs.push_back(volume.shape());
            // shape[2] is an optional entry of the input shape, so `channels` can hold nullopt.
            channels.push_back(shape[2]);
            // The input is recorded before the throw, so a failed run still shows up in
            // modelInputs and channels.
            if (failModelRun) throw std::runtime_error("the model ran out of memory");
            return NdArray::zeros(DType::UInt8, volume.shape());
        };
        road.generateCurve = [this](const NdArray& labels, const std::string& permute, const std::string& flip,
                                    const FlattenOffset& offset, double baseline, bool, std::int64_t top) {
            ++generateCalls;
            generateTops.push_back(top);
            modelutils::GeneratedCurves g;
            g.curve_data = std::make_shared<CurveRecord>();
            for (const auto& b : boundaryCatalogue())
                g.curve_data->curves.insert_or_assign(b.key, NdArray::full(DType::Float32, {labels.dim(0), labels.dim(2)}, depth));
            g.curve_data->permute = permute;
            g.curve_data->flip = flip;
            g.curve_data->flatten_offset = offset;
            g.curve_data->flatten_baseline = baseline;
            // The fluid mask is all ones over the labels' full shape.
            g.fluid_mask = NdArray::full(DType::UInt8, labels.shape(), 1);
            return g;
        };
        road.sparseModelFile = "/package/model/layersegmodel_sparse.enc";
        road.modelKey = "1234";
    }
    FakeRoad(const FakeRoad&) = delete;
    FakeRoad& operator=(const FakeRoad&) = delete;
};

// Values every progress dialog shown in the process takes (in order), and the status bar's
// messages.
class ProgressAndStatus : public QObject {
public:
    explicit ProgressAndStatus(QStatusBar* bar) {
        // Installed on the application, so every QProgressDialog is seen, including those created
        // after this object.
        qApp->installEventFilter(this);
        connect(bar, &QStatusBar::messageChanged, this, [this](const QString& m) {
            // Empty messages, which clear the bar, are skipped, so `messages` holds only texts
            // that were shown.
            if (!m.isEmpty()) messages.push_back(m.toStdString());
        });
    }
    ~ProgressAndStatus() override { qApp->removeEventFilter(this); }

    std::vector<int> values;
    std::vector<std::string> messages;

protected:
    bool eventFilter(QObject* obj, QEvent* event) override {
        auto* dialog = qobject_cast<QProgressDialog*>(obj);
        // `watched_` stops a dialog shown a second time from being connected again, which would
        // record each of its values twice.
        if (dialog && event->type() == QEvent::Show && !watched_.contains(dialog)) {
            watched_.push_back(dialog);
            if (auto* bar = dialog->findChild<QProgressBar*>())
                connect(bar, &QProgressBar::valueChanged, this, [this](int v) {
                    // Negative values are dropped, so `values` holds only real progress steps.
                    if (v >= 0) values.push_back(v);
                });
        }
        // Returning false passes every event on to its target unchanged.
        return false;
    }

private:
    QList<QProgressDialog*> watched_;
};

// Answers the next question box with `button` once it is shown; `asked` counts the boxes.
class QuestionAnswerer : public QObject {
public:
    explicit QuestionAnswerer(QMessageBox::StandardButton button) : button_(button) {
        // A 5 ms poll works because the box's modal loop keeps processing timer events while the
        // code that opened it waits.
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] {
            // Each tick that finds a modal message box answers it, so later boxes are answered
            // with the same button and counted too; the timer runs until the answerer is
            // destroyed.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                ++asked;
                title = box->windowTitle().toStdString();
                text = box->text().toStdString();
                // Read before the click, while the box still exists, so a test can check which
                // button was the default.
                defaultIsNo = box->defaultButton() == box->button(QMessageBox::No);
                // Escape is a key, not a button: the box answers it itself.
                if (button_ == QMessageBox::Escape)
                    QTest::keyClick(box, Qt::Key_Escape);
                else
                    box->button(button_)->click();
            }
        });
        timer_.start();
    }
    int asked = 0;
    std::string title, text;
    bool defaultIsNo = false;

private:
    QMessageBox::StandardButton button_;
    QTimer timer_;
};

class SegmentationFixture : public ViewFixture {
protected:
    // The volume shape used by load: 3 frames, 20 rows, 8 A-scans.
    static constexpr std::int64_t kFrames = 3, kRows = 20, kAscans = 8;

    void SetUp() override {
        // Must come before build, because build copies viewRoad into the view's seams.
        viewRoad = road.table;
        build();
        load();
    }

    void load() {
        window.oct_data = NdArray::full(DType::UInt8, {kFrames, kRows, kAscans}, 9);
        // One voxel at 200 against 9 everywhere else, so the volume is not uniform.
        window.oct_data.at<std::uint8_t>({0, 0, 0}) = 200;
        window.curve_data_dict = quorix::DataProcessing::create_zero_curve_dict(kFrames, kRows, kAscans);
        window.gCurve_data = window.curve_data_dict.at("None_012");
        // Maxima are set before values because a spin box clamps setValue to its range: top may
        // reach 19, bottom 20, then the region is rows 4 to 16.
        form().spinBox_roi_top->setMaximum(kRows - 1);
        form().spinBox_roi_bot->setMaximum(kRows);
        form().spinBox_roi_top->setValue(4);
        form().spinBox_roi_bot->setValue(16);
        form().spinBox_frameIdx->setMaximum(static_cast<int>(kFrames));
    }

    Ui_Oculane& form() { return window.form; }
    void setFlatten(const QString& method) {
        // A combo box that is not editable only selects an existing item, so the method is added
        // first if it is missing.
        if (form().comboBox_flatten->findText(method) < 0) form().comboBox_flatten->addItem(method);
        form().comboBox_flatten->setCurrentText(method);
    }
    QProgressDialog* visibleDialog() {
        // Returns the first visible progress dialog among the view's children, or nullptr when
        // none is shown.
        for (auto* d : view->findChildren<QProgressDialog*>())
            if (d->isVisible()) return d;
        return nullptr;
    }

    FakeRoad road;
};

}  // namespace oculane::testing
