// The toolkit's widgets, shown offscreen and read back as pixels where the picture matters.
#include <gtest/gtest.h>

#include <QAction>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <QApplication>
#include <QColorDialog>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

#include "ColorBarItem.h"
#include "ColorButton.h"
#include "ColorMap.h"
#include "CurveItem.h"
#include "GraphicsLayoutWidget.h"
#include "ImageItem.h"
#include "MenuDriver.h"
#include "PlotConfig.h"
#include "PlotItem.h"

using namespace oculane;
using namespace oculane::plot;
using namespace oculane::testing;

namespace {

// 50 rows x 100 columns: row 0 red, the last row blue, grey between.
NdArray markedImage() {
    NdArray img = NdArray::full(DType::Float32, {50, 100, 4}, 128);
    for (int c = 0; c < 100; ++c)
        for (int k = 0; k < 3; ++k) {
            img.setValue({0, c, k}, k == 0 ? 255 : 0);
            img.setValue({49, c, k}, k == 2 ? 255 : 0);
        }
    for (int r = 0; r < 50; ++r)
        for (int c = 0; c < 100; ++c) img.setValue({r, c, 3}, 255);
    return img;
}

struct PlotFixture : ::testing::Test {
    void SetUp() override {
        canvas = std::make_unique<GraphicsLayoutWidget>();
        canvas->ci()->setContentsMargins(0, 0, 0, 0);
        plot = new PlotItem;
        plot->setAspectLocked(true);
        plot->invertY(true);
        plot->hideAxis("left");
        plot->hideAxis("bottom");
        canvas->addItem(plot);
        image = new ImageItem;
        plot->addItem(image);
        canvas->resize(400, 300);
        canvas->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas.get()));
    }
    QRgb pixelAt(QPointF data) {
        const QImage shot = canvas->viewport()->grab().toImage();
        return shot.pixel(canvas->mapFromScene(plot->vb()->mapViewToScene(data)));
    }
    std::unique_ptr<GraphicsLayoutWidget> canvas;
    PlotItem* plot = nullptr;
    ImageItem* image = nullptr;
};

}  // namespace

TEST(Canvas, BackgroundMarginsAndSceneMenu) {
    setConfigBackground(QColor(21, 21, 21, 60));
    GraphicsLayoutWidget canvas;
    EXPECT_EQ(canvas.backgroundBrush().color(), QColor(21, 21, 21, 60));
    EXPECT_EQ(canvas.backgroundBrush().color().alpha(), 60);
    canvas.ci()->setContentsMargins(0, 0, 0, 0);
    EXPECT_EQ(canvas.ci()->contentsMargins(), QMarginsF(0, 0, 0, 0));
    const auto& actions = canvas.graphicsScene()->contextMenuActions();
    ASSERT_FALSE(actions.isEmpty());
    EXPECT_EQ(actions[0]->text(), "Export...");
    actions[0]->setVisible(false);
    EXPECT_FALSE(canvas.graphicsScene()->contextMenuActions()[0]->isVisible());
    setConfigBackground(Qt::black);
}

// A canvas's picture is PNG handed to the writer the program set, whose failure reaches the
// caller with its reason; with none set, nothing is written and the caller is told so.
TEST(Canvas, APictureGoesThroughTheProgramsFileWriter) {
    GraphicsLayoutWidget canvas;
    canvas.resize(120, 80);
    const auto failure = [&](const QString& path) -> std::string {
        try {
            savePicture(&canvas, path);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    };
    EXPECT_EQ(failure("/nowhere/p.png"), "Cannot write /nowhere/p.png: the program set no file writer");

    QString written;
    QByteArray bytes;
    setConfigFileWriter([&](const QString& path, const QByteArray& given) {
        written = path;
        bytes = given;
    });
    EXPECT_EQ(failure("/somewhere/p.png"), "");
    EXPECT_EQ(written, "/somewhere/p.png");
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(bytes, "PNG"));
    EXPECT_EQ(picture.size(), QSize(120, 80));

    setConfigFileWriter([](const QString& path, const QByteArray&) {
        throw std::runtime_error("Cannot write " + path.toStdString() + ": No space left on device");
    });
    EXPECT_EQ(failure("/full/p.png"), "Cannot write /full/p.png: No space left on device");
}

