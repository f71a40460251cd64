// DICOM through GDCM: grey images (single- or multi-frame) and curve records carried as an
// encapsulated JSON document.
#include <gdcmImageReader.h>
#include <gdcmReader.h>
#include <gdcmTrace.h>

#include <QByteArray>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "CurveJsonText.h"
#include "FileIO.h"

namespace quorix::FileIO {

using oculane::DType;
using oculane::NdArray;
using oculane::Shape;

namespace {

const gdcm::Tag kNumberOfFrames(0x0028, 0x0008);
const gdcm::Tag kEncapsulatedDocument(0x0042, 0x0011);
const gdcm::Tag kDocumentMimeType(0x0042, 0x0012);
constexpr std::uint64_t kMaxDocumentBytes = std::uint64_t{1} << 31;

[[noreturn]] void fail(const std::string& path, const std::string& why) {
    throw FileFormatError("Cannot read " + path + " as a DICOM image: " + why);
}

// GDCM reports through its own global trace streams; the errors here are ours to word.
void quietGdcm() {
    static const bool quiet = [] {
        gdcm::Trace::WarningOff();
        gdcm::Trace::ErrorOff();
        gdcm::Trace::DebugOff();
        return true;
    }();
    (void)quiet;
}

// Our element type for GDCM's; narrower integers widen to one that holds every value.
std::optional<DType> elementType(gdcm::PixelFormat::ScalarType type) {
    switch (type) {
    case gdcm::PixelFormat::UINT8: return DType::UInt8;
    case gdcm::PixelFormat::INT8: return DType::Int16;
    case gdcm::PixelFormat::UINT16: return DType::UInt16;
    case gdcm::PixelFormat::INT16: return DType::Int16;
    case gdcm::PixelFormat::UINT32: return DType::Float64;
    case gdcm::PixelFormat::INT32: return DType::Int32;
    case gdcm::PixelFormat::FLOAT32: return DType::Float32;
    case gdcm::PixelFormat::FLOAT64: return DType::Float64;
    default: return std::nullopt;
    }
}

// GDCM's buffer holds the stored type; values move into our element type one by one.
template <class Stored>
void widen(const char* raw, NdArray& out) {
    oculane::visitDType(out.dtype(), [&](auto tag) {
        using T = decltype(tag);
        T* dst = out.data<T>();
        for (std::int64_t i = 0; i < out.size(); ++i) {
            Stored v;
            std::memcpy(&v, raw + i * sizeof(Stored), sizeof(Stored));
            dst[i] = static_cast<T>(v);
        }
    });
}

void copyPixels(const std::vector<char>& raw, gdcm::PixelFormat::ScalarType stored, NdArray& out) {
    switch (stored) {
    case gdcm::PixelFormat::INT8: return widen<std::int8_t>(raw.data(), out);
    case gdcm::PixelFormat::UINT32: return widen<std::uint32_t>(raw.data(), out);
    default:
        oculane::visitDType(out.dtype(), [&](auto tag) {
            std::memcpy(out.data<decltype(tag)>(), raw.data(), raw.size());
        });
    }
}

std::string trimmedText(const gdcm::DataElement& element) {
    const gdcm::ByteValue* value = element.GetByteValue();
    if (!value) return {};
    std::string text(value->GetPointer(), value->GetLength());
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

}  // namespace

NdArray read_dicom_file(const std::string& path, bool as_uint8) {
    quietGdcm();
    gdcm::ImageReader reader;
    reader.SetFileName(path.c_str());
    if (!reader.Read()) fail(path, "not a readable DICOM image file");
    const gdcm::Image& image = reader.GetImage();
    const gdcm::PixelFormat format = image.GetPixelFormat();
    if (format.GetSamplesPerPixel() != 1) fail(path, "not a grey image");
    const auto type = elementType(format.GetScalarType());
    if (!type) fail(path, std::string("unsupported pixel type ") + format.GetScalarTypeAsString());

    const unsigned int* dims = image.GetDimensions();
    const bool multiFrame = reader.GetFile().GetDataSet().FindDataElement(kNumberOfFrames);
    const std::uint64_t cols = dims[0], rows = dims[1];
    const std::uint64_t frames = image.GetNumberOfDimensions() > 2 ? dims[2] : 1;
    // Sizes from the header are checked against what GDCM will hand out before any allocation.
    const std::uint64_t storedWidth = static_cast<std::uint64_t>(format.GetPixelSize());
    std::uint64_t expected = storedWidth;
    for (std::uint64_t d : {cols, rows, frames}) {
        if (d == 0) fail(path, "an image axis of length 0");
        if (expected > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / d)
            fail(path, "image too large");
        expected *= d;
    }
    if (image.GetBufferLength() != expected) fail(path, "pixel data size does not match the image size");
    const gdcm::DataElement& pixels = image.GetDataElement();
    if (const gdcm::ByteValue* bv = pixels.GetByteValue(); bv && bv->GetLength() < expected)
        fail(path, "pixel data are cut short");

    // A file without a frame count holds one two-dimensional image.
    const Shape shape = multiFrame || frames > 1 ? Shape{std::int64_t(frames), std::int64_t(rows), std::int64_t(cols)}
                                                 : Shape{std::int64_t(rows), std::int64_t(cols)};
    std::vector<char> raw(expected);
    if (!image.GetBuffer(raw.data())) fail(path, "pixel data cannot be decoded");
    NdArray out = NdArray::empty(*type, shape);
    copyPixels(raw, format.GetScalarType(), out);
    return as_uint8 ? scale_to_uint8(out) : out;
}

NdArray scale_to_uint8(const NdArray& image) {
    if (image.isNull() || image.dtype() == DType::UInt8) return image;
    const auto [lo, hi] = image.minmax();
    const NdArray source = image.contiguous();
    NdArray out = NdArray::zeros(DType::UInt8, image.shape());
    if (!(hi > lo)) return out;  // constant, empty or all-NaN: no contrast to spread
    const double scale = 255.0 / (hi - lo);
    oculane::visitDType(source.dtype(), [&](auto tag) {
        using T = decltype(tag);
        const T* src = source.data<T>();
        std::uint8_t* dst = out.data<std::uint8_t>();
        for (std::int64_t i = 0; i < source.size(); ++i) {
            const double v = (static_cast<double>(src[i]) - lo) * scale;
            dst[i] = std::isnan(v) ? 0 : static_cast<std::uint8_t>(std::nearbyint(std::clamp(v, 0.0, 255.0)));
        }
    });
    return out;
}

NdArray with_frame_axis(const NdArray& image) {
    if (image.isNull() || image.ndim() != 2) return image;
    return image.contiguous().reshape({1, image.dim(0), image.dim(1)});
}

oculane::CurveRecord read_curve_dicom_file(const std::string& path) {
    quietGdcm();
    gdcm::Reader reader;
    reader.SetFileName(path.c_str());
    const std::string what = "Cannot read " + path + " as a DICOM curve record: ";
    if (!reader.Read()) throw FileFormatError(what + "not a readable DICOM file");
    const gdcm::DataSet& data = reader.GetFile().GetDataSet();
    if (!data.FindDataElement(kEncapsulatedDocument) || !data.FindDataElement(kDocumentMimeType) ||
        trimmedText(data.GetDataElement(kDocumentMimeType)) != kCurveDocumentMimeType)
        throw FileFormatError(what + "it holds no encapsulated " + kCurveDocumentMimeType + " document");
    const gdcm::ByteValue* document = data.GetDataElement(kEncapsulatedDocument).GetByteValue();
    if (!document) throw FileFormatError(what + "the encapsulated document is empty");
    if (document->GetLength() > kMaxDocumentBytes) throw FileFormatError(what + "the encapsulated document is too large");
    QByteArray json(document->GetPointer(), static_cast<qsizetype>(document->GetLength()));
    // DICOM pads values to an even length.
    while (json.endsWith('\0') || json.endsWith(' ')) json.chop(1);
    return curve_record_from_json(json, path);
}

}  // namespace quorix::FileIO
