// The user's road as quorix-host takes it: the installed package tree loaded from its entry
// library, the sample set loaded with "Load Data", "Run AI Segmentation" (the model found from
// the package tree), RPE/BM dragged with the "Liner" corrector on two frames with interpolation
// on, and "Save" to a ".qvz" file, which holds the shown curves and the filled frames between.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGraphicsView>
#include <QLibrary>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <functional>
#include <memory>

#include "CurveEditorPlot.h"
#include "FileIO.h"
#include "ModalSeam.h"
#include "QuorixSdk.h"
#include "ViewBox.h"

using namespace oculane;

namespace {

const QString kBuild = QStringLiteral(OCULANE_BUILD_DIR);
constexpr int kRpebm = 11;  // RPE/BM's place in the catalogue, and so in the B-frame's curve list

bool waitFor(const std::function<bool()>& done, int ms = 60000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QTest::qWait(20);
    }
    return true;
}

// Share of A-scans, those `skip` names left out, whose depth lies within one row of the truth.
double shareWithin(const NdArray& found, const NdArray& truth, const std::function<bool(std::int64_t, std::int64_t)>& skip) {
    std::int64_t good = 0, all = 0;
    for (std::int64_t f = 0; f < truth.dim(0); ++f)
        for (std::int64_t a = 0; a < truth.dim(1); ++a) {
            if (skip(f, a)) continue;
            ++all;
            good += std::abs(found.value({f, a}) - truth.value({f, a})) <= 1.0;
        }
    return static_cast<double>(good) / static_cast<double>(all);
}

// Answers the first message box that turns up with `button` (the AI run's question is a real
// QMessageBox, outside the modal seam of loading).
class AnswerQuestion : public QObject {
public:
    explicit AnswerQuestion(QMessageBox::StandardButton button) {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this, button] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                text = box->text();
                box->button(button)->click();
            }
        });
        timer_.start();
    }
    QString text;

private:
    QTimer timer_;
};

class HostRoad : public ::testing::Test {
protected:
    void SetUp() override {
        // The full model is rebuilt from the package's chunks into a cache of the test's own.
        ASSERT_TRUE(cache.isValid());
        qputenv("QUORIX_EXT_MODEL_CACHE_DIR", cache.path().toUtf8());
        quorix::AppContext::setCurrent(&context);
        library = std::make_unique<QLibrary>(kBuild + "/package/quorix_ext_oculane/libPortalis.so");
        ASSERT_TRUE(library->load()) << library->errorString().toStdString();
        auto create = reinterpret_cast<quorix::CreateExtensionFunction>(library->resolve(quorix::kCreateExtensionSymbol));
        ASSERT_NE(create, nullptr);
        extension.reset(create());
        ASSERT_NE(extension, nullptr);
        widget = extension->create_widget(&window, {{"theme", context.themeManager()->get_current_theme()}});
        ASSERT_NE(widget, nullptr);
        window.setCentralWidget(widget);
        window.resize(1600, 1000);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(waitFor([this] {
            for (QWidget* child : widget->findChildren<QWidget*>())
                if (child->inherits("oculane::Stratelle")) return true;
            return false;
        }));
    }
    void TearDown() override {
        // The extension's widgets go before the extension, and both before its library.
        delete window.takeCentralWidget();
        extension.reset();
        quorix::AppContext::setCurrent(nullptr);
        qunsetenv("QUORIX_EXT_MODEL_CACHE_DIR");
    }

    template <class W>
    W* find(const char* name) const {
        W* found = widget->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString status() const { return find<QStatusBar>("statusbar")->currentMessage(); }

    // The B-frame plot whose editor the corrector selector drives, and the view showing it.
    std::pair<quorix::CurveEditorPlot*, QGraphicsView*> editablePlot() const {
        for (auto* view : widget->findChildren<QGraphicsView*>())
            for (QGraphicsItem* item : view->items())
                if (auto* plot = dynamic_cast<quorix::CurveEditorPlot*>(item); plot && plot->editorType() == "Liner")
                    return {plot, view};
        return {nullptr, nullptr};
    }

    // On frame `frame`, drags RPE/BM from column `first` (where it is) to `depth` at `last`.
    std::vector<double> drag(int frame, int first, int last, double depth) {
        find<QSpinBox>("spinBox_frameIdx")->setValue(frame + 1);
        auto [plot, view] = editablePlot();
        EXPECT_NE(plot, nullptr);
        if (!plot) return {};
        const auto at = [plot = plot, view = view](double column, double row) {
            return view->mapFromScene(plot->vb()->mapViewToScene(QPointF(column, row)));
        };
        QWidget* surface = view->viewport();
        QTest::mousePress(surface, Qt::LeftButton, {}, at(first, plot->curves()[kRpebm][first]));
        QTest::mouseMove(surface, at((first + last) / 2.0, depth));
        QTest::mouseRelease(surface, Qt::LeftButton, {}, at(last, depth));
        QApplication::processEvents();
        return plot->curves()[kRpebm];
    }

    QTemporaryDir cache;
    quorix::AppContext context{(kBuild + "/host").toStdString()};  // the host's root, as quorix-host has it
    std::unique_ptr<QLibrary> library;
    std::unique_ptr<quorix::BaseExtension> extension;
    QMainWindow window;
    QWidget* widget = nullptr;
};

}  // namespace

