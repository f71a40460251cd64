/*
 * Writes a curve record as JSON text and reads it back through Qt's JSON parser. write_curve_json
 * builds the whole text in memory, with curves in catalogue order, and hands it to
 * replace_file_with. read_curve_json opens the file once through SourceFile and passes its bytes
 * to curve_record_from_json. That function refuses a document over the byte or list bound before
 * parsing, then checks each field in turn. Non-finite values are written as null and read back as
 * NaN, so gaps in a curve survive the round trip.
 */
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>

#include "AtomicReplace.h"
#include "BoundaryCatalogue.h"
#include "ContainerSupport.h"
#include "CurveJsonText.h"
#include "FileIO.h"

namespace quorix::FileIO {

using oculane::CurveRecord;
using oculane::DType;
using oculane::NdArray;

namespace {

// JSON numbers arrive as doubles: above 2^53 they are no longer exact integers, and a cast of
// anything beyond the 64-bit range is undefined, so sizes stop there.
constexpr double kMaxExactSize = 9007199254740992.0;

// Infinities are written as null too, since std::isfinite rejects them.
void appendNumber(std::string& out, double v, bool single) {
    if (!std::isfinite(v)) {
        out += "null";  // JSON has no NaN: a gap in a curve
        return;
    }
    char buf[32];
    // std::to_chars writes the shortest text that reads back to the same value. A float32 entry is
    // formatted as a float, so 0.1f gives "0.1" rather than its seventeen-digit double form. 32
    // bytes hold the longest such double.
    const auto res = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v))
                            : std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

void appendText(std::string& out, const std::string& text) {
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += buf;
        } else {
            out += c;
        }
    }
    out += '"';
}

// A 2-D array as a list of rows.
void appendMatrix(std::string& out, const NdArray& a) {
    // Only float32 matrices are written at float precision; every other type is written as a
    // double.
    const bool single = a.dtype() == DType::Float32;
    out += '[';
    for (std::int64_t r = 0; r < a.dim(0); ++r) {
        if (r) out += ", ";
        out += '[';
        for (std::int64_t c = 0; c < a.dim(1); ++c) {
            if (c) out += ", ";
            // Each element is read through value(), so the array need not be contiguous.
            appendNumber(out, a.value({r, c}), single);
        }
        out += ']';
    }
    out += ']';
}

// Catalogue keys first, in catalogue order, then any others in the record's order.
std::vector<std::string> curveKeysInOrder(const std::vector<std::string>& keys) {
    // Keys not in the catalogue keep their given order after the catalogued ones. With input
    // {other, catalogued}, the result is {catalogued, other}.
    std::vector<std::string> ordered;
    for (const auto& info : oculane::boundaryCatalogue())
        if (std::find(keys.begin(), keys.end(), info.key) != keys.end()) ordered.push_back(info.key);
    for (const auto& k : keys)
        if (!oculane::boundaryIndex(k)) ordered.push_back(k);
    return ordered;
}

// This file's own wording names a curve record, not a file format.
[[noreturn]] void fail(const std::string& path, const std::string& why) {
    throw FileFormatError("Cannot read " + path + " as a curve record: " + why);
}

// A list of equally long lists of numbers (null for a gap) as a float64 array.
NdArray readMatrix(const QJsonValue& value, const std::string& path, const std::string& what) {
    if (!value.isArray()) fail(path, what + " is not a list of lists");
    const QJsonArray rows = value.toArray();
    const std::int64_t nrows = rows.size();
    // The width comes from the first row, and each row must match it: [[1, 2], [3]] fails. An
    // empty list gives a 0x0 array. A first row that is not a list gives width 0, and the loop
    // then refuses that row.
    const std::int64_t ncols = nrows ? rows.first().toArray().size() : 0;
    NdArray out = NdArray::zeros(DType::Float64, {nrows, ncols});
    double* dst = out.data<double>();
    for (std::int64_t r = 0; r < nrows; ++r) {
        if (!rows[r].isArray() || rows[r].toArray().size() != ncols)
            fail(path, what + " is not a rectangular list of lists");
        const QJsonArray row = rows[r].toArray();
        for (std::int64_t c = 0; c < ncols; ++c) {
            const QJsonValue v = row[c];
            // null is read as NaN, the counterpart of appendNumber. Strings, booleans and nested
            // lists fail.
            if (v.isNull()) dst[r * ncols + c] = std::nan("");
            else if (v.isDouble()) dst[r * ncols + c] = v.toDouble();
            else fail(path, what + " holds a value that is not a number");
        }
    }
    return out;
}

std::string readText(const QJsonObject& o, const char* key, const std::string& path) {
    if (!o.value(key).isString()) fail(path, std::string("\"") + key + "\" is not a text");
    return o.value(key).toString().toStdString();
}

}  // namespace

