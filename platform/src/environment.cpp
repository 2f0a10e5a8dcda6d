/*
 * Reads variables from the live process environment through one shared, stateless reader, and
 * copies each value so callers hold no pointer into the environment.
 */
#include "platform/environment.h"

#include <cstdlib>
#include <string>

namespace platform {

namespace {

class ProcessEnvironment final : public Environment {
public:
    std::optional<std::string> get(std::string_view name) const override
    {
        const std::string key(name);
        const char* value = std::getenv(key.c_str());
        // A variable set to nothing yields an empty string, not nullopt; callers test for both.
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
};

} // namespace

const Environment& process_environment()
{
    static const ProcessEnvironment environment;
    return environment;
}

} // namespace platform
