/*
 * Turns interleaved RGB bytes into normalised colour planes, runs them through the image encoder
 * and stores every output under its port name. helper_decode later looks those names up among the
 * decoder's inputs. The new features are gathered in a local vector and handed to the sessions in
 * one step at the end.
 */
#include "encode.h"

#include "tensors.h"

#include <array>

namespace tessaval {

using tracer::fail;

namespace {

struct ChannelNorm {
    float mean;
    float std;
};
constexpr std::array<ChannelNorm, 3> kNorm{{{0.485f, 0.229f}, {0.456f, 0.224f}, {0.406f, 0.225f}}};

// Each byte value maps to one float per channel; computing the 768 values once
// gives exactly the single-precision results of ((v / 255) + (-mean)) / std.
std::array<std::array<float, 256>, 3> channel_tables()
{
    std::array<std::array<float, 256>, 3> tables{};
    for (std::size_t c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) {
            // Each step is rounded to float on its own. For red, byte 0 gives about -2.118 and
            // byte 255 gives 0.515 / 0.229, about 2.249.
            const float scaled = static_cast<float>(v) / 255.0f;
            const float shifted = scaled + (-kNorm[c].mean);
            tables[c][static_cast<std::size_t>(v)] = shifted / kNorm[c].std;
        }
    return tables;
}

} // namespace

std::vector<float> picture_to_planes(std::span<const std::uint8_t> rgb)
{
    // Built on the first call only; later calls just read it.
    static const auto tables = channel_tables();
    // One or two bytes left over at the end are dropped; helper_encode has already insisted on the
    // exact size.
    const std::size_t pixels = rgb.size() / 3;
    std::vector<float> planes(pixels * 3);
    // The planes lie back to back: for a full picture green starts at 1048576 and blue at 2097152.
    float* red = planes.data();
    float* green = red + pixels;
    float* blue = green + pixels;
    for (std::size_t i = 0; i < pixels; ++i) {
        red[i] = tables[0][rgb[i * 3]];
        green[i] = tables[1][rgb[i * 3 + 1]];
        blue[i] = tables[2][rgb[i * 3 + 2]];
    }
    return planes;
}

Result<void> helper_encode(ModelSessions& sessions, std::span<const std::uint8_t> rgb)
{
    if (rgb.size() != kPictureBytes)
        return fail("expected " + std::to_string(kPictureBytes) + " bytes of RGB, got " +
                    std::to_string(rgb.size()));
    const Runtime& rt = *sessions.runtime;
    if (sessions.encoder.inputs.empty())
        return fail("the image encoder has no input");

    // Lives to the end of the function, past the run that reads the tensor made over it.
    std::vector<float> planes = picture_to_planes(rgb);
    const std::vector<std::int64_t> shape{1, 3, static_cast<std::int64_t>(kPictureSide),
                                          static_cast<std::int64_t>(kPictureSide)};
    ValuePtr input = TRY(tensor_over(rt, planes.data(), planes.size() * sizeof(float), shape,
                                     ort::ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT));
    const std::vector<const char*> names{sessions.encoder.inputs.front().name.c_str()};
    const std::vector<const ort::OrtValue*> values{input.get()};
    auto outputs = TRY(run_session(rt, sessions.encoder, sessions.run_options.get(), names, values));

    std::vector<ImageFeature> features;
    features.reserve(outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const std::string& name = sessions.encoder.outputs[i].name;
        FloatTensor read = TRY(read_float_tensor(rt, outputs[i].get(), name));
        auto kept = std::make_unique<KeptTensor>();
        // The values move in first, because the tensor is then made from kept->values.data() and
        // its size.
        kept->dims = std::move(read.dims);
        kept->values = std::move(read.values);
        kept->value = TRY(tensor_over(rt, kept->values.data(), kept->values.size() * sizeof(float),
                                      kept->dims, ort::ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT));
        features.push_back(ImageFeature{name, std::move(kept)});
    }
    // The previous picture's tensors are freed here, which ends any pointer feature_named gave
    // out.
    sessions.image_features = std::move(features);
    return {};
}

} // namespace tessaval
