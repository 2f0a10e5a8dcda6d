/*
 * Runs the mask decoder for a set of clicks on the picture that was encoded last. helper_decode
 * walks the model's inputs, picks what to feed each one by words in its name, and lends out the
 * stored encoder features where a name matches exactly. The outputs are sorted by name in the same
 * way, and choose_best_index then picks a plane from the scores. An encode must have succeeded
 * first, since the features come from the shared sessions.
 */
#include "decode.h"

#include "tensors.h"

#include <cmath>
#include <limits>
#include <optional>

namespace tessaval {

using tracer::fail;

namespace {

bool contains(std::string_view name, std::string_view word)
{
    return name.find(word) != std::string_view::npos;
}

// The prompt buffers live here for the length of one run.
struct Prompt {
    std::vector<float> coords;
    std::vector<std::int64_t> labels;
    // Nothing changes this from zero; it is fed beside the all-zero mask plane.
    float has_mask = 0.0f;
    // Stays empty until the decoder turns out to have a mask input, so other models do not pay for
    // the 65536 floats.
    std::vector<float> no_mask;
};

// The pointer leads into image_features, so it holds only until the next encode replaces that
// vector. Null means no exact match.
const ImageFeature* feature_named(const ModelSessions& sessions, std::string_view name)
{
    for (const auto& feature : sessions.image_features)
        if (feature.name == name)
            return &feature;
    return nullptr;
}

Result<ValuePtr> empty_boxes(const Runtime& rt)
{
    // Zero boxes of four values: the tensor has a shape but no elements, so there is nothing to
    // fill in.
    const std::int64_t shape[] = {1, 0, 4};
    ort::OrtValue* value = nullptr;
    TRY(rt.check(rt.api().get<ort::CreateTensorAsOrtValue>()(
        rt.allocator(), shape, 3, ort::ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &value)));
    return ValuePtr(&rt, value);
}

} // namespace

Result<std::size_t> choose_best_index(std::span<const float> scores, std::size_t planes)
{
    // With no scores the count becomes 1 and the function returns 0 without reading the span.
    // Capping at planes keeps the index inside the masks: 4 scores for 3 planes compare only the
    // first 3.
    std::size_t compared = scores.empty() ? 1 : scores.size();
    compared = std::min(compared, planes);
    if (compared <= 1)
        return std::size_t{0};
    std::size_t best = 0;
    for (std::size_t i = 0; i < compared; ++i) {
        if (std::isnan(scores[i]))
            return fail("the decoder gave a mask score that is not a number");
        // The >= lets a later equal score win: 0.5, 0.9, 0.9 gives 2.
        if (scores[i] >= scores[best])
            best = i;
    }
    return best;
}

Result<DecodeResult> helper_decode(ModelSessions& sessions, std::span<const Point> points)
{
    if (sessions.image_features.empty())
        return fail("no image encoded");
    if (points.empty())
        return fail("no points");
    const Runtime& rt = *sessions.runtime;
    const auto n = static_cast<std::int64_t>(points.size());

    // Declared before the tensors made over its buffers, so it is destroyed after them.
    // Coordinates are stored as x, y pairs to fit the shape {1, 1, n, 2}.
    Prompt prompt;
    for (const auto& p : points) {
        prompt.coords.push_back(p.x);
        prompt.coords.push_back(p.y);
        prompt.labels.push_back(p.label);
    }

    // names and values run in step and hold plain pointers; made owns the tensors created here and
    // must last until the run has returned.
    std::vector<ValuePtr> made;
    std::vector<const char*> names;
    std::vector<const ort::OrtValue*> values;
    // The order of the tests matters: a name with "has_mask" also contains "mask", so the longer
    // word is tried first.
    for (const auto& port : sessions.decoder.inputs) {
        const std::string& name = port.name;
        const ImageFeature* feature = nullptr;
        ValuePtr value;
        if (contains(name, "point")) {
            value = TRY(tensor_over(rt, prompt.coords.data(), prompt.coords.size() * sizeof(float),
                                    {1, 1, n, 2}, ort::ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT));
        } else if (contains(name, "label")) {
            value = TRY(tensor_over(rt, prompt.labels.data(),
                                    prompt.labels.size() * sizeof(std::int64_t), {1, 1, n},
                                    ort::ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64));
        } else if ((feature = feature_named(sessions, name)) != nullptr) {
            // The sessions own this tensor, so it is only borrowed and skips the push into made
            // below.
            names.push_back(name.c_str());
            values.push_back(feature->tensor->value.get());
            continue;
        } else if (contains(name, "box")) {
            value = TRY(empty_boxes(rt));
        } else if (contains(name, "has_mask")) {
            value = TRY(tensor_over(rt, &prompt.has_mask, sizeof(float), {1},
                                    ort::ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT));
        } else if (contains(name, "mask")) {
            prompt.no_mask.assign(kMaskPlane, 0.0f);
            value = TRY(tensor_over(rt, prompt.no_mask.data(), kMaskPlane * sizeof(float),
                                    {1, 1, static_cast<std::int64_t>(kMaskSide),
                                     static_cast<std::int64_t>(kMaskSide)},
                                    ort::ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT));
        } else {
            return fail("unexpected decoder input " + name);
        }
        names.push_back(name.c_str());
        values.push_back(value.get());
        made.push_back(std::move(value));
    }

    auto outputs = TRY(run_session(rt, sessions.decoder, nullptr, names, values));

    // NaN stands for "no object score"; the JSON writer turns it into null.
    float object_score = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> scores;
    std::optional<FloatTensor> masks;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        // Outputs carry no names of their own here; they pair by index with the decoder's port
        // list.
        const std::string& name = sessions.decoder.outputs[i].name;
        if (contains(name, "object_score")) {
            FloatTensor t = TRY(read_float_tensor(rt, outputs[i].get(), name));
            object_score = t.values.empty() ? std::numeric_limits<float>::quiet_NaN() : t.values[0];
        } else if (contains(name, "iou")) {
            scores = TRY(read_float_tensor(rt, outputs[i].get(), name)).values;
        } else if (contains(name, "mask") && !contains(name, "score")) {
            masks = TRY(read_float_tensor(rt, outputs[i].get(), name));
        }
    }
    if (!masks)
        return fail("decoder returned no masks");
    const auto& dims = masks->dims;
    if (dims.size() < 2)
        return fail("the decoder's masks have fewer than two dimensions");
    // The last two dimensions are one plane. Dimensions 1 x 3 x 256 x 256 give 65536 per plane,
    // and 196608 values make 3 planes. The zero test below also guards the division.
    const auto plane = static_cast<std::size_t>(dims[dims.size() - 2] * dims[dims.size() - 1]);
    if (plane == 0)
        return fail("the decoder's mask planes are empty");
    const std::size_t planes = masks->values.size() / plane;

    DecodeResult result;
    // This must come before the scores are moved into the result.
    result.best_index = TRY(choose_best_index(scores, planes));
    result.masks = std::move(masks->values);
    result.scores = std::move(scores);
    // Written after the last step that can fail, so a failed decode leaves the earlier score in
    // place.
    sessions.last_object_score = object_score;
    return result;
}

} // namespace tessaval
