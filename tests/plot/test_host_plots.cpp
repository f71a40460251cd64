// The host's plot widgets driven as the layer view drives them, and edited with the mouse.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPaintEvent>
#include <QTest>

#include "CurveEditorPlot.h"
#include "GraphicsLayoutWidget.h"
#include "ImageItem.h"
#include "IndicatorPlot.h"

using namespace oculane;
using namespace oculane::plot;
using quorix::CurveDisplayEntry;
using quorix::CurveEditorPlot;
using quorix::IndicatorPlot;

namespace {

// Shows a plot in a canvas the way the view builds its panes.
template <class Plot>
struct Pane {
    // Zero margins, a locked aspect ratio, an inverted y axis and no axes make the plot fill the
    // canvas, with row 0 at the top.
    explicit Pane(Plot* p, QSize size) : plot(p) {
        canvas.ci()->setContentsMargins(0, 0, 0, 0);
        plot->setAspectLocked(true);
        plot->invertY(true);
        plot->hideAxis("left");
        plot->hideAxis("bottom");
        canvas.addItem(plot);
        canvas.resize(size);
        canvas.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    }
    // Maps a data point through the view box to the scene and then to canvas widget coordinates,
    // where the mouse events are delivered.
    QPoint at(QPointF data) const { return canvas.mapFromScene(plot->vb()->mapViewToScene(data)); }
    // A left-button drag through the data points, as QTest mouse events on the viewport.
    void drag(const std::vector<QPointF>& path) {
        // The events go to the viewport, not the canvas, because the viewport is the widget that
        // receives mouse input for the scene.
        QWidget* vp = canvas.viewport();
        QTest::mousePress(vp, Qt::LeftButton, {}, at(path.front()));
        for (std::size_t i = 1; i < path.size(); ++i) QTest::mouseMove(vp, at(path[i]));
        QTest::mouseRelease(vp, Qt::LeftButton, {}, at(path.back()));
    }
    GraphicsLayoutWidget canvas;
    Plot* plot;
};

NdArray flatImage(int rows, int cols) { return NdArray::zeros(DType::Float32, {rows, cols}); }

// Records the paint regions of a widget.
struct PaintSpy : QObject {
    // Accumulates every paint region the filtered widget receives. Returning false lets each paint
    // still happen.
    QRegion region;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(e)->region();
        return false;
    }
};

}  // namespace

// Shows a 100 by 100 flat image plus an overlay, with the indicator at (20, 20) and direction 1.
struct IndicatorFixture : ::testing::Test {
    void SetUp() override {
        plot = new IndicatorPlot;
        pane = std::make_unique<Pane<IndicatorPlot>>(plot, QSize(300, 300));
        plot->addItem(&image);
        plot->addItem(&overlay);
        image.setImage(flatImage(100, 100), Levels{0, 255});
        plot->set_added_items({&image, &overlay});
        plot->setPlotSize({100, 100});
        // Signals are blocked while the start state is set and plotted, and the recorder is
        // connected only afterwards, so emitted starts empty in each test.
        plot->blockSignals(true);
        plot->setIndicatorPos({20, 20});
        plot->setTransposed(false);
        plot->setDirection(1);
        plot->plot();
        plot->blockSignals(false);
        // autoRange fits the view to the plot, so the data-to-pixel mapping in Pane::at is settled
        // before any drag.
        plot->vb()->autoRange();
        QApplication::processEvents();
        QObject::connect(plot, &IndicatorPlot::sigIndicatorChanged, [this](QList<double> p) { emitted << p; });
    }
    // Owned by the plot once added, as in the view.
    ImageItem& image = *new ImageItem;
    ImageItem& overlay = *new ImageItem;
    IndicatorPlot* plot = nullptr;
    std::unique_ptr<Pane<IndicatorPlot>> pane;
    QList<QList<double>> emitted;
};

// Direction 1 moves a horizontal line along y. Each emitted list is [x, y], so the drag from y 20
// to y 60 ends with y near 60 and x still 20.
TEST_F(IndicatorFixture, DraggingEmitsTheFrameCoordinateAlongTheDirection) {
    pane->drag({{50, 20}, {50, 40}, {50, 60}});
    ASSERT_FALSE(emitted.isEmpty());
    EXPECT_NEAR(emitted.last()[1], 60, 0.5);
    EXPECT_EQ(emitted.last()[0], 20);  // the other coordinate stays as set
    EXPECT_NEAR(plot->indicatorPos()[1], 60, 0.5);

    // Direction 0: a vertical line at x = 20, dragged along x.
    emitted.clear();
    plot->blockSignals(true);
    plot->setDirection(0);
    plot->setIndicatorPos({20, 20});
    plot->plot();
    plot->blockSignals(false);
    pane->drag({{20, 50}, {45, 50}, {70, 50}});
    ASSERT_FALSE(emitted.isEmpty());
    EXPECT_NEAR(emitted.last()[0], 70, 0.5);
    EXPECT_EQ(emitted.last()[1], 20);
}

