#pragma once
// The JSON curve-record text, for containers that carry it inside another file (DICOM).

#include <QByteArray>
#include <cstdint>
#include <optional>
#include <string>

#include "HostValue.h"

namespace quorix::FileIO {

inline constexpr const char* kCurveDocumentMimeType = "application/json";

// The largest curve record this program writes for the largest scan it opens (1024 frames of
// 1024 A-scans), rounded up: per A-scan 14 boundaries of float32 depths, each at most 16 bytes
// with its separator ("-1.1754944e-38, "), and a flatten offset of at most 26
// ("-2.2250738585072014e-308, "), 250 bytes; 250 MiB in all, the lists' brackets and the keys
// less than 1 MiB more. A larger document is refused before it is read or parsed.
inline constexpr std::uint64_t kMaxCurveRecordBytes = std::uint64_t{256} << 20;
// Each list or object costs the parser about 190 bytes, 95 times the two bytes of an empty one:
// a record holds one list per frame for each of its 15 matrices, and a scan of 1024 x 1024
// A-scans has at most that many frames, so no record holds more than 16 per A-scan. A document
// of more is refused before it is parsed. Within both bounds parsing one took at most 6,142 MiB,
// 6,399 MiB on the window's road, which holds the file's text too (BM_CurveRecordMemory: lists of
// eight zeros filling the byte bound, linear from 16, 32 and 64 MiB; 6,144 and 6,401 MiB measured
// at the bound itself).
inline constexpr std::uint64_t kMaxCurveRecordLists = std::uint64_t{16} << 20;

// Why a curve record of `bytes` bytes is refused unparsed; nothing within the bound.
std::optional<std::string> oversizedCurveRecord(std::uint64_t bytes);

// Parses the text of a JSON segmentation file; failures name `path`, the file it came from.
oculane::CurveRecord curve_record_from_json(const QByteArray& json, const std::string& path);

}  // namespace quorix::FileIO
