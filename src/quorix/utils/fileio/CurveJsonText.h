#pragma once
// The JSON curve-record text, for containers that carry it inside another file (DICOM).

#include <QByteArray>
#include <string>

#include "HostValue.h"

namespace quorix::FileIO {

inline constexpr const char* kCurveDocumentMimeType = "application/json";

// Parses the text of a JSON segmentation file; failures name `path`, the file it came from.
oculane::CurveRecord curve_record_from_json(const QByteArray& json, const std::string& path);

}  // namespace quorix::FileIO