TEST_F(HostRoad, SampleSetSegmentedEditedInterpolatedAndSaved) {
    const QString samples = kBuild + "/samples/";
    find<QLineEdit>("lineEdit_OCTFilename")->setText(samples + "sample.foct");
    find<QLineEdit>("lineEdit_OCTAFilename")->setText(samples + "sample.ssada");
    find<QLineEdit>("lineEdit_SegFilename")->setText(samples + "sample.json");
    {
        const modal::ScopedResponder defaults([](const modal::Request& r) { return modal::defaultAnswer(r); });
        find<QPushButton>("pushButton_loadData")->click();
    }
    ASSERT_TRUE(widget->property("load_problems").toStringList().isEmpty());

    {
        AnswerQuestion coverIt(QMessageBox::Yes);  // the sample set comes with its boundaries
        find<QPushButton>("pushButton_ai_seg")->click();
        EXPECT_EQ(coverIt.text, "Do you want to cover the current curve data?");
    }
    ASSERT_EQ(status(), "Segmentation Done");

    find<QComboBox>("comboBox_corrector")->setCurrentText("Liner");
    find<QPushButton>("pushButton_Switch_Interp")->click();  // step 10, the form's default
    const std::vector<double> shown10 = drag(10, 100, 220, 300);
    const std::vector<double> shown18 = drag(18, 100, 220, 330);
    ASSERT_EQ(shown18.size(), 320u);

    QTemporaryDir dir;
    {
        const modal::ScopedResponder chooser([&](const modal::Request& r) -> std::optional<modal::Answer> {
            if (r.kind == modal::Kind::SaveFile) return modal::Answer::chosen(dir.filePath("edited"));
            return modal::defaultAnswer(r);
        });
        find<QPushButton>("pushButton_save_to_file")->click();
    }
    const QString path = dir.filePath("edited.qvz");
    ASSERT_EQ(status(), "Data saved to " + path);

    const CurveRecord saved = quorix::FileIO::read_curve_qvz_file(path.toStdString());
    const CurveRecord truth = quorix::FileIO::read_curve_json(samples.toStdString() + "sample.json");
    ASSERT_EQ(saved.volume_size, (std::vector<std::int64_t>{48, 496, 320}));
    const NdArray& rpebm = saved.curves.at("RPEBM");
    // The edited frames hold what the editor shows, the drag ending where it was released.
    for (std::int64_t a = 0; a < 320; ++a) {
        EXPECT_FLOAT_EQ(rpebm.value({10, a}), shown10[std::size_t(a)]) << a;
        EXPECT_FLOAT_EQ(rpebm.value({18, a}), shown18[std::size_t(a)]) << a;
    }
    EXPECT_NEAR(rpebm.value({18, 220}), 330, 1.0);
    // Frames 11 to 17 lie on the line between the edited frames in the edited columns; the
    // model's boundaries hold everywhere else.
    for (std::int64_t f = 11; f < 18; ++f)
        for (std::int64_t a : {100, 160, 220})
            EXPECT_NEAR(rpebm.value({f, a}), shown10[a] + (shown18[a] - shown10[a]) * double(f - 10) / 8.0, 1e-3)
                << f << " " << a;
    for (const auto& [key, found] : saved.curves) {
        const bool edited = key == "RPEBM";
        const auto changedByHand = [&](std::int64_t f, std::int64_t a) {
            return edited && f >= 10 && f <= 18 && a >= 100 && a <= 220;
        };
        EXPECT_GE(shareWithin(found, truth.curves.at(key), changedByHand), 0.99) << key;
    }
}
