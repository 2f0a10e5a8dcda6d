/*
 * Builds the optimiser's status line for the window and tells whether a finished layout still
 * matches the settings entered there. The status line joins a phase text from first_field with the
 * elapsed time, the number of layouts checked and the length saved against the comparison the user
 * has chosen. The staleness check reads the window's media and rotation inputs and compares them
 * with the media and placements stored in the layout. The state is taken as const throughout, so
 * these functions can be called at any point of a run.
 */
#include "smartnest/optimiser_status.h"

#include "document/texts.h"

#include <algorithm>
#include <cmath>

namespace kl {

namespace {

constexpr std::string_view kSeparator = "  \u00b7  ";

// The order of the tests matters: a stop request outlives the run, so it means "Stopping" while a
// receiver exists and "Stopped" once the receiver is gone and a layout is held.
std::string_view first_field(const SmartNestState& state)
{
    const bool running = state.optimiser_receiver.has_value();
    const bool stopped = state.stop_requested && state.stop_requested->load();
    if (running && stopped)
        return "Stopping \u00b7 retaining best validated layout";
    if (running)
        return "Searching for a shorter layout";
    if (!state.smart_layout)
        return "No validated layout yet";
    if (stopped)
        return "Stopped \u00b7 best validated layout retained";
    if (state.manual_adjustment)
        return "Manual adjustment validated";
    return "Best layout validated";
}

// Equal within 1e-9 of the larger magnitude (at least 1); a NaN equals nothing.
bool lengths_match(double a, double b)
{
    // The slack absorbs rounding from the millimetre to pixel conversion: at 5000 the two may
    // differ by 0.000005, and below 1 the limit stays at 0.000000001.
    return std::abs(a - b) <= std::max({std::abs(a), std::abs(b), 1.0}) * 0.000000001;
}

} // namespace

const std::optional<tracer::NestLayout>& chosen_comparison(const SmartNestState& state, int choice)
{
    switch (choice) {
    case 1:
        return state.comparison_rectangular;
    case 2:
        return state.smart_layout;
    default:
        return state.comparison_conventional;
    }
}

void update_optimiser_status(MainWindow& window, const SmartNestState& state, MonotonicTime now)
{
    double elapsed = state.final_elapsed;
    // A start time is held only during a run; the clamp keeps a clock reading earlier than the
    // start from showing negative seconds.
    if (state.optimiser_started)
        elapsed = std::max(0.0, std::chrono::duration<double>(now - *state.optimiser_started).count());
    const std::uint64_t checked = state.layouts_checked ? state.layouts_checked->load() : state.final_layouts_checked;

    const int choice = window.get_nest_layout_choice();
    double reduction = 0;
    const auto& comparison = chosen_comparison(state, choice);
    // Choice 2 is the smart layout itself, so it has nothing to be compared with. A smart length
    // of 750 against 1000 gives 25.0, and a longer smart layout gives 0.
    if (choice != 2 && comparison && state.smart_layout) {
        reduction = std::max(1 - state.smart_layout->length / comparison->length, 0.0) * 100;
        // Two zero lengths divide to a NaN, which std::max passes through as its first argument.
        if (std::isnan(reduction))
            reduction = 0;
    }

    std::string text(first_field(state));
    text.append(kSeparator).append(fixed_text(elapsed, 1)).append(" s");
    text.append(kSeparator).append(std::to_string(checked)).append(" complete layouts checked");
    text.append(kSeparator).append(fixed_text(reduction, 1)).append("% reduction");
    window.set_nest_optimiser_status(QString::fromStdString(text));
}

bool placements_outside_rotation_options(std::span<const tracer::NestInstance> placements, bool quarter_turns,
                                         bool free_angles)
{
    if (quarter_turns && free_angles)
        return false;
    // A rotation that is not a number is never one of the allowed turns.
    return std::ranges::any_of(placements, [&](const tracer::NestInstance& placed) {
        const double r = placed.rotation;
        if (quarter_turns) {
            // 270 gives 3 turns and is accepted; 45 gives 0.5, which is half a turn from the
            // nearest whole number and is reported as outside.
            const double turns = r / 90;
            return !(std::abs(turns - std::round(turns)) <= 0.00000001);
        }
        // fmod keeps the sign, so -90 becomes 270 and is outside. Values just under 360 count as
        // unturned, like those just above 0.
        double reduced = std::fmod(r, 360.0);
        if (reduced < 0)
            reduced += 360;
        return !(reduced <= 0.00000001 || reduced >= 359.99999999);
    });
}

std::optional<std::string> layout_staleness_notice(const MainWindow& window, const SmartNestState& state,
                                                   const tracer::NestLayout& layout)
{
    // A copy, so that reading the inputs for this check leaves the state's own media alone.
    Media shown = state.media;
    if (auto read = read_media_inputs(shown, window); !read)
        return read.error();

    const tracer::NestMedia& used = layout.media;
    const std::pair<double, double> lengths[] = {
        {shown.width, used.width},       {shown.left, used.left_margin}, {shown.right, used.right_margin},
        {shown.margin, used.end_margin}, {shown.gap, used.spacing},
    };
    for (const auto& [millimetres, pixels] : lengths)
        if (!lengths_match(millimetres * kPixelsPerMillimetre, pixels))
            return std::string(kMediaStaleNotice);

    const bool quarter_turns = window.get_nest_allow_rotation();
    // Free angles count only together with quarter turns, the same rule task_media applies when a
    // run starts.
    const bool free_angles = quarter_turns && window.get_nest_free_rotation();
    if (placements_outside_rotation_options(layout.instances, quarter_turns, free_angles))
        return std::string(kRotationStaleNotice);
    return std::nullopt;
}

} // namespace kl