// Dragging to y 140 stops at 100, the height given by setPlotSize.
TEST_F(IndicatorFixture, DragIsClippedToThePlotAndSilentWhileBlocked) {
    pane->drag({{50, 20}, {50, 99}, {50, 140}});
    ASSERT_FALSE(emitted.isEmpty());
    EXPECT_EQ(emitted.last()[1], 100);

    emitted.clear();
    // While signals are blocked, the line follows the mouse and a later set-and-plot takes effect,
    // but nothing is recorded.
    plot->blockSignals(true);
    pane->drag({{50, 99.5}, {50, 30}});
    EXPECT_NEAR(plot->indicatorLine()->value(), 30, 0.5);  // the line moved, quietly
    plot->setIndicatorPos({10, 10});
    plot->plot();
    plot->blockSignals(false);
    EXPECT_TRUE(emitted.isEmpty());
    EXPECT_EQ(plot->indicatorPos()[1], 10);

    // Once signals are on again, a programmatic move emits exactly one list.
    plot->setIndicatorPos({55, 55});  // a programmatic move with signals on is heard
    ASSERT_EQ(emitted.size(), 1);
    EXPECT_EQ(emitted.last(), (QList<double>{55, 55}));
}

// Transposed, the plot size (100, 40) is shown 40 wide, so the horizontal line spans 40. clear()
// hides the items and the line, and set_added_items plus plot() shows both again.
TEST_F(IndicatorFixture, TransposedSizeAndClearing) {
    plot->setPlotSize({100, 40});
    plot->setTransposed(true);  // now 40 wide and 100 high: the horizontal line spans 40
    plot->plot();
    EXPECT_NEAR(plot->indicatorLine()->boundingRect().width(), 40, 1e-9);
    plot->clear();
    EXPECT_FALSE(image.isVisible());
    EXPECT_FALSE(plot->indicatorLine()->isVisible());
    plot->set_added_items({&image, &overlay});
    plot->plot();
    EXPECT_TRUE(image.isVisible());
    EXPECT_TRUE(plot->indicatorLine()->isVisible());
}

TEST_F(IndicatorFixture, MovingTheIndicatorRepaintsAThinStrip) {
    PaintSpy spy;
    pane->canvas.viewport()->installEventFilter(&spy);
    plot->blockSignals(true);
    plot->setIndicatorPos({70, 70});
    plot->plot();
    plot->blockSignals(false);
    QApplication::processEvents();
    ASSERT_FALSE(spy.region.isEmpty());
    // The old and the new line, each a few pixels high, out of a 300-pixel view.
    int height = 0;
    // The heights of the region's rectangles are summed. At most 30 of 300 pixels, with a width of
    // at least 250, means thin strips that span the view.
    for (const QRect& r : spy.region) height += r.height();
    EXPECT_LE(height, 30);
    EXPECT_GE(spy.region.boundingRect().width(), 250);
}

// Sets up a 100-column, 60-row image and three flat curves at rows 20, 31 and 45. The image edge
// at row 33 lies just below curve 1.
struct EditorFixture : ::testing::Test {
    static constexpr int kCols = 100, kRows = 60;
    void SetUp() override {
        plot = new CurveEditorPlot(nullptr);
        pane = std::make_unique<Pane<CurveEditorPlot>>(plot, QSize(600, 400));
        plot->addItem(&image);
        // Livewire's edge: dark above row 33, bright from it.
        NdArray img = flatImage(kRows, kCols);
        for (int r = 33; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c) img.setValue({r, c}, 255);
        image.setImage(img, Levels{0, 255});
        plot->set_added_items(&image);
        // Kept as plain vectors so that changedSpan and expectOthersUntouched can compare against
        // them after an edit.
        before = {std::vector<double>(kCols, 20), std::vector<double>(kCols, 31), std::vector<double>(kCols, 45)};
        std::vector<NdArray> curves;
        for (const auto& c : before) curves.push_back(NdArray::fromVector(c, {kCols}));
        plot->set_curve(curves, std::vector<CurveDisplayEntry>(3, CurveDisplayEntry{QColor(255, 0, 0, 255)}));
        plot->plot();
        plot->vb()->autoRange();
        QApplication::processEvents();
        // Both slots append to log, so tests can check the order: the curve change comes before
        // its range.
        QObject::connect(plot, &CurveEditorPlot::sigCurveChanged, [this](int idx, QList<double> depths) {
            log.push_back("curve " + std::to_string(idx));
            edited = depths;
        });
        QObject::connect(plot, &CurveEditorPlot::sigControlPointChanged, [this](int idx, QList<int> bounds) {
            log.push_back("range " + std::to_string(idx));
            range = bounds;
        });
    }
    // Columns of curve `idx` that differ from before the edit.
    std::pair<int, int> changedSpan(int idx) const {
        int first = -1, last = -1;
        for (int c = 0; c < kCols; ++c) {
            if (plot->curves()[idx][c] == before[idx][c]) continue;
            if (first < 0) first = c;
            last = c;
        }
        return {first, last};
    }
    void expectOthersUntouched(int idx) const {
        for (int k = 0; k < 3; ++k) {
            if (k == idx) continue;
            EXPECT_EQ(plot->curves()[k], before[k]) << "curve " << k;
        }
    }

