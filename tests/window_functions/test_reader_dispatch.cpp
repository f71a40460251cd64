/*
 * Tests the tables that map a file's extension to the host reader for OCT, OCTA and curve data,
 * and the helper that gives a 2-D DICOM image a frame axis. Each case names the expected reader
 * for all three lookups, with None where a kind has no reader for that extension. The cases show
 * that matching is case-sensitive and uses only the last dot of the file name. A name whose only
 * dot is its first character has no extension.
 */
#include <gtest/gtest.h>

#include "ReaderDispatch.h"

using namespace oculane;
using namespace oculane::window;
using R = HostReader;

TEST(ReaderDispatch, ExtensionTable) {
    struct Case {
        const char* path;
        R oct, octa, curve;
    };
    // ".dcm" and ".mat" are the only extensions with a reader for all three kinds. ".img" has none
    // here, although the default drop lists accept it.
    const std::vector<Case> cases = {
        {"/d/scan.foct", R::read_foct_file, R::None, R::None},
        {"/d/scan.oct", R::read_foct_file, R::None, R::None},
        {"/d/scan.ioct", R::read_ioct_file, R::None, R::None},
        {"/d/scan.ssada", R::None, R::read_ssada_file, R::None},
        {"/d/scan.octa", R::None, R::read_octa_file, R::None},
        {"/d/scan.dcm", R::read_dicom_file, R::read_dicom_file, R::read_curve_dicom_file},
        {"/d/scan.mat", R::read_mat_oct_file, R::read_mat_octa_file, R::read_curve_mat_file},
        {"/d/scan.json", R::None, R::None, R::read_curve_json_file},
        {"/d/scan.qvz", R::None, R::None, R::read_curve_qvz_file},
        {"/d/scan.img", R::None, R::None, R::None},
        // Case counts, only the last dot counts, folder dots do not.
        {"/d/scan.FOCT", R::None, R::None, R::None},
        {"/d/scan.Dcm", R::None, R::None, R::None},
        {"/d/volume.foct.bak", R::None, R::None, R::None},
        {"/d/a.b.c.json", R::None, R::None, R::read_curve_json_file},
        {"/d/dir.dcm/scan.mat", R::read_mat_oct_file, R::read_mat_octa_file, R::read_curve_mat_file},
        {"/d/dir.dcm/scan", R::None, R::None, R::None},
        // A name that is a dot and letters has no extension.
        {"/d/.dcm", R::None, R::None, R::None},
        {".json", R::None, R::None, R::None},
        {"/d/..foct", R::None, R::None, R::None},
        {"", R::None, R::None, R::None},
    };
    // Each path goes through all three lookups, and a failure prints the path.
    for (const Case& c : cases) {
        EXPECT_EQ(octReaderFor(c.path), c.oct) << c.path;
        EXPECT_EQ(octaReaderFor(c.path), c.octa) << c.path;
        EXPECT_EQ(curveReaderFor(c.path), c.curve) << c.path;
    }
}

TEST(ReaderDispatch, TwoDimensionalDicomBecomesOneFrame) {
    const NdArray image = NdArray::full(DType::UInt8, {512, 496}, 3);
    // A 2-D image gains a leading axis of length one as a view on the same buffer. For example,
    // 512x496 becomes 1x512x496.
    const NdArray frame = withDicomFrameAxis(image);
    EXPECT_EQ(frame.shape(), (Shape{1, 512, 496}));
    EXPECT_TRUE(frame.sharesBufferWith(image));

    const NdArray volume = NdArray::zeros(DType::UInt8, {128, 512, 496});
    // A 3-D volume comes back as the same array, and a null array stays null.
    EXPECT_EQ(withDicomFrameAxis(volume).id(), volume.id());
    EXPECT_TRUE(withDicomFrameAxis(NdArray()).isNull());
}
