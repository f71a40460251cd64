#include "DicomFrames.h"

#include <gdcmFragment.h>

#include <string_view>
#include <variant>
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

// The 32-bit little-endian number at `pos` of `data`, which holds it.
std::uint32_t le32(std::string_view data, std::size_t pos) {
    std::uint32_t value = 0;
    for (int b = 3; b >= 0; --b) value = value << 8 | static_cast<unsigned char>(data[pos + b]);
    return value;
}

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

// What a PackBits segment decodes to: its bytes, and whether a run goes past the frame's
// `pixels` (GDCM's decoder stops at the end of the run that reaches them, and fails when that
// run goes past them). A run cut short by the segment's end adds nothing (a segment is padded to
// an even length with a zero).
struct DecodedSegment {
    std::uint64_t bytes = 0;
    bool runPast = false;
};

DecodedSegment decodedSegment(std::string_view segment, std::uint64_t pixels) {
    DecodedSegment decoded;
    for (std::size_t at = 0; at < segment.size();) {
        const auto control = static_cast<signed char>(segment[at]);
        if (control == -128) {
            ++at;
            continue;
        }
        const std::size_t stored = control >= 0 ? control + 1 : 1;
        if (segment.size() - at - 1 < stored) break;
        const std::uint64_t run = control >= 0 ? stored : 1 - control;
        decoded.runPast = decoded.runPast || (decoded.bytes < pixels && decoded.bytes + run > pixels);
        decoded.bytes += run;
        at += 1 + stored;
    }
    return decoded;
}

// An RLE frame: the number of its segments and 15 offsets (32 bits, little endian), then the
// segments, one per byte of each sample, each decoding to one byte per pixel; writers leave one
// byte more, in a run of its own, which GDCM's decoder drops. Longer, the header understates the
// frame's rows or columns, and GDCM would read its first rows, or its rows sheared, as the frame.
std::optional<std::string> rleFrameUnlike(std::string_view data, const std::string& frame, const DeclaredImage& declared) {
    const auto offset = [&](std::size_t i) { return le32(data, 4 * i); };
    constexpr std::size_t kHeader = 64;
    if (data.size() < kHeader) return frame + " holds no RLE header";
    if (offset(0) > 15) return frame + " holds a malformed RLE header";
    const std::uint64_t segments = offset(0), expected = std::uint64_t{declared.samples} * (declared.bitsAllocated / 8);
    if (segments != expected)
        return frame + " holds " + std::to_string(segments) + (segments == 1 ? " RLE segment" : " RLE segments") + ", not the " +
               std::to_string(expected) + " of the header's " + std::to_string(declared.samples) +
               (declared.samples == 1 ? " sample" : " samples") + " of " + std::to_string(declared.bitsAllocated) + " bits allocated";
    const std::uint64_t length = declared.rows * declared.cols;
    for (std::size_t i = 1; i <= segments; ++i) {
        const std::uint64_t start = offset(i), end = i < segments ? offset(i + 1) : data.size();
        if (start < kHeader || start > end || end > data.size()) return frame + " holds a malformed RLE header";
        const DecodedSegment decoded = decodedSegment(data.substr(start, end - start), length);
        const bool sized = decoded.bytes == length || decoded.bytes == length + 1;
        if (!sized || decoded.runPast)
            return frame + "'s RLE segment " + std::to_string(i) + " decodes to " + std::to_string(decoded.bytes) + " bytes" +
                   (sized ? " in a run past the " : ", not the ") + std::to_string(length) + " of the header's " +
                   std::to_string(declared.rows) + " rows x " + std::to_string(declared.cols) + " columns";
    }
    return std::nullopt;
}

enum class Codec { Jpeg2000, Jpeg, JpegLs, Rle, None };

