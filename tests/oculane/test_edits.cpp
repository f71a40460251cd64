// Boundary edits on the main window with its view: the view's slot (the curve editor's index
// counts the boundaries it draws) and the main window's copy (its index counts every key of the
// record) take one road, under every permute while flattened; a refused edit says why.
#include <gtest/gtest.h>

#include <QStatusBar>

#include "CurveEditorPlot.h"
#include "WindowFixture.h"

using namespace oculane;
using namespace oculane::testing;

namespace {

class Edits : public WindowWithView {
protected:
    void SetUp() override {
        WindowWithView::SetUp();
        if (HasFatalFailure()) return;
        putScan(*w, makeScan(4, 60, 10, 30));
        w->onTransform_changed();
        w->ui->comboBox_flatten->setCurrentText("Fitting");
        w->ui->spinBox_frameIdx->setValue(2);
    }
    NdArray& ilm() { return w->gCurve_data->curves.at("ILM"); }
    std::int64_t frame() const { return w->ui->spinBox_frameIdx->value() - 1; }
    QString status() const { return w->ui->statusbar->currentMessage(); }
    // Through the curve editor's signal: ILM is the second boundary it draws.
    void editInView(const std::vector<double>& depths) {
        emit w->Stratelle->bframe_plot_b->sigCurveChanged(1, QList<double>(depths.begin(), depths.end()));
    }
    // Through the main window's copy: ILM's position among the record's keys.
    void editInWindow(const std::vector<double>& depths) {
        NdArray curve = NdArray::empty(DType::Float64, {static_cast<std::int64_t>(depths.size())});
        for (std::size_t c = 0; c < depths.size(); ++c) curve.setValue({static_cast<std::int64_t>(c)}, depths[c]);
        const auto keys = w->gCurve_data->curves.keys();
        w->_on_SegData_Edited(static_cast<int>(std::find(keys.begin(), keys.end(), "ILM") - keys.begin()), curve);
    }
    std::vector<double> depthsFrom(double start) {
        std::vector<double> d;
        for (std::int64_t c = 0; c < ilm().dim(1); ++c) d.push_back(start + static_cast<double>(c));
        return d;
    }
};

}  // namespace

// Permutes that move the depth axis are drawn unshifted, so their edits are stored as drawn;
// the others lose the offset the display added.
TEST_F(Edits, BothHandlersStoreAnEditUnderEveryPermuteWhileFlattened) {
    ASSERT_NE(w->flatten_baseline, -1);
    for (const char* permute : {"0,1,2", "0,2,1", "1,0,2", "1,2,0", "2,0,1", "2,1,0"}) {
        SCOPED_TRACE(permute);
        w->ui->comboBox_permute->setCurrentText(permute);
        const std::string p = permute;
        const bool depthStays = p == "0,1,2" || p == "2,1,0";
        const auto offset = [&](std::int64_t c) {
            return depthStays ? std::get<NdArray>(*w->gCurve_data->flatten_offset).value({frame(), c}) : 0.0;
        };
        const auto storedAre = [&](const std::vector<double>& shown) {
            for (std::int64_t c = 0; c < ilm().dim(1); ++c)
                EXPECT_FLOAT_EQ(static_cast<float>(ilm().value({frame(), c})),
                                static_cast<float>(shown[std::size_t(c)] - offset(c)))
                    << "A-scan " << c;
        };
        const std::vector<double> viewCurve = depthsFrom(40), windowCurve = depthsFrom(45);
        editInView(viewCurve);
        storedAre(viewCurve);
        EXPECT_FALSE(status().startsWith("Edit not stored")) << status().toStdString();
        editInWindow(windowCurve);
        storedAre(windowCurve);
        EXPECT_FALSE(status().startsWith("Edit not stored")) << status().toStdString();
    }
}

// Nothing of a refused edit is written, the status bar says why, and B-frame B draws the
// stored curve again in place of the refused one.
TEST_F(Edits, ARefusedEditSaysWhyAndWritesNothing) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::int64_t length;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"no flatten offset", [&] { w->gCurve_data->flatten_offset.reset(); }, 10,
         "the segmentation has no flatten offset for the flattened view"},
        {"an offset of fewer frames",
         [&] {
             w->gCurve_data->flatten_offset = NdArray::zeros(DType::Float32, {1, 10});
         },
         10, "the flatten offset is not shaped like the boundary"},
        {"a short curve", [] {}, 9, "the curve has not one depth per A-scan"},
    };
    const std::function<void(const std::vector<double>&)> handlers[] = {
        [this](const std::vector<double>& d) { editInView(d); },
        [this](const std::vector<double>& d) { editInWindow(d); }};
    for (const auto& edit : handlers)
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::optional<FlattenOffset> kept = w->gCurve_data->flatten_offset;
            c.arrange();
            const NdArray before = ilm().copy();
            bool redrawn = false;
            viewHook = [&](Stratelle*, std::string_view point) { redrawn = redrawn || point == "bframeB_curve"; };
            edit(std::vector<double>(std::size_t(c.length), 3.0));
            viewHook = {};
            EXPECT_EQ(status(), QStringLiteral("Edit not stored: ") + c.reason);
            EXPECT_TRUE(redrawn);
            for (std::int64_t col = 0; col < ilm().dim(1); ++col)
                EXPECT_EQ(ilm().value({frame(), col}), before.value({frame(), col})) << col;
            w->gCurve_data->flatten_offset = kept;
        }
}

// A repaint that fails after the write is said in the user's words; the stored edit stays.
TEST_F(Edits, AFailingRepaintAfterTheWriteIsShownAsTheEditsFailure) {
    w->Stratelle->_set_slab_by_key("ILM");  // no slab change, so no repaint of its own
    viewHook = [](Stratelle*, std::string_view point) {
        if (point == "_refreshGUI") throw std::runtime_error("boom");
    };
    const std::vector<double> curve = depthsFrom(40);
    editInView(curve);
    EXPECT_EQ(status(), "Boundary edit failed: boom");
    const NdArray& offset = std::get<NdArray>(*w->gCurve_data->flatten_offset);
    EXPECT_FLOAT_EQ(static_cast<float>(ilm().value({frame(), 3})),
                    static_cast<float>(curve[3] - offset.value({frame(), 3})));
}
