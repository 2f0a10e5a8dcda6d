// The two inference sessions of one model size, opened on the graphics adapter or
// on the processor, with the encoder outputs kept between requests.
#pragma once

#include "helper_options.h"
#include "runtime.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessaval {

// One input or output of a session, as the session lists it.
struct SessionPort {
    std::string name;
    std::string type; // e.g. "tensor(float)[batch_size,3,1024,1024]"
};

struct Session {
    SessionPtr session;
    std::vector<SessionPort> inputs;
    std::vector<SessionPort> outputs;
};

// A tensor of 32-bit floats that owns its dimensions and values; the runtime value
// is created over that buffer, so it can be handed to runs without a copy.
struct KeptTensor {
    std::vector<std::int64_t> dims;
    std::vector<float> values; // never resized once `value` points at it
    ValuePtr value;
};

struct ImageFeature {
    std::string name;
    std::unique_ptr<KeptTensor> tensor;
};

struct ModelSessions {
    std::shared_ptr<Runtime> runtime;
    Session encoder;
    Session decoder;
    std::string backend_label;
    std::vector<ImageFeature> image_features;
    RunOptionsPtr run_options;
    float last_object_score;
};

inline constexpr const char* kEncoderFile = "vision_encoder.onnx";
inline constexpr const char* kDecoderFile = "prompt_encoder_mask_decoder.onnx";

struct ChosenSession {
    Session session;
    std::string label;
};

// Opens one model file with the session options the command line asks for.
Result<ChosenSession> choose_execution_provider(const std::shared_ptr<Runtime>& runtime,
                                                const std::filesystem::path& model,
                                                const HelperOptions& options);

Result<ModelSessions> load_model_sessions(const std::shared_ptr<Runtime>& runtime,
                                          const HelperOptions& options);

// The texts of the ready line's "io" lists: "name type" per port.
std::vector<std::string> describe_io(const std::vector<SessionPort>& ports);

// Intra-op threads when --threads is absent: the processors this process may use,
// at most 16, or 4 when that cannot be told.
unsigned default_thread_count();

} // namespace tessaval