void write_curve_json(const std::string& path, const CurveRecord& record) {
    std::string out = "{\"curves\": {";
    bool first = true;
    for (const auto& key : curveKeysInOrder(record.curves.keys())) {
        const NdArray& curve = record.curves.at(key);
        // A bad curve throws before anything is written, since the file is only replaced at the
        // end.
        if (curve.isNull() || curve.ndim() != 2)
            throw std::invalid_argument("write_curve_json: curve " + key + " is not a 2-D array");
        out += first ? "\n  " : ",\n  ";
        first = false;
        appendText(out, key);
        out += ": ";
        appendMatrix(out, curve);
    }
    // volume_size is always present, as null when the record has none.
    out += "},\n \"volume_size\": ";
    if (record.volume_size) {
        out += '[';
        for (std::size_t i = 0; i < record.volume_size->size(); ++i)
            out += (i ? ", " : "") + std::to_string((*record.volume_size)[i]);
        out += ']';
    } else {
        out += "null";
    }
    out += ",\n \"permute\": ";
    appendText(out, record.permute);
    out += ",\n \"flip\": ";
    appendText(out, record.flip);
    if (record.flatten_offset) {
        out += ",\n \"flatten_offset\": ";
        if (const double* v = std::get_if<double>(&*record.flatten_offset)) appendNumber(out, *v, false);
        else appendMatrix(out, std::get<NdArray>(*record.flatten_offset));
    }
    if (record.flatten_baseline) {
        out += ",\n \"flatten_baseline\": ";
        appendNumber(out, *record.flatten_baseline, false);
    }
    if (record.flatten_permute) {
        out += ",\n \"flatten_permute\": ";
        appendText(out, *record.flatten_permute);
    }
    out += "\n}\n";
    // The file is replaced only once the complete text exists.
    replace_file_with(path, {out});
}

CurveRecord read_curve_json(const std::string& path) {
    return detail::readSourceFile(path, ".json", {}, [&](const detail::SourceFile& source) {
        // The size is the open file's fstat size, checked before any byte is read.
        if (const auto why = oversizedCurveRecord(static_cast<std::uint64_t>(source.size()))) fail(path, *why);
        // QFile opens the /proc/self/fd name, so it reads the descriptor SourceFile checked, not
        // whatever the path names now.
        QFile file(QString::fromStdString(source.name()));
        if (!file.open(QIODevice::ReadOnly)) fail(path, file.errorString().toStdString());
        return curve_record_from_json(file.readAll(), path);
    });
}

std::optional<std::string> oversizedCurveRecord(std::uint64_t bytes) {
    // Both this function and curve_record_from_json apply the same byte bound.
    if (bytes <= kMaxCurveRecordBytes) return std::nullopt;
    return "a document of " + std::to_string(bytes) + " bytes, larger than the largest curve record (" +
           std::to_string(kMaxCurveRecordBytes) + " bytes, 256 MiB)";
}

namespace {

// The lists and objects the JSON text `json` opens, outside its strings; counted up to one past
// kMaxCurveRecordLists.
std::uint64_t listsOpened(const QByteArray& json) {
    // Brackets inside strings do not count. An escaped quote does not end a string, so {"a":
    // "\"[["} counts one.
    std::uint64_t lists = 0;
    bool inString = false, escaped = false;
    for (const char c : json) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if ((c == '[' || c == '{') && ++lists > kMaxCurveRecordLists) {
            // Counting stops at one past the bound, so a huge document is not scanned to its end
            // once it is refused.
            break;
        }
    }
    return lists;
}

}  // namespace

CurveRecord curve_record_from_json(const QByteArray& json, const std::string& path) {
    // Both bounds are checked before QJsonDocument allocates anything for the text.
    if (const auto why = oversizedCurveRecord(static_cast<std::uint64_t>(json.size()))) fail(path, *why);
    if (listsOpened(json) > kMaxCurveRecordLists)
        fail(path, "a document of more than " + std::to_string(kMaxCurveRecordLists) +
                       " lists and objects, more than the largest curve record holds");
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) fail(path, "malformed JSON: " + error.errorString().toStdString());
    if (!doc.isObject()) fail(path, "the top-level value is not an object");
    const QJsonObject top = doc.object();

    CurveRecord record;
    if (!top.value("curves").isObject()) fail(path, "\"curves\" is missing or not an object");
    const QJsonObject curves = top.value("curves").toObject();
    std::vector<std::string> keys;
    for (auto it = curves.begin(); it != curves.end(); ++it) keys.push_back(it.key().toStdString());
    // Curves are read in catalogue order, the same order the writer uses.
    for (const auto& key : curveKeysInOrder(keys))
        record.curves[key] = readMatrix(curves.value(QString::fromStdString(key)), path, "curve " + key);

    // A missing or null volume_size means none. A value that is not a list reads as empty and
    // fails the three-size check below.
    if (top.contains("volume_size") && !top.value("volume_size").isNull()) {
        const QJsonArray size = top.value("volume_size").toArray();
        std::vector<std::int64_t> dims;
        for (const auto& v : size) {
            const double d = v.toDouble();
            if (!v.isDouble() || !(d >= 0 && d <= kMaxExactSize) || d != std::floor(d))
                fail(path, "\"volume_size\" holds a value that is not a size");
            dims.push_back(static_cast<std::int64_t>(d));
        }
        // The count is checked after the values, so [1, 2, "x"] reports the bad value rather than
        // the count.
        if (dims.size() != 3) fail(path, "\"volume_size\" does not hold three sizes");
        record.volume_size = dims;
    }
    // A missing permute or flip leaves the record's default in place.
    if (top.contains("permute")) record.permute = readText(top, "permute", path);
    if (top.contains("flip")) record.flip = readText(top, "flip", path);
    if (top.contains("flatten_offset")) {
        const QJsonValue v = top.value("flatten_offset");
        // Anything that is not a number is read as a matrix. A string therefore fails as "not a
        // list of lists".
        if (v.isDouble()) record.flatten_offset = v.toDouble();
        else record.flatten_offset = readMatrix(v, path, "\"flatten_offset\"");
    }
    if (top.contains("flatten_baseline")) {
        if (!top.value("flatten_baseline").isDouble()) fail(path, "\"flatten_baseline\" is not a number");
        record.flatten_baseline = top.value("flatten_baseline").toDouble();
    }
    if (top.contains("flatten_permute")) record.flatten_permute = readText(top, "flatten_permute", path);
    return record;
}

}  // namespace quorix::FileIO
