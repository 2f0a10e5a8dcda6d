// Reading the JSON records the program keeps on disk: one value, white space
// around it allowed, and an object that names a key twice is refused (the general
// reader would keep one of the two silently).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace aipkg {

std::optional<nlohmann::json> parse_record_json(std::string_view text);

} // namespace aipkg
