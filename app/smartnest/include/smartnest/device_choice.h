// The graphics adapter the AI helper runs on, named as the device text the Smart
// Select client hands on ("dml:<index>"). The ranking itself is the AI package's
// (preferred_adapter); this is the one place that turns it into the text. The
// resolution report's screen-scaling clause sits with the resolution checks
// (document/resolution.h, screen_scaling_note).
#pragma once

#include "aipkg/survey.h"

#include <optional>
#include <span>
#include <string>

namespace kl {

// Among the Direct3D 12 capable, non-software adapters the one with the greatest
// (at least 1024 MiB and not unified memory, dedicated memory), a later one
// winning a tie; nothing when none qualifies.
std::optional<std::string> choose_directml_device(std::span<const aipkg::GraphicsAdapter> adapters);

} // namespace kl
