// Curve-record helpers: validity, all-zero records and cache, workspace variable names.

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "BoundaryCatalogue.h"
#include "DataProcessing.h"

namespace quorix::DataProcessing {

using oculane::DType;

namespace {

// Matches only on exact, case-sensitive equality with one of the texts.
template <std::size_t N>
bool oneOf(const std::string& text, const std::array<const char*, N>& texts) {
    return std::any_of(texts.begin(), texts.end(), [&](const char* t) { return text == t; });
}

// size must hold three extents; each curve is frames by A-scans, size[0] by size[2], zero-filled.
std::shared_ptr<CurveRecord> zeroRecord(const Shape& size, const std::string& permute, const std::string& flip) {
    for (auto d : size)
        if (d < 0) throw std::invalid_argument("negative volume size " + oculane::shapeText(size));
    auto record = std::make_shared<CurveRecord>();
    // Each boundary its own array: editing one must not change another.
    for (const auto& boundary : oculane::boundaryCatalogue())
        record->curves.insert_or_assign(boundary.key, NdArray::zeros(DType::Float32, {size[0], size[2]}));
    record->volume_size = std::vector<std::int64_t>(size.begin(), size.end());
    record->permute = permute;
    record->flip = flip;
    return record;
}

}  // namespace

// Key names are not checked. With volume_size {49, 496, 512}, for example, every curve must be
// exactly 49 x 512.
bool validate_curve(const HostValue& value) {
    if (!value.isRecord() || !value.record()) return false;
    const CurveRecord& record = *value.record();
    if (!record.volume_size || record.volume_size->size() != 3) return false;
    if (!oneOf(record.permute, kPermuteTexts) || !oneOf(record.flip, kFlipTexts)) return false;
    if (record.curves.empty()) return false;
    const Shape expected{(*record.volume_size)[0], (*record.volume_size)[2]};
    return std::all_of(record.curves.begin(), record.curves.end(),
                       [&](const auto& entry) { return !entry.second.isNull() && entry.second.shape() == expected; });
}

std::shared_ptr<CurveRecord> create_zero_curve(std::int64_t frames, std::int64_t rows, std::int64_t cols) {
    return zeroRecord({frames, rows, cols}, "0,1,2", "None");
}

// The cache holds one record per permute and flip pair, keyed by generate_curve_dict_key. Each
// record is sized to the volume as that permutation shows it: were parse_permute to give {2, 1,
// 0}, a 10 x 20 x 30 volume would yield curves of 30 x 10.
CurveCache create_zero_curve_dict(std::int64_t frames, std::int64_t rows, std::int64_t cols) {
    const Shape size{frames, rows, cols};
    CurveCache cache;
    for (const char* permute : kPermuteTexts) {
        const auto axes = parse_permute(permute);
        const Shape transformed{size[axes[0]], size[axes[1]], size[axes[2]]};
        for (const char* flip : kFlipTexts)
            cache.insert_or_assign(generate_curve_dict_key(permute, flip), zeroRecord(transformed, permute, flip));
    }
    return cache;
}

std::shared_ptr<CurveRecord> convert_array_to_curve_dict(const NdArray& labels, std::int64_t nimgs,
                                                         std::int64_t nrows, std::int64_t ncols,
                                                         const std::string& permute, const std::string& flip) {
    // The labels must match the size before any transform; a null array is reported as "None".
    if (labels.isNull() || labels.shape() != Shape{nimgs, nrows, ncols})
        throw std::invalid_argument("label volume of shape " + (labels.isNull() ? std::string("None") : labels.shapeText()) +
                                    " does not match the volume size " + oculane::shapeText({nimgs, nrows, ncols}));
    // The labels are viewed as displayed and copied into contiguous int32, so the indexing below
    // is plain C order.
    const NdArray shown = transform_view(labels, permute, flip).astype(DType::Int32).contiguous();
    const std::int64_t frames = shown.dim(0), rows = shown.dim(1), cols = shown.dim(2);
    constexpr int kFluid = 15;
    const auto& catalogue = oculane::boundaryCatalogue();
    const int boundaries = static_cast<int>(catalogue.size());
    std::vector<NdArray> depths;
    // NaN start values mean a boundary never reached in an A-scan keeps NaN there.
    for (int k = 0; k < boundaries; ++k) depths.push_back(NdArray::full(DType::Float32, {frames, cols}, std::nan("")));
    const std::int32_t* data = shown.data<std::int32_t>();
    for (std::int64_t f = 0; f < frames; ++f) {
        for (std::int64_t c = 0; c < cols; ++c) {
            // Boundaries below `next` have their depth: an earlier row held a label past them.
            int next = 0;
            // Each A-scan is walked top-down, and a label above next sets row r for every boundary
            // from next up to the label. With labels 0,0,1,1,3 and five boundaries, row 2 sets
            // boundary 0, row 4 sets boundaries 1 and 2, and boundaries 3 and 4 stay NaN. Label 15
            // and any label not above next are passed over, so depths never move back up.
            for (std::int64_t r = 0; r < rows && next < boundaries; ++r) {
                const int label = data[(f * rows + r) * cols + c];
                if (label == kFluid || label <= next) continue;
                for (; next < std::min(label, boundaries); ++next) depths[next].data<float>()[f * cols + c] = float(r);
            }
        }
    }
    auto record = std::make_shared<CurveRecord>();
    for (int k = 0; k < boundaries; ++k) record->curves.insert_or_assign(catalogue[k].key, depths[k]);
    // The size is that of the transformed labels, not the shape given.
    record->volume_size = std::vector<std::int64_t>{frames, rows, cols};
    record->permute = permute;
    record->flip = flip;
    return record;
}

// Makes an identifier: ASCII letters, digits and "_" are kept and every other byte becomes "_". A
// leading digit gets a "_" in front, and one of the 35 Python keywords gets a "_" after it. So
// "2nd scan" becomes "_2nd_scan" and "class" becomes "class_".
std::string validate_variable_name(const std::string& name, const std::string& default_name) {
    static const std::array<const char*, 35> kReserved{
        "False", "None",   "True",     "and",   "as",     "assert", "async",  "await", "break",
        "class", "continue", "def",    "del",   "elif",   "else",   "except", "finally", "for",
        "from",  "global", "if",       "import", "in",    "is",     "lambda", "nonlocal", "not",
        "or",    "pass",   "raise",    "return", "try",   "while",  "with",   "yield"};
    // The default is returned as given, without these checks.
    if (name.empty()) return default_name;
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char ch = static_cast<unsigned char>(name[i]);
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_') {
            out += static_cast<char>(ch);
        } else {
            out += '_';
            // One "_" for a whole multi-byte UTF-8 character.
            while (ch >= 0xC0 && i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80) ++i;
        }
    }
    // out is never empty here, since each byte of a non-empty name adds at least one character.
    if (out[0] >= '0' && out[0] <= '9') out.insert(out.begin(), '_');
    if (oneOf(out, kReserved)) out += '_';
    return out;
}

}  // namespace quorix::DataProcessing