TEST_F(PlotFixture, AutoRangeFitsRowZeroOnTopAndAspectSurvivesResize) {
    image->setImage(markedImage(), Levels{0, 255});
    plot->vb()->autoRange();
    QApplication::processEvents();
    // 100 x 50 in a 400 x 300 box: the width fits exactly, the height gets room around it.
    const QRectF view = plot->vb()->viewRange();
    EXPECT_NEAR(view.left(), 0, 1e-9);
    EXPECT_NEAR(view.right(), 100, 1e-9);
    EXPECT_TRUE(view.contains(QRectF(0, 0, 100, 50)));
    EXPECT_NEAR(plot->vb()->pixelSize().width(), plot->vb()->pixelSize().height(), 1e-12);

    const QPointF top = plot->vb()->mapViewToScene({50, 0.5}), bottom = plot->vb()->mapViewToScene({50, 49.5});
    EXPECT_LT(top.y(), bottom.y());
    EXPECT_EQ(pixelAt({50, 0.5}), qRgb(255, 0, 0));
    EXPECT_EQ(pixelAt({50, 49.5}), qRgb(0, 0, 255));
    EXPECT_EQ(pixelAt({50, 25.5}), qRgb(128, 128, 128));

    canvas->resize(300, 500);
    QApplication::processEvents();
    EXPECT_NEAR(plot->vb()->pixelSize().width(), plot->vb()->pixelSize().height(), 1e-12);
    EXPECT_TRUE(plot->vb()->viewRange().contains(QRectF(0, 0, 100, 50)));
    EXPECT_EQ(pixelAt({50, 0.5}), qRgb(255, 0, 0));
}

