#pragma once
// What the layer view needs of the window that hosts it. The main window implements it; the
// view's tests use a small stand-in. The view reads this state afresh at every repaint and
// keeps no copy of it.
//
// This is not the view's Qt parent: the main window places the view in its own layout.

#include <memory>

#include "HostValue.h"
#include "NdArray.h"

class Ui_Oculane;

namespace quorix {
class AppContext;
}

namespace oculane {

class StratelleParent {
public:
    virtual ~StratelleParent() = default;

    // --- The main-window data state -------------------------------------------------------
    // A null array is an absent volume. The view hands a volume to its curve plots once per
    // array identity (NdArray::id), so a changed volume must be a new array object.
    NdArray oct_data;           // as shown, after permute and flip
    NdArray octa_data;
    NdArray oct_data_flatten;   // in force while the flatten selector is not "None"
    NdArray octa_data_flatten;
    FlattenOffset flatten_offset = 0.0;  // the number 0 when not flattened, else frames x A-scans
    CurveCache curve_data_dict;          // one record per permute and flip key
    std::shared_ptr<CurveRecord> gCurve_data;  // null before any data
    NdArray gRF_labelVolume;             // fluid labels of the last AI run, written by the view

    // The host context the window was given; null outside a host. The view's construction
    // reads its root_path and fails without one.
    quorix::AppContext* app_context = nullptr;

    // --- The main window's form and behaviour ---------------------------------------------
    // The main window's form: frame spin box, flatten, permute and flip selectors, OCTA
    // check box, ROI spin boxes and status bar are reached through it.
    virtual Ui_Oculane& mainForm() = 0;
    // True while Control or Meta is held.
    virtual bool _isCtrlBrowseActive() const = 0;
    // Repaints the frame now in the frame spin box through the view's light browse path, at
    // once or at the next browse tick.
    virtual void _scheduleBrowseRefresh() = 0;
    // The view's save button.
    virtual void on_saveData() = 0;
};

}  // namespace oculane
