// Inference over a volume, one B-frame per run, with buffers reused from frame to frame. The
// model's metadata says what it gives: layer labels, boundary evidence (searched here for the
// ordered, smooth boundaries) or class scores (arg-max).

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "BoundaryCatalogue.h"
#include "BoundarySearch.h"
#include "ModelUtils.h"

namespace oculane::modelutils {
namespace {

// The evidence output carries one channel per boundary plus a last fluid channel, which
// paintLabels reads at offset kBoundaryCount * plane.
constexpr std::int64_t kEvidenceChannels = static_cast<std::int64_t>(kBoundaryCount) + 1;  // + fluid

// The model's channel count: the caller's when given, checked against a fixed count in the
// model; else the model's own.
std::int64_t channelCount(Ort::Session& session, const InputShape& input_shape) {
    // Only the first input is read; a size below 1 at index 1 means the model leaves its channel
    // count open.
    const auto shape = session.GetInputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape();
    if (shape.size() != 4) throw std::invalid_argument("The layer model must take [N, C, H, W] input");
    const std::int64_t fixed = shape[1];
    // Example: no channel count given and the model fixes 3 gives 3; none given and the model
    // leaves it open gives a value below 1, which the next line rejects.
    const std::int64_t wanted = input_shape[2].value_or(fixed);
    if (wanted < 1) throw std::invalid_argument("The model input needs a channel count");
    if (fixed > 0 && wanted != fixed)
        throw std::invalid_argument("The model takes " + std::to_string(fixed) + " input channels, not " +
                                    std::to_string(wanted));
    return wanted;
}

std::string metadataValue(Ort::Session& session, const char* key) {
    Ort::AllocatorWithDefaultOptions allocator;
    // A missing key gives a null pointer, so an absent entry and an empty one both come back as
    // the empty string.
    const auto value = session.GetModelMetadata().LookupCustomMetadataMapAllocated(key, allocator);
    return value ? std::string(value.get()) : std::string();
}

// "0, 1, 2, ..." into region labels (0 ... 15), one per class.
std::vector<std::uint8_t> classRegions(const std::string& text) {
    std::vector<std::uint8_t> regions;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        std::size_t used = 0;
        int region = -1;
        try {
            // std::stoi skips leading blanks and records in `used` where it stopped, so " 3 "
            // gives 3. "3x" fails the check below on the trailing text; an empty item between
            // commas makes stoi throw, region stays -1 and is rejected.
            region = std::stoi(item, &used);
        } catch (const std::exception&) {
        }
        if (region < 0 || region > kFluidLabel || item.find_first_not_of(" \t", used) != std::string::npos)
            throw std::invalid_argument(std::string("The model's \"") + kClassRegionsKey + "\" must list region labels 0-" +
                                        std::to_string(kFluidLabel) + ", got: " + text);
        regions.push_back(static_cast<std::uint8_t>(region));
    }
    return regions;
}

enum class OutputKind { Labels, BoundaryEvidence, ClassScores };

struct OutputPlan {
    OutputKind kind = OutputKind::Labels;
    std::int64_t channels = 1;
    std::vector<std::uint8_t> regions;  // class scores: the region label of each class
};

OutputPlan outputPlan(Ort::Session& session) {
    const Ort::TypeInfo type = session.GetOutputTypeInfo(0);  // owns what `info` reads
    const auto info = type.GetTensorTypeAndShapeInfo();
    const auto shape = info.GetShape();
    const bool isFloat = info.GetElementType() == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
    const std::string kind = metadataValue(session, kModelOutputKey);
    OutputPlan plan;
    // A model with no output entry in its metadata is treated as giving labels.
    if (kind.empty() || kind == kOutputLabels) {
        if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8)
            throw std::invalid_argument(std::string("The layer model must give uint8 labels, or name its float output in "
                                                    "its metadata \"") + kModelOutputKey + "\" (\"" + kOutputEvidence +
                                        "\" or \"" + kOutputClassScores + "\")");
        return plan;
    }
    if (!isFloat) throw std::invalid_argument("The layer model's " + kind + " must be float32");
    if (kind == kOutputEvidence) {
        plan.kind = OutputKind::BoundaryEvidence;
        plan.channels = kEvidenceChannels;
    } else if (kind == kOutputClassScores) {
        plan.kind = OutputKind::ClassScores;
        const std::string map = metadataValue(session, kClassRegionsKey);
        if (!map.empty()) {
            plan.regions = classRegions(map);
        } else {
            // Without a map, class c paints region c, giving kFluidLabel + 1 classes.
            for (int region = 0; region <= kFluidLabel; ++region) plan.regions.push_back(static_cast<std::uint8_t>(region));
        }
        // The channel count follows the map's length: "0, 0, 1" gives three channels, and classes
        // 0 and 1 both paint region 0.
        plan.channels = static_cast<std::int64_t>(plan.regions.size());
    } else {
        throw std::invalid_argument(std::string("Unknown layer model output \"") + kind + "\" in its metadata \"" +
                                    kModelOutputKey + "\"");
    }
    // An open channel dimension (not above 0) passes; N, H and W are not checked against the
    // volume here.
    if (shape.size() != 4 || (shape[1] > 0 && shape[1] != plan.channels))
        throw std::invalid_argument("The layer model's " + kind + " must be [N, " + std::to_string(plan.channels) +
                                    ", H, W]");
    return plan;
}

