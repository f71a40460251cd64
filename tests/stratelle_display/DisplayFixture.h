/*
 * Gives each display test a loaded view: the view built by the inherited fixture receives a
 * noise-free OCT phantom, a noisier OCTA phantom of the same 6 x 64 x 40 shape, and a curve record
 * made from the OCT phantom's boundaries. The frame spin box starts at 1 of 6 and the OCTA box is
 * checked.
 */
#pragma once
// The view on the stand-in main window, loaded with a phantom OCT volume, an OCTA volume and
// the phantom's boundaries as the curve record.

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>

#include <memory>

#include "BoundaryCatalogue.h"
#include "Panoquin.h"
#include "Phantom.h"
#include "ViewFixture.h"
#include "Viewkin.h"

namespace oculane::testing {

// Boundary `index` of the phantom as a frames x A-scans float64 array.
inline NdArray phantomBoundary(const phantom::Phantom& p, std::int64_t index) {
    // Boundary `index` is taken from the first axis of the phantom's boundaries array, so the
    // result has one row per frame and one column per A-scan.
    const std::int64_t frames = p.boundaries.dim(1), ascans = p.boundaries.dim(2);
    NdArray out = NdArray::empty(DType::Float64, {frames, ascans});
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::int64_t a = 0; a < ascans; ++a) out.at<double>({f, a}) = p.boundaries.value({index, f, a});
    return out;
}

inline std::shared_ptr<CurveRecord> phantomRecord(const phantom::Phantom& p) {
    auto record = std::make_shared<CurveRecord>();
    for (std::size_t k = 0; k < kBoundaryCount; ++k)
        record->curves.insert_or_assign(boundaryCatalogue()[k].key, phantomBoundary(p, static_cast<std::int64_t>(k)));
    record->volume_size = std::vector<std::int64_t>(p.volume.shape().begin(), p.volume.shape().end());
    return record;
}

class DisplayFixture : public ViewFixture {
protected:
    static constexpr std::int64_t kFrames = 6, kRows = 64, kAscans = 40;

    void SetUp() override {
        // build runs first so the window and view exist before load writes data and controls into
        // them.
        build();
        load();
    }

    void load() {
        oct = phantom::makePhantom({.frames = kFrames, .rows = kRows, .ascans = kAscans, .seed = 2, .noise = 0});
        // The two seeds differ, so the overlay does not repeat the OCT picture.
        octa = phantom::makePhantom({.frames = kFrames, .rows = kRows, .ascans = kAscans, .seed = 5, .noise = 20});
        window.oct_data = oct.volume;
        window.octa_data = octa.volume;
        window.gCurve_data = phantomRecord(oct);
        window.form.spinBox_frameIdx->setMaximum(static_cast<int>(kFrames));
        window.form.spinBox_frameIdx->setValue(1);
        window.form.checkBox_OCTA->setChecked(true);
    }

    Ui_Oculane& main() { return window.form; }
    void repaintAll() { view->_refreshGUI(UpdateUIItems::everything()); }

    phantom::Phantom oct, octa;
};

}  // namespace oculane::testing
