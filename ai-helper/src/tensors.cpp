/*
 * Moves data across the ONNX Runtime C interface: wraps caller buffers as input tensors, runs a
 * session over them and copies float outputs into plain vectors. Runtime status results go through
 * rt.check and TRY, so a failed call ends the function with its error. Handles received from the
 * runtime are put in owning pointers, which release them on the early returns too.
 */
#include "tensors.h"

#include <cstring>

namespace tessaval {

using tracer::fail;

Result<FloatTensor> read_float_tensor(const Runtime& rt, ort::OrtValue* value,
                                      const std::string& name)
{
    const auto& api = rt.api();
    int is_tensor = 0;
    TRY(rt.check(api.get<ort::IsTensor>()(value, &is_tensor)));
    if (is_tensor == 0)
        return fail("output " + name + " is not a tensor");
    ort::OrtTensorTypeAndShapeInfo* raw = nullptr;
    TRY(rt.check(api.get<ort::GetTensorTypeAndShape>()(value, &raw)));
    // Owned from here on, so the returns below release it; raw stays valid as long as info lives.
    ShapeInfoPtr info(&rt, raw);
    ort::ONNXTensorElementDataType element = ort::ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    TRY(rt.check(api.get<ort::GetTensorElementType>()(raw, &element)));
    if (element != ort::ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
        return fail("output " + name + " is not a tensor of 32-bit floats");
    std::size_t rank = 0;
    TRY(rt.check(api.get<ort::GetDimensionsCount>()(raw, &rank)));
    FloatTensor tensor;
    tensor.dims.resize(rank);
    TRY(rt.check(api.get<ort::GetDimensions>()(raw, tensor.dims.data(), rank)));
    std::size_t count = 0;
    TRY(rt.check(api.get<ort::GetTensorShapeElementCount>()(raw, &count)));
    tensor.values.resize(count);
    // A dimension of 0 makes the count 0, and then there is nothing to copy. Dimensions 1 x 64 x
    // 128 x 128 give 1048576 floats.
    if (count > 0) {
        void* data = nullptr;
        TRY(rt.check(api.get<ort::GetTensorMutableData>()(value, &data)));
        std::memcpy(tensor.values.data(), data, count * sizeof(float));
    }
    return tensor;
}

Result<ValuePtr> tensor_over(const Runtime& rt, void* data, std::size_t bytes,
                             const std::vector<std::int64_t>& dims,
                             ort::ONNXTensorElementDataType type)
{
    ort::OrtValue* value = nullptr;
    TRY(rt.check(rt.api().get<ort::CreateTensorWithDataAsOrtValue>()(
        rt.cpu_memory(), data, bytes, dims.data(), dims.size(), type, &value)));
    return ValuePtr(&rt, value);
}

Result<std::vector<ValuePtr>> run_session(const Runtime& rt, const Session& session,
                                          const ort::OrtRunOptions* options,
                                          const std::vector<const char*>& input_names,
                                          const std::vector<const ort::OrtValue*>& inputs)
{
    std::vector<const char*> output_names;
    // The names are borrowed from the session's own strings, which must stay unchanged until Run
    // returns.
    for (const auto& port : session.outputs)
        output_names.push_back(port.name.c_str());
    // Null entries ask the runtime to allocate the outputs itself; they come back in the order of
    // session.outputs.
    std::vector<ort::OrtValue*> raw(output_names.size(), nullptr);
    TRY(rt.check(rt.api().get<ort::Run>()(session.session.get(), options, input_names.data(),
                                          inputs.data(), inputs.size(), output_names.data(),
                                          output_names.size(), raw.data())));
    std::vector<ValuePtr> outputs;
    outputs.reserve(raw.size());
    for (auto* value : raw)
        outputs.emplace_back(&rt, value);
    return outputs;
}

} // namespace tessaval
