// Inference over a volume, one B-frame per run, with buffers reused from frame to frame.

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "ModelUtils.h"

namespace oculane::modelutils {
namespace {

// The model's channel count: the caller's when given, checked against a fixed count in the
// model; else the model's own.
std::int64_t channelCount(Ort::Session& session, const InputShape& input_shape) {
    const auto shape = session.GetInputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape();
    if (shape.size() != 4) throw std::invalid_argument("The layer model must take [N, C, H, W] input");
    const std::int64_t fixed = shape[1];
    const std::int64_t wanted = input_shape[2].value_or(fixed);
    if (wanted < 1) throw std::invalid_argument("The model input needs a channel count");
    if (fixed > 0 && wanted != fixed)
        throw std::invalid_argument("The model takes " + std::to_string(fixed) + " input channels, not " +
                                    std::to_string(wanted));
    return wanted;
}

void checkOutput(Ort::Session& session) {
    const Ort::TypeInfo type = session.GetOutputTypeInfo(0);
    if (type.GetTensorTypeAndShapeInfo().GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8)
        throw std::invalid_argument("The layer model must give uint8 labels");
}

}  // namespace

NdArray runModel(Ort::Session& session, const NdArray& volume, const InputShape& input_shape) {
    if (volume.isNull() || volume.ndim() != 3)
        throw std::invalid_argument("runModel needs a 3-D volume, got shape: " + volume.shapeText());
    const std::int64_t channels = channelCount(session, input_shape);
    checkOutput(session);
    const std::int64_t F = volume.dim(0), H = volume.dim(1), W = volume.dim(2);
    NdArray labels = NdArray::zeros(DType::UInt8, {F, H, W});
    if (F == 0 || H == 0 || W == 0) return labels;

    Ort::AllocatorWithDefaultOptions allocator;
    const auto inputName = session.GetInputNameAllocated(0, allocator);
    const auto outputName = session.GetOutputNameAllocated(0, allocator);
    const char* inputNames[] = {inputName.get()};
    const char* outputNames[] = {outputName.get()};
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    const std::int64_t plane = H * W;
    const std::array<std::int64_t, 4> inShape{1, channels, H, W};
    const std::array<std::int64_t, 4> outShape{1, 1, H, W};
    // A contiguous float volume feeds a one-channel model straight from its own memory.
    const bool direct = channels == 1 && volume.dtype() == DType::Float32 && volume.isContiguous();
    std::vector<float> frame(direct ? 0 : static_cast<std::size_t>(channels * plane));
    std::uint8_t* out = labels.data<std::uint8_t>();
    Ort::RunOptions runOptions;
    for (std::int64_t f = 0; f < F; ++f) {
        float* in;
        if (direct) {
            in = const_cast<float*>(volume.data<float>()) + f * plane;  // the model only reads it
        } else {
            volume.frameInto(f, frame);
            for (std::int64_t c = 1; c < channels; ++c)
                std::copy_n(frame.begin(), plane, frame.begin() + c * plane);
            in = frame.data();
        }
        Ort::Value input = Ort::Value::CreateTensor<float>(memory, in, channels * plane, inShape.data(), inShape.size());
        Ort::Value output = Ort::Value::CreateTensor<std::uint8_t>(memory, out + f * plane, plane, outShape.data(), outShape.size());
        session.Run(runOptions, inputNames, &input, 1, outputNames, &output, 1);
    }
    return labels;
}

}  // namespace oculane::modelutils
