// Frame browsing: a frame change with Control or Meta held is drawn through the view's light
// path at most once per 16 ms tick; browsing ends with one regular repaint. Arrow keys step
// the frame while a plot canvas has the focus.
#include <QApplication>
#include <QKeyEvent>
#include <QSpinBox>
#include <QTimer>

#include "GraphicsLayoutWidget.h"
#include "HandlerRun.h"
#include "Oculane.h"
#include "OculaneLog.h"
#include "Panoquin.h"

namespace oculane {

namespace {

// While browsing is active, sees every release in the application: a Control release
// inside the view never reaches the window's own filter on its central widget.
class BrowseReleaseFilter : public QObject {
public:
    // The filter is parented to the window, so it is deleted with the window even if it is never
    // removed from the application.
    explicit BrowseReleaseFilter(Oculane* window, std::function<void(QEvent*)> seen)
        : QObject(window), seen_(std::move(seen)) {}

protected:
    // Key and mouse releases are passed to the callback and then left to continue, because the
    // filter returns false. Every other event type is ignored.
    bool eventFilter(QObject*, QEvent* event) override {
        const auto type = event->type();
        if (type == QEvent::KeyRelease || type == QEvent::MouseButtonRelease) seen_(event);
        return false;
    }

private:
    std::function<void(QEvent*)> seen_;
};

}  // namespace

// Reads the application's live modifier state rather than the modifiers of any event, so the
// result also holds between events. Either Control or Meta counts.
bool Oculane::_isCtrlBrowseActive() const {
    const Qt::KeyboardModifiers modifiers = QApplication::keyboardModifiers();
    return modifiers.testFlag(Qt::ControlModifier) || modifiers.testFlag(Qt::MetaModifier);
}

// A change made without a modifier ends any browse that is running and repaints fully. The full
// repaint happens even when no browse was active.
void Oculane::onFrameIdx_changed() {
    if (_isCtrlBrowseActive())
        _scheduleBrowseRefresh();
    else
        _finishFrameBrowse(true);
}

// The first change of a tick is drawn at once and starts the timer. Changes that arrive while the
// timer runs only set the pending flag, so the tick draws the latest frame once. The filter is
// requested on each call, and setBrowseReleaseFilter returns early when it is already installed.
void Oculane::_scheduleBrowseRefresh() {
    _frame_browse_ctrl_active = true;
    setBrowseReleaseFilter(true);
    if (_frame_browse_timer->isActive()) {
        _frame_browse_pending = true;
        return;
    }
    _refreshFrameViews(true);
    _frame_browse_timer->start();
}

// A pending change is drawn with the light path. The timer then restarts while a modifier is still
// held, so the next burst of changes is throttled again. Once the modifier is up, browsing ends
// with the full repaint.
void Oculane::_onFrameBrowseTick() {
    if (_frame_browse_pending) {
        _frame_browse_pending = false;
        _refreshFrameViews(true);
        if (_isCtrlBrowseActive()) {
            _frame_browse_ctrl_active = true;
            _frame_browse_timer->start();
        } else {
            _finishFrameBrowse(true);
        }
        return;
    }
    if (_isCtrlBrowseActive())
        _frame_browse_ctrl_active = true;  // held, quiet: the next change is drawn at once
    else
        _finishFrameBrowse(true);
}

// The timer, the flags and the application filter are all cleared before the repaint. A release
// that arrives during the repaint then finds no browse to end. With false, only the browse state
// is reset.
void Oculane::_finishFrameBrowse(bool full_refresh) {
    _frame_browse_timer->stop();
    _frame_browse_pending = false;
    _frame_browse_ctrl_active = false;
    setBrowseReleaseFilter(false);
    if (full_refresh) _refreshFrameViews(false);
}

// Does nothing while Stratelle is null. Browse mode draws only the light frame path.
void Oculane::_refreshFrameViews(bool browse_mode) {
    if (!Stratelle) return;
    if (browse_mode) {
        Stratelle->_refreshBrowseFrame();
        return;
    }
    // The full refresh redraws the B-frame OCT, OCTA and curve items and the en-face A indicators.
    // It leaves both en-face images out.
    Stratelle->_last_browse_frame_idx = -1;
    Stratelle->_refreshGUI(UpdateUIItems({.bframeA_oct = true,
                                          .bframeA_curve = true,
                                          .bframeB_oct = true,
                                          .bframeA_octa = true,
                                          .bframeB_curve = true,
                                          .enfaceA_img = false,
                                          .enfaceA_indicators = true,
                                          .enfaceB_img = false}),
                           false);
}

// Returns at once when no browse is in progress, so ordinary releases cost nothing. A key release
// ends browsing only when the key is Control or Meta itself. A mouse button release ends it only
// while a modifier is still held.
void Oculane::endBrowseOnRelease(QEvent* event) {
    if (!_frame_browse_ctrl_active && !_frame_browse_timer->isActive()) return;
    bool ends = false;
    if (event->type() == QEvent::KeyRelease) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        ends = key == Qt::Key_Control || key == Qt::Key_Meta;
    } else if (event->type() == QEvent::MouseButtonRelease) {
        ends = _isCtrlBrowseActive();
    }
    if (ends)
        runHandler(lcOculane(), "_finishFrameBrowse", onStatusBar(ui->statusbar, "Frame browsing"),
                   [this] { _finishFrameBrowse(true); });
}

