/*
 * Builds a Stratelle view into the real main-window form and takes it down again. addView and
 * dropView form a pair, and the destructor calls dropView so that a view still present is released
 * before the window goes.
 */
#include "FakeMainWindow.h"

#include <QHBoxLayout>
#include <QStackedWidget>

namespace oculane::testing {

FakeMainWindow::FakeMainWindow(quorix::AppContext* context) {
    app_context = context;
    form.setupUi(this);
}

FakeMainWindow::~FakeMainWindow() { dropView(); }

Stratelle* FakeMainWindow::addView(quorix::AppContext* viewContext, const QString& theme, StratelleSeams seams) {
    view = new Stratelle(this, viewContext, theme, std::move(seams));
    form.horizontalLayout_15->addWidget(view);
    form.stackedWidget->insertWidget(0, view->LayerSegCtrlPanelWidget);
    form.stackedWidget->setCurrentIndex(0);
    return view;
}

void FakeMainWindow::dropView() {
    if (!view) return;
    view->release();
    // The side panel was inserted into the window's stacked widget, not left under the view, so it
    // must be deleted separately.
    delete view->LayerSegCtrlPanelWidget.data();
    delete view;
    view = nullptr;
}

}  // namespace oculane::testing
