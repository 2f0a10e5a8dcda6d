/*
 * Turns the preferred adapter among those listed into its device text, or gives nothing when none
 * is preferred.
 */
#include "smartnest/device_choice.h"

#include "aipkg/device_choice.h"

namespace kl {

std::optional<std::string> choose_directml_device(std::span<const aipkg::GraphicsAdapter> adapters)
{
    const auto adapter = aipkg::preferred_adapter(adapters);
    if (!adapter)
        return std::nullopt;
    return aipkg::graphics_device_text(*adapter);
}

} // namespace kl