TEST_F(PlotFixture, WheelZoomsAboutThePointerAndDragPans) {
    image->setImage(markedImage(), Levels{0, 255});
    plot->vb()->autoRange();
    const QRectF before = plot->vb()->viewRange();
    const QPoint centre = canvas->mapFromScene(plot->vb()->mapViewToScene({50, 25}));
    QWheelEvent wheel(centre, canvas->viewport()->mapToGlobal(centre), {}, {0, 120}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas->viewport(), &wheel);
    const QRectF zoomed = plot->vb()->viewRange();
    EXPECT_LT(zoomed.width(), before.width());
    EXPECT_NEAR(zoomed.center().x(), 50, 0.5);

    QTest::mousePress(canvas->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseMove(canvas->viewport(), centre + QPoint(40, 0));
    QTest::mouseRelease(canvas->viewport(), Qt::LeftButton, {}, centre + QPoint(40, 0));
    EXPECT_LT(plot->vb()->viewRange().left(), zoomed.left());
    EXPECT_NEAR(plot->vb()->viewRange().width(), zoomed.width(), 1e-9);
}

TEST_F(PlotFixture, ImageLevelsAloneAndClear) {
    image->setImage(NdArray::fromVector<float>({0, 10, 20, 30}, {2, 2}), Levels{0, 30});
    EXPECT_EQ(image->qimage().pixel(1, 1), qRgb(255, 255, 255));
    image->setLevels({0, 60});
    EXPECT_EQ(image->levels(), (Levels{0, 60}));
    EXPECT_EQ(image->qimage().pixel(1, 1), qRgb(128, 128, 128));
    image->setImage(NdArray::fromVector<float>({60, 60, 60, 60}, {2, 2}));  // levels kept
    EXPECT_EQ(image->qimage().pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_THROW(image->setImage(NdArray::zeros(DType::Float32, {2, 2, 2})), std::invalid_argument);
    EXPECT_EQ(image->image().shape(), (Shape{2, 2}));  // the bad array changed nothing
    image->clear();
    EXPECT_FALSE(image->hasImage());
    EXPECT_TRUE(image->boundingRect().isEmpty());
    EXPECT_TRUE(plot->vb()->childrenBounds().isEmpty());
}

// Pixels made by the caller or copied from another item: taken as given, with the levels; an
// array handed over as a way to make it is made when first asked for, once for every item
// that shows it; pixels are copied only where both items map alike, and a bad shape changes
// nothing.
TEST(ImageItemPixels, CallerMadeAndCopiedPixels) {
    const NdArray values = NdArray::fromVector<float>({0, 100, 200, 255}, {2, 2});
    ImageItem source, same, other;
    other.setLookupTable(colorMap("viridis")->getLookupTable(256));
    source.setImage(values, Levels{0, 255});

    same.setImageAs(source, Levels{0, 255});
    EXPECT_EQ(same.qimage(), source.qimage());
    EXPECT_NE(same.qimage().constBits(), source.qimage().constBits());  // its own buffer
    EXPECT_EQ(same.image().id(), values.id());
    other.setImageAs(source, Levels{0, 255});  // another table: mapped, not copied
    QImage own;
    mapImage(values, {0, 255}, other.lookupTable(), own);
    EXPECT_EQ(other.qimage(), own);
    same.setImageAs(source, Levels{0, 128});  // other levels: mapped
    EXPECT_EQ(same.qimage().pixel(0, 1), qRgb(255, 255, 255));

    ImageItem made, twin;
    bool wasMade = false;
    const auto transparent = [](QImage& picture) {
        picture.fill(qRgba(0, 0, 0, 0));
        return false;
    };
    made.setImage(Shape{2, 2}, Levels{0, 255}, transparent, [&] {
        EXPECT_FALSE(wasMade);  // once
        wasMade = true;
        return values;
    });
    EXPECT_EQ(made.qimage().format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(made.qimage().size(), QSize(2, 2));
    EXPECT_EQ(made.boundingRect(), QRectF(0, 0, 2, 2));
    EXPECT_TRUE(made.hasImage());
    twin.setImageAs(made, Levels{0, 255});
    EXPECT_FALSE(wasMade);
    EXPECT_EQ(twin.image().id(), values.id());
    EXPECT_TRUE(wasMade);
    EXPECT_EQ(made.image().id(), values.id());

    EXPECT_THROW(made.setImage(Shape{2}, Levels{0, 1}, transparent, [&] { return values; }), std::invalid_argument);
    EXPECT_EQ(made.levels(), (Levels{0, 255}));
    EXPECT_EQ(made.image().id(), values.id());
    EXPECT_THROW(twin.setImageAs(ImageItem(), Levels{0, 255}), std::invalid_argument);

    // A way to make an array of another shape than the pixels' is a fault, told when made.
    made.setImage(Shape{3, 3}, Levels{0, 255}, transparent, [&] { return values; });
    EXPECT_THROW(made.image(), std::logic_error);
}

TEST_F(PlotFixture, NearestNeighbourDrawing) {
    // 2 x 2 checker drawn about 100 pixels a cell: no blending at the cell centres or near
    // the seam.
    image->setImage(NdArray::fromVector<float>({0, 255, 255, 0}, {2, 2}), Levels{0, 256});
    plot->vb()->autoRange();
    QApplication::processEvents();
    EXPECT_EQ(pixelAt({0.5, 0.5}), qRgb(0, 0, 0));
    EXPECT_EQ(pixelAt({0.97, 0.5}), qRgb(0, 0, 0));
    EXPECT_EQ(pixelAt({1.03, 0.5}), qRgb(255, 255, 255));
}

TEST_F(PlotFixture, ColourOverlayIsDrawnWithItsAlphaOverTheImageBelow) {
    image->setImage(NdArray::full(DType::Float32, {2, 3}, 100), Levels{0, 256});
    auto* overlay = new ImageItem;
    plot->addItem(overlay);
    // Transparent, opaque magenta, half-transparent magenta (as the OCTA and marks overlays).
    overlay->setImage(NdArray::fromVector<float>({0, 0, 0, 0, 255, 0, 255, 255, 255, 0, 255, 128}, {1, 3, 4}),
                      Levels{0, 255});
    plot->vb()->autoRange();
    QApplication::processEvents();
    EXPECT_EQ(pixelAt({0.5, 0.5}), qRgb(100, 100, 100));
    EXPECT_EQ(pixelAt({1.5, 0.5}), qRgb(255, 0, 255));
    const QRgb half = pixelAt({2.5, 0.5});
    EXPECT_NEAR(qRed(half), 178, 2);  // 100 + (255 - 100) * 128 / 255
    EXPECT_NEAR(qGreen(half), 50, 2);
    EXPECT_EQ(pixelAt({1.5, 1.5}), qRgb(100, 100, 100));  // below the one-row overlay
}

TEST_F(PlotFixture, CurveGapsAtNanAndTranslucentPen) {
    auto* curve = new CurveItem;
    plot->addItem(curve);
    const double nan = std::nan("");
    curve->setData({10, 10, 10, nan, nan, 10, 10});
    curve->setPen(QColor(255, 0, 0, 128), 3, Qt::DashLine);
    int moves = 0;
    for (int i = 0; i < curve->shape().elementCount(); ++i) moves += curve->shape().elementAt(i).isMoveTo();
    EXPECT_EQ(moves, 2);
    EXPECT_EQ(curve->pen().color().alpha(), 128);
    EXPECT_EQ(curve->pen().style(), Qt::DashLine);
    EXPECT_TRUE(curve->pen().isCosmetic());
    EXPECT_EQ(curve->dataBounds(), QRectF(0, 10, 6, 0));
}

// The first curve painted after a change builds its siblings' paths too: after data changes of
// all but that curve, a hidden curve and a zoom, the plot shows what a plot built afresh with
// the final curves shows.
TEST_F(PlotFixture, CurvesShowTheirOwnDataWhicheverCurveBuiltTheirPaths) {
    const auto wave = [](int k, double phase) {
        std::vector<double> y(300);
        for (std::size_t i = 0; i < y.size(); ++i) y[i] = 20 + 8 * k + 5 * std::sin(double(i) * 0.05 + phase * k);
        return y;
    };
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::magenta};
    const auto addCurves = [&](PlotItem* into, double phase) {
        std::vector<CurveItem*> curves;
        for (int k = 0; k < 6; ++k) {
            auto* curve = new CurveItem;
            into->addItem(curve);
            curve->setPen(colours[k], 3, k % 2 ? Qt::SolidLine : Qt::DashLine);
            curve->setData(wave(k, phase));
            curves.push_back(curve);
        }
        return curves;
    };
    const QRectF zoomed(40, 10, 180, 70);
    std::vector<CurveItem*> curves = addCurves(plot, 0.0);
    plot->vb()->setRange(QRectF(0, 0, 300, 80));
    canvas->viewport()->grab();
    for (int k = 1; k < 6; ++k) curves[std::size_t(k)]->setData(wave(k, 1.0));
    curves[3]->hide();
    plot->vb()->setRange(zoomed);
    canvas->viewport()->grab();
    curves[3]->show();
    const QImage shown = canvas->viewport()->grab().toImage();

    GraphicsLayoutWidget fresh;
    fresh.ci()->setContentsMargins(0, 0, 0, 0);
    auto* freshPlot = new PlotItem;
    freshPlot->setAspectLocked(true);
    freshPlot->invertY(true);
    freshPlot->hideAxis("left");
    freshPlot->hideAxis("bottom");
    fresh.addItem(freshPlot);
    freshPlot->addItem(new ImageItem);
    const std::vector<CurveItem*> again = addCurves(freshPlot, 1.0);
    again[0]->setData(wave(0, 0.0));
    fresh.resize(canvas->size());
    fresh.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh));
    freshPlot->vb()->setRange(zoomed);
    ASSERT_EQ(freshPlot->vb()->viewRange(), plot->vb()->viewRange());
    EXPECT_EQ(fresh.viewport()->grab().toImage(), shown);
}

