// Boundaries and fluid labels from a layer label volume.

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "BoundaryCatalogue.h"
#include "ModelUtils.h"
#include "ShareOut.h"

namespace oculane::modelutils {
namespace {

constexpr std::size_t kBoundaries = kBoundaryCount;

// The per-A-scan offset to subtract from depths found in a flattened volume.
class DepthShift {
public:
    // When the volume is not flattened, scalar_ stays zero and map_ stays null, so at() subtracts
    // nothing. An array offset is converted to float64 once, so at() can read it as plain doubles.
    DepthShift(const FlattenOffset& offset, bool is_flatten, std::int64_t frames, std::int64_t ascans) {
        if (!is_flatten) return;
        if (const double* number = std::get_if<double>(&offset)) {
            scalar_ = *number;
            return;
        }
        const NdArray& map = std::get<NdArray>(offset);
        if (map.isNull() || map.ndim() != 2 || map.dim(0) != frames || map.dim(1) != ascans)
            throw std::invalid_argument("flatten_offset must be a number or a " + shapeText({frames, ascans}) +
                                        " array, got shape: " + map.shapeText());
        map_ = map.astype(DType::Float64);
        ascans_ = ascans;
    }
    // A null map_ selects the scalar. Otherwise the map is read row-major, so frame 2, A-scan 3 of
    // a 10-A-scan volume reads element 23.
    double at(std::int64_t frame, std::int64_t ascan) const {
        return map_.isNull() ? scalar_ : map_.data<double>()[frame * ascans_ + ascan];
    }

private:
    double scalar_ = 0.0;
    NdArray map_;
    std::int64_t ascans_ = 0;
};

// Walks one frame down its rows, keeping for every boundary and A-scan the running balance
// (labels below the boundary count +1, labels above -1, fluid 0). The best step for boundary
// k sits where that balance is lowest: above it the fewest labels from below, under it the
// fewest from above.
void frameDepths(const std::uint8_t* labels, std::int64_t rows, std::int64_t ascans, std::vector<int>& balance,
                 std::vector<int>& best, std::vector<int>& depth) {
    // All three buffers hold one run of A-scans per boundary and are reset here, so they can be
    // reused frame after frame. best and depth start at 0, so an A-scan whose balance never drops
    // below zero puts the boundary at row 0.
    const std::size_t n = kBoundaries * static_cast<std::size_t>(ascans);
    balance.assign(n, 0);
    best.assign(n, 0);
    depth.assign(n, 0);
    for (std::int64_t r = 0; r < rows; ++r) {
        const std::uint8_t* row = labels + r * ascans;
        for (std::size_t k = 0; k < kBoundaries; ++k) {
            int* __restrict bal = balance.data() + k * ascans;
            int* __restrict low = best.data() + k * ascans;
            int* __restrict at = depth.data() + k * ascans;
            const int kk = static_cast<int>(k);
            // The depth recorded is the row just below the step, the first row of the region
            // beneath the boundary.
            const int next = static_cast<int>(r + 1);
            // Branch-free, so that the compiler runs it across many A-scans at once.
            for (std::int64_t a = 0; a < ascans; ++a) {
                const int label = row[a];
                // Regions 0 to k lie above boundary k, and regions k + 1 and up lie below it.
                // Worked: for k = 3 with labels 2, 3, 5, 4 down an A-scan, the balance runs -1,
                // -2, -1, 0. Its minimum, -2, comes after row 1, so the depth is 2. A fluid row
                // leaves the balance at or above the minimum, so it never ends a step.
                const int step = label == kFluidLabel ? 0 : (label > kk ? 1 : -1);
                const int value = bal[a] + step;
                // Strict less-than keeps the first minimum, so a tie goes to the shallowest step.
                const bool lower = value < low[a];
                bal[a] = value;
                low[a] = lower ? value : low[a];
                at[a] = lower ? next : at[a];
            }
        }
    }
}

}  // namespace

GeneratedCurves generateCurve(const NdArray& layerSegMat, const std::string& permute, const std::string& flip,
                              const FlattenOffset& flatten_offset, double flatten_baseline, bool is_flatten,
                              std::int64_t crop_top) {
    if (layerSegMat.isNull() || layerSegMat.ndim() != 3)
        throw std::invalid_argument("generateCurve needs a 3-D label volume, got shape: " + layerSegMat.shapeText());
    // Both branches yield a contiguous uint8 buffer, which the raw row-major indexing below relies
    // on.
    const NdArray labels = layerSegMat.dtype() == DType::UInt8 ? layerSegMat.contiguous() : layerSegMat.astype(DType::UInt8);
    const std::int64_t F = labels.dim(0), R = labels.dim(1), A = labels.dim(2);
    // Built before the frames are shared out, so an offset array of the wrong shape throws before
    // any output is filled.
    const DepthShift shift(flatten_offset, is_flatten, F, A);

    GeneratedCurves result;
    // Laid out as boundary, frame, A-scan, so each boundary's F x A depths sit together for the
    // copies into the record below.
    result.curve_array = NdArray::zeros(DType::Float32, {static_cast<std::int64_t>(kBoundaries), F, A});
    result.fluid_mask = NdArray::zeros(DType::UInt8, {F, R, A});
    const std::uint8_t* in = labels.data<std::uint8_t>();
    float* curves = result.curve_array.data<float>();
    std::uint8_t* fluid = result.fluid_mask.data<std::uint8_t>();

    // Frames are independent: each takes buffers of its own.
    shareOut(static_cast<int>(F), bulkHelpers(), [&](int f) {
        std::vector<int> balance, best, depth;
        const std::uint8_t* frame = in + f * R * A;
        frameDepths(frame, R, A, balance, best, depth);
        for (std::size_t k = 0; k < kBoundaries; ++k)
            for (std::int64_t a = 0; a < A; ++a)
                curves[(k * F + f) * A + a] = static_cast<float>(depth[k * A + a] + crop_top - shift.at(f, a));
        std::uint8_t* mask = fluid + f * R * A;
        // Only label 15 becomes fluid; every other label is written as 0.
        for (std::int64_t i = 0; i < R * A; ++i) mask[i] = frame[i] == kFluidLabel ? kFluidMaskValue : 0;
    });

    auto record = std::make_shared<CurveRecord>();
    const auto& catalogue = boundaryCatalogue();
    // insert_or_assign replaces any curve already stored under the same catalogue key.
    for (std::size_t k = 0; k < kBoundaries; ++k) {
        NdArray curve = NdArray::zeros(DType::Float32, {F, A});
        std::copy_n(curves + k * F * A, F * A, curve.data<float>());
        record->curves.insert_or_assign(catalogue[k].key, std::move(curve));
    }
    record->permute = permute;
    record->flip = flip;
    record->flatten_offset = flatten_offset;
    record->flatten_baseline = flatten_baseline;
    result.curve_data = std::move(record);
    return result;
}

}  // namespace oculane::modelutils
