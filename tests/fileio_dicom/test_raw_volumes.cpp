/*
 * Tests the raw volume readers for the FOCT, OCT, IOCT, SSADA and OCTA kinds. The fixtures are NPY
 * files that write_npy writes into a QTemporaryDir, and the tests check three things. Every reader
 * returns a three-axis UInt16 volume unchanged. Two-axis input, truncated input and missing input
 * each raise FileFormatError with the path in its message. A 130 MiB volume comes back element for
 * element.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>

#include "FileIO.h"

using oculane::DType;
using oculane::NdArray;
using namespace quorix::FileIO;

TEST(RawVolumes, EveryRawKindReadsThreeAxisNpyContent) {
    QTemporaryDir dir;
    // Row-major 2 x 3 x 2 volume holding 1 to 12, so the last element (1,2,1) sits at flat index
    // 1*6 + 2*2 + 1 = 11 and holds 12.
    const NdArray volume = NdArray::fromVector<std::uint16_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {2, 3, 2});
    const std::vector<std::pair<const char*, NdArray (*)(const std::string&)>> readers = {
        {"scan.foct", &read_foct_file}, {"scan.oct", &read_foct_file}, {"scan.ioct", &read_ioct_file},
        {"scan.ssada", &read_ssada_file}, {"scan.octa", &read_octa_file}};
    // The same file contents are written under each extension, so any difference in the result
    // comes from the reader chosen for that name.
    for (const auto& [name, read] : readers) {
        const std::string path = dir.filePath(name).toStdString();
        write_npy(path, volume);
        const NdArray back = read(path);
        EXPECT_EQ(back.shape(), volume.shape()) << name;
        EXPECT_EQ(back.dtype(), DType::UInt16) << name;
        EXPECT_EQ(back.value({1, 2, 1}), 12) << name;
    }
}

TEST(RawVolumes, OtherShapesAndDamagedFilesAreRefusedNamingTheFile) {
    QTemporaryDir dir;
    const std::string flat = dir.filePath("flat.foct").toStdString();
    // Two axes only: a valid NPY file whose shape the readers must refuse.
    write_npy(flat, NdArray::zeros(DType::Float32, {4, 5}));
    const std::string cut = dir.filePath("cut.ssada").toStdString();
    write_npy(cut, NdArray::zeros(DType::Float32, {2, 4, 5}));
    // Dropping one byte leaves the header intact but the data one byte short of what the shape
    // needs.
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - 1);
    const std::string missing = dir.filePath("missing.octa").toStdString();
    // The flat file is tried with both the FOCT and the IOCT reader, so each of those two reads is
    // expected to refuse it.
    const std::vector<std::pair<std::string, NdArray (*)(const std::string&)>> cases = {
        {flat, &read_foct_file}, {cut, &read_ssada_file}, {missing, &read_octa_file}, {flat, &read_ioct_file}};
    for (const auto& [path, read] : cases) {
        try {
            read(path);
            // Reached only when the read returns normally; any exception other than
            // FileFormatError fails the test through gtest.
            ADD_FAILURE() << path << " was read";
        } catch (const FileFormatError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
}

TEST(RawVolumes, LargeVolumesReadInPartsComeBackWhole) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("large.foct").toStdString();
    // 130 MiB: large enough to be read in several parts, with a part boundary mid-frame.
    NdArray volume = NdArray::empty(DType::UInt16, {130, 512, 1024});
    auto values = volume.values<std::uint16_t>();
    // Values are derived from each element's index, so the contents vary along the volume and a
    // part placed at the wrong offset shows up in the comparison.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint16_t>(i * 2654435761u >> 7);
    write_npy(path, volume);
    const NdArray back = read_foct_file(path);
    // ASSERT stops the test on a shape mismatch, so the comparison below never walks ranges of
    // different lengths.
    ASSERT_EQ(back.shape(), volume.shape());
    const auto read = back.values<std::uint16_t>();
    EXPECT_TRUE(std::equal(read.begin(), read.end(), values.begin()));
}
