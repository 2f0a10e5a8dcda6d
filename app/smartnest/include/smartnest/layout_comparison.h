// The Varov Azar layout beside the comparison the user chose, on one physical
// scale: their lengths, the summary of all three layouts, the media used, the list
// of placed copies, and what the shorter layout saves in media and money.
#pragma once

#include "main_window/main_window.h"
#include "smartnest/smartnest_state.h"
#include "tracer/error.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kl {

inline constexpr std::string_view kInvalidCostText = "Enter a valid price and monthly quantity.";
inline constexpr std::string_view kNegativeCostText = "Enter a non-negative price and monthly quantity.";
inline constexpr std::string_view kPreviewLostText = "The layout preview couldn't be drawn.";

// "Conventional Nesting", "Optimised Rectangular" or "Varov Azar".
std::string_view comparison_name(int choice);

// A length in pixels as shown: millimetres, or inches with `inches`, with two
// decimals and the unit: "264.58 mm", "10.42 in".
std::string layout_length_text(double pixels, bool inches);

// "<number> · <name> · <rotation>°" per placement, numbered from `first`. A
// placement naming a design past the list is a broken invariant.
std::vector<std::string> build_placement_rows(std::span<const tracer::NestInstance> placements, std::uint64_t first,
                                              const std::vector<tracer::NestDesign>& designs);

// A price or quantity input: trimmed of white space, then a decimal number with an
// optional sign and exponent; none when it does not read as one.
std::optional<double> parse_cost_input(const QString& text);

// The savings figures; leaves everything as it was while the chosen comparison or
// the Varov Azar layout is missing.
void update_savings_estimate(MainWindow& window, const SmartNestState& state);

// Fills every comparison output; "No Smart layout" or "No comparison layout" when a
// layout is missing, or the preview's error, leaving what was already written.
// With a preview runner, missing previews are drawn on it and shown by
// pump_layout_previews; the pictures shown until then stay.
tracer::Result<void> refresh_layout_comparison(MainWindow& window, SmartNestState& state);

// Takes a worker's drawn previews, if they have landed: kept and shown when they
// are of the layouts held now, else drawn again for those; whether one was taken.
bool pump_layout_previews(MainWindow& window, SmartNestState& state);

} // namespace kl