TEST(ColorBar, PickingAMapRecoloursEveryBoundItemKeepsLevelsAndEmitsOnce) {
    GraphicsLayoutWidget canvas;
    auto* bar = new ColorBarItem(colorMap("CET-L1"), new ColorMapMenu(true));
    bar->hideAxis("bottom");
    canvas.addItem(bar);
    ImageItem a, b, unbound;
    a.setImage(NdArray::fromVector<float>({0, 5}, {1, 2}), Levels{0, 5});
    b.setImage(NdArray::fromVector<float>({0, 5}, {1, 2}), Levels{2, 3});
    bar->setImageItem(QList<ImageItem*>{&a, &b});
    const Lut cet = colorMap("CET-L1")->getLookupTable(256);
    EXPECT_EQ(a.lookupTable(), cet);
    EXPECT_EQ(b.lookupTable(), cet);

    QString seenByListener;
    int emitted = 0;
    QObject::connect(bar->colorMapMenu(), &ColorMapMenu::sigColorMapTriggered, [&](ColorMapPtr map) {
        ++emitted;
        seenByListener = bar->colorMap()->name();  // the bar already holds the pick
        EXPECT_EQ(map->name(), "turbo");
    });
    QAction* turbo = nullptr;
    for (QAction* action : bar->colorMapMenu()->actions())
        if (action->text() == "turbo") turbo = action;
    ASSERT_TRUE(turbo);
    turbo->trigger();
    EXPECT_EQ(emitted, 1);
    EXPECT_EQ(seenByListener, "turbo");
    const Lut turboLut = colorMap("turbo")->getLookupTable(256);
    EXPECT_EQ(a.lookupTable(), turboLut);
    EXPECT_EQ(b.lookupTable(), turboLut);
    EXPECT_EQ(a.levels(), (Levels{0, 5}));
    EXPECT_EQ(b.levels(), (Levels{2, 3}));
    EXPECT_EQ(a.qimage().pixel(1, 0), turboLut.last());
    EXPECT_TRUE(unbound.lookupTable().isEmpty());
    EXPECT_EQ(bar->levels(), (Levels{0, 255}));
}

