/*
 * Reads the command line in one pass from left to right and returns a text error at the first
 * argument it cannot use. An option that takes a value consumes the next argument whatever it
 * looks like. Repeating such an option keeps the last value, except that --config pairs add up.
 * The folders are checked after the loop, so a bad argument is reported ahead of a missing folder.
 */
#include "helper_options.h"

#include <charconv>
#include <system_error>

namespace tessaval {

using tracer::fail;
using tracer::Result;

namespace {

// A positive decimal count with an optional leading "+".
std::optional<std::uint64_t> positive_count(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    // Only one plus is removed, so "++4" and "+-4" stop here, as does a lone "+".
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow sets ec, and the end test refuses trailing text such as "4x".
    if (ec != std::errc() || end != text.data() + text.size() || value == 0)
        return std::nullopt;
    return value;
}

bool is_folder(const std::filesystem::path& p)
{
    // The error_code overload makes a path that cannot be examined count as no folder instead of
    // throwing.
    std::error_code ec;
    return !p.empty() && std::filesystem::is_directory(p, ec);
}

} // namespace

Result<HelperOptions> parse_helper_options(std::span<const std::string_view> args)
{
    HelperOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        const bool has_value = i + 1 < args.size();
        const std::string_view value = has_value ? args[i + 1] : std::string_view{};
        if (arg == "--runtime" || arg == "--model" || arg == "--device") {
            if (!has_value)
                return fail(std::string(arg) + " needs a value");
            if (arg == "--runtime")
                options.runtime_dir = std::string(value);
            else if (arg == "--model")
                options.model_dir = std::string(value);
            else
                options.device = std::string(value);
            ++i;
        } else if (arg == "--threads") {
            const auto count = has_value ? positive_count(value) : std::nullopt;
            if (!count)
                return fail("--threads needs a number");
            options.threads = count;
            ++i;
        } else if (arg == "--opt") {
            if (!has_value)
                return fail("--opt needs a level");
            options.opt_level = std::string(value);
            ++i;
        } else if (arg == "--config") {
            // Splits at the first equals sign: "a=b=c" gives key "a" and value "b=c". A missing
            // value is an empty view, so the search finds nothing.
            const auto eq = value.find('=');
            if (!has_value || eq == std::string_view::npos)
                return fail("--config needs key=value");
            options.config.emplace_back(std::string(value.substr(0, eq)),
                                        std::string(value.substr(eq + 1)));
            ++i;
        } else if (arg == "--selftest") {
            options.selftest = true;
        } else if (arg == "--no-arena") {
            options.arena = false;
        } else if (arg == "--no-shrink") {
            options.shrink = false;
        } else {
            return fail("unknown argument " + std::string(arg));
        }
    }
    if (!is_folder(options.runtime_dir) || !is_folder(options.model_dir))
        return fail("runtime and model directories are required");
    return options;
}

} // namespace tessaval