Codec codecOf(const gdcm::TransferSyntax& syntax) {
    using TS = gdcm::TransferSyntax;
    switch (static_cast<TS::TSType>(syntax)) {
    case TS::JPEG2000Lossless:
    case TS::JPEG2000:
    case TS::JPEG2000Part2Lossless:
    case TS::JPEG2000Part2: return Codec::Jpeg2000;
    case TS::JPEGBaselineProcess1:
    case TS::JPEGExtendedProcess2_4:
    case TS::JPEGExtendedProcess3_5:
    case TS::JPEGSpectralSelectionProcess6_8:
    case TS::JPEGFullProgressionProcess10_12:
    case TS::JPEGLosslessProcess14:
    case TS::JPEGLosslessProcess14_1: return Codec::Jpeg;
    case TS::JPEGLSLossless:
    case TS::JPEGLSNearLossless: return Codec::JpegLs;
    case TS::RLELossless: return Codec::Rle;
    default: return Codec::None;
    }
}

// Why one frame's codestream does not hold the declared image.
std::optional<std::string> frameUnlike(std::string_view data, Codec codec, const std::string& frame, const DeclaredImage& declared) {
    switch (codec) {
    case Codec::Jpeg2000: return codedFrameUnlike(jpeg2000Image(data), "JPEG 2000", frame, declared);
    case Codec::Jpeg: return codedFrameUnlike(jpegImage(data), "JPEG", frame, declared);
    case Codec::JpegLs: return codedFrameUnlike(jpegImage(data), "JPEG-LS", frame, declared);
    case Codec::Rle: return rleFrameUnlike(data, frame, declared);
    case Codec::None: break;
    }
    return std::nullopt;
}

// The fragments' bytes, where GDCM holds them.
std::vector<std::string_view> fragmentBytes(const gdcm::SequenceOfFragments& sequence) {
    std::vector<std::string_view> fragments;
    for (unsigned i = 0; i < sequence.GetNumberOfFragments(); ++i) {
        const gdcm::ByteValue* bytes = sequence.GetFragment(i).GetByteValue();
        fragments.push_back(bytes ? std::string_view(bytes->GetPointer(), bytes->GetLength()) : std::string_view());
    }
    return fragments;
}

// Each frame's first fragment by the Basic Offset Table, whose offsets (32 bits, little endian)
// count bytes from the first fragment's item, each item 8 bytes of tag and length before its
// own; nothing when they are not fragment starts in increasing order from 0.
std::optional<std::vector<std::size_t>> tableStarts(std::string_view table, const std::vector<std::string_view>& fragments) {
    if (table.size() % 4) return std::nullopt;
    std::vector<std::size_t> starts;
    std::uint64_t item = 0;
    std::size_t next = 0;
    for (std::size_t at = 0; at < table.size(); at += 4) {
        const std::uint32_t offset = le32(table, at);
        if (at == 0 ? offset != 0 : offset <= item) return std::nullopt;
        for (; next < fragments.size() && item < offset; ++next) item += 8 + fragments[next].size();
        if (item != offset || next == fragments.size()) return std::nullopt;
        starts.push_back(next);
    }
    return starts;
}

// A fragment that begins a frame's codestream: SOI for JPEG and JPEG-LS; SOC, or a JP2 file's
// signature box, for JPEG 2000.
bool startsCodestream(std::string_view fragment, Codec codec) {
    if (codec != Codec::Jpeg2000) return fragment.substr(0, 2) == "\xff\xd8";
    using namespace std::string_view_literals;
    return fragment.substr(0, 2) == "\xff\x4f" || fragment.substr(0, 12) == "\0\0\0\x0cjP  \r\n\x87\n"sv;
}

using FrameStarts = std::variant<std::vector<std::size_t>, std::string>;

std::string fragmentsText(std::size_t count) { return "pixel data in " + std::to_string(count) + " fragments"; }

FrameStarts byTable(std::string_view table, const std::vector<std::string_view>& fragments, std::uint64_t frames) {
    const auto starts = tableStarts(table, fragments);
    if (!starts) return std::string("a Basic Offset Table whose offsets are not fragment starts in increasing order from 0");
    if (starts->size() != frames)
        return fragmentsText(fragments.size()) + " of " + std::to_string(starts->size()) + " frames by its Basic Offset Table, for " +
               std::to_string(frames) + " frames";
    return *starts;
}