// The pointer is non-null exactly while the filter is installed, which makes repeated calls with
// the same value no-ops. deleteLater is needed because removal can be reached from inside this
// filter's own eventFilter, through endBrowseOnRelease and _finishFrameBrowse.
void Oculane::setBrowseReleaseFilter(bool installed) {
    if (installed == (browseReleaseFilter_ != nullptr)) return;
    if (installed) {
        browseReleaseFilter_ = new BrowseReleaseFilter(this, [this](QEvent* event) { endBrowseOnRelease(event); });
        qApp->installEventFilter(browseReleaseFilter_);
    } else {
        qApp->removeEventFilter(browseReleaseFilter_);
        browseReleaseFilter_->deleteLater();
        browseReleaseFilter_ = nullptr;
    }
}

// Only events for the central widget are handled here. Releases go on to the base class after the
// browse check. Drag and drop events are handled by the window's own handlers and consumed by
// returning true.
bool Oculane::eventFilter(QObject* obj, QEvent* event) {
    if (ui && obj == ui->centralwidget) {
        switch (event->type()) {
        case QEvent::KeyRelease:
        case QEvent::MouseButtonRelease: endBrowseOnRelease(event); break;
        case QEvent::DragEnter: dragEnterEvent(static_cast<QDragEnterEvent*>(event)); return true;
        case QEvent::DragMove: dragMoveEvent(static_cast<QDragMoveEvent*>(event)); return true;
        case QEvent::Drop: dropEvent(static_cast<QDropEvent*>(event)); return true;
        case QEvent::DragLeave: dragLeaveEvent(static_cast<QDragLeaveEvent*>(event)); return true;
        default: break;
        }
    }
    return QMainWindow::eventFilter(obj, event);
}

// Acts only while a plot canvas has the focus. Otherwise it returns without calling the base
// class. Down and Up step by 1, and Right and Left step by 10, clamped to the spin box range. For
// example, value 95 with maximum 100 gives min(105, 100) = 100 on Right. A key matches at most one
// of the two chains.
void Oculane::keyReleaseEvent(QKeyEvent* event) {
    if (!qobject_cast<plot::GraphicsLayoutWidget*>(focusWidget())) return;
    QSpinBox* frame = ui->spinBox_frameIdx;
    const int key = event->key();
    if (key == Qt::Key_Down)
        frame->setValue(std::min(frame->value() + 1, frame->maximum()));
    else if (key == Qt::Key_Up)
        frame->setValue(std::max(frame->value() - 1, frame->minimum()));
    if (key == Qt::Key_Right)
        frame->setValue(std::min(frame->value() + 10, frame->maximum()));
    else if (key == Qt::Key_Left)
        frame->setValue(std::max(frame->value() - 10, frame->minimum()));
    QMainWindow::keyReleaseEvent(event);
}

}  // namespace oculane
