// Volume transforms, flattening along the RPE-BM reference and the range of interest.

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "DataProcessing.h"

namespace quorix::DataProcessing {

using oculane::DType;
using oculane::visitDType;

// Splits the text at commas and takes each piece as one axis, which must be a single digit from 0
// to 2 not used before. "1,0,2" gives {1, 0, 2}, while "", "0,1", "0,1,1" and "0,1,2," all throw.
std::array<int, 3> parse_permute(const std::string& permute) {
    std::array<int, 3> axes{};
    std::array<bool, 3> seen{};
    std::size_t n = 0, pos = 0;
    while (true) {
        const std::size_t comma = permute.find(',', pos);
        const std::string piece = permute.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        // n == 3 here means a fourth piece follows three valid ones, so it is refused before
        // axes[3] would be written.
        if (n == 3 || piece.size() != 1 || piece[0] < '0' || piece[0] > '2' || seen[piece[0] - '0'])
            throw std::invalid_argument("not an axis order of three axes: \"" + permute + "\"");
        axes[n++] = piece[0] - '0';
        seen[axes[n - 1]] = true;
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    // Catches texts that end after fewer than three axes, such as "0,1".
    if (n != 3) throw std::invalid_argument("not an axis order of three axes: \"" + permute + "\"");
    return axes;
}

namespace {

// The axis a flip text reverses, counted after the permutation; -1 for none.
int flipAxis(const std::string& flip) {
    // Any other text, "None" included, reverses nothing.
    if (flip == "Left-Right") return 2;
    if (flip == "Up-Down") return 1;
    return -1;
}

void requireVolume(const NdArray& a, const char* what) {
    if (a.ndim() != 3) throw std::invalid_argument(std::string(what) + " must be 3-D, got shape " + a.shapeText());
}

// Least-squares polynomial of degree <= 2 through (x, y); its coefficients low order first.
// Fewer distinct points lower the degree, so every frame with one depth has a fit.
std::array<double, 3> fitQuadratic(const std::vector<double>& x, const std::vector<double>& y) {
    // The degree starts at min(2, points - 1), so with one point or none the loop is skipped and
    // the mean of y below is returned (0 for no points). For x = -1 and 1 with y = 3 and 5, degree
    // 1 solves [[2, 0 | 8], [0, 2 | 2]] to {4, 1, 0}.
    for (int degree = std::min<int>(2, static_cast<int>(x.size()) - 1); degree > 0; --degree) {
        const int n = degree + 1;
        // m holds the normal equations of the n coefficients, and column n holds the sums of p
        // times y.
        double m[3][4] = {};
        for (std::size_t i = 0; i < x.size(); ++i) {
            double p[3] = {1, x[i], x[i] * x[i]};
            for (int r = 0; r < n; ++r) {
                for (int c = 0; c < n; ++c) m[r][c] += p[r] * p[c];
                m[r][n] += p[r] * y[i];
            }
        }
        bool singular = false;
        // Gauss-Jordan elimination with partial pivoting clears each pivot column in every other
        // row, so m ends diagonal.
        for (int col = 0; col < n && !singular; ++col) {
            int pivot = col;
            for (int r = col + 1; r < n; ++r)
                if (std::abs(m[r][col]) > std::abs(m[pivot][col])) pivot = r;
            // A pivot this small, scaled by the point count, means the points cannot fix this
            // degree, so the next lower degree is tried.
            if (std::abs(m[pivot][col]) < 1e-9 * x.size()) singular = true;
            else {
                std::swap(m[col], m[pivot]);
                for (int r = 0; r < n; ++r) {
                    if (r == col) continue;
                    const double k = m[r][col] / m[col][col];
                    for (int c = col; c <= n; ++c) m[r][c] -= k * m[col][c];
                }
            }
        }
        if (singular) continue;
        std::array<double, 3> coef{};
        for (int r = 0; r < n; ++r) coef[r] = m[r][n] / m[r][r];
        return coef;
    }
    double mean = 0;
    for (double v : y) mean += v;
    return {y.empty() ? 0.0 : mean / static_cast<double>(y.size()), 0, 0};
}

// The reference depth of every A-scan (frames x cols, C order): the reference itself with
// its gaps filled from the frame's fit ("RPE-BM"), or the fit throughout ("Fitting").
std::vector<double> referenceDepths(const NdArray& reference, bool fitted) {
    const std::int64_t frames = reference.dim(0), cols = reference.dim(1);
    std::vector<double> depths(static_cast<std::size_t>(frames * cols));
    double total = 0;
    std::int64_t finite = 0;
    bool anyNonZero = false;
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::int64_t c = 0; c < cols; ++c) {
            // NaN and infinite depths stay in place as gaps. Only finite ones count toward the
            // mean and the non-zero check, so finite is at least 1 whenever the division below
            // runs.
            const double v = reference.value({f, c});
            depths[f * cols + c] = v;
            if (std::isfinite(v)) {
                total += v;
                ++finite;
                anyNonZero |= v != 0;
            }
        }
    if (!anyNonZero) throw std::invalid_argument("the RPE-BM reference holds no boundary (all zero or missing)");
    const double mean = total / static_cast<double>(finite);
    // x in [-1, 1] keeps the normal equations well conditioned for any width.
    const double half = std::max(1.0, (static_cast<double>(cols) - 1) / 2);
    std::vector<double> x, y;
    for (std::int64_t f = 0; f < frames; ++f) {
        double* row = depths.data() + f * cols;
        x.clear();
        y.clear();
        for (std::int64_t c = 0; c < cols; ++c)
            if (std::isfinite(row[c])) {
                x.push_back((static_cast<double>(c) - half) / half);
                y.push_back(row[c]);
            }
        if (x.empty()) {  // a frame without any depth lies at the volume's mean depth
            std::fill(row, row + cols, mean);
            continue;
        }
        // With "RPE-BM", a frame whose every depth is finite is left as given, and only frames
        // with gaps are fitted.
        if (!fitted && static_cast<std::int64_t>(x.size()) == cols) continue;
        const auto k = fitQuadratic(x, y);
        for (std::int64_t c = 0; c < cols; ++c) {
            const double xc = (static_cast<double>(c) - half) / half;
            // With "Fitting", every A-scan takes the fitted value. With "RPE-BM", only the gaps
            // do.
            if (fitted || !std::isfinite(row[c])) row[c] = k[0] + k[1] * xc + k[2] * xc * xc;
        }
    }
    return depths;
}

// Every A-scan moved down by its offset, circularly: out[(r + offset) mod rows] = in[r].
// Neighbouring A-scans mostly share an offset, so each output row is copied as runs of
// A-scans with one source row each; that keeps the copy contiguous on both sides.
NdArray rollDown(const NdArray& volume, const std::int32_t* offsets) {
    // The source is read through its strides, so a transposed or flipped view needs no copy first.
    // The result is a fresh C-ordered array.
    const std::int64_t frames = volume.dim(0), rows = volume.dim(1), cols = volume.dim(2);
    NdArray result = NdArray::empty(volume.dtype(), volume.shape());  // every element is written
    // Returns before any modulo by rows, which would divide by zero for a volume with no rows.
    if (result.size() == 0) return result;
    struct Run {
        std::int64_t first, count, start;  // A-scans [first, first + count) read from row start + r
    };
    std::vector<Run> runs;
    visitDType(volume.dtype(), [&](auto tag) {
        using T = decltype(tag);
        const T* src = volume.data<T>();
        T* dst = result.data<T>();
        const auto& st = volume.strides();
        for (std::int64_t f = 0; f < frames; ++f) {
            runs.clear();
            for (std::int64_t c = 0; c < cols; ++c) {
                // s is the source row offset (r - offset) mod rows, kept in [0, rows). With rows =
                // 10 and offset 3, s = 7, so output row 3 reads row (7 + 3) - 10 = 0.
                std::int64_t s = -static_cast<std::int64_t>(offsets[f * cols + c]) % rows;
                if (s < 0) s += rows;
                if (!runs.empty() && runs.back().start == s) ++runs.back().count;
                else runs.push_back({c, 1, s});
            }
            const T* frame = src + f * st[0];
            T* out = dst + f * rows * cols;
            for (std::int64_t r = 0; r < rows; ++r, out += cols)
                for (const Run& run : runs) {
                    std::int64_t from = run.start + r;
                    if (from >= rows) from -= rows;
                    const T* in = frame + from * st[1] + run.first * st[2];
                    T* to = out + run.first;
                    // A unit stride on the A-scan axis lets each run be read as one contiguous
                    // block. Otherwise each element is stepped by the stride.
                    if (st[2] == 1) {
                        for (std::int64_t k = 0; k < run.count; ++k) to[k] = in[k];
                    } else {
                        for (std::int64_t k = 0; k < run.count; ++k) to[k] = in[k * st[2]];
                    }
                }
        }
    });
    return result;
}

}  // namespace

NdArray transform_view(const NdArray& volume, const std::string& permute, const std::string& flip) {
    if (volume.isNull()) return volume;
    requireVolume(volume, "transform_view: the volume");
    const auto axes = parse_permute(permute);
    const int flipped = flipAxis(flip);
    // The identity transform returns the argument itself rather than a new view.
    if (axes == std::array<int, 3>{0, 1, 2} && flipped < 0) return volume;
    NdArray view = volume.transpose({axes[0], axes[1], axes[2]});
    // The flip index counts axes of the permuted view, so "Up-Down" reverses the view's axis 1
    // whichever source axis lands there.
    return flipped < 0 ? view : view.flip(flipped);
}

FlattenResult flatten_oct_octa(const NdArray& oct, const NdArray& octa, const std::string& permute,
                               const std::string& method, const NdArray& reference_curve) {
    if (permute != "auto") throw std::invalid_argument("flatten_oct_octa: unknown permute \"" + permute + "\"");
    if (method != "RPE-BM" && method != "Fitting")
        throw std::invalid_argument("flatten_oct_octa: unknown method \"" + method + "\"");
    if (oct.isNull() && octa.isNull()) throw std::invalid_argument("flatten_oct_octa: no volume to flatten");
    if (!oct.isNull()) requireVolume(oct, "the OCT volume");
    if (!octa.isNull()) requireVolume(octa, "the OCTA volume");
    const Shape& shape = oct.isNull() ? octa.shape() : oct.shape();
    if (!oct.isNull() && !octa.isNull() && oct.shape() != octa.shape())
        throw std::invalid_argument("OCT " + oct.shapeText() + " and OCTA " + octa.shapeText() +
                                    " volumes differ in size");
    if (reference_curve.isNull()) throw std::invalid_argument("flatten_oct_octa: no RPE-BM reference curve");
    // The reference is frames x A-scans, matching axes 0 and 2 of the volumes.
    if (reference_curve.shape() != Shape{shape[0], shape[2]})
        throw std::invalid_argument("the RPE-BM reference of shape " + reference_curve.shapeText() +
                                    " does not fit volumes of shape " + oculane::shapeText(shape));

    const std::vector<double> depths = referenceDepths(reference_curve, method == "Fitting");
    double mean = 0;
    for (double d : depths) mean += d;
    mean /= static_cast<double>(std::max<std::size_t>(1, depths.size()));
    FlattenResult result;
    // The baseline is the mean of the filled or fitted depths, rounded to a row and kept within
    // [0, rows - 1].
    result.baseline = std::clamp(std::round(mean), 0.0, static_cast<double>(std::max<std::int64_t>(0, shape[1] - 1)));
    NdArray offsets = NdArray::empty(DType::Int32, {shape[0], shape[2]});
    std::int32_t* off = offsets.data<std::int32_t>();
    for (std::size_t i = 0; i < depths.size(); ++i) {
        // Each offset is the reference's distance to the baseline. Baseline 200 and depth 187.4
        // give 12.6, which rounds to 13, so that A-scan moves 13 rows down. The clamp keeps
        // llround and the int32 cast defined for extreme depths.
        const double shift = std::clamp(result.baseline - depths[i], -1e9, 1e9);  // whole rows, in int range
        off[i] = static_cast<std::int32_t>(std::llround(shift));
    }
    // Both volumes use one offset map, so OCT and OCTA stay aligned row for row.
    if (!oct.isNull()) result.oct = rollDown(oct, off);
    if (!octa.isNull()) result.octa = rollDown(octa, off);
    result.offset = offsets;
    return result;
}

CurveCache add_flatten_parameters_in_curve_dict(const CurveCache& cache, const FlattenOffset& offset,
                                                double baseline, const std::array<int, 3>& permute) {
    const std::string permuteText =
        std::to_string(permute[0]) + "," + std::to_string(permute[1]) + "," + std::to_string(permute[2]);
    CurveCache result;
    for (const auto& [key, record] : cache) {
        // A null entry throws rather than being left out of the new cache.
        if (!record) throw std::invalid_argument("curve record \"" + key + "\" is missing");
        auto updated = std::make_shared<CurveRecord>(*record);
        if (const NdArray* map = std::get_if<NdArray>(&offset)) {
            if (map->ndim() != 2) throw std::invalid_argument("the offset map must be 2-D, got " + map->shapeText());
            // The map's axes are volume axes 0 and 2; the record sees them where its own
            // permute puts them, reversed where its flip reverses them.
            const auto axes = parse_permute(record->permute);
            // position(a) is the index k where axes[k] == a, that is, where source axis a sits in
            // the record's own order.
            const auto position = [&](int axis) { return int(std::find(axes.begin(), axes.end(), axis) - axes.begin()); };
            // When the record lists A-scans before frames, the map is transposed. For permute
            // "2,0,1", axis 2 sits at 0 and axis 0 at 1, so the map becomes A-scans x frames.
            const bool swapped = position(2) < position(0);
            NdArray laid = swapped ? map->transpose({1, 0}) : *map;
            const int flipped = flipAxis(record->flip);
            // A flip of the rows axis leaves the map alone. A flip of the frames or A-scans axis
            // reverses the map axis that carries it.
            if (flipped >= 0 && axes[flipped] != 1) {
                // The map's first axis is frames unless swapped, so the flipped axis is map axis 0
                // exactly when it is frames without a swap, or A-scans with one. Permute "0,2,1"
                // with "Up-Down" flips source axis 2 without a swap, so map axis 1 is reversed.
                const bool firstOfTwo = (axes[flipped] == 0) != swapped;
                laid = laid.flip(firstOfTwo ? 0 : 1);
            }
            updated->flatten_offset = laid;
        } else {
            // A single offset holds for every A-scan in any axis order, so it is copied unchanged.
            updated->flatten_offset = offset;
        }
        updated->flatten_baseline = baseline;
        updated->flatten_permute = permuteText;
        result.insert_or_assign(key, std::move(updated));
    }
    return result;
}

std::pair<std::int64_t, std::int64_t> calculate_roi(const NdArray& volume, std::int64_t min_height) {
    // The checks here make a bad volume throw with this function's name before the crop runs.
    if (volume.isNull()) throw std::invalid_argument("calculate_roi: no volume");
    requireVolume(volume, "calculate_roi: the volume");
    // The range the layer model would be cropped to, so the ROI is also a crop it can take.
    return cropping_data_for_layerSegment(volume, min_height).rows;
}

}  // namespace quorix::DataProcessing
