// The helper's self-test for one model on one device, and its stored record: the
// helper segments a built-in picture whose true mask it knows and reports whether
// its mask agrees; this unit starts it, collects its answers within a time limit
// and turns them into a SelfTest. Also the user text of a helper's error answer.
#pragma once

#include "aipkg/catalogue.h"
#include "aipkg/client.h"

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace aipkg {

struct SelfTest {
    std::string model;   // the model's key
    std::string device;  // "cpu" or "dml:N"
    std::string backend; // from the helper's ready answer; empty without one
    bool ok = false;
    std::uint64_t encode_ms = 0;
    std::uint64_t decode_ms = 0;
    std::string detail;

    friend bool operator==(const SelfTest&, const SelfTest&) = default;
};

// Runs one self-test; never fails: a failure is a record with ok false and the
// reason in its detail. Blocks until the helper has exited.
SelfTest run_helper_self_test(const HelperFolders& folders, std::string_view model_key, std::string_view device,
                              std::chrono::nanoseconds limit);
inline SelfTest run_helper_self_test(const AiModelEntry& model, std::string_view device,
                                     std::chrono::nanoseconds limit)
{
    return run_helper_self_test(helper_folders(model), model.key, device, limit);
}

// The user text for an error answer, with the newest non-blank error-output line.
std::string describe_helper_error(const Json& answer, const StderrTail& stderr_tail);

// The stored form: an object with the seven keys in the record's order.
nlohmann::ordered_json self_test_to_json(const SelfTest& test);
// Reads the stored form (or an array of the seven values in that order). All seven
// keys are required; other keys are ignored. A key named twice is refused by the
// file reader (parse_record_json), before the value is built.
std::optional<SelfTest> self_test_from_json(const Json& value);

} // namespace aipkg
