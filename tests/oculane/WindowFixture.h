#pragma once
// A main window whose handlers report themselves, with the modifier state injected, and
// small volumes with a curve cache to load into it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressDialog>
#include <QTest>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include "DataProcessing.h"
#include "Oculane.h"
#include "Panoquin.h"
#include "QuorixSdk.h"

namespace oculane::testing {

class RecordingOculane : public Oculane {
public:
    using Oculane::Oculane;

    std::vector<std::string> calls;
    bool ctrlHeld = false;
    bool failControlReset = false;

    void onTransform_changed() override {
        calls.push_back("onTransform_changed");
        Oculane::onTransform_changed();
    }
    void onPermute_changed(const QString& state) override {
        calls.push_back("onPermute_changed:" + state.toStdString());
        Oculane::onPermute_changed(state);
    }
    void onFlip_changed(const QString& state) override {
        calls.push_back("onFlip_changed:" + state.toStdString());
        Oculane::onFlip_changed(state);
    }
    bool _isCtrlBrowseActive() const override { return ctrlHeld; }
    void _refreshFrameViews(bool browse_mode) override {
        calls.push_back(browse_mode ? "light" : "regular");
        Oculane::_refreshFrameViews(browse_mode);
    }
    LoadResult loadData() override {
        calls.push_back("loadData");
        return {};
    }
    void on_openFileDialog(const QString& t) override { calls.push_back("on_openFileDialog:" + t.toStdString()); }
    void _on_OCTFile_changed() override { calls.push_back("_on_OCTFile_changed"); }
    void _on_OCTData_changed() override { calls.push_back("_on_OCTData_changed"); }
    void _on_OCTAData_changed() override { calls.push_back("_on_OCTAData_changed"); }
    void _on_SegData_changed() override { calls.push_back("_on_SegData_changed"); }
    void on_transferData(const QString& t) override { calls.push_back("on_transferData:" + t.toStdString()); }
    void on_octNameChanged() override { calls.push_back("on_octNameChanged"); }
    void _on_Load_Settings() override { calls.push_back("_on_Load_Settings"); }

protected:
    void resetControls(bool clear_file_paths) override {
        Ui_Oculane& f = *ui;
        f.spinBox_frameIdx->setValue(1);  // a first step done, then the failure
        if (failControlReset) throw std::runtime_error("a control is gone");
        Oculane::resetControls(clear_file_paths);
    }
};

// uint8 (frames, rows, cols) volume with a band whose bottom row is `rpeRow` in every A-scan
// of the frame (deeper by one per frame), and the 18-record cache with that RPE-BM.
struct Scan {
    NdArray oct, octa;
    CurveCache cache;
};
inline Scan makeScan(std::int64_t frames, std::int64_t rows, std::int64_t cols, double rpeRow) {
    Scan s;
    s.oct = NdArray::empty(DType::UInt8, {frames, rows, cols});
    NdArray rpe = NdArray::empty(DType::Float32, {frames, cols});
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::int64_t c = 0; c < cols; ++c) {
            const double depth = rpeRow + f + (c % 3);
            rpe.at<float>({f, c}) = static_cast<float>(depth);
            for (std::int64_t r = 0; r < rows; ++r)
                s.oct.at<std::uint8_t>({f, r, c}) = static_cast<std::uint8_t>(r <= depth && r > depth - 8 ? 220 : 10 + (r + c) % 7);
        }
    s.octa = s.oct.astype(DType::Float32);
    s.cache = quorix::DataProcessing::create_zero_curve_dict(frames, rows, cols);
    s.cache.at("None_012")->curves.at("RPEBM") = rpe;
    return s;
}

// What loading leaves before its transform step.
inline void putScan(Oculane& w, const Scan& s, bool withOct = true, bool withOcta = true) {
    if (withOct) w.oct_data = w.oct_data_raw = s.oct;
    if (withOcta) w.octa_data = w.octa_data_raw = s.octa;
    w.curve_data_dict = s.cache;
    w.volume_size = s.oct.shape();
}

inline int visibleProgressDialogs(QWidget* window) {
    int n = 0;
    for (auto* d : window->findChildren<QProgressDialog*>())
        if (d->isVisible()) ++n;
    return n;
}

// Runs the 0 ms timers of the tab chain.
inline void turnEventLoop(int turns = 3) {
    for (int i = 0; i < turns; ++i) QCoreApplication::processEvents();
}

// The main window shown at a size that leaves every pane room, its view built.
inline void showWithView(Oculane& w) {
    w.resize(1600, 1000);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    turnEventLoop();
    ASSERT_NE(w.Stratelle, nullptr);
}

struct HostContext {
    QTemporaryDir root;
    quorix::AppContext context{root.path().toStdString()};
};

// A main window with its view built, in a host context.
class WindowWithView : public ::testing::Test {
protected:
    void SetUp() override {
        const auto forward = [this](Stratelle* view, std::string_view point) {
            if (viewHook) viewHook(view, point);
        };
        w = std::make_unique<RecordingOculane>(nullptr, &host.context, "dark", StratelleSeams{.testHook = forward});
        turnEventLoop();
        ASSERT_NE(w->Stratelle, nullptr);
    }
    HostContext host;
    std::function<void(Stratelle*, std::string_view)> viewHook;  // the view's observation points
    std::unique_ptr<RecordingOculane> w;
};

}  // namespace oculane::testing
