#include <gtest/gtest.h>

#include "DicomFixtures.h"
#include "FileIO.h"
#include "ReaderDispatch.h"
#include "ReaderProcess.h"

using namespace dicomfixtures;
using oculane::DType;
using oculane::NdArray;
using oculane::Shape;
using quorix::FileIO::FileFormatError;
using quorix::FileIO::read_dicom_file;
using oculane::window::withDicomFrameAxis;

namespace {

std::vector<uint16_t> ramp(std::size_t n, uint16_t start = 0) {
    std::vector<uint16_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint16_t>(start + i);
    return v;
}

const gdcm::PixelFormat kUInt16(gdcm::PixelFormat::UINT16);

class DicomImages : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::string file(const char* name) { return dir.filePath(name).toStdString(); }

    // Reading either succeeds or ends in the reader's own error naming the file; never a crash.
    // In this process: the table it serves tests the reader's checks over thousands of files.
    void expectReadOrRefused(const std::string& path) {
        try {
            quorix::FileIO::inprocess::read_dicom_file(path, true);
        } catch (const FileFormatError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
};

}  // namespace

TEST_F(DicomImages, ATwoDimensionalImageBecomesOneFrame) {
    const std::string path = file("slice.dcm");
    writeImage(path, 5, 7, 0, ramp(35), kUInt16);
    const NdArray image = read_dicom_file(path);
    EXPECT_EQ(image.shape(), (Shape{5, 7}));
    EXPECT_EQ(image.dtype(), DType::UInt16);
    EXPECT_EQ(image.value({1, 0}), 7);

    const NdArray volume = withDicomFrameAxis(image);
    EXPECT_EQ(volume.shape(), (Shape{1, 5, 7}));
    EXPECT_TRUE(volume.sharesBufferWith(image));  // not copied
    EXPECT_EQ(volume.value({0, 4, 6}), 34);
    EXPECT_EQ(withDicomFrameAxis(read_dicom_file(path, true)).shape(), (Shape{1, 5, 7}));
}

TEST_F(DicomImages, MultiFrameImagesComeBackAsFramesRowsColumns) {
    const std::string path = file("volume.dcm");
    writeImage(path, 4, 6, 3, ramp(72), kUInt16);
    const NdArray volume = read_dicom_file(path);
    EXPECT_EQ(volume.shape(), (Shape{3, 4, 6}));
    EXPECT_EQ(volume.value({2, 1, 5}), 2 * 24 + 6 + 5);
    EXPECT_EQ(withDicomFrameAxis(volume).id(), volume.id());  // other ranks pass unchanged
    EXPECT_TRUE(withDicomFrameAxis(NdArray()).isNull());
}

TEST_F(DicomImages, CompressedPixelDataAreDecoded) {
    const std::string path = file("rle.dcm");
    writeImage(path, 4, 6, 3, ramp(72, 1000), kUInt16, false, gdcm::TransferSyntax::RLELossless);
    ASSERT_NE(readBytes(path).find("1.2.840.10008.1.2.5"), std::string::npos);  // RLE Lossless
    const NdArray volume = read_dicom_file(path);
    EXPECT_EQ(volume.shape(), (Shape{3, 4, 6}));
    EXPECT_EQ(volume.value({0, 0, 0}), 1000);
    EXPECT_EQ(volume.value({2, 3, 5}), 1071);
}

TEST_F(DicomImages, AsUint8SpreadsTheValuesOverTheByteRange) {
    const std::string wide = file("wide.dcm");
    writeImage(wide, 1, 3, 0, std::vector<uint16_t>{100, 600, 1100}, kUInt16);
    const NdArray scaled = read_dicom_file(wide, true);
    EXPECT_EQ(scaled.dtype(), DType::UInt8);
    EXPECT_EQ(scaled.value({0, 0}), 0);
    EXPECT_EQ(scaled.value({0, 1}), 128);  // 127.5 rounds half to even
    EXPECT_EQ(scaled.value({0, 2}), 255);

    const std::string bytes = file("bytes.dcm");
    writeImage(bytes, 1, 3, 0, std::vector<uint8_t>{3, 9, 200}, gdcm::PixelFormat(gdcm::PixelFormat::UINT8));
    const NdArray same = read_dicom_file(bytes, true);
    EXPECT_EQ(same.value({0, 2}), 200);  // already bytes: kept as stored

    const std::string signedFile = file("signed.dcm");
    writeImage(signedFile, 1, 2, 0, std::vector<int16_t>{-50, 50}, gdcm::PixelFormat(gdcm::PixelFormat::INT16));
    EXPECT_EQ(read_dicom_file(signedFile).value({0, 0}), -50);
    EXPECT_EQ(read_dicom_file(signedFile, true).value({0, 1}), 255);

    const std::string flat = file("flat.dcm");
    writeImage(flat, 1, 2, 0, std::vector<uint16_t>{7, 7}, kUInt16);
    EXPECT_EQ(read_dicom_file(flat, true).value({0, 1}), 0);
}

TEST_F(DicomImages, OnlyTheStoredBitsCountAndSignedOnesExtendTheirSign) {
    const std::string path = file("twelve.dcm");
    // 12 of 16 bits stored; the high nibble carries something else (an overlay, say).
    writeImage(path, 1, 3, 0, std::vector<uint16_t>{0xf800, 0x07ff, 0x3001}, gdcm::PixelFormat(1, 16, 12, 11, 1));
    const NdArray image = read_dicom_file(path);
    EXPECT_EQ(image.dtype(), DType::Int16);
    EXPECT_EQ(image.value({0, 0}), -2048);
    EXPECT_EQ(image.value({0, 1}), 2047);
    EXPECT_EQ(image.value({0, 2}), 1);
}

TEST_F(DicomImages, ColourImagesAreRefused) {
    const std::string path = file("colour.dcm");
    writeImage(path, 2, 2, 0, std::vector<uint8_t>(12, 1), gdcm::PixelFormat(gdcm::PixelFormat::UINT8), true);
    EXPECT_THROW(read_dicom_file(path), FileFormatError);
}

TEST_F(DicomImages, TruncatedFilesEndInAnErrorNamingTheFile) {
    const std::string good = file("good.dcm");
    writeImage(good, 16, 16, 4, ramp(1024), kUInt16);
    const std::string bytes = readBytes(good);
    const std::string cut = file("cut.dcm");
    for (std::size_t size : {std::size_t{0}, std::size_t{64}, std::size_t{132}, std::size_t{200}, bytes.size() / 2,
                             bytes.size() - 2048, bytes.size() - 2, bytes.size() - 1}) {
        SCOPED_TRACE(size);
        writeBytes(cut, bytes.substr(0, size));
        try {
            read_dicom_file(cut);
            ADD_FAILURE() << "a file cut to " << size << " of " << bytes.size() << " bytes was read";
        } catch (const FileFormatError& e) {
            EXPECT_NE(std::string(e.what()).find(cut), std::string::npos) << e.what();
        }
    }
}

TEST_F(DicomImages, CorruptedHeadersEndInAnErrorOrAnImageNeverACrash) {
    const std::string good = file("good.dcm");
    writeImage(good, 8, 8, 2, ramp(128), kUInt16);
    const std::string bytes = readBytes(good);
    const std::size_t pixelsStart = bytes.size() - 256;
    const std::string damaged = file("damaged.dcm");
    for (std::size_t at = 128; at < pixelsStart; ++at) {
        for (unsigned char mask : {0xffu, 0x80u}) {
            std::string copy = bytes;
            copy[at] = static_cast<char>(copy[at] ^ mask);
            writeBytes(damaged, copy);
            expectReadOrRefused(damaged);
        }
    }
}

namespace {

// A (frames x) 16 x 24 image of `bits` bits stored as `syntax` stores it, written by GDCM; its bytes.
// The `i`-th value of such an image: bytes that vary from pixel to pixel, or a ramp.
unsigned writtenValue(unsigned bits, std::size_t i) { return bits == 8 ? static_cast<unsigned>(i * 7 % 251) : static_cast<unsigned>(i); }

std::string compressedImage(const std::string& path, unsigned bits, gdcm::TransferSyntax::TSType syntax, unsigned frames = 0) {
    const std::size_t count = std::size_t{16} * 24 * std::max(frames, 1u);
    if (bits == 8) {
        std::vector<uint8_t> values(count);
        for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<uint8_t>(writtenValue(8, i));
        writeImage(path, 16, 24, frames, values, gdcm::PixelFormat(gdcm::PixelFormat::UINT8), false, syntax);
    } else {
        writeImage(path, 16, 24, frames, ramp(count), kUInt16, false, syntax);
    }
    return readBytes(path);
}

std::string imageText(unsigned rows, unsigned cols, unsigned bits) {
    return std::to_string(rows) + " rows x " + std::to_string(cols) + " columns, 1 sample of " + std::to_string(bits) + " bits";
}

// The reason for a codestream of 16 x 24 pixels of `bits` bits under a header of `rows` x `cols`.
std::string unlike(const char* codestream, unsigned bits, unsigned rows, unsigned cols) {
    return std::string("frame 1 holds a ") + codestream + " image of " + imageText(16, 24, bits) + ", not the header's " +
           imageText(rows, cols, bits) + " allocated";
}

}  // namespace

// Every compressed transfer syntax with a codec reads back as GDCM wrote it: lossless ones value
// for value, at 8 and 16 bits, one image or several frames.
TEST_F(DicomImages, EveryCompressedSyntaxReadsBackAsWritten) {
    using TS = gdcm::TransferSyntax;
    const std::string path = file("compressed.dcm");
    for (const TS::TSType syntax : {TS::RLELossless, TS::JPEGLosslessProcess14_1, TS::JPEGLSLossless, TS::JPEG2000Lossless,
                                    TS::JPEGBaselineProcess1}) {
        const bool lossy = syntax == TS::JPEGBaselineProcess1;
        for (const unsigned bits : lossy ? std::vector<unsigned>{8} : std::vector<unsigned>{8, 16}) {
            for (const unsigned frames : {0u, 3u}) {
                SCOPED_TRACE(std::string(TS::GetTSString(syntax)) + ", " + std::to_string(bits) + " bits, " + std::to_string(frames) +
                             " frames");
                compressedImage(path, bits, syntax, frames);
                const NdArray image = read_dicom_file(path);
                EXPECT_EQ(image.shape(), (frames ? Shape{static_cast<std::int64_t>(frames), 16, 24} : Shape{16, 24}));
                if (lossy) continue;
                const NdArray flat = image.reshape({image.size()});
                for (std::int64_t i = 0; i < flat.size(); ++i)
                    ASSERT_EQ(flat.value({i}), writtenValue(bits, static_cast<std::size_t>(i))) << "value " << i;
            }
        }
    }
}

// A frame may span several fragments: the Basic Offset Table gives each frame's first one, or,
// when the table is empty, each frame's first fragment is the one that starts a codestream. GDCM
// decodes such JPEG images (not JPEG-LS or JPEG 2000 ones); they read back value for value.
TEST_F(DicomImages, FramesSpanningSeveralFragmentsReadBackAsWritten) {
    const std::string path = file("fragments.dcm");
    for (const unsigned bits : {8u, 16u}) {
        for (const unsigned pieces : {1u, 2u, 3u}) {
            for (const bool table : {false, true}) {
                SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(pieces) + " fragments a frame, " +
                             (table ? "with" : "without") + " a Basic Offset Table");
                compressedImage(path, bits, gdcm::TransferSyntax::JPEGLosslessProcess14_1, 3);
                // A fragment a frame reads as such whatever its table says, as GDCM reads it:
                // there the last frame's offset is moved into its fragment.
                cutFramesIntoFragments(path, pieces, table, ~0u, pieces == 1 ? 2 : 0);
                const NdArray image = read_dicom_file(path);
                ASSERT_EQ(image.shape(), (Shape{3, 16, 24}));
                const NdArray flat = image.reshape({image.size()});
                for (std::int64_t i = 0; i < flat.size(); ++i)
                    ASSERT_EQ(flat.value({i}), writtenValue(bits, static_cast<std::size_t>(i))) << "value " << i;
            }
        }
    }
}

