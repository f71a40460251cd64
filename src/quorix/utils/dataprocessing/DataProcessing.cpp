#include "DataProcessing.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "StridedWalk.h"

namespace quorix::DataProcessing {

using oculane::DType;
using oculane::visitDType;

namespace {

// Calls fn(srcPos, dstIndex) for every element of a strided array in C order: the element's
// offset from the first element, and its running C-order index.
template <class Fn>
void forEachElement(const Shape& shape, const Shape& strides, Fn&& fn) {
    std::int64_t out = 0;
    oculane::forEachRun(shape, strides, 0, [&](std::int64_t pos, std::int64_t count, std::int64_t step) {
        for (std::int64_t i = 0; i < count; ++i) fn(pos + i * step, out++);
    });
}

void requireRank(const NdArray& a, int rank, const char* what) {
    if (a.isNull()) throw std::invalid_argument(std::string(what) + ": no array");
    if (a.ndim() != rank)
        throw std::invalid_argument(std::string(what) + " needs a " + std::to_string(rank) + "-d array, got shape " +
                                    a.shapeText());
}

// Copies `shape` elements starting at `src` with `strides` into the C-order `dst`.
template <class T>
void gather(const T* src, const Shape& shape, const Shape& strides, T* dst) {
    const bool innerContiguous = !shape.empty() && strides.back() == 1;
    if (!innerContiguous) {
        forEachElement(shape, strides, [&](std::int64_t pos, std::int64_t i) { dst[i] = src[pos]; });
        return;
    }
    // Copy whole inner rows at once: walk the outer axes only.
    Shape outerShape(shape.begin(), shape.end() - 1), outerStrides(strides.begin(), strides.end() - 1);
    const std::int64_t inner = shape.back();
    if (inner == 0) return;
    forEachElement(outerShape, outerStrides, [&](std::int64_t pos, std::int64_t i) {
        std::memcpy(dst + i * inner, src + pos, static_cast<std::size_t>(inner) * sizeof(T));
    });
}

// Writes the output block of `axis` whose source starts at `pos`. Up-sizing repeats source
// blocks: a block whose source equals the previous one's is copied from it, not gathered again.
template <class T>
void fillResized(const T* src, const std::vector<std::vector<std::int64_t>>& offsets, const Shape& out, int axis,
                 std::int64_t pos, T*& dst) {
    const auto& axisOffsets = offsets[axis];
    if (axis + 1 == static_cast<int>(out.size())) {
        // Locals, so that byte-sized stores cannot alias the pointers the loop reads.
        T* row = dst;
        const T* base = src + pos;
        const std::int64_t* offs = axisOffsets.data();
        const std::int64_t n = out[axis];
        for (std::int64_t i = 0; i < n; ++i) row[i] = base[offs[i]];
        dst += n;
        return;
    }
    std::int64_t block = 1;
    for (std::size_t a = axis + 1; a < out.size(); ++a) block *= out[a];
    for (std::int64_t i = 0; i < out[axis]; ++i) {
        if (i > 0 && axisOffsets[i] == axisOffsets[i - 1]) {
            std::memcpy(dst, dst - block, static_cast<std::size_t>(block) * sizeof(T));
            dst += block;
        } else {
            fillResized(src, offsets, out, axis + 1, pos + axisOffsets[i], dst);
        }
    }
}

// For each of `out` output indices along an axis of `in` elements, the offset (index times
// `stride`) of the source element under the output element's centre.
std::vector<std::int64_t> nearestOffsets(std::int64_t in, std::int64_t out, std::int64_t stride) {
    std::vector<std::int64_t> offsets(static_cast<std::size_t>(out));
    for (std::int64_t i = 0; i < out; ++i)
        offsets[i] = std::min(in - 1, static_cast<std::int64_t>((i + 0.5) * in / out)) * stride;
    return offsets;
}

// Whether every element of the `n` elements at `p` (`step` apart) is stored as all-zero bits.
template <class T>
bool allZeroBits(const T* p, std::int64_t n, std::int64_t step) {
    using Bits = std::conditional_t<sizeof(T) == 1, std::uint8_t,
                 std::conditional_t<sizeof(T) == 2, std::uint16_t,
                 std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
    Bits any = 0;
    for (std::int64_t i = 0; i < n; ++i) any |= std::bit_cast<Bits>(p[i * step]);
    return any == 0;
}

// Same rank, no negative extent, and no output extent drawn from an empty axis.
void requireResizable(const NdArray& volume, const Shape& output_shape) {
    bool fits = static_cast<int>(output_shape.size()) == volume.ndim();
    for (int a = 0; fits && a < volume.ndim(); ++a)
        fits = output_shape[a] >= 0 && (output_shape[a] == 0 || volume.dim(a) > 0);
    if (!fits)
        throw std::invalid_argument("resize_3d: cannot resize " + volume.shapeText() + " to " +
                                    oculane::shapeText(output_shape));
}

// Nearest-neighbour resampling of `volume` into `target`, a C-order array of the same rank
// and element type; every element of `target` is written.
void resizeInto(const NdArray& volume, NdArray& target) {
    if (target.size() == 0) return;
    const Shape& out = target.shape();
    // Per axis, the source offset of each output index; a gather then does the rest.
    std::vector<std::vector<std::int64_t>> offsets(out.size());
    for (int a = 0; a < volume.ndim(); ++a) offsets[a] = nearestOffsets(volume.dim(a), out[a], volume.strides()[a]);
    visitDType(volume.dtype(), [&](auto tag) {
        using T = decltype(tag);
        T* dst = target.data<T>();
        fillResized(volume.data<T>(), offsets, out, 0, 0, dst);
    });
}

}  // namespace

NdArray resize_3d(const NdArray& volume, const Shape& output_shape, int order) {
    if (order != 0) throw std::invalid_argument("resize_3d: only order 0 (nearest) is supported");
    if (volume.isNull()) throw std::invalid_argument("resize_3d: no array");
    requireResizable(volume, output_shape);
    if (volume.ndim() == 0) return volume.copy();
    NdArray result = NdArray::empty(volume.dtype(), output_shape);  // the gather writes every element
    resizeInto(volume, result);
    return result;
}

namespace {

// An array whose extents above 1 form a rows x cols plane stored column-major (row stride 1,
// column stride > 1): its rows, cols and column stride.
struct Plane {
    std::int64_t rows, cols, colStride;
};
std::optional<Plane> transposedPlane(const NdArray& a) {
    std::vector<std::pair<std::int64_t, std::int64_t>> axes;  // (extent, stride) of extents > 1
    for (int d = 0; d < a.ndim(); ++d)
        if (a.dim(d) > 1) axes.emplace_back(a.dim(d), a.strides()[d]);
    if (axes.size() != 2 || axes[0].second != 1 || axes[1].second <= 1) return std::nullopt;
    return Plane{axes[0].first, axes[1].first, axes[1].second};
}

// One pass from source to scaled floats; small integer types go through a lookup table.
// With Clip, results are held to [0, 1] (NaN stays NaN).
template <class T, bool Clip = false>
void scaleInto(const NdArray& volume, double lo, double scale, float* dst) {
    const T* src = volume.data<T>();
    auto clip = [](float v) {
        if constexpr (Clip) return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
        else return v;
    };
    auto body = [&](auto&& map) {
        if (volume.isContiguous()) {
            const std::int64_t n = volume.size();
            for (std::int64_t i = 0; i < n; ++i) dst[i] = clip(map(src[i]));
        } else if (const auto plane = transposedPlane(volume)) {
            // A transposed plane (a section of a permuted volume): a band of 16 columns at a
            // time, read down their contiguous rows, so every cache line read or written is
            // used whole instead of one element per line.
            constexpr std::int64_t band = 16;
            const auto [rows, cols, colStride] = *plane;
            for (std::int64_t c0 = 0; c0 < cols; c0 += band) {
                const std::int64_t c1 = std::min(cols, c0 + band);
                for (std::int64_t r = 0; r < rows; ++r)
                    for (std::int64_t c = c0; c < c1; ++c) dst[r * cols + c] = clip(map(src[r + c * colStride]));
            }
        } else {
            oculane::forEachRun(volume.shape(), volume.strides(), 0, [&](std::int64_t pos, std::int64_t count, std::int64_t step) {
                const T* p = src + pos;
                for (std::int64_t i = 0; i < count; ++i) *dst++ = clip(map(p[i * step]));
            });
        }
    };
    if constexpr (sizeof(T) <= 2 && std::is_integral_v<T>) {
        std::vector<float> table(std::size_t{1} << (8 * sizeof(T)));
        for (std::size_t i = 0; i < table.size(); ++i)
            table[i] = clip(static_cast<float>((static_cast<double>(static_cast<T>(i)) - lo) * scale));
        body([&](T v) { return table[static_cast<std::make_unsigned_t<T>>(v)]; });  // clipped already
    } else if constexpr (std::is_same_v<T, float>) {
        const float flo = static_cast<float>(lo), fscale = static_cast<float>(scale);
        body([&](float v) { return (v - flo) * fscale; });
    } else {
        body([&](T v) { return static_cast<float>((static_cast<double>(v) - lo) * scale); });
    }
}

// The array's range; integer arrays in C order take a loop the compiler can vectorise.
std::pair<double, double> valueRange(const NdArray& volume) {
    if (!volume.isContiguous() || volume.size() == 0) return volume.minmax();
    return visitDType(volume.dtype(), [&](auto tag) -> std::pair<double, double> {
        using T = decltype(tag);
        if constexpr (!std::is_integral_v<T>) {
            return volume.minmax();  // NaN is skipped there
        } else {
            const T* p = volume.data<T>();
            T lo = p[0], hi = p[0];
            for (std::int64_t i = 0, n = volume.size(); i < n; ++i) {
                lo = std::min(lo, p[i]);
                hi = std::max(hi, p[i]);
            }
            return {static_cast<double>(lo), static_cast<double>(hi)};
        }
    });
}

}  // namespace

NdArray mat2gray(const NdArray& volume) {
    if (volume.isNull()) throw std::invalid_argument("mat2gray: no array");
    const auto [lo, hi] = valueRange(volume);
    if (!(hi > lo)) return NdArray::zeros(DType::Float32, volume.shape());
    NdArray result = NdArray::empty(DType::Float32, volume.shape());
    visitDType(volume.dtype(), [&](auto tag) {
        scaleInto<decltype(tag)>(volume, lo, 1.0 / (hi - lo), result.data<float>());
    });
    return result;
}

void mat2grayInto(const NdArray& image, std::array<double, 2> window, float* out) {
    if (image.isNull()) throw std::invalid_argument("mat2gray: no array");
    const auto [low, high] = window;
    if (!(high > low)) {
        // An empty window is a threshold at its high end.
        visitDType(image.dtype(), [&](auto tag) {
            using T = decltype(tag);
            const T* src = image.data<T>();
            forEachElement(image.shape(), image.strides(), [&](std::int64_t pos, std::int64_t i) {
                const double v = static_cast<double>(src[pos]);
                out[i] = std::isnan(v) ? std::numeric_limits<float>::quiet_NaN() : (v >= high ? 1.0f : 0.0f);
            });
        });
        return;
    }
    visitDType(image.dtype(), [&](auto tag) {
        using T = decltype(tag);
        scaleInto<T, true>(image, low, 1.0 / (high - low), out);
    });
}

NdArray mat2gray(const NdArray& image, std::array<double, 2> window) {
    if (image.isNull()) throw std::invalid_argument("mat2gray: no array");
    NdArray result = NdArray::empty(DType::Float32, image.shape());
    mat2grayInto(image, window, result.data<float>());
    return result;
}

NdArray crop_rows(const NdArray& volume, std::int64_t top, std::int64_t bottom) {
    requireRank(volume, 3, "crop_rows");
    const std::int64_t rows = volume.dim(1);
    if (top < 0 || top >= bottom || bottom > rows)
        throw std::invalid_argument("crop rows (" + std::to_string(top) + ", " + std::to_string(bottom) +
                                    ") outside 0 <= top < bottom <= " + std::to_string(rows));
    return volume.slice(1, top, bottom);
}

NdArray resize_into_rows(const NdArray& band, const Shape& output_shape, std::int64_t top) {
    requireRank(band, 3, "resize_into_rows");
    const std::int64_t rows = band.dim(1);
    const auto refuse = [&] {
        return std::invalid_argument("resize_into_rows: cannot place " + band.shapeText() + " at row " +
                                     std::to_string(top) + " of " + oculane::shapeText(output_shape));
    };
    if (output_shape.size() != 3 || top < 0 || output_shape[1] < top + rows) throw refuse();
    for (int a : {0, 2})
        if (output_shape[a] < 0 || (output_shape[a] > 0 && band.dim(a) == 0)) throw refuse();
    NdArray result = NdArray::zeros(band.dtype(), output_shape);
    if (result.size() == 0 || rows == 0) return result;
    const auto& s = band.strides();
    const std::vector<std::int64_t> frameOffsets = nearestOffsets(band.dim(0), output_shape[0], s[0]);
    const std::vector<std::int64_t> colOffsets = nearestOffsets(band.dim(2), output_shape[2], s[2]);
    const std::int64_t outRows = output_shape[1], outCols = output_shape[2], inCols = band.dim(2);
    visitDType(band.dtype(), [&](auto tag) {
        using T = decltype(tag);
        const T* src = band.data<T>();
        T* dst = result.data<T>();
        for (std::int64_t f = 0; f < output_shape[0]; ++f) {
            const T* frame = src + frameOffsets[f];
            T* out = dst + (f * outRows + top) * outCols;
            for (std::int64_t r = 0; r < rows; ++r) {
                const T* row = frame + r * s[1];
                // Untouched rows stay on the zero pages a fresh volume starts with.
                if (allZeroBits(row, inCols, s[2])) continue;
                T* o = out + r * outCols;
                for (std::int64_t c = 0; c < outCols; ++c) o[c] = row[colOffsets[c]];
            }
        }
    });
    return result;
}

NdArray pad_rows(const NdArray& volume, std::int64_t before, std::int64_t after) {
    requireRank(volume, 3, "pad_rows");
    if (before < 0 || after < 0)
        throw std::invalid_argument("pad_rows: negative padding (" + std::to_string(before) + ", " +
                                    std::to_string(after) + ")");
    const std::int64_t frames = volume.dim(0), rows = volume.dim(1), cols = volume.dim(2);
    const std::int64_t outRows = rows + before + after;
    NdArray result = NdArray::zeros(volume.dtype(), {frames, outRows, cols});
    visitDType(volume.dtype(), [&](auto tag) {
        using T = decltype(tag);
        const T* src = volume.data<T>();
        T* dst = result.data<T>();
        const Shape frameShape{rows, cols}, frameStrides{volume.strides()[1], volume.strides()[2]};
        for (std::int64_t f = 0; f < frames; ++f)
            gather(src + f * volume.strides()[0], frameShape, frameStrides, dst + (f * outRows + before) * cols);
    });
    return result;
}

namespace {

// Mean intensity of each row over the A-scans of up to kProfileFrames frames spread over
// the volume: a mean needs no more, and the crop then costs little next to its copy.
constexpr std::int64_t kProfileFrames = 64;

std::vector<double> rowProfile(const NdArray& volume) {
    const std::int64_t frames = volume.dim(0), rows = volume.dim(1), cols = volume.dim(2);
    const std::int64_t sampled = std::min(frames, kProfileFrames);
    std::vector<double> profile(rows, 0.0);
    visitDType(volume.dtype(), [&](auto tag) {
        using T = decltype(tag);
        const T* src = volume.data<T>();
        const auto& s = volume.strides();
        // Integer sums are exact in any order: a frame whose A-scans lie further apart than
        // its rows (MATLAB's column-major volumes) is walked A-scan by A-scan, as it lies.
        const bool byAscan = std::is_integral_v<T> && std::abs(s[2]) > std::abs(s[1]);
        for (std::int64_t i = 0; i < sampled; ++i) {
            const std::int64_t f = i * frames / sampled;
            if (byAscan) {
                for (std::int64_t c = 0; c < cols; ++c) {
                    const T* ascan = src + f * s[0] + c * s[2];
                    for (std::int64_t r = 0; r < rows; ++r) profile[r] += static_cast<double>(ascan[r * s[1]]);
                }
                continue;
            }
            for (std::int64_t r = 0; r < rows; ++r) {
                const T* row = src + f * s[0] + r * s[1];
                double sum = 0;
                for (std::int64_t c = 0; c < cols; ++c) {
                    const T v = row[c * s[2]];
                    if (v == v) sum += static_cast<double>(v);  // NaN adds nothing
                }
                profile[r] += sum;
            }
        }
    });
    const double n = static_cast<double>(std::max<std::int64_t>(1, sampled * cols));
    for (auto& v : profile) v /= n;
    return profile;
}

// Box-smoothed copy of the profile, so single bright rows of noise do not count as tissue.
std::vector<double> smoothed(const std::vector<double>& p, std::int64_t radius) {
    const std::int64_t n = static_cast<std::int64_t>(p.size());
    std::vector<double> out(n);
    for (std::int64_t i = 0; i < n; ++i) {
        double sum = 0;
        std::int64_t count = 0;
        for (std::int64_t j = std::max<std::int64_t>(0, i - radius); j <= std::min(n - 1, i + radius); ++j, ++count)
            sum += p[j];
        out[i] = sum / count;
    }
    return out;
}

}  // namespace

CropResult cropping_data_for_layerSegment(const NdArray& volume, std::int64_t min_height, bool is_flatten,
                                          double flatten_baseline, const FlattenOffset&) {
    requireRank(volume, 3, "cropping_data_for_layerSegment");
    const std::int64_t rows = volume.dim(1);
    if (rows == 0) throw std::invalid_argument("cropping_data_for_layerSegment: volume has no rows");
    if (rows <= min_height) return {volume, {0, rows}};

    // Layered tissue shows as change in the smoothed row profile: the retina spans the rows
    // from the first to the last where the profile's slope reaches a tenth of its steepest.
    const auto profile = smoothed(rowProfile(volume), 2);
    std::vector<double> slope(rows, 0.0);
    for (std::int64_t r = 1; r + 1 < rows; ++r) slope[r] = std::abs(profile[r + 1] - profile[r - 1]) / 2;
    const double steepest = *std::max_element(slope.begin(), slope.end());
    std::int64_t first = rows, last = -1;
    for (std::int64_t r = 0; r < rows && steepest > 0; ++r)
        if (slope[r] >= 0.1 * steepest) {
            first = std::min(first, r);
            last = r;
        }
    if (last < 0) first = 0, last = rows - 1;  // no structure at all: keep the middle rows
    if (is_flatten && flatten_baseline >= 0 && flatten_baseline < rows) {
        first = std::min(first, static_cast<std::int64_t>(flatten_baseline));
        last = std::max(last, static_cast<std::int64_t>(flatten_baseline));
    }
    // Some rows of margin around the tissue, then at least min_height rows, centred.
    const std::int64_t extent = last - first + 1;
    const std::int64_t margin = std::max<std::int64_t>(8, extent / 8);
    const std::int64_t height = std::min(rows, std::max(min_height, extent + 2 * margin));
    const std::int64_t centre = (first + last + 1) / 2;
    const std::int64_t top = std::clamp<std::int64_t>(centre - height / 2, 0, rows - height);
    return {crop_rows(volume, top, top + height), {top, top + height}};
}

CurveRecord resize_curve_data(const CurveRecord& record, const Shape& raw_size) {
    if (raw_size.size() != 3)
        throw std::invalid_argument("resize_curve_data: raw size " + oculane::shapeText(raw_size) + " is not 3-D");
    // Everything but the curves copied deeply; each curve copied or resized once, never both.
    CurveRecord result = record;
    result.curves = {};
    if (result.flatten_offset)
        if (const auto* map = std::get_if<NdArray>(&*result.flatten_offset)) result.flatten_offset = map->copy();
    for (auto& [key, value] : result.extra) value = value.deepCopy();
    const Shape target{raw_size[0], raw_size[2]};
    // The resized curves of one element type share one buffer, a block each: one large
    // allocation is far cheaper to bring into memory than one per curve.
    std::map<DType, std::int64_t> resizedCount;
    for (const auto& [key, curve] : record.curves) {
        if (curve.isNull() || curve.ndim() != 2)
            throw std::invalid_argument("resize_curve_data: curve " + key + " is not a 2-D array");
        if (curve.shape() == target) continue;
        requireResizable(curve, target);
        ++resizedCount[curve.dtype()];
    }
    std::map<DType, NdArray> blocks;
    for (const auto& [dtype, count] : resizedCount) blocks[dtype] = NdArray::empty(dtype, {count, target[0], target[1]});
    std::map<DType, std::int64_t> nextBlock;
    for (const auto& [key, curve] : record.curves) {
        if (curve.shape() == target) {
            result.curves.insert_or_assign(key, curve.copy());
            continue;
        }
        const std::int64_t i = nextBlock[curve.dtype()]++;
        NdArray resized = blocks.at(curve.dtype()).slice(0, i, i + 1).reshape(target);
        resizeInto(curve, resized);
        result.curves.insert_or_assign(key, resized);
    }
    result.volume_size = std::vector<std::int64_t>(raw_size.begin(), raw_size.end());
    return result;
}

NdArray roll_volume_inverse(const NdArray& volume, const FlattenOffset& offset) {
    requireRank(volume, 3, "roll_volume_inverse");
    const std::int64_t frames = volume.dim(0), rows = volume.dim(1), cols = volume.dim(2);
    const NdArray* map = std::get_if<NdArray>(&offset);
    if (map && (map->isNull() || map->shape() != Shape{frames, cols}))
        throw std::invalid_argument("roll_volume_inverse: offset map of shape " +
                                    (map->isNull() ? std::string("None") : map->shapeText()) + " for a volume of shape " +
                                    volume.shapeText());
    NdArray result = NdArray::empty(volume.dtype(), volume.shape());  // every element is written below
    if (rows == 0) return result;
    auto shiftAt = [&](std::int64_t f, std::int64_t c) {
        const double v = map ? map->value({f, c}) : std::get<double>(offset);
        if (!std::isfinite(v)) throw std::invalid_argument("roll_volume_inverse: offset is not a finite number");
        const std::int64_t s = std::llround(v) % rows;
        return s < 0 ? s + rows : s;
    };
    visitDType(volume.dtype(), [&](auto tag) {
        using T = decltype(tag);
        const T* src = volume.data<T>();
        T* dst = result.data<T>();
        const auto& st = volume.strides();
        for (std::int64_t f = 0; f < frames; ++f)
            for (std::int64_t c = 0; c < cols; ++c) {
                const std::int64_t shift = shiftAt(f, c);
                const T* column = src + f * st[0] + c * st[2];
                T* out = dst + f * rows * cols + c;
                for (std::int64_t r = 0, from = shift; r < rows; ++r, from = (from + 1 == rows ? 0 : from + 1))
                    out[r * cols] = column[from * st[1]];
            }
    });
    return result;
}

std::string generate_curve_dict_key(const std::string& permute, const std::string& flip) {
    std::string digits;
    for (char ch : permute)
        if (ch != ',') digits += ch;
    return flip + "_" + digits;
}

}  // namespace quorix::DataProcessing
