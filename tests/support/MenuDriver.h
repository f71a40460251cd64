#pragma once
// Drives widgets and their pop-up menus as a user's mouse does: events enter through the
// window, so Qt makes of them what it makes of real ones (context-menu events after a right
// press, hover over menu items, pop-up grabs).

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>

namespace oculane::testing {

inline QList<QMenu*> visibleMenus() {
    QList<QMenu*> menus;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible()) menus << menu;
    return menus;
}

// The menus shown while `act` runs and shortly after, each named by its first item, and closed
// again. A menu run in its own
// event loop (QMenu::exec) would hold `act` until it closes: a timer started first closes
// whatever pops up, as often as it comes.
inline QStringList menusOpenedBy(const std::function<void()>& act) {
    struct ShowWatch : QObject {
        QStringList shown;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (auto* menu = qobject_cast<QMenu*>(watched); menu && event->type() == QEvent::Show)
                shown << (menu->actions().isEmpty() ? QString() : menu->actions().first()->text());
            return false;
        }
    } watch;
    qApp->installEventFilter(&watch);
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        while (QWidget* popup = QApplication::activePopupWidget())
            if (!popup->close()) break;
    });
    closer.start(100);
    act();
    QTest::qWait(250);
    closer.stop();
    qApp->removeEventFilter(&watch);
    return watch.shown;
}

// A press and release of `button` at `pos` of `widget`, delivered through its window (which
// follows a right press with its context-menu event, as the platform does).
inline void clickThroughWindow(QWidget* widget, Qt::MouseButton button, QPoint pos) {
    QWindow* window = widget->window()->windowHandle();
    const QPoint at = widget->mapTo(widget->window(), pos);
    QTest::mouseMove(window, at);
    QTest::mouseClick(window, button, {}, at);
}

inline QAction* menuAction(const QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions())
        if (action->text() == text) return action;
    return nullptr;
}

inline QPoint actionCentre(const QMenu* menu, const QString& text) {
    QAction* action = menuAction(menu, text);
    return action ? menu->actionGeometry(action).center() : QPoint(-1, -1);
}

// Moves the pointer into the menu and then onto the item.
inline void hoverMenuItem(QMenu* menu, const QString& text) {
    QTest::mouseMove(menu->windowHandle(), QPoint(menu->width() / 2, 2));
    QTest::mouseMove(menu->windowHandle(), actionCentre(menu, text));
}

inline void clickMenuItem(QMenu* menu, const QString& text) {
    hoverMenuItem(menu, text);
    QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {}, actionCentre(menu, text));
}

}  // namespace oculane::testing