TEST(ColorBar, MenuHasSubMenusAndTakesAStyleSheet) {
    ColorMapMenu withSubs(true), flat(false);
    QStringList top;
    QMenu* more = nullptr;
    for (QAction* action : withSubs.actions()) {
        top << action->text();
        if (action->menu()) more = action->menu();
    }
    EXPECT_EQ(top, (QStringList{"grey", "CET-L1", "afmhot", "turbo", "More"}));
    ASSERT_TRUE(more);
    EXPECT_EQ(more->actions().size(), 2);
    EXPECT_EQ(flat.actions().size(), 6);
    const QString style = "QMenu {background-color: rgb(37, 37, 38); color: rgb(240, 240, 240);}";
    withSubs.setStyleSheet(style);
    EXPECT_EQ(withSubs.styleSheet(), style);
}

TEST(ColorBar, ShowsItsMapAndAClickOpensTheMenuWithoutMovingLevels) {
    GraphicsLayoutWidget canvas;
    canvas.ci()->setContentsMargins(0, 0, 0, 0);
    auto* bar = new ColorBarItem(colorMap("afmhot"), new ColorMapMenu(true));
    bar->hideAxis("bottom");
    canvas.addItem(bar);
    ImageItem item;
    item.setImage(NdArray::fromVector<float>({1, 2}, {1, 2}), Levels{1, 2});
    bar->setImageItem(&item);
    canvas.resize(200, 22);
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    const QImage shot = canvas.viewport()->grab().toImage();
    EXPECT_LT(qRed(shot.pixel(3, 11)), 12);  // black end
    EXPECT_EQ(qRed(shot.pixel(100, 11)), 255);  // orange middle
    EXPECT_NEAR(qGreen(shot.pixel(100, 11)), 128, 4);
    EXPECT_LE(qBlue(shot.pixel(100, 11)), 2);
    EXPECT_GT(qBlue(shot.pixel(196, 11)), 240);  // white end
    QTest::mousePress(canvas.viewport(), Qt::LeftButton, {}, QPoint(100, 10));
    QTest::mouseMove(canvas.viewport(), QPoint(150, 10));
    QTest::mouseRelease(canvas.viewport(), Qt::LeftButton, {}, QPoint(150, 10));
    EXPECT_TRUE(bar->colorMapMenu()->isVisible());
    bar->colorMapMenu()->hide();
    EXPECT_EQ(bar->levels(), (Levels{0, 255}));
    EXPECT_EQ(item.levels(), (Levels{1, 2}));
}

