// DICOM through GDCM: grey images (single- or multi-frame) and curve records carried as an
// encapsulated JSON document.
#include <gdcmImage.h>
#include <gdcmReader.h>
#include <gdcmTrace.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <type_traits>

#include "ContainerSupport.h"
#include "CurveJsonText.h"
#include "DicomFrames.h"
#include "DicomLayout.h"
#include "FileIO.h"
#include "ReaderProcess.h"

namespace quorix::FileIO {

using oculane::DType;
using oculane::NdArray;
using oculane::Shape;

namespace {

const gdcm::Tag kPixelData(0x7fe0, 0x0010);
const gdcm::Tag kEncapsulatedDocument(0x0042, 0x0011);
const gdcm::Tag kDocumentMimeType(0x0042, 0x0012);
constexpr const char* kFormat = "DICOM";

// check_dicom_layout receives one of these two wordings, so its errors match the kind of read.
std::string imageError(const std::string& path, const std::string& why) {
    return "Cannot read " + path + " as a DICOM image: " + why;
}

std::string curveError(const std::string& path, const std::string& why) {
    return "Cannot read " + path + " as a curve record: " + why;
}

[[noreturn]] void fail(const std::string& path, const std::string& why) { throw FileFormatError(imageError(path, why)); }

// GDCM reports through its own global trace streams; the errors here are ours to word.
void quietGdcm() {
    // A function-local static runs the lambda once per process, even when several threads call
    // this at once.
    static const bool quiet = [] {
        gdcm::Trace::WarningOff();
        gdcm::Trace::ErrorOff();
        gdcm::Trace::DebugOff();
        return true;
    }();
    (void)quiet;
}

// The image attributes, read from their bytes: GDCM's own image reader asserts on values it
// dislikes (a samples count over 4, odd orientation cosines), so only the plain data-set parser
// and, for compressed pixel data, its codecs are used.
struct ImageLayout {
    // frames stays 1 when the file has no frame count.
    std::uint64_t rows = 0, cols = 0, frames = 1;
    // This flag alone decides between a two- and a three-dimensional result.
    bool hasFrameCount = false;
    unsigned bitsAllocated = 0, bitsStored = 0;
    bool isSigned = false;
};

const gdcm::ByteValue* valueOf(const gdcm::DataSet& data, const gdcm::Tag& tag) {
    return data.FindDataElement(tag) ? data.GetDataElement(tag).GetByteValue() : nullptr;
}

// An absent attribute gives nullopt, so each caller picks its own default. The two bytes are
// little-endian: 0x00 0x02 reads as 512.
std::optional<unsigned> readUS(const gdcm::DataSet& data, std::uint16_t element, const std::string& path) {
    const gdcm::ByteValue* value = valueOf(data, gdcm::Tag(0x0028, element));
    if (!value) return std::nullopt;
    if (value->GetLength() != 2) fail(path, "a malformed image attribute");
    const auto* p = reinterpret_cast<const unsigned char*>(value->GetPointer());
    return unsigned(p[0] | (p[1] << 8));
}

std::string readText(const gdcm::ByteValue* value) {
    if (!value) return {};
    std::string text(value->GetPointer(), value->GetLength());
    const auto first = text.find_first_not_of(" ");
    // Leading spaces and trailing spaces or NULs are removed: " AB \0" gives "AB", and a value of
    // only padding gives "".
    const auto last = text.find_last_not_of(std::string(" \0", 2));
    return first == std::string::npos || last == std::string::npos || last < first ? "" : text.substr(first, last - first + 1);
}

ImageLayout imageLayout(const gdcm::DataSet& data, const std::string& path) {
    ImageLayout layout;
    // Samples per pixel must be 1 or absent.
    if (readUS(data, 0x0002, path).value_or(1) != 1) fail(path, "not a grey image");
    const std::string photometric = readText(valueOf(data, gdcm::Tag(0x0028, 0x0004)));
    // A missing photometric interpretation is accepted as grey.
    if (!photometric.empty() && photometric != "MONOCHROME1" && photometric != "MONOCHROME2")
        fail(path, "not a grey image (" + photometric + ")");
    const auto rows = readUS(data, 0x0010, path), cols = readUS(data, 0x0011, path);
    if (!rows || !cols || !*rows || !*cols) fail(path, "no image size");
    layout.rows = *rows;
    layout.cols = *cols;
    if (const gdcm::ByteValue* frames = valueOf(data, gdcm::Tag(0x0028, 0x0008))) {
        const std::string text = readText(frames);
        // At most nine digits keep stoul within range, and a count of zero is refused.
        if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos || std::stoul(text) == 0)
            fail(path, "a malformed frame count");
        layout.frames = std::stoul(text);
        layout.hasFrameCount = true;
    }
    // A missing bits-allocated value becomes 0 and so fails the check below.
    layout.bitsAllocated = readUS(data, 0x0100, path).value_or(0);
    if (layout.bitsAllocated != 8 && layout.bitsAllocated != 16 && layout.bitsAllocated != 32)
        fail(path, "unsupported bits allocated " + std::to_string(layout.bitsAllocated));
    layout.bitsStored = readUS(data, 0x0101, path).value_or(layout.bitsAllocated);
    // Only a high bit at bitsStored - 1 is accepted. With 16 allocated and 12 stored, high bit 11
    // passes and 15 fails. With 0 stored, the default wraps, but the next line refuses that case
    // first.
    const unsigned highBit = readUS(data, 0x0102, path).value_or(layout.bitsStored - 1);
    if (layout.bitsStored == 0 || layout.bitsStored > layout.bitsAllocated || highBit != layout.bitsStored - 1)
        fail(path, "unsupported bit layout");
    // 0 means unsigned pixels and 1 signed; absent means unsigned.
    const unsigned representation = readUS(data, 0x0103, path).value_or(0);
    if (representation > 1) fail(path, "a malformed pixel representation");
    layout.isSigned = representation == 1;
    return layout;
}

DeclaredImage declaredImage(const ImageLayout& layout) { return {layout.rows, layout.cols, layout.frames, 1, layout.bitsAllocated}; }

// Our element type; 8-bit signed and 32-bit unsigned pixels widen to one that holds every value.
DType elementType(const ImageLayout& layout) {
    switch (layout.bitsAllocated) {
    case 8: return layout.isSigned ? DType::Int16 : DType::UInt8;
    case 16: return layout.isSigned ? DType::Int16 : DType::UInt16;
    // Float64 holds every unsigned 32-bit value exactly, up to 4294967295.
    default: return layout.isSigned ? DType::Int32 : DType::Float64;
    }
}

// Little-endian stored pixels into `out`, keeping only the stored bits (sign-extended).
template <class Stored>
void unpack(const char* raw, const ImageLayout& layout, NdArray& out) {
    using Wide = std::conditional_t<std::is_signed_v<Stored>, std::int64_t, std::uint64_t>;
    // For 16-bit pixels with 12 bits stored, the top 4 bits are unused.
    const unsigned unused = 8 * sizeof(Stored) - layout.bitsStored;
    oculane::visitDType(out.dtype(), [&](auto tag) {
        using T = decltype(tag);
        T* dst = out.data<T>();
        // `raw` must hold out.size() pixels. Both callers check its length against the declared
        // image first. memcpy reads pixels that may be unaligned.
        for (std::int64_t i = 0; i < out.size(); ++i) {
            Stored v;
            std::memcpy(&v, raw + i * sizeof(Stored), sizeof(Stored));
            // Shifting up and back down drops the unused high bits and extends the sign.
            const Wide w = static_cast<Wide>(static_cast<Stored>(static_cast<std::make_unsigned_t<Stored>>(v) << unused)) >> unused;
            dst[i] = static_cast<T>(w);
        }
    });
}

void unpackPixels(const char* raw, const ImageLayout& layout, NdArray& out) {
    switch (layout.bitsAllocated) {
    case 8: return layout.isSigned ? unpack<std::int8_t>(raw, layout, out) : unpack<std::uint8_t>(raw, layout, out);
    case 16: return layout.isSigned ? unpack<std::int16_t>(raw, layout, out) : unpack<std::uint16_t>(raw, layout, out);
    default: return layout.isSigned ? unpack<std::int32_t>(raw, layout, out) : unpack<std::uint32_t>(raw, layout, out);
    }
}

// Compressed pixel data through GDCM's codecs, into `raw` of exactly `bytes` bytes, once each
// frame's codestream was found to hold the image the header declares.
void decode(const gdcm::File& file, const gdcm::DataElement& pixels, const ImageLayout& layout, std::uint64_t bytes,
            std::vector<char>& raw, const std::string& path) {
    const gdcm::TransferSyntax syntax = file.GetHeader().GetDataSetTransferSyntax();
    const gdcm::SequenceOfFragments* fragments = pixels.GetSequenceOfFragments();
    if (!fragments) fail(path, "no encapsulated pixel data");
    // The frames are checked against the declared image before any codec runs.
    if (const auto why = compressedFramesUnlike(*fragments, syntax, declaredImage(layout)))
        fail(path, *why);
    // The image is described from the attributes parsed above, not by GDCM's own image reader.
    gdcm::Image image;
    image.SetNumberOfDimensions(3);
    image.SetDimension(0, static_cast<unsigned>(layout.cols));
    image.SetDimension(1, static_cast<unsigned>(layout.rows));
    image.SetDimension(2, static_cast<unsigned>(layout.frames));
    image.SetPixelFormat(gdcm::PixelFormat(1, static_cast<unsigned short>(layout.bitsAllocated),
                                           static_cast<unsigned short>(layout.bitsStored),
                                           static_cast<unsigned short>(layout.bitsStored - 1), layout.isSigned));
    image.SetPhotometricInterpretation(gdcm::PhotometricInterpretation::MONOCHROME2);
    image.SetTransferSyntax(syntax);
    image.SetDataElement(pixels);
    // The decoded size must equal the size computed from the header before the buffer is sized to
    // it.
    if (image.GetBufferLength() != bytes) fail(path, "pixel data size does not match the image size");
    raw.resize(bytes);
    if (!image.GetBuffer(raw.data())) fail(path, "pixel data cannot be decoded");
}

NdArray readImage(const detail::SourceFile& source, bool as_uint8) {
    const std::string& path = source.path();
    quietGdcm();
    // The layout check runs on the open file before GDCM parses it.
    check_dicom_layout(path, source.name(), &imageError);
    gdcm::Reader reader;
    reader.SetFileName(source.name().c_str());
    // Read brings in the pixel data too, so the hook must run before it.
    source.dataFollow();  // GDCM reads the whole file, the pixel data with the rest
    if (!reader.Read()) fail(path, "not a readable DICOM file");
    const gdcm::File& file = reader.GetFile();
    const gdcm::DataSet& data = file.GetDataSet();
    const ImageLayout layout = imageLayout(data, path);

    // Sizes from the header are checked before anything is allocated.
    std::uint64_t bytes = layout.bitsAllocated / 8;
    // bytes times d is kept at or below INT64_MAX. Every dimension is nonzero, so the division is
    // defined. For 2-byte pixels, 512 x 512 x 100 gives 52,428,800 bytes.
    for (std::uint64_t d : {layout.cols, layout.rows, layout.frames}) {
        if (bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / d) fail(path, "image too large");
        bytes *= d;
    }
    if (!data.FindDataElement(kPixelData)) fail(path, "no pixel data");
    const gdcm::DataElement& pixels = data.GetDataElement(kPixelData);
    std::vector<char> decoded;
    const char* raw = nullptr;
    // Compressed data are decoded into a local vector. Native data are read in place from the
    // reader's buffer, which lives until this function returns, after `out` is filled.
    if (file.GetHeader().GetDataSetTransferSyntax().IsEncapsulated()) {
        decode(file, pixels, layout, bytes, decoded, path);
        raw = decoded.data();
    } else {
        const gdcm::ByteValue* value = pixels.GetByteValue();
        if (!value) fail(path, "pixel data are cut short");
        if (const auto why = nativePixelsUnlike(value->GetLength(), declaredImage(layout))) fail(path, *why);
        raw = value->GetPointer();
    }
    // A file without a frame count holds one two-dimensional image.
    const auto [r, c, f] = std::tuple{std::int64_t(layout.rows), std::int64_t(layout.cols), std::int64_t(layout.frames)};
    NdArray out = NdArray::empty(elementType(layout), layout.hasFrameCount ? Shape{f, r, c} : Shape{r, c});
    unpackPixels(raw, layout, out);
    // The scaled image is a new array; the unscaled one is returned as it is.
    return as_uint8 ? scale_to_uint8(out) : out;
}

std::string curveDocument(const detail::SourceFile& source) {
    const std::string& path = source.path();
    quietGdcm();
    check_dicom_layout(path, source.name(), &curveError);
    gdcm::Reader reader;
    reader.SetFileName(source.name().c_str());
    source.dataFollow();
    // The prefix ends in ": ", so each reason follows it directly.
    const std::string what = curveError(path, "");
    if (!reader.Read()) throw FileFormatError(what + "not a readable DICOM file");
    const gdcm::DataSet& data = reader.GetFile().GetDataSet();
    // The document must be present and labelled as JSON.
    if (!data.FindDataElement(kEncapsulatedDocument) ||
        readText(valueOf(data, kDocumentMimeType)) != kCurveDocumentMimeType)
        throw FileFormatError(what + "it holds no encapsulated " + kCurveDocumentMimeType + " document");
    const gdcm::ByteValue* document = data.GetDataElement(kEncapsulatedDocument).GetByteValue();
    if (!document) throw FileFormatError(what + "the encapsulated document is empty");
    // The length is bounded before the document is copied into a string.
    if (const auto why = oversizedCurveRecord(document->GetLength())) throw FileFormatError(what + *why);
    std::string json(document->GetPointer(), document->GetLength());
    // DICOM pads values to an even length.
    while (!json.empty() && (json.back() == '\0' || json.back() == ' ')) json.pop_back();
    return json;
}

}  // namespace

