// The optimiser's one-line status (what it is doing or left behind, how long it
// ran, how many complete layouts it checked, how much shorter the Varov Azar layout
// is than the chosen comparison) and the check that a layout still matches the
// media and rotation options the panel now shows, since a layout is exported
// exactly as it was optimised.
#pragma once

#include "main_window/main_window.h"
#include "smartnest/smartnest_state.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kl {

inline constexpr std::string_view kMediaStaleNotice =
    "The media settings changed after this layout was optimised. Optimise again for the new settings (or "
    "restore them) before exporting.";
inline constexpr std::string_view kRotationStaleNotice =
    "This layout turns copies in a way the rotation options now exclude. Optimise again before exporting.";

// The comparison that nest_layout_choice names: 1 rectangular, 2 the Varov Azar
// layout itself, anything else the conventional one.
const std::optional<tracer::NestLayout>& chosen_comparison(const SmartNestState& state, int choice);

// Sets nest_optimiser_status.
void update_optimiser_status(MainWindow& window, const SmartNestState& state,
                             MonotonicTime now = std::chrono::steady_clock::now());

// True when a placement turns in a way the options exclude; stops at the first.
bool placements_outside_rotation_options(std::span<const tracer::NestInstance> placements, bool quarter_turns,
                                         bool free_angles);

// Absent while the layout matches the panel's media inputs (relative tolerance
// 1e-9) and rotation options; otherwise the notice, or the media reader's own
// message when the inputs cannot be read. The stored media never change.
std::optional<std::string> layout_staleness_notice(const MainWindow& window, const SmartNestState& state,
                                                   const tracer::NestLayout& layout);

} // namespace kl