namespace {

// A colour bar alone in its canvas, as the view holds one: the canvas keeps its scene menu.
struct BarCanvas : ::testing::Test {
    void SetUp() override {
        canvas.ci()->setContentsMargins(0, 0, 0, 0);
        bar = new ColorBarItem(colorMap("afmhot"), new ColorMapMenu(true));
        bar->hideAxis("bottom");
        canvas.addItem(bar);
        item.setImage(NdArray::fromVector<float>({0, 1}, {1, 2}), Levels{0, 1});
        bar->setImageItem(&item);
        canvas.resize(200, 22);
        canvas.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    }
    void TearDown() override {
        for (QMenu* menu : visibleMenus()) menu->close();
    }
    GraphicsLayoutWidget canvas;
    ColorBarItem* bar = nullptr;
    ImageItem item;
};

}  // namespace

TEST_F(BarCanvas, EitherButtonOpensTheColourMapMenuAndNoOther) {
    for (Qt::MouseButton button : {Qt::RightButton, Qt::LeftButton}) {
        const QStringList menus =
            menusOpenedBy([&] { clickThroughWindow(canvas.viewport(), button, QPoint(60, 10)); });
        EXPECT_EQ(menus.join(", ").toStdString(), "grey") << button;
    }
}

TEST_F(BarCanvas, MoreOpensOnHoverAndOnClickAndItsMapsApplyToTheBarAndItsItems) {
    ColorMapMenu* menu = bar->colorMapMenu();
    QMenu* more = menuAction(menu, "More")->menu();
    clickThroughWindow(canvas.viewport(), Qt::LeftButton, QPoint(100, 10));
    ASSERT_TRUE(menu->isVisible());
    hoverMenuItem(menu, "More");
    QTRY_VERIFY(more->isVisible());
    for (QMenu* open : visibleMenus()) open->close();

    clickThroughWindow(canvas.viewport(), Qt::LeftButton, QPoint(60, 10));
    ASSERT_TRUE(menu->isVisible());
    clickMenuItem(menu, "More");
    QTRY_VERIFY(more->isVisible());
    QSignalSpy picked(menu, &ColorMapMenu::sigColorMapTriggered);
    clickMenuItem(more, "jet");
    ASSERT_EQ(picked.count(), 1);
    EXPECT_EQ(bar->colorMap()->name(), "jet");
    EXPECT_EQ(item.lookupTable(), colorMap("jet")->getLookupTable(256));
    EXPECT_TRUE(visibleMenus().isEmpty());
}

TEST(ColorButtonTest, ColourFormsDialogAndChangeSignal) {
    ColorButton button(QColor(10, 20, 30));
    EXPECT_EQ(button.colorBytes(), (std::array<int, 4>{10, 20, 30, 255}));
    button.setColor(QColor(51, 102, 153, 204));
    EXPECT_EQ(button.colorBytes(), (std::array<int, 4>{51, 102, 153, 204}));
    const auto f = button.colorFloats();
    EXPECT_DOUBLE_EQ(f[0], 0.2);
    EXPECT_DOUBLE_EQ(f[3], 0.8);
    int rgba[4];
    button.color().getRgb(&rgba[0], &rgba[1], &rgba[2], &rgba[3]);
    EXPECT_EQ(rgba[3], 204);

    QSignalSpy changed(&button, &ColorButton::sigColorChanged);
    button.setColor(QColor(51, 102, 153, 204));  // unchanged: no signal
    button.setColor(QColor(1, 2, 3), false);     // not finished: no signal
    EXPECT_EQ(changed.count(), 0);
    button.click();
    ASSERT_TRUE(button.colorDialog()->isVisible());
    EXPECT_EQ(button.colorDialog()->currentColor(), QColor(1, 2, 3));
    emit button.colorDialog()->colorSelected(QColor(200, 100, 50, 25));
    button.colorDialog()->hide();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(button.color(), QColor(200, 100, 50, 25));
}