// The region label of the highest-scoring class at every pixel (the first class wins a tie).
void argmaxRegions(const float* scores, std::int64_t plane, const std::vector<std::uint8_t>& regions,
                   std::vector<float>& best, std::uint8_t* out) {
    // Class 0's scores seed `best` and `cls` starts at 0, so the loop begins at class 1; the
    // strict > keeps the earlier class on a tie.
    best.assign(scores, scores + plane);
    std::vector<std::uint8_t> cls(static_cast<std::size_t>(plane), 0);
    for (std::size_t c = 1; c < regions.size(); ++c) {
        const float* s = scores + static_cast<std::int64_t>(c) * plane;
        for (std::int64_t i = 0; i < plane; ++i)
            if (s[i] > best[i]) best[i] = s[i], cls[i] = static_cast<std::uint8_t>(c);
    }
    // Class indices become region labels only here, after every class has been compared.
    for (std::int64_t i = 0; i < plane; ++i) out[i] = regions[cls[i]];
}

}  // namespace

NdArray runModel(Ort::Session& session, const NdArray& volume, const InputShape& input_shape) {
    if (volume.isNull() || volume.ndim() != 3)
        throw std::invalid_argument("runModel needs a 3-D volume, got shape: " + volume.shapeText());
    const std::int64_t channels = channelCount(session, input_shape);
    const OutputPlan plan = outputPlan(session);
    const std::int64_t F = volume.dim(0), H = volume.dim(1), W = volume.dim(2);
    // The result starts all zero, so a volume with an empty dimension returns a zero-sized label
    // array without running the model.
    NdArray labels = NdArray::zeros(DType::UInt8, {F, H, W});
    if (F == 0 || H == 0 || W == 0) return labels;

    Ort::AllocatorWithDefaultOptions allocator;
    // The allocated names must outlive the loop, because inputNames and outputNames only hold
    // their raw pointers.
    const auto inputName = session.GetInputNameAllocated(0, allocator);
    const auto outputName = session.GetOutputNameAllocated(0, allocator);
    const char* inputNames[] = {inputName.get()};
    const char* outputNames[] = {outputName.get()};
    // Tensors built with this CPU memory info sit over this code's own buffers, so inputs and
    // outputs are used in place rather than copied.
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    const std::int64_t plane = H * W;
    const std::array<std::int64_t, 4> inShape{1, channels, H, W};
    const std::array<std::int64_t, 4> outShape{1, plan.channels, H, W};
    // A contiguous float volume feeds a one-channel model straight from its own memory.
    const bool direct = channels == 1 && volume.dtype() == DType::Float32 && volume.isContiguous();
    // The staging frame is needed only when the volume cannot be fed directly; it holds every
    // channel of one frame.
    std::vector<float> frame(direct ? 0 : static_cast<std::size_t>(channels * plane));
    // Label models write straight into `labels`, so the float score buffer exists only for
    // evidence and class-score outputs and is reused for each frame.
    std::vector<float> scores(plan.kind == OutputKind::Labels ? 0 : static_cast<std::size_t>(plan.channels * plane));
    std::vector<float> best;
    std::vector<int> depths;
    SearchScratch scratch;
    std::uint8_t* out = labels.data<std::uint8_t>();
    Ort::RunOptions runOptions;
    for (std::int64_t f = 0; f < F; ++f) {
        float* in;
        if (direct) {
            in = const_cast<float*>(volume.data<float>()) + f * plane;  // the model only reads it
        } else {
            // The first plane is filled from frame f, then copied into each further channel: with
            // 3 channels, planes 1 and 2 repeat plane 0.
            volume.frameInto(f, frame);
            for (std::int64_t c = 1; c < channels; ++c)
                std::copy_n(frame.begin(), plane, frame.begin() + c * plane);
            in = frame.data();
        }
        Ort::Value input = Ort::Value::CreateTensor<float>(memory, in, channels * plane, inShape.data(), inShape.size());
        // Frame f's labels occupy plane elements starting at f * plane in the output volume.
        std::uint8_t* frameLabels = out + f * plane;
        if (plan.kind == OutputKind::Labels) {
            Ort::Value output =
                Ort::Value::CreateTensor<std::uint8_t>(memory, frameLabels, plane, outShape.data(), outShape.size());
            session.Run(runOptions, inputNames, &input, 1, outputNames, &output, 1);
            continue;
        }
        // Float outputs land in the shared `scores` buffer, overwritten on each frame before being
        // turned into labels.
        Ort::Value output = Ort::Value::CreateTensor<float>(memory, scores.data(), scores.size(), outShape.data(), outShape.size());
        session.Run(runOptions, inputNames, &input, 1, outputNames, &output, 1);
        if (plan.kind == OutputKind::ClassScores) {
            argmaxRegions(scores.data(), plane, plan.regions, best, frameLabels);
        } else {
            // The boundary search fills `depths` from the evidence channels, reusing `scratch`
            // between frames; paintLabels then combines those depths with the fluid channel.
            searchBoundaries(scores.data(), H, W, depths, scratch);
            paintLabels(depths, scores.data() + kBoundaryCount * plane, H, W, frameLabels);
        }
    }
    return labels;
}

}  // namespace oculane::modelutils
