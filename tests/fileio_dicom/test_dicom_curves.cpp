/*
 * Tests that read_curve_dicom_file reads a curve record carried as an encapsulated JSON document
 * in a DICOM file, and refuses everything else. A record goes out through write_curve_json and
 * writeDocument, then comes back and is checked field by field. Plain images, other MIME types,
 * malformed or non-object JSON, documents past either bound and truncated files must each end in a
 * FileFormatError whose message names the file and the reason. Each test's files live in the
 * fixture's temporary directory.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "CurveJsonText.h"
#include "DicomFixtures.h"
#include "FileIO.h"

using namespace dicomfixtures;
using oculane::CurveRecord;
using oculane::DType;
using oculane::NdArray;
using quorix::FileIO::FileFormatError;
using quorix::FileIO::read_curve_dicom_file;

namespace {

// Two 2 x 3 curves, one holding a NaN, so the read-back checks that NaN survives the JSON round
// trip.
CurveRecord sampleRecord() {
    CurveRecord record;
    record.curves["ILM"] = NdArray::fromVector<double>({10, 11, 12, 13, 14, 15}, {2, 3});
    record.curves["RPE"] = NdArray::fromVector<double>({40, NAN, 42, 43, 44, 45}, {2, 3});
    record.volume_size = std::vector<std::int64_t>{2, 64, 3};
    record.permute = "1,0,2";
    record.flip = "Left-Right";
    return record;
}

class DicomCurves : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::string file(const char* name) { return dir.filePath(name).toStdString(); }
    // Writes the record as a JSON file in the temporary directory and returns its bytes, ready to
    // embed as a document.
    std::string recordJson(const CurveRecord& record) {
        const std::string json = file("record.json");
        quorix::FileIO::write_curve_json(json, record);
        return readBytes(json);
    }
    // Passes only if reading throws FileFormatError whose message contains both the path and
    // `reason`; an empty `reason` checks only the path. A successful read records a failure, and
    // other exception types escape the test.
    void expectRefused(const std::string& path, const std::string& reason) {
        try {
            read_curve_dicom_file(path);
            ADD_FAILURE() << "read " << path;
        } catch (const FileFormatError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
        }
    }
};

}  // namespace

TEST_F(DicomCurves, ARecordCarriedAsAJsonDocumentReadsBack) {
    const std::string path = file("seg.dcm");
    writeDocument(path, recordJson(sampleRecord()));
    const CurveRecord record = read_curve_dicom_file(path);
    EXPECT_EQ(record.curves.keys(), (std::vector<std::string>{"ILM", "RPE"}));
    EXPECT_EQ(record.curves.at("ILM").dtype(), DType::Float64);
    // Row 1, column 2 of ILM's {10..15} laid out 2 x 3 is its last value, 15.
    EXPECT_EQ(record.curves.at("ILM").value({1, 2}), 15);
    EXPECT_TRUE(std::isnan(record.curves.at("RPE").value({0, 1})));
    EXPECT_EQ(record.volume_size, (std::vector<std::int64_t>{2, 64, 3}));
    EXPECT_EQ(record.permute, "1,0,2");
    EXPECT_EQ(record.flip, "Left-Right");
}

TEST_F(DicomCurves, FilesWithoutARecordAreRefusedWithTheReason) {
    const std::string image = file("image.dcm");
    writeImage(image, 2, 2, 0, std::vector<uint8_t>{1, 2, 3, 4}, gdcm::PixelFormat(gdcm::PixelFormat::UINT8));
    // The image has no document at all, the PDF one has a document of another MIME type; both get
    // the same reason.
    expectRefused(image, "no encapsulated application/json document");

    const std::string pdf = file("report.dcm");
    writeDocument(pdf, "%PDF-1.4", "application/pdf");
    expectRefused(pdf, "no encapsulated application/json document");

    const std::string broken = file("broken.dcm");
    writeDocument(broken, "{\"curves\": {\"ILM\": [[1, 2], [3");
    expectRefused(broken, "malformed JSON");

    const std::string notRecord = file("list.dcm");
    writeDocument(notRecord, "[1, 2, 3]");
    expectRefused(notRecord, "not an object");
}

// A curve document past either bound is refused before it is parsed: by the reader, from the
// length the file gives it, and by the host's parser, whatever a reader sent; either names the
// document alike.
TEST_F(DicomCurves, ADocumentPastTheBoundIsRefusedUnparsed) {
    const std::string path = file("large.dcm");
    // The byte bound plus 2 is even, so writeDocument adds no pad and the reader sees exactly
    // document.size() bytes, the number the message must give.
    const std::string document(quorix::FileIO::kMaxCurveRecordBytes + 2, '[');
    writeDocument(path, document);
    // Returns the whole error message, or "read" if reading succeeds, so the expectations compare
    // complete text.
    const auto refusal = [&] {
        try {
            read_curve_dicom_file(path);
            return std::string("read");
        } catch (const FileFormatError& e) {
            return std::string(e.what());
        }
    };
    EXPECT_EQ(refusal(), "Cannot read " + path + " as a curve record: a document of " + std::to_string(document.size()) +
                             " bytes, larger than the largest curve record (268435456 bytes, 256 MiB)");
    // Far under the byte bound, but one opening bracket more than the list-and-object bound
    // allows.
    writeDocument(path, std::string(quorix::FileIO::kMaxCurveRecordLists + 1, '['));
    EXPECT_EQ(refusal(), "Cannot read " + path + " as a curve record: a document of more than 16777216 lists and objects, more "
                                                 "than the largest curve record holds");
    try {
        // The same bytes handed straight to the parser under the name "sent.json" must be refused
        // with the same wording.
        quorix::FileIO::curve_record_from_json(QByteArray::fromRawData(document.data(), static_cast<qsizetype>(document.size())),
                                               "sent.json");
        ADD_FAILURE() << "parsed";
    } catch (const FileFormatError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read sent.json as a curve record: a document of " + std::to_string(document.size()) +
                                             " bytes, larger than the largest curve record (268435456 bytes, 256 MiB)");
    }
}

TEST_F(DicomCurves, TruncatedFilesEndInAnErrorNamingTheFile) {
    const std::string good = file("good.dcm");
    writeDocument(good, recordJson(sampleRecord()));
    const std::string bytes = readBytes(good);
    const std::string cut = file("cut.dcm");
    // Cuts to nothing, 100 bytes, half the file and 10 bytes short of its end.
    for (std::size_t size : {std::size_t{0}, std::size_t{100}, bytes.size() / 2, bytes.size() - 10}) {
        SCOPED_TRACE(size);
        writeBytes(cut, bytes.substr(0, size));
        expectRefused(cut, "");
    }
}
