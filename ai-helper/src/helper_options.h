// The helper's command line: what it names and how each option is read.
#pragma once

#include <tracer/error.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaval {

struct HelperOptions {
    std::filesystem::path runtime_dir;
    std::filesystem::path model_dir;
    std::string device = "cpu";
    std::optional<std::uint64_t> threads;
    std::optional<std::string> opt_level;
    std::vector<std::pair<std::string, std::string>> config;
    bool selftest = false;
    bool arena = true;
    bool shrink = true;
};

// Reads the arguments after the program's own path, stopping at the first error,
// then checks that both folders exist. The error is the text of the "args" line.
tracer::Result<HelperOptions> parse_helper_options(std::span<const std::string_view> args);

} // namespace tessaval