FrameStarts byCodestreams(const std::vector<std::string_view>& fragments, Codec codec, std::uint64_t frames) {
    if (!startsCodestream(fragments[0], codec)) return std::string("pixel data whose first fragment starts no codestream");
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < fragments.size(); ++i)
        if (startsCodestream(fragments[i], codec)) starts.push_back(i);
    if (starts.size() != frames)
        return fragmentsText(fragments.size()) + " of " + std::to_string(starts.size()) + " codestreams, for " + std::to_string(frames) +
               " frames";
    return starts;
}

// The first fragment of each frame, or why the fragments do not make the declared frames. A
// frame may span several fragments, except in RLE. As many fragments as frames are a frame
// each, whatever the table says (GDCM reads them so, and writers get the table wrong), so a
// frame whose codestream lacks its header is named as such; otherwise the table, where there
// is one, says where frames start, else the fragments that start a codestream.
FrameStarts frameStarts(const gdcm::SequenceOfFragments& sequence, const std::vector<std::string_view>& fragments, Codec codec,
                        std::uint64_t frames) {
    if (fragments.size() == frames) {
        std::vector<std::size_t> starts(frames);
        for (std::size_t i = 0; i < frames; ++i) starts[i] = i;
        return starts;
    }
    if (frames == 1 && !fragments.empty()) return std::vector<std::size_t>{0};
    if (codec == Codec::Rle || fragments.empty()) return fragmentsText(fragments.size()) + " for " + std::to_string(frames) + " frames";
    const gdcm::ByteValue* table = sequence.GetTable().GetByteValue();
    if (table && table->GetLength() > 0) return byTable({table->GetPointer(), table->GetLength()}, fragments, frames);
    return byCodestreams(fragments, codec, frames);
}

}  // namespace

std::optional<std::string> nativePixelsUnlike(std::uint64_t bytes, const DeclaredImage& declared) {
    const std::uint64_t frame = declared.rows * declared.cols * declared.samples * (declared.bitsAllocated / 8),
                        image = frame * declared.frames;
    if (bytes < image) return std::string("pixel data are cut short");
    const std::uint64_t surplus = bytes - image;
    const bool padToEven = image % 2 == 1 && surplus == 1;  // DICOM values have even lengths
    if (surplus < frame || padToEven) return std::nullopt;
    return "pixel data of " + std::to_string(bytes) + " bytes, a frame or more beyond the " + std::to_string(image) +
           " of the header's " + std::to_string(declared.frames) + (declared.frames == 1 ? " frame of " : " frames of ") +
           imageText(declared.rows, declared.cols, declared.samples, declared.bitsAllocated) + " allocated";
}

std::optional<std::string> compressedFramesUnlike(const gdcm::SequenceOfFragments& sequence, const gdcm::TransferSyntax& syntax,
                                                  const DeclaredImage& declared) {
    const Codec codec = codecOf(syntax);
    if (codec == Codec::None) return std::string("unsupported transfer syntax ") + gdcm::TransferSyntax::GetTSString(syntax);
    const std::vector<std::string_view> fragments = fragmentBytes(sequence);
    const auto starts = frameStarts(sequence, fragments, codec, declared.frames);
    if (const auto* why = std::get_if<std::string>(&starts)) return *why;
    const auto& first = std::get<std::vector<std::size_t>>(starts);
    std::string joined;
    for (std::size_t i = 0; i < first.size(); ++i) {
        const std::size_t end = i + 1 < first.size() ? first[i + 1] : fragments.size();
        std::string_view frame = fragments[first[i]];
        if (end - first[i] > 1) {  // a frame in several fragments is checked joined
            joined.clear();
            for (std::size_t f = first[i]; f < end; ++f) joined += fragments[f];
            frame = joined;
        }
        if (auto why = frameUnlike(frame, codec, "frame " + std::to_string(i + 1), declared)) return why;
    }
    return std::nullopt;
}

}  // namespace quorix::FileIO
