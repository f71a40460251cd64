#pragma once
// Names which panes of the layer view a repaint redraws. The field names are the contract
// between the view and the main window; the order matters when built by position.

namespace oculane {

// Named construction: UpdateUIItems({.bframeA_oct = true, .bframeB_oct = true}) or
// UpdateUIItems({.all = true}). `all` turns every field on and is not stored.
struct UpdateUIItemsFlags {
    bool bframeA_oct = false;
    bool bframeA_curve = false;
    bool bframeA_indicators = false;
    bool bframeB_oct = false;
    bool bframeA_octa = false;
    bool bframeB_curve = false;
    bool bframeB_indicators = false;
    bool enfaceA_img = false;
    bool enfaceA_indicators = false;
    bool enfaceA_interp = false;
    bool enfaceB_img = false;
    bool enfaceB_indicators = false;
    bool all = false;
};


struct UpdateUIItems {
    using Flags = UpdateUIItemsFlags;

    UpdateUIItems(const Flags& f = {})
        : bframeA_oct(f.all || f.bframeA_oct), bframeA_curve(f.all || f.bframeA_curve),
          bframeA_indicators(f.all || f.bframeA_indicators), bframeB_oct(f.all || f.bframeB_oct),
          bframeA_octa(f.all || f.bframeA_octa), bframeB_curve(f.all || f.bframeB_curve),
          bframeB_indicators(f.all || f.bframeB_indicators), enfaceA_img(f.all || f.enfaceA_img),
          enfaceA_indicators(f.all || f.enfaceA_indicators), enfaceA_interp(f.all || f.enfaceA_interp),
          enfaceB_img(f.all || f.enfaceB_img), enfaceB_indicators(f.all || f.enfaceB_indicators) {}

    // Positional construction, in field order with `all` thirteenth.
    explicit UpdateUIItems(bool a1, bool a2 = false, bool a3 = false, bool a4 = false, bool a5 = false,
                           bool a6 = false, bool a7 = false, bool a8 = false, bool a9 = false, bool a10 = false,
                           bool a11 = false, bool a12 = false, bool all = false)
        : UpdateUIItems(Flags{a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, all}) {}

    static UpdateUIItems everything() { return UpdateUIItems({.all = true}); }

    // Read-only once built: the repaint engine only reads a record.
    const bool bframeA_oct;
    const bool bframeA_curve;
    const bool bframeA_indicators;
    const bool bframeB_oct;
    const bool bframeA_octa;
    const bool bframeB_curve;
    const bool bframeB_indicators;
    const bool enfaceA_img;
    const bool enfaceA_indicators;
    const bool enfaceA_interp;
    const bool enfaceB_img;
    const bool enfaceB_indicators;
};

}  // namespace oculane
