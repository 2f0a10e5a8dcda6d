/*
 * Starts the helper in self-test mode, waits for its verdict and turns it into a SelfTest record,
 * which can also be written to and read from JSON. Helper answers are read leniently, with missing
 * or mistyped fields replaced by defaults, while stored records must be complete and correctly
 * typed. Error texts combine what the helper answered with the last line it left on stderr.
 */
#include "aipkg/self_test.h"

#include <cmath>
#include <charconv>

namespace aipkg {
namespace {

std::uint64_t milliseconds_field(const Json& answer, const char* key)
{
    const auto it = answer.find(key);
    if (it == answer.end())
        return 0;
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>();
    // Covers a non-negative number held in the signed type, as happens when the JSON value was
    // built from a signed integer and not parsed.
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return 0; // a fraction, a negative number or another type counts as missing
}

double agreement_percent(const Json& answer)
{
    const auto it = answer.find("mask_iou_vs_truth");
    if (it == answer.end() || !it->is_number())
        return 0.0;
    // The answer holds a fraction, so 0.874 becomes 87.4.
    return 100.0 * it->get<double>();
}

bool is_string_field(const Json& answer, const char* key, const char* value)
{
    const auto it = answer.find(key);
    return it != answer.end() && it->is_string() && it->get<std::string>() == value;
}

// Rounded to one decimal place, whatever the user's locale.
std::string one_decimal(double value)
{
    char buffer[64];
    // A huge value needs more than 64 characters in fixed notation; to_chars then reports an error
    // and the text falls back to "0.0".
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0.0");
}

} // namespace

// Builds the text from the inside out. An error "bad header" at stage "load" becomes the reinstall
// advice with "(bad header)" after it, and the newest stderr line follows in its own brackets. An
// answer that is not an object starts from "unknown error".
std::string describe_helper_error(const Json& answer, const StderrTail& stderr_tail)
{
    std::string text = "unknown error";
    if (answer.is_object()) {
        if (const auto it = answer.find("error"); it != answer.end() && it->is_string())
            text = it->get<std::string>();
        if (is_string_field(answer, "stage", "load"))
            text = "the model files are damaged; open Settings and choose Reinstall / repair (" + text + ")";
    }
    if (const auto line = stderr_tail.newest_non_blank())
        text += " (" + *line + ")";
    return text;
}

// Failures are reported through the detail field with ok left unset, so a caller gets a record for
// the model and device in every case.
SelfTest run_helper_self_test(const HelperFolders& folders, std::string_view model_key, std::string_view device,
                              std::chrono::nanoseconds limit)
{
    SelfTest result;
    result.model = std::string(model_key);
    result.device = std::string(device);

    auto started = start_ai_helper(folders, device, true);
    if (!started) {
        result.detail = started.error().message;
        return result;
    }
    HelperProcess& helper = *started;
    // One deadline covers all messages, so a "ready" message does not extend the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;

    std::optional<Json> answer;
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        // Once the deadline has passed the remaining time is negative; raising it to zero turns
        // the wait into a last look at the queue.
        auto received = helper.messages.recv_for(std::max(left, std::chrono::steady_clock::duration::zero()));
        if (!received.has_value())
            break;
        Json& message = *received.value;
        // A successful "ready" message only supplies the backend name. A "ready" message whose ok
        // is not true falls through and is treated as the final answer, which ends in the error
        // text below.
        if (message.is_object() && is_string_field(message, "stage", "ready") && message.contains("ok") &&
            message["ok"] == Json(true)) {
            const auto it = message.find("backend");
            result.backend = it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
            continue;
        }
        answer = std::move(message);
        break;
    }

    if (!answer) {
        result.detail = "no result within " +
                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s";
    } else if (answer->is_object() && is_string_field(*answer, "stage", "selftest")) {
        const auto ok = answer->find("ok");
        // Only a real boolean true passes; a missing field, 1 or "true" counts as a failed test.
        result.ok = ok != answer->end() && ok->is_boolean() && ok->get<bool>();
        result.encode_ms = milliseconds_field(*answer, "encode_ms");
        result.decode_ms = milliseconds_field(*answer, "decode_ms");
        const double percent = agreement_percent(*answer);
        if (result.ok) {
            result.detail = "mask agreement " + one_decimal(percent) + "%";
        } else if (const auto error = answer->find("error"); error != answer->end() && error->is_string()) {
            result.detail = error->get<std::string>();
        } else {
            result.detail = "wrong mask (agreement " + one_decimal(percent) + "%)";
        }
    } else {
        result.detail = describe_helper_error(*answer, *helper.stderr_tail);
    }

    // Reached by each outcome after a successful start, so the helper does not outlive its test.
    terminate_helper(helper);
    return result;
}

nlohmann::ordered_json self_test_to_json(const SelfTest& test)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["model"] = test.model;
    out["device"] = test.device;
    out["backend"] = test.backend;
    out["ok"] = test.ok;
    out["encode_ms"] = test.encode_ms;
    out["decode_ms"] = test.decode_ms;
    out["detail"] = test.detail;
    return out;
}

std::optional<SelfTest> self_test_from_json(const Json& value)
{
    // The order matters: these positions are also the element order of the array form and the
    // indices used for f below.
    static constexpr const char* kKeys[] = {"model", "device", "backend", "ok", "encode_ms", "decode_ms", "detail"};
    const auto field = [&](std::size_t i) -> const Json* {
        // A record may be an array of exactly seven values or an object with these keys. Extra
        // keys in an object are ignored, extra array elements are not.
        if (value.is_array())
            return value.size() == 7 ? &value[i] : nullptr;
        if (!value.is_object())
            return nullptr;
        const auto it = value.find(kKeys[i]);
        return it == value.end() ? nullptr : &*it;
    };
    const Json* f[7];
    for (std::size_t i = 0; i < 7; ++i) {
        f[i] = field(i);
        if (!f[i])
            return std::nullopt;
    }
    const auto text = [](const Json* j) { return j->is_string(); };
    const auto count = [](const Json* j) {
        return j->is_number_unsigned() || (j->is_number_integer() && j->get<std::int64_t>() >= 0);
    };
    // All types are checked before any conversion, because get throws on a mismatched type and a
    // bad record should yield an empty result instead.
    if (!text(f[0]) || !text(f[1]) || !text(f[2]) || !f[3]->is_boolean() || !count(f[4]) || !count(f[5]) ||
        !text(f[6]))
        return std::nullopt;
    SelfTest test;
    test.model = f[0]->get<std::string>();
    test.device = f[1]->get<std::string>();
    test.backend = f[2]->get<std::string>();
    test.ok = f[3]->get<bool>();
    test.encode_ms = f[4]->get<std::uint64_t>();
    test.decode_ms = f[5]->get<std::uint64_t>();
    test.detail = f[6]->get<std::string>();
    return test;
}

} // namespace aipkg
