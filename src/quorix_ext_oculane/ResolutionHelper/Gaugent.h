#pragma once
// The resolution dialog CalculateResolution: the user confirms the scan size of the loaded OCT
// volume and enters its axial resolution; the lateral resolutions follow from the volume's
// pixel counts, and OK hands all five values back to the main window.

#include <QDialog>
#include <array>

#include "Measurin.h"
#include "NdArray.h"
#include "ResolutionMath.h"

namespace oculane {

// The five values the main window keeps; all the integer 1 until a load sets them.
struct ScanResolution {
    Number resolution_width = std::int64_t{1};
    Number resolution_height = std::int64_t{1};
    Number resolution_depth = std::int64_t{1};
    Number scan_width_mm = std::int64_t{1};
    Number scan_height_mm = std::int64_t{1};
};

// What the dialog needs of its main window.
class ResolutionParent {
public:
    // Axis lengths (frames, rows, A-scans) of the displayed OCT volume, after any transform.
    virtual Shape octDataShape() const = 0;
    virtual ScanResolution scanResolution() const = 0;
    // Stores resolution = (width, height, depth) and scan_size = (width, height), unchanged.
    virtual void updateResolution(const std::array<Number, 3>& resolution, const std::array<Number, 2>& scan_size) = 0;

protected:
    ~ResolutionParent() = default;
};

class CalculateResolution : public QDialog {
    Q_OBJECT
public:
    explicit CalculateResolution(ResolutionParent& parentWindow, QWidget* parent = nullptr);

    ResolutionParent& parentWindow;
    Ui_Measurin ui;
    // The working lateral width, lateral height and axial resolutions; OK hands them back.
    Number resolution_w;
    Number resolution_h;
    Number resolution_d;
    // What the help box says: the axial resolution is a property of the device, not of the scan.
    static QString helpText();

public slots:
    void showHelp();
    void onInputChanged();
    void calculateResolution();

private:
    void recompute();
    void handBack();
    void warnInvalidInput();
};

}  // namespace oculane