// Pixel edges draw each line of the image over its own stretch: the picture is the one of the
// image with its lines repeated in memory (a row edge may land a pixel apart), the item spans
// the stretched size, and edges that do not fit the image are refused, changing nothing.
TEST_F(PlotFixture, PixelEdgesDrawTheLinesRepeatedWithoutRepeatingThem) {
    // 3 rows of 10 colours repeated on 4, 3 and 3 rows of a 10 x 10 square.
    const std::vector<int> runs{4, 3, 3};
    NdArray lines = NdArray::empty(DType::UInt8, {3, 10, 3});
    NdArray square = NdArray::empty(DType::UInt8, {10, 10, 3});
    for (std::int64_t r = 0, y = 0; r < 3; ++r)
        for (int repeat = 0; repeat < runs[r]; ++repeat, ++y)
            for (std::int64_t c = 0; c < 10; ++c)
                for (std::int64_t k = 0; k < 3; ++k) {
                    const auto v = static_cast<std::uint8_t>((r * 90 + c * 17 + k * 60) % 256);
                    lines.at<std::uint8_t>({r, c, k}) = v;
                    square.at<std::uint8_t>({y, c, k}) = v;
                }
    const auto shot = [&] {
        plot->vb()->autoRange();
        QApplication::processEvents();
        return canvas->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    image->setImage(square, Levels{0, 255});
    const QImage expected = shot();
    image->setImage(lines, Levels{0, 255}, PixelEdges{{0, 4, 7, 10}, {}});
    EXPECT_EQ(image->boundingRect(), QRectF(0, 0, 10, 10));
    const QImage drawn = shot();
    int astray = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            bool found = false;
            for (int dy = -1; dy <= 1 && !found; ++dy)
                found = expected.rect().contains(x, y + dy) && drawn.pixel(x, y) == expected.pixel(x, y + dy);
            astray += !found;
        }
    EXPECT_EQ(astray, 0);

    EXPECT_THROW(image->setImage(square, Levels{0, 255}, PixelEdges{{0, 4, 7, 10}, {}}), std::invalid_argument);
    EXPECT_THROW(image->setImage(lines, Levels{0, 255}, PixelEdges{{0, 4, 4, 10}, {}}), std::invalid_argument);
    EXPECT_EQ(image->image().dim(0), 3);
    EXPECT_EQ(image->boundingRect(), QRectF(0, 0, 10, 10));
}

namespace {

// What `item` paints onto a clear picture of 700 x 700 device pixels at the device pixel ratio
// `ratio` through `toDevice` (logical coordinates, as the view's), the whole item exposed.
QImage paintedPicture(ImageItem& item, const QTransform& toDevice, double ratio = 1) {
    QImage picture(700, 700, QImage::Format_RGB32);  // as a window's backing store
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::black);
    QPainter painter(&picture);
    painter.setClipRect(QRectF(0, 0, 690 / ratio, 690 / ratio));  // as a view paints its items, within its viewport
    painter.setTransform(toDevice);
    QStyleOptionGraphicsItem option;
    option.exposedRect = item.boundingRect();
    item.paint(&painter, &option, nullptr);
    painter.end();
    return picture;
}

// The smallest rectangle holding every pixel of `picture` that is not black.
QRect paintedExtent(const QImage& picture) {
    QRect extent;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (picture.pixel(x, y) != qRgb(0, 0, 0)) extent |= QRect(x, y, 1, 1);
    return extent;
}

QRect paintedExtent(ImageItem& item, const QTransform& toDevice) { return paintedExtent(paintedPicture(item, toDevice)); }

// 48 lines of 320 pixels, drawn square by pixel edges (lines 6 or 7 units wide) as rows.
std::vector<double> squareLineEdges() {
    std::vector<double> lineEdges;
    for (std::int64_t k = 0; k <= 48; ++k) lineEdges.push_back(double(k * 320 / 48));
    return lineEdges;
}

}  // namespace

