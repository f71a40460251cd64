#pragma once
// The image each compressed frame of a DICOM file holds, read from its codestream's own header,
// and the size of native pixel data, checked against the image the data set declares before any
// codec decodes it. GDCM's codecs decode into a buffer of the declared size and are handed back
// that size whatever they wrote: a JPEG 2000 codestream of a smaller image leaves the rest of the
// buffer uninitialised, one of a larger image overruns it inside the decoder, an RLE segment
// that decodes short shifts every value after it, and one that decodes long, like native pixel
// data a frame or more longer than the declared frames, is read as its first rows or sheared.

#include <gdcmSequenceOfFragments.h>
#include <gdcmTransferSyntax.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quorix::FileIO {

// What the data set declares: Rows, Columns, Samples per Pixel, Bits Allocated, frames.
struct DeclaredImage {
    std::uint64_t rows = 0, cols = 0, frames = 1;
    unsigned samples = 1, bitsAllocated = 0;
};

// Why the frames in `fragments`, compressed as `syntax` stores them, are not the image
// `declared` gives, naming both sizes; nothing when each frame's codestream holds that image:
// for JPEG 2000 its SIZ marker, for JPEG and JPEG-LS its frame header, for RLE the number of
// its segments and the length each decodes to (a frame's pixels, or one byte more). A frame of
// RLE is one fragment (all of them for a single frame); one of the others may span several,
// grouped by the Basic Offset Table or, when that is empty, by the fragments that start a
// codestream. Other encapsulated syntaxes are refused (GDCM has no codec for them).
std::optional<std::string> compressedFramesUnlike(const gdcm::SequenceOfFragments& fragments, const gdcm::TransferSyntax& syntax,
                                                  const DeclaredImage& declared);

// Why native pixel data of `bytes` bytes are not the image `declared` gives: fewer bytes than
// its frames, or a whole frame or more beyond them (naming both sizes); nothing for a smaller
// surplus, which is padding readers are to accept, nor for the one byte that pads frames of an
// odd number of bytes to the even length of every DICOM value, a whole frame when a frame is a byte.
std::optional<std::string> nativePixelsUnlike(std::uint64_t bytes, const DeclaredImage& declared);

}  // namespace quorix::FileIO
