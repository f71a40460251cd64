// Control-held frame browsing: the state machine with injected modifiers and timer ticks,
// the releases that end it (also inside the view), and the arrow keys on a plot canvas.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTimer>

#include "GraphicsLayoutWidget.h"
#include "WindowFixture.h"

using namespace oculane;
using namespace oculane::testing;

namespace {

class Browse : public WindowWithView {
protected:
    void SetUp() override {
        WindowWithView::SetUp();
        if (HasFatalFailure()) return;
        w->ui->spinBox_frameIdx->setMaximum(100);
        w->calls.clear();
    }
    void frame(int value) { w->ui->spinBox_frameIdx->setValue(value); }
    // The timer's expiry, as the event loop would deliver it.
    void tick() {
        w->_frame_browse_timer->stop();
        w->_onFrameBrowseTick();
    }
    std::string state() const {
        return std::string(w->_frame_browse_ctrl_active ? "active" : "idle") + (w->_frame_browse_pending ? "+pending" : "") +
               (w->_frame_browse_timer->isActive() ? "+timer" : "");
    }
};

using Calls = std::vector<std::string>;

}  // namespace

TEST_F(Browse, ChangesWithControlHeldMergeIntoOneLightRepaintPerTick) {
    w->ctrlHeld = true;
    frame(2);
    frame(3);
    frame(4);
    EXPECT_EQ(w->calls, Calls{"light"});
    EXPECT_EQ(state(), "active+pending+timer");
    tick();  // draws the frame the spin box holds now, and runs once more
    EXPECT_EQ(w->calls, (Calls{"light", "light"}));
    EXPECT_EQ(state(), "active+timer");
    tick();  // nothing due, key held: quiet, the next change is drawn at once
    EXPECT_EQ(state(), "active");
    frame(5);
    EXPECT_EQ(w->calls, (Calls{"light", "light", "light"}));
    EXPECT_EQ(state(), "active+timer");
}

TEST_F(Browse, LettingGoEndsWithOneRegularRepaint) {
    w->ctrlHeld = true;
    frame(2);
    frame(3);
    w->ctrlHeld = false;  // released where the window's filters did not see it
    tick();
    EXPECT_EQ(w->calls, (Calls{"light", "light", "regular"}));
    EXPECT_EQ(state(), "idle");
    EXPECT_EQ(w->Stratelle->_last_browse_frame_idx, -1);

    w->calls.clear();
    frame(9);  // without the key, browsing or not: one regular repaint
    EXPECT_EQ(w->calls, Calls{"regular"});
    EXPECT_EQ(state(), "idle");
}

TEST_F(Browse, AControlReleaseInsideTheViewEndsBrowsing) {
    w->ctrlHeld = true;
    frame(2);
    ASSERT_EQ(state(), "active+timer");
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
    QApplication::sendEvent(w->Stratelle, &release);
    EXPECT_EQ(w->calls, (Calls{"light", "regular"}));
    EXPECT_EQ(state(), "idle");

    // Not browsing: a release repaints nothing.
    QApplication::sendEvent(w->Stratelle, &release);
    EXPECT_EQ(w->calls.size(), 2u);

    // A mouse release with the key still held ends it too, seen on the central widget.
    frame(3);
    QMouseEvent mouse(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::NoButton, Qt::ControlModifier);
    QApplication::sendEvent(w->ui->centralwidget, &mouse);
    EXPECT_EQ(w->calls, (Calls{"light", "regular", "light", "regular"}));
    EXPECT_EQ(state(), "idle");
}

// The release filter runs the end of browsing as a handler: its failure is shown, not only logged.
TEST_F(Browse, AReleaseWhoseRepaintFailsSaysSo) {
    w->ctrlHeld = true;
    frame(2);
    viewHook = [](Stratelle*, std::string_view point) {
        if (point == "_refreshGUI") throw std::runtime_error("boom");
    };
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
    QApplication::sendEvent(w->Stratelle, &release);
    EXPECT_EQ(w->ui->statusbar->currentMessage(), "Frame browsing failed: boom");
}

TEST_F(Browse, BeforeTheViewExistsOnlyTheStateMoves) {
    RecordingOculane bare;  // no host context: never a view
    bare.ctrlHeld = true;
    bare.ui->spinBox_frameIdx->setMaximum(5);
    bare.ui->spinBox_frameIdx->setValue(2);
    EXPECT_TRUE(bare._frame_browse_ctrl_active);
    EXPECT_TRUE(bare._frame_browse_timer->isActive());
    bare.ctrlHeld = false;
    bare._onFrameBrowseTick();
    EXPECT_FALSE(bare._frame_browse_ctrl_active);
}

TEST_F(Browse, ArrowKeysStepTheFrameOnlyOnAPlotCanvas) {
    struct Case {
        int from;
        Qt::Key key;
        int to;
    } cases[] = {{50, Qt::Key_Down, 51}, {50, Qt::Key_Up, 49}, {95, Qt::Key_Right, 100}, {5, Qt::Key_Left, 1},
                 {100, Qt::Key_Down, 100}, {1, Qt::Key_Up, 1}, {50, Qt::Key_A, 50}};
    w->Stratelle->imgView_bframe_a->setFocus();
    ASSERT_TRUE(qobject_cast<plot::GraphicsLayoutWidget*>(w->focusWidget()));
    for (const auto& c : cases) {
        frame(c.from);
        w->calls.clear();
        QKeyEvent release(QEvent::KeyRelease, c.key, Qt::NoModifier);
        QApplication::sendEvent(w.get(), &release);
        EXPECT_EQ(w->ui->spinBox_frameIdx->value(), c.to) << c.from << " " << c.key;
        EXPECT_EQ(w->calls.size(), c.to == c.from ? 0u : 1u);  // a value at its bound repaints nothing
    }
    w->ui->spinBox_frameIdx->setFocus();
    frame(50);
    QKeyEvent down(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(w.get(), &down);
    EXPECT_EQ(w->ui->spinBox_frameIdx->value(), 50);
}
