// Reading and making the float tensors that cross between the helper and the runtime.
#pragma once

#include "model_sessions.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tessaval {

struct FloatTensor {
    std::vector<std::int64_t> dims;
    std::vector<float> values;
};

// The dimensions and values of a run's output; `name` names it in the error when
// the value is not a tensor of 32-bit floats.
Result<FloatTensor> read_float_tensor(const Runtime& rt, ort::OrtValue* value,
                                      const std::string& name);

// A runtime tensor over a buffer the caller keeps alive for the tensor's life.
Result<ValuePtr> tensor_over(const Runtime& rt, void* data, std::size_t bytes,
                             const std::vector<std::int64_t>& dims,
                             ort::ONNXTensorElementDataType type);

// Runs `session` with named inputs and every output it lists; the outputs are owned.
Result<std::vector<ValuePtr>> run_session(const Runtime& rt, const Session& session,
                                          const ort::OrtRunOptions* options,
                                          const std::vector<const char*>& input_names,
                                          const std::vector<const ort::OrtValue*>& inputs);

} // namespace tessaval
