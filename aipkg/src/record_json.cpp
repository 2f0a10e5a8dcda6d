/*
 * Parses JSON text and returns nothing when it is malformed or when one object repeats a key,
 * which the parser alone would accept.
 */
#include "aipkg/record_json.h"

#include <set>
#include <string>
#include <vector>

namespace aipkg {

std::optional<nlohmann::json> parse_record_json(std::string_view text)
{
    using Json = nlohmann::json;
    // One key set per object still open, innermost last. {"a":1,"a":2} is refused, while
    // {"a":{"a":1}} passes because each level has its own set.
    std::vector<std::set<std::string>> open_objects;
    bool repeated = false;
    const Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
            open_objects.emplace_back();
            break;
        case Json::parse_event_t::key:
            if (!open_objects.back().insert(parsed.get<std::string>()).second)
                repeated = true;
            break;
        case Json::parse_event_t::object_end:
            open_objects.pop_back();
            break;
        default:
            break;
        }
        return true;
    };
    Json value = Json::parse(text, watch, false);
    if (value.is_discarded() || repeated)
        return std::nullopt;
    return value;
}

} // namespace aipkg