// Values are mapped linearly, the minimum to 0 and the maximum to 255. For int16 values from -100
// to 100, 0 maps to 127.5, which rounds to 128. A null or uint8 image is returned unchanged.
NdArray scale_to_uint8(const NdArray& image) {
    if (image.isNull() || image.dtype() == DType::UInt8) return image;
    // Plain names, not a structured binding: the lambda below captures them.
    const auto range = image.minmax();
    const double lo = range.first, hi = range.second;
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
            // NaN becomes 0, and clamping keeps any rounding error within 0..255.
            dst[i] = std::isnan(v) ? 0 : static_cast<std::uint8_t>(std::nearbyint(std::clamp(v, 0.0, 255.0)));
        }
    });
    return out;
}

// The file is opened once, and a change during the read is reported in place of the result.
NdArray inprocess::read_dicom_file(const std::string& path, bool as_uint8, std::function<void()> beforeData) {
    return detail::readSourceFile(path, kFormat, std::move(beforeData),
                                  [&](const detail::SourceFile& source) { return readImage(source, as_uint8); });
}

// Returns the JSON text with its DICOM padding removed.
std::string inprocess::dicom_curve_document(const std::string& path, std::function<void()> beforeData) {
    return detail::readSourceFile(path, kFormat, std::move(beforeData), &curveDocument);
}

}  // namespace quorix::FileIO