    ImageItem& image = *new ImageItem;  // owned by the plot once added
    CurveEditorPlot* plot = nullptr;
    std::unique_ptr<Pane<CurveEditorPlot>> pane;
    std::vector<std::vector<double>> before;
    std::vector<std::string> log;
    QList<double> edited;
    QList<int> range;
};

// The press at row 32.5 lies nearest curve 1 at row 31, so curve 1 is picked. Column 25 lies
// halfway from (20, 32.5) to (30, 36), giving 34.25. The reported range ends at 41, one past the
// last changed column 40.
TEST_F(EditorFixture, LinerRedrawsTheDraggedSpanOfThePickedBoundary) {
    plot->setEditorType("Liner");
    pane->drag({{20, 32.5}, {30, 36}, {40, 36}});
    EXPECT_EQ(log, (std::vector<std::string>{"curve 1", "range 1"}));
    EXPECT_EQ(range, (QList<int>{20, 41}));
    EXPECT_EQ(changedSpan(1), std::make_pair(20, 40));
    EXPECT_NEAR(plot->curves()[1][20], 32.5, 0.3);
    EXPECT_NEAR(plot->curves()[1][25], 34.25, 0.3);
    EXPECT_NEAR(plot->curves()[1][35], 36, 0.3);
    EXPECT_EQ(edited, QList<double>(plot->curves()[1].begin(), plot->curves()[1].end()));
    expectOthersUntouched(1);
}

// The wire is laid from press to release along the row 33 edge, so each column 20 to 60 lands on
// row 32 or 33. The range again ends one past column 60.
TEST_F(EditorFixture, LivewireFollowsTheEdgeBetweenPressAndRelease) {
    plot->setEditorType("Livewire");
    pane->drag({{20, 32}, {40, 32}, {60, 32}});
    EXPECT_EQ(log, (std::vector<std::string>{"curve 1", "range 1"}));
    EXPECT_EQ(range, (QList<int>{20, 61}));
    EXPECT_EQ(changedSpan(1), std::make_pair(20, 60));
    for (int c = 20; c <= 60; ++c) EXPECT_TRUE(plot->curves()[1][c] == 32 || plot->curves()[1][c] == 33) << c;
    expectOthersUntouched(1);
}

// The reported range runs between the neighbouring control points 40 and 60, while only columns 41
// to 58 change. The curve falls monotonically to row 20 at column 50 and then rises, without
// dipping below it.
TEST_F(EditorFixture, AnchorsMoveAControlPointWithMonotoneInterpolation) {
    plot->setEditorType("Anchors");
    // Control points at 0, 10, 20, ..., 50, 59, 69, ...: the one at 50 goes up to row 20.
    pane->drag({{50, 31}, {50, 25}, {50, 20}});
    EXPECT_EQ(log, (std::vector<std::string>{"curve 1", "range 1"}));
    EXPECT_EQ(range, (QList<int>{40, 60}));
    EXPECT_EQ(changedSpan(1), std::make_pair(41, 58));
    const auto& c = plot->curves()[1];
    EXPECT_NEAR(c[50], 20, 0.3);
    for (int x = 41; x <= 50; ++x) EXPECT_LE(c[x], c[x - 1]) << x;  // monotone, no overshoot
    for (int x = 51; x <= 59; ++x) EXPECT_GE(c[x], c[x - 1]) << x;
    expectOthersUntouched(1);
}

