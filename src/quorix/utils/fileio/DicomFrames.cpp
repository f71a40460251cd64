#include "DicomFrames.h"

#include <gdcmFragment.h>

#include <string_view>
#include <vector>

namespace quorix::FileIO {

namespace {

// The image a codestream holds; `bits` is its samples' precision.
struct CodedImage {
    std::uint64_t rows = 0, cols = 0;
    unsigned samples = 0, bits = 0;
};

// Big-endian fields of a codestream's header; a field past its end reads 0 and marks it cut.
struct Fields {
    std::string_view data;
    bool cut = false;
    std::uint64_t at(std::size_t pos, std::size_t size) {
        if (pos > data.size() || size > data.size() - pos) {
            cut = true;
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i) value = value << 8 | static_cast<unsigned char>(data[pos + i]);
        return value;
    }
};

std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// A JPEG 2000 frame is a codestream, or a JP2 file whose contiguous codestream box holds it.
std::string_view jpeg2000Codestream(std::string_view frame) {
    if (frame.substr(0, 2) == "\xff\x4f") return frame;
    Fields fields{frame};
    for (std::size_t pos = 0; pos < frame.size();) {
        std::uint64_t length = fields.at(pos, 4), header = 8;
        if (length == 1) {  // a 64-bit length follows the type
            length = fields.at(pos + 8, 8);
            header = 16;
        }
        if (length == 0) length = frame.size() - pos;  // the last box
        if (fields.cut || length < header || length > frame.size() - pos) return {};
        if (frame.substr(pos + 4, 4) == "jp2c") return frame.substr(pos + header, length - header);
        pos += length;
    }
    return {};
}

// The image of a JPEG 2000 codestream, from its SIZ marker (right after SOC): the reference
// grid's extent and offset, the tiles', the number of components, then each component's
// precision and sub-sampling. The decoder gives a component the grid's extent sub-sampled.
std::optional<CodedImage> jpeg2000Image(std::string_view frame) {
    Fields siz{jpeg2000Codestream(frame)};
    if (siz.at(0, 2) != 0xff4f || siz.at(2, 2) != 0xff51) return std::nullopt;
    const std::uint64_t width = siz.at(8, 4), height = siz.at(12, 4), left = siz.at(16, 4), top = siz.at(20, 4);
    const auto samples = static_cast<unsigned>(siz.at(40, 2));
    const auto bits = static_cast<unsigned>((siz.at(42, 1) & 0x7f) + 1);
    const std::uint64_t dx = siz.at(43, 1), dy = siz.at(44, 1);
    if (siz.cut || left >= width || top >= height || dx == 0 || dy == 0) return std::nullopt;
    return CodedImage{ceilDiv(height, dy) - ceilDiv(top, dy), ceilDiv(width, dx) - ceilDiv(left, dx), samples, bits};
}

// A start-of-frame marker: the baseline, extended, progressive and lossless ones, and JPEG-LS's.
bool startsFrame(std::uint64_t marker) {
    return (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) || marker == 0xf7;
}

// The image of a JPEG or JPEG-LS frame, from its frame header: the first such marker after SOI,
// its length, precision, lines, samples per line and number of components.
std::optional<CodedImage> jpegImage(std::string_view frame) {
    Fields fields{frame};
    if (fields.at(0, 2) != 0xffd8) return std::nullopt;
    for (std::size_t pos = 2; fields.at(pos, 1) == 0xff;) {
        const std::uint64_t marker = fields.at(pos + 1, 1);
        if (startsFrame(marker)) {
            const CodedImage image{fields.at(pos + 5, 2), fields.at(pos + 7, 2), static_cast<unsigned>(fields.at(pos + 9, 1)),
                                   static_cast<unsigned>(fields.at(pos + 4, 1))};
            return fields.cut ? std::nullopt : std::optional(image);
        }
        if (marker == 0xda || marker == 0xd9) break;  // a scan, or the end, before any frame header
        if (marker == 0xff) pos += 1;                  // a fill byte
        else if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) pos += 2;  // markers without a length
        else pos += 2 + fields.at(pos + 2, 2);
    }
    return std::nullopt;
}

// The bytes a decoder writes per sample of `bits` bits.
unsigned bytesPerSample(unsigned bits) { return bits <= 8 ? 1 : bits <= 16 ? 2 : 4; }

std::string imageText(std::uint64_t rows, std::uint64_t cols, unsigned samples, unsigned bits) {
    return std::to_string(rows) + " rows x " + std::to_string(cols) + " columns, " + std::to_string(samples) +
           (samples == 1 ? " sample" : " samples") + " of " + std::to_string(bits) + " bits";
}

// A frame of JPEG 2000, JPEG or JPEG-LS, which the codecs decode at 1, 2 or 4 bytes a sample.
std::optional<std::string> codedFrameUnlike(const std::optional<CodedImage>& image, const char* kind, const std::string& frame,
                                            const DeclaredImage& declared) {
    if (!image) return frame + " holds no " + kind + " image header";
    if (image->rows == declared.rows && image->cols == declared.cols && image->samples == declared.samples &&
        8 * bytesPerSample(image->bits) == declared.bitsAllocated)
        return std::nullopt;
    return frame + " holds a " + kind + " image of " + imageText(image->rows, image->cols, image->samples, image->bits) +
           ", not the header's " + imageText(declared.rows, declared.cols, declared.samples, declared.bitsAllocated) + " allocated";
}

// The bytes a PackBits segment decodes to, up to the first run that reaches `length` (GDCM's
// decoder stops there); a run cut short by the segment's end adds nothing (a segment is padded
// to an even length with a zero).
std::uint64_t decodedLength(std::string_view segment, std::uint64_t length) {
    std::uint64_t decoded = 0;
    for (std::size_t at = 0; at < segment.size() && decoded < length;) {
        const auto control = static_cast<signed char>(segment[at]);
        if (control == -128) {
            ++at;
            continue;
        }
        const std::size_t stored = control >= 0 ? control + 1 : 1;
        if (segment.size() - at - 1 < stored) break;
        decoded += control >= 0 ? stored : 1 - control;
        at += 1 + stored;
    }
    return decoded;
}

// An RLE frame: the number of its segments and 15 offsets (32 bits, little endian), then the
// segments, one per byte of each sample, each decoding to one byte per pixel.
std::optional<std::string> rleFrameUnlike(std::string_view data, const std::string& frame, const DeclaredImage& declared) {
    const auto offset = [&](std::size_t i) {
        std::uint32_t value = 0;
        for (int b = 3; b >= 0; --b) value = value << 8 | static_cast<unsigned char>(data[4 * i + b]);
        return value;
    };
    constexpr std::size_t kHeader = 64;
    if (data.size() < kHeader) return frame + " holds no RLE header";
    if (offset(0) > 15) return frame + " holds a malformed RLE header";
    const std::uint64_t segments = offset(0), expected = std::uint64_t{declared.samples} * (declared.bitsAllocated / 8);
    if (segments != expected)
        return frame + " holds " + std::to_string(segments) + " RLE segments, not the " + std::to_string(expected) + " of the header's " +
               std::to_string(declared.samples) + (declared.samples == 1 ? " sample" : " samples") + " of " +
               std::to_string(declared.bitsAllocated) + " bits allocated";
    const std::uint64_t length = declared.rows * declared.cols;
    for (std::size_t i = 1; i <= segments; ++i) {
        const std::uint64_t start = offset(i), end = i < segments ? offset(i + 1) : data.size();
        if (start < kHeader || start > end || end > data.size()) return frame + " holds a malformed RLE header";
        const std::uint64_t decoded = decodedLength(data.substr(start, end - start), length);
        if (decoded != length)
            return frame + "'s RLE segment " + std::to_string(i) + " decodes to " + std::to_string(decoded) + " bytes, not the " +
                   std::to_string(length) + " of the header's " + std::to_string(declared.rows) + " rows x " +
                   std::to_string(declared.cols) + " columns";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> compressedFramesUnlike(const gdcm::SequenceOfFragments& fragments, const gdcm::TransferSyntax& syntax,
                                                  const DeclaredImage& declared) {
    using TS = gdcm::TransferSyntax;
    const auto count = static_cast<std::uint64_t>(fragments.GetNumberOfFragments());
    std::vector<std::string_view> frames;
    std::string joined;
    if (count == declared.frames) {
        for (std::uint64_t i = 0; i < count; ++i) {
            const gdcm::ByteValue* bytes = fragments.GetFragment(static_cast<unsigned>(i)).GetByteValue();
            frames.push_back(bytes ? std::string_view(bytes->GetPointer(), bytes->GetLength()) : std::string_view());
        }
    } else if (declared.frames == 1) {
        joined.resize(fragments.ComputeByteLength());
        if (!fragments.GetBuffer(joined.data(), joined.size())) return "malformed encapsulated pixel data";
        frames.push_back(joined);
    } else {
        return "pixel data in " + std::to_string(count) + " fragments for " + std::to_string(declared.frames) + " frames";
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::string frame = "frame " + std::to_string(i + 1);
        std::optional<std::string> why;
        switch (static_cast<TS::TSType>(syntax)) {
        case TS::JPEG2000Lossless:
        case TS::JPEG2000:
        case TS::JPEG2000Part2Lossless:
        case TS::JPEG2000Part2: why = codedFrameUnlike(jpeg2000Image(frames[i]), "JPEG 2000", frame, declared); break;
        case TS::JPEGBaselineProcess1:
        case TS::JPEGExtendedProcess2_4:
        case TS::JPEGExtendedProcess3_5:
        case TS::JPEGSpectralSelectionProcess6_8:
        case TS::JPEGFullProgressionProcess10_12:
        case TS::JPEGLosslessProcess14:
        case TS::JPEGLosslessProcess14_1: why = codedFrameUnlike(jpegImage(frames[i]), "JPEG", frame, declared); break;
        case TS::JPEGLSLossless:
        case TS::JPEGLSNearLossless: why = codedFrameUnlike(jpegImage(frames[i]), "JPEG-LS", frame, declared); break;
        case TS::RLELossless: why = rleFrameUnlike(frames[i], frame, declared); break;
        default: return std::string("unsupported transfer syntax ") + TS::GetTSString(syntax);
        }
        if (why) return why;
    }
    return std::nullopt;
}

}  // namespace quorix::FileIO