// An image of 48 lines of 320 drawn square by pixel edges (lines 6 or 7 units wide), as rows or
// as columns (a transposed scan), covers exactly the device pixels its square made in memory
// covers, wherever the view's scale and offset put the square's outer edges (on half pixels,
// or a rounding error off them), upright or turned a quarter (a transposed view), y down or up.
TEST(ImageItemExtent, PixelEdgesCoverTheSquaresPixelsExactly) {
    NdArray rows = NdArray::empty(DType::UInt8, {48, 320});
    NdArray square = NdArray::empty(DType::UInt8, {320, 320});
    for (std::int64_t c = 0; c < 320; ++c) {
        for (std::int64_t r = 0; r < 48; ++r) rows.at<std::uint8_t>({r, c}) = static_cast<std::uint8_t>(100 + (r + c) % 50);
        for (std::int64_t r = 0; r < 320; ++r) square.at<std::uint8_t>({r, c}) = 120;
    }
    const std::vector<double> lineEdges = squareLineEdges();
    ImageItem byRows, byColumns, made;
    byRows.setImage(rows, Levels{0, 255}, PixelEdges{lineEdges, {}});
    byColumns.setImage(rows.transpose({1, 0}).copy(), Levels{0, 255}, PixelEdges{{}, lineEdges});
    made.setImage(square, Levels{0, 255});
    struct Case {
        double scale, dx, dy;
    };
    const Case cases[] = {{1.44375, 10.5, 0},          {1.44375, 10.499999999999993, 0.499999999999993},
                          {405.0 / 320, 10.5, 10.5},   {405.0 / 320, 3.25, 7.75},
                          {1.7, 0.4, 0.6},             {1.3, 2.5, 2.5},
                          {1.999, 0.49, 0.51},         {1.265625, 17.5, 12.5},
                          {1.1937442772860121, 4.5, 5.5}};
    for (const bool turned : {false, true})
        for (const bool flipped : {false, true})
            for (const Case c : cases) {
                SCOPED_TRACE(::testing::Message() << "scale " << c.scale << " offset " << c.dx << ", " << c.dy
                                                  << (turned ? ", turned" : "") << (flipped ? ", flipped" : ""));
                QTransform toDevice = QTransform::fromScale(c.scale, flipped ? -c.scale : c.scale);
                if (turned) toDevice = QTransform(0, 1, 1, 0, 0, 0) * toDevice;
                toDevice *= QTransform::fromTranslate(c.dx + 10, c.dy + (flipped ? 600 : 10));
                const QRect expected = paintedExtent(made, toDevice);
                EXPECT_EQ(paintedExtent(byRows, toDevice), expected) << "lines as rows";
                EXPECT_EQ(paintedExtent(byColumns, toDevice), expected) << "lines as columns";
            }
}

// At the screen scale factors users set (device pixel ratios 1 to 2 in quarter steps) the image
// drawn square by pixel edges covers exactly the device pixels its square made in memory covers,
// with no seam between its blocks: every pixel inside is the image's.
TEST(ImageItemExtent, PixelEdgesCoverTheSquareWithoutSeamsAtEveryScaleFactor) {
    ImageItem lines, made;
    lines.setImage(NdArray::full(DType::UInt8, {48, 320}, 120), Levels{0, 255}, PixelEdges{squareLineEdges(), {}});
    made.setImage(NdArray::full(DType::UInt8, {320, 320}, 120), Levels{0, 255});
    struct Case {
        double ratio, scale, dx, dy;
    };
    const Case cases[] = {{1, 405.0 / 320, 10.5, 10.5},      {1.25, 324.0 / 320, 8.4, 8.4},
                          {1.5, 270.0 / 320, 7.0, 7.5},      {1.5, 1.0133333, 3.3333333, 0.6666667},
                          {1.75, 231.5 / 320, 6.0, 6.2857143}, {2, 202.5 / 320, 5.25, 5.25}};
    for (const Case c : cases) {
        SCOPED_TRACE(::testing::Message() << "device pixel ratio " << c.ratio << ", scale " << c.scale << ", offset "
                                          << c.dx << ", " << c.dy);
        const QTransform toDevice = QTransform::fromScale(c.scale, c.scale) * QTransform::fromTranslate(c.dx, c.dy);
        const QImage picture = paintedPicture(lines, toDevice, c.ratio);
        const QRect extent = paintedExtent(picture);
        EXPECT_EQ(extent, paintedExtent(paintedPicture(made, toDevice, c.ratio)));
        int seams = 0;
        for (int y = extent.top(); y <= extent.bottom(); ++y)
            for (int x = extent.left(); x <= extent.right(); ++x) seams += picture.pixel(x, y) != qRgb(120, 120, 120);
        EXPECT_EQ(seams, 0);
    }
}