// Neither drag changes a curve or emits a signal. Each instead moves the view, so the view range
// differs afterwards.
TEST_F(EditorFixture, NoneOrNoBoundaryNearbyPansInsteadOfEditing) {
    const QRectF view = plot->vb()->viewRange();
    pane->drag({{20, 31}, {30, 31}});  // editor type "None"
    plot->setEditorType("Liner");
    pane->drag({{20, 8}, {30, 8}});  // far from every boundary
    EXPECT_TRUE(log.empty());
    for (int k = 0; k < 3; ++k) EXPECT_EQ(plot->curves()[k], before[k]);
    EXPECT_NE(plot->vb()->viewRange(), view);
}

// With curve 1 hidden, a press at row 31 lies 11 rows from curve 0 and 14 from curve 2, and none
// is picked.
TEST_F(EditorFixture, HiddenBoundariesAreNotPicked) {
    std::vector<NdArray> curves;
    for (const auto& c : before) curves.push_back(NdArray::fromVector(c, {kCols}));
    std::vector<CurveDisplayEntry> entries(3, CurveDisplayEntry{QColor(Qt::red)});
    entries[1].is_visible = false;
    plot->set_curve(curves, entries);
    plot->plot();
    plot->setEditorType("Liner");
    pane->drag({{20, 31}, {30, 31}});
    EXPECT_TRUE(log.empty());
}

// Replacing the curves mid-drag ends the drag. No signal is emitted, and the new 5-column curve
// stays untouched.
TEST_F(EditorFixture, NewCurvesDuringADragEndIt) {
    plot->setEditorType("Liner");
    QWidget* vp = pane->canvas.viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, pane->at({20, 31}));
    plot->set_curve({NdArray::fromVector(std::vector<double>(5, 31), {5})}, {CurveDisplayEntry{QColor(Qt::red)}});
    QTest::mouseMove(vp, pane->at({40, 36}));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, pane->at({40, 36}));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(plot->curves()[0], std::vector<double>(5, 31));
}

// Action 3 is "Anchors" and action 1 is "Liner" in editorTypes() order. Only the menu emits
// sigCurveEditorTypeChanged, once here.
TEST_F(EditorFixture, EditorMenuOffersTheTypesWhenEnabled) {
    QMenu* menu = plot->viewMenu();
    ASSERT_TRUE(menu);
    QStringList texts;
    for (QAction* a : menu->actions()) texts << a->text();
    EXPECT_EQ(texts, CurveEditorPlot::editorTypes());
    std::vector<QString> reported;
    QObject::connect(plot, &CurveEditorPlot::sigCurveEditorTypeChanged, [&](QString t) { reported.push_back(t); });
    menu->actions()[3]->trigger();
    EXPECT_EQ(reported, std::vector<QString>{"Anchors"});
    EXPECT_EQ(plot->editorType(), "Anchors");

    // setEditorType matches "liner" regardless of case, checks the menu entry and does not emit.
    // An unknown name such as "Scissors" leaves the type unchanged.
    plot->setEditorType("liner");  // from the view's selector: no echo
    EXPECT_EQ(plot->editorType(), "Liner");
    EXPECT_TRUE(menu->actions()[1]->isChecked());
    plot->setEditorType("Scissors");
    EXPECT_EQ(plot->editorType(), "Liner");
    EXPECT_EQ(reported.size(), 1u);

    // Disabling the menu, or passing false to the constructor, leaves viewMenu() returning null.
    plot->setEnableEditorMenu(false);
    EXPECT_EQ(plot->viewMenu(), nullptr);
    CurveEditorPlot noMenu(nullptr, false);
    EXPECT_EQ(noMenu.viewMenu(), nullptr);
}

// clear() empties the curves and hides the image, but the volume data set before it is still there
// afterwards.
TEST_F(EditorFixture, ClearDropsCurvesAndItemsComeBackWithTheNextRepaint) {
    plot->set_roi({10, 50});
    plot->setVolumeData(NdArray::zeros(DType::UInt8, {0, 0, 0}));
    plot->plot();
    plot->clear();
    EXPECT_TRUE(plot->curves().empty());
    EXPECT_FALSE(image.isVisible());
    plot->setEditorType("Liner");
    // With no curves left, the Liner drag has nothing to pick and logs nothing.
    pane->drag({{20, 31}, {30, 31}});
    EXPECT_TRUE(log.empty());
    plot->set_added_items(&image);
    EXPECT_TRUE(image.isVisible());
    EXPECT_EQ(plot->volumeData().shapeText(), "(0, 0, 0)");
    // One curve given with no display entries is rejected with invalid_argument.
    EXPECT_THROW(plot->set_curve({NdArray::zeros(DType::Float32, {3})}, {}), std::invalid_argument);
}
