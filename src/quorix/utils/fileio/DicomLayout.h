#pragma once
// The byte layout of a DICOM Part 10 file, checked before GDCM parses it.

#include <string>

namespace quorix::FileIO {

// GDCM trusts the lengths in a file: a value cut short or a length past the end stops it on an
// assertion, not an error. This walks the file element by element, into sequences and
// encapsulated pixel data, and throws FileFormatError(describe(path, why)) unless every value
// lies inside the file and its sequence. Explicit and implicit VR little endian only. The file
// is opened as `name`, `path` is how messages name it.
void check_dicom_layout(const std::string& path, const std::string& name,
                        std::string (*describe)(const std::string& path, const std::string& why));

}  // namespace quorix::FileIO