// Fragments that the table or the codestream starts group into other than the header's frames,
// and a table that does not point at fragment starts, are refused before GDCM decodes anything.
TEST_F(DicomImages, FragmentsGroupedIntoOtherThanTheHeadersFramesAreRefused) {
    const std::string path = file("regrouped.dcm");
    const struct {
        const char* what;
        bool table;
        unsigned kept;
        int lastMoved;
        std::string reason;
    } cases[] = {
        {"two frames' codestreams", false, 2, 0, "pixel data in 4 fragments of 2 codestreams, for 3 frames"},
        {"a table of two frames", true, 2, 0, "pixel data in 4 fragments of 2 frames by its Basic Offset Table, for 3 frames"},
        {"a table pointing into a fragment", true, 3, 2, "a Basic Offset Table whose offsets are not fragment starts in increasing order from 0"},
        {"a table pointing past the fragments", true, 3, 4096, "a Basic Offset Table whose offsets are not fragment starts in increasing order from 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        compressedImage(path, 16, gdcm::TransferSyntax::JPEGLosslessProcess14_1, 3);
        cutFramesIntoFragments(path, 2, c.table, c.kept, c.lastMoved);
        try {
            read_dicom_file(path);
            ADD_FAILURE() << "read";
        } catch (const FileFormatError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot read " + path + " as a DICOM image: " + c.reason);
        }
    }
}

namespace {

// The `i`-th value of two frames of `rows` x 64 bytes: each frame's first row 0 to 63, then rows
// of one value each (row r of frame 1 holds 64 + r).
unsigned rleRowsValue(unsigned rows, std::size_t i) { return static_cast<unsigned>(i % (rows * 64) < 64 ? i % 64 : 64 + i / 64); }

// Those two frames as GDCM writes them in RLE, a row at a time: a first row of 64 values as they
// are (a segment of odd length, padded), then each row of one value as a run: -63 and the byte.
std::string rleRows(const std::string& path, unsigned rows) {
    std::vector<uint8_t> values(2 * rows * 64);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint8_t>(rleRowsValue(rows, i));
    writeImage(path, rows, 64, 2, values, gdcm::PixelFormat(gdcm::PixelFormat::UINT8), false, gdcm::TransferSyntax::RLELossless);
    return readBytes(path);
}

// `bytes` with the pixel data's first run of 64 `value`s made a run of `length` of them.
std::string withRun(std::string bytes, uint8_t value, int length) {
    const auto pixelData = bytes.rfind(std::string("\xe0\x7f\x10\x00", 4));
    const auto run = bytes.find(std::string{'\xc1', static_cast<char>(value)}, pixelData);
    if (run == std::string::npos) throw std::runtime_error("no row of " + std::to_string(value));
    bytes[run] = static_cast<char>(1 - length);
    return bytes;
}

// Two frames of 32 x 64 bytes in RLE as rleRows writes them, frame 1's segment followed by a run
// of `extra` more bytes of its own, then padded.
std::string rleWithTrailingRun(const std::string& path, unsigned extra) {
    rleRows(path, 32);
    changeFrame(path, 0, [&](std::string& frame) {
        if (frame.back() != '\0') throw std::runtime_error("no padded segment");
        frame.back() = static_cast<char>(1 - static_cast<int>(extra));  // a literal of one byte, or a repeat of more
        frame += std::string("\x5f\0", 2);
    });
    return readBytes(path);
}

}  // namespace

// GDCM's codecs decode a frame into a buffer of the size the header gives, whatever the
// codestream holds: a JPEG 2000 image smaller than the header left the rest of the volume the
// reader's uninitialised memory, one larger overran the buffer inside the decoder, and an RLE
// segment one byte short shifted every value after it. Each frame's image is checked against
// the header before it is decoded. Pixel data a frame or more larger than the header's frames,
// native or an RLE segment that decodes long, read as their first rows, or sheared. Read through
// the reader process, where the overrun crashed.
TEST_F(DicomImages, FramesUnlikeTheirHeaderAreRefusedNamingBothSizes) {
    using TS = gdcm::TransferSyntax;
    const std::string path = file("unlike.dcm");
    const auto header = [&](unsigned bits, TS::TSType syntax, uint16_t element, uint16_t value) {
        return [=] { return withImageAttribute(compressedImage(path, bits, syntax), element, value); };
    };
    const auto rleHeader = [&](uint16_t element, uint16_t value) {
        return [=] { return withImageAttribute(rleRows(path, 64), element, value); };
    };
    const auto native = [&](unsigned frames, unsigned written, uint16_t rows) {
        return [=] {
            writeImage(path, 16, 24, frames, ramp(std::size_t{16} * 24 * written), kUInt16);
            return withImageAttribute(readBytes(path), 0x0010, rows);
        };
    };
    const auto segment = [](std::uint64_t decoded, unsigned rows, unsigned cols) {
        return "frame 1's RLE segment 1 decodes to " + std::to_string(decoded) + " bytes, not the " + std::to_string(rows * cols) +
               " of the header's " + std::to_string(rows) + " rows x " + std::to_string(cols) + " columns";
    };
    const auto surplus = [](std::uint64_t bytes, std::uint64_t declared, unsigned frames, unsigned rows) {
        return "pixel data of " + std::to_string(bytes) + " bytes, a frame or more beyond the " + std::to_string(declared) +
               " of the header's " + std::to_string(frames) + (frames == 1 ? " frame of " : " frames of ") + imageText(rows, 24, 16) +
               " allocated";
    };
    const struct {
        const char* what;
        std::function<std::string()> write;
        std::string reason;
    } cases[] = {
        {"JPEG 2000, 16 bits, Rows larger", header(16, TS::JPEG2000Lossless, 0x0010, 32), unlike("JPEG 2000", 16, 32, 24)},
        {"JPEG 2000, 16 bits, Columns larger", header(16, TS::JPEG2000Lossless, 0x0011, 48), unlike("JPEG 2000", 16, 16, 48)},
        {"JPEG 2000, 16 bits, Rows smaller", header(16, TS::JPEG2000Lossless, 0x0010, 8), unlike("JPEG 2000", 16, 8, 24)},
        {"JPEG 2000, 16 bits, Columns smaller", header(16, TS::JPEG2000Lossless, 0x0011, 12), unlike("JPEG 2000", 16, 16, 12)},
        {"JPEG 2000, 8 bits, Rows larger", header(8, TS::JPEG2000Lossless, 0x0010, 32), unlike("JPEG 2000", 8, 32, 24)},
        {"JPEG 2000, 8 bits, Columns larger", header(8, TS::JPEG2000Lossless, 0x0011, 48), unlike("JPEG 2000", 8, 16, 48)},
        {"JPEG 2000, 8 bits, Rows smaller", header(8, TS::JPEG2000Lossless, 0x0010, 8), unlike("JPEG 2000", 8, 8, 24)},
        {"JPEG 2000, 8 bits, Columns smaller", header(8, TS::JPEG2000Lossless, 0x0011, 12), unlike("JPEG 2000", 8, 16, 12)},
        {"JPEG lossless, 16 bits, Rows larger", header(16, TS::JPEGLosslessProcess14_1, 0x0010, 32), unlike("JPEG", 16, 32, 24)},
        {"JPEG-LS, 8 bits, Columns smaller", header(8, TS::JPEGLSLossless, 0x0011, 12), unlike("JPEG-LS", 8, 16, 12)},
        {"RLE, a segment one byte short", [&] { return withRun(rleRows(path, 32), 65, 63); }, segment(2047, 32, 64)},
        {"RLE, a run a byte past frame 1's pixels", [&] { return withRun(rleRows(path, 32), 64 + 31, 65); },
         "frame 1's RLE segment 1 decodes to 2049 bytes in a run past the 2048 of the header's 32 rows x 64 columns"},
        {"RLE, a run of two bytes after frame 1's pixels", [&] { return rleWithTrailingRun(path, 2); }, segment(2050, 32, 64)},
        {"RLE, Rows 32 over segments of 64 rows", rleHeader(0x0010, 32), segment(4096, 32, 64)},
        {"RLE, Rows 63 over segments of 64 rows", rleHeader(0x0010, 63), segment(4096, 63, 64)},
        {"RLE, Columns halved", rleHeader(0x0011, 32), segment(4096, 64, 32)},
        {"RLE, 16 bits, Rows halved", header(16, TS::RLELossless, 0x0010, 8), segment(384, 8, 24)},
        {"RLE, 1 segment for 2 bytes allocated", header(8, TS::RLELossless, 0x0100, 16),
         "frame 1 holds 1 RLE segment, not the 2 of the header's 1 sample of 16 bits allocated"},
        {"native, Rows halved", native(0, 1, 8), surplus(768, 384, 1, 8)},
        {"native, 3 frames, Rows halved", native(3, 3, 8), surplus(2304, 1152, 3, 8)},
        {"native, a frame more than the header's", native(2, 3, 16), surplus(2304, 1536, 2, 16)},
        {"native, 1 x 1 of 8 bits in 4 bytes", [&] {
             writeImage(path, 1, 1, 0, std::vector<uint8_t>{5, 6, 7}, gdcm::PixelFormat(gdcm::PixelFormat::UINT8));
             return readBytes(path);
         },
         "pixel data of 4 bytes, a frame or more beyond the 1 of the header's 1 frame of " + imageText(1, 1, 8) + " allocated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(path, c.write());
        try {
            read_dicom_file(path);
            ADD_FAILURE() << "read";
        } catch (const FileFormatError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot read " + path + " as a DICOM image: " + c.reason);
        }
    }
}

// Writers leave an RLE segment one decoded byte longer than the frame, and the standard asks
// readers to accept native pixel data padded past the header's frames: less than a frame more,
// or the byte that pads frames of an odd number of bytes to even length, reads as the header's
// frames, value for value.
TEST_F(DicomImages, PaddedPixelDataReadAsTheHeadersFrames) {
    const std::string path = file("padded.dcm");
    const struct {
        const char* what;
        std::function<std::string()> write;
        Shape shape;
        std::function<unsigned(std::size_t)> value;
    } cases[] = {
        {"RLE, a run of one byte after frame 1's pixels", [&] { return rleWithTrailingRun(path, 1); }, Shape{2, 32, 64},
         [](std::size_t i) { return rleRowsValue(32, i); }},
        {"native, a frame less one value more", [&] {
             writeImage(path, 16, 24, 2, ramp(std::size_t{16} * 24 * 3 - 1), kUInt16);
             return readBytes(path);
         },
         Shape{2, 16, 24}, [](std::size_t i) { return static_cast<unsigned>(i); }},
        {"native, 1 x 1 of 8 bits padded to even length", [&] {
             writeImage(path, 1, 1, 0, std::vector<uint8_t>{5}, gdcm::PixelFormat(gdcm::PixelFormat::UINT8));
             return readBytes(path);
         },
         Shape{1, 1}, [](std::size_t) { return 5u; }},
        {"native, 3 frames of 1 x 1 of 8 bits padded to even length", [&] {
             writeImage(path, 1, 1, 3, std::vector<uint8_t>{5, 6, 7}, gdcm::PixelFormat(gdcm::PixelFormat::UINT8));
             return readBytes(path);
         },
         Shape{3, 1, 1}, [](std::size_t i) { return static_cast<unsigned>(5 + i); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(path, c.write());
        const NdArray image = read_dicom_file(path);
        ASSERT_EQ(image.shape(), c.shape);
        const NdArray flat = image.reshape({image.size()});
        for (std::int64_t i = 0; i < flat.size(); ++i) ASSERT_EQ(flat.value({i}), c.value(static_cast<std::size_t>(i))) << "value " << i;
    }
}

TEST_F(DicomImages, FilesThatAreNoDicomAreRefused) {
    const std::string text = file("notes.dcm");
    writeBytes(text, "plain text, not an image");
    EXPECT_THROW(read_dicom_file(text), FileFormatError);
    EXPECT_THROW(read_dicom_file(file("missing.dcm")), FileFormatError);
}
