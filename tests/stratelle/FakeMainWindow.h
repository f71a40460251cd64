#pragma once
// A stand-in for the main window: it carries the main-window data state and the real main
// window form, hosts the view in its central layout and the view's side panel in its side
// stack, as the main window does, and counts the calls the view makes of it.

#include <QMainWindow>

#include <memory>

#include "Panoquin.h"
#include "Stratelle.h"
#include "StratelleParent.h"

namespace quorix {
class AppContext;
}

namespace oculane::testing {

class FakeMainWindow : public QMainWindow, public StratelleParent {
public:
    explicit FakeMainWindow(quorix::AppContext* context);
    ~FakeMainWindow() override;

    Ui_Oculane& mainForm() override { return form; }
    bool _isCtrlBrowseActive() const override { return ctrlHeld; }
    void _scheduleBrowseRefresh() override { ++browseRefreshes; }
    void on_saveData() override { ++saves; }

    // Builds the view as the main window's tab initialiser does and places it and its panel.
    Stratelle* addView(quorix::AppContext* viewContext, const QString& theme = QStringLiteral("dark"),
                       StratelleSeams seams = {});
    // Deletes the view as the main window's full clean-up does.
    void dropView();

    Ui_Oculane form;
    Stratelle* view = nullptr;
    bool ctrlHeld = false;
    int browseRefreshes = 0;
    int saves = 0;
};

}  // namespace oculane::testing
