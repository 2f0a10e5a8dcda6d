// The production queue's handlers (add, remove, copies, editing, new job) and the
// roll settings and cost inputs of the Varov Azar workspace.
#include "handlers/nest_handlers.h"

#include "app/media.h"
#include "document/export.h"
#include "document/open_file.h"
#include "document/wizard_flow.h"
#include "smartnest/layout_comparison.h"
#include "smartnest/optimiser_status.h"
#include "smartnest/production_queue.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

namespace kl {

namespace {

using nest_detail::nest_handler;

// The highest count apply_copies accepts for one row. parse_copy_count knows nothing of it and
// returns larger numbers too.
constexpr std::uint64_t kMaxCopies = 150;

// Returns a view into the caller's text, which must outlive it. For " 12 " the first kept index is
// 1 and the last is 2, so two characters remain; text of nothing but white space gives an empty
// view.
std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view space = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

// The selected row as an index, when it names an entry.
std::optional<std::size_t> selected_entry(const MainWindow& window, const SmartNestState& state)
{
    const int row = window.get_nest_selected_row();
    // The sign is tested before the cast, so a row of -1 is turned away as "no selection" and
    // never becomes an index.
    if (row < 0 || std::size_t(row) >= state.designs.size())
        return std::nullopt;
    return std::size_t(row);
}

void add_to_queue(const HandlerContext& ctx, MainWindow& window, const NestCell& nest, bool update_edited)
{
    // The job type counts only while the wizard is in use; outside it, a value left in the window
    // must not make the design cut only.
    const bool cut_only = window.get_wizard_mode() && window.get_wizard_job_type() == wizard_job_cut_only;
    auto state = nest->borrow_mut();
    add_design_to_nest_queue(ctx.doc, window, *state, cut_only, update_edited);
}

void wizard_add(const HandlerContext& ctx, MainWindow& window, const NestCell& nest)
{
    // Checked before the state is borrowed, and a refusal here queues nothing.
    if (!check_wizard_export(ctx.doc))
        return;
    const bool cut_only = window.get_wizard_job_type() == wizard_job_cut_only;
    // Carried out of the block so that the borrow has ended before the window is updated and the
    // refusal is logged.
    bool added = false;
    {
        auto state = nest->borrow_mut();
        added = add_design_to_nest_queue(ctx.doc, window, *state, cut_only, true);
    }
    if (added) {
        window.set_document_notice(QString());
        window.set_nest_open(true);
        return;
    }
    // The queue's own message holds the reason for the refusal. It is repeated as the document
    // notice because the nest workspace is not opened in this case.
    const QString refusal = window.get_nest_queue_message();
    window.set_document_notice(refusal);
    log_and_status(ctx, utf8(refusal));
}

void remove_selected(const HandlerContext&, MainWindow& window, const NestCell& nest)
{
    auto state = nest->borrow_mut();
    const std::optional<std::size_t> row = selected_entry(window, *state);
    if (!row)
        return;
    // Designs and their sources are matched by index, so both lists lose the same row.
    state->designs.erase(state->designs.begin() + std::ptrdiff_t(*row));
    // The source list may be shorter than the queue, in which case there is nothing to erase for
    // this row.
    if (*row < state->design_sources.size())
        state->design_sources.erase(state->design_sources.begin() + std::ptrdiff_t(*row));
    // Keeps the mark on the same design. With row 3 being edited, removing row 1 moves the mark to
    // 2, removing row 3 clears it and removing row 5 leaves it alone.
    if (state->editing_index) {
        if (*state->editing_index == *row)
            state->editing_index.reset();
        else if (*state->editing_index > *row)
            --*state->editing_index;
    }
    stop_optimisation_for_job_change(window, *state);
    // Row 0 is set even when the queue is now empty; selected_entry then finds no entry, since 0
    // is not below a size of 0.
    window.set_nest_selected_row(0);
    refresh_nest_queue_list(window, *state);
}

void show_selected_copies(const HandlerContext&, MainWindow& window, const NestCell& nest)
{
    const auto state = nest->borrow();
    // No selection counts as the first row here, unlike in selected_entry. With an empty queue the
    // quantity text stays as it is.
    const std::size_t row = std::size_t(std::max(window.get_nest_selected_row(), 0));
    if (row < state->designs.size())
        window.set_nest_quantity_text(QString::number(state->designs[row].copies));
    refresh_nest_queue(window, *state);
}

void apply_copies(const HandlerContext&, MainWindow& window, const NestCell& nest)
{
    auto state = nest->borrow_mut();
    const std::optional<std::uint64_t> copies = parse_copy_count(utf8(window.get_nest_quantity_text()));
    const std::optional<std::size_t> row = selected_entry(window, *state);
    // Unreadable text, 0, 151 and a missing row all get the same message, and the queue is left
    // unchanged. The test for a value comes first because the comparisons dereference it.
    if (!copies || *copies < 1 || *copies > kMaxCopies || !row) {
        window.set_nest_message(qtext(kQuantityRangeText));
        return;
    }
    // The same count again still counts as a change of the job.
    state->designs[*row].copies = *copies;
    stop_optimisation_for_job_change(window, *state);
    refresh_nest_queue_list(window, *state);
}

void stop_editing(const HandlerContext&, MainWindow& window, const NestCell& nest)
{
    auto state = nest->borrow_mut();
    // Only the mark goes. The queued design and a running optimisation are not touched here.
    state->editing_index.reset();
    refresh_nest_queue(window, *state);
}

void new_job(const HandlerContext& ctx, MainWindow& window, const NestCell& nest)
{
    {
        // The block ends the borrow before clear_document runs. The queued designs and the layout
        // are kept; only the editing mark is dropped.
        auto state = nest->borrow_mut();
        state->editing_index.reset();
        refresh_nest_queue(window, *state);
    }
    window.set_nest_open(false);
    clear_document(ctx.doc);
}

// Stops a running optimisation for a media change; the layouts stay, so that the
// staleness notice can tell the user what changed.
void stop_for_media_change(MainWindow& window, SmartNestState& state)
{
    if (!state.optimiser_receiver)
        return;
    // Without a receiver the progress step returns before draining, so no layout of the abandoned
    // run is taken up. The flag set next asks the run itself to end.
    state.optimiser_receiver.reset();
    if (state.stop_requested)
        state.stop_requested->store(true);
    state.optimiser_started.reset();
    window.set_nest_optimising(false);
    window.set_nest_message(qtext(kJobChangedText));
}

void media_typed(MainWindow& window, const SmartNestState& state)
{
    // Works on a copy, so half-typed numbers never reach the stored media. A reading error is
    // shown in place of the usable width.
    Media trial = state.media;
    const auto read = read_media_inputs(trial, window);
    window.set_nest_usable_width_text(qtext(read ? usable_width_text(trial) : read.error()));
    window.set_nest_layout_stale(state.smart_layout
                                 && layout_staleness_notice(window, state, *state.smart_layout).has_value());
}

// Takes over the window's roll inputs for good. Kind 0 also switches the units and kind 1 the
// preset; other kinds only take the inputs. Kind 3, typing, is sent to media_typed instead.
void media_committed(const HandlerContext& ctx, MainWindow& window, SmartNestState& state, int kind)
{
    stop_for_media_change(window, state);
    // Kept because the reading below writes straight into the stored media, and a roll refused
    // later must be undone as a whole.
    const Media before = state.media;
    // The inputs are read while the stored units are still the earlier ones; kind 0 switches them
    // only afterwards.
    if (auto read = read_media_inputs(state.media, window); !read) {
        // Puts both pickers back to the stored choice, so a unit or preset just picked does not
        // stay on show without having taken effect.
        window.set_nest_units(state.media.inches ? 1 : 0);
        window.set_nest_media_preset(int(std::min<std::uint64_t>(state.media.preset, 4)));
        window.set_nest_message(qtext(read.error()));
        return;
    }
    if (kind == 0) {
        state.media.inches = window.get_nest_units() == 1;
    } else if (kind == 1) {
        // Clamped to the picker's range of 0 to 4. Preset 1 then sets the width to 762 mm, while 4
        // has no width of its own and keeps the one read from the window.
        state.media.preset = std::uint64_t(std::clamp(window.get_nest_media_preset(), 0, 4));
        if (const auto width = preset_width_mm(state.media.preset))
            state.media.width = *width;
    }
    // Tested after the preset is applied, because its width can make the roll invalid too. A
    // refused roll is neither kept nor saved.
    if (!media_values_valid(state.media)) {
        state.media = before;
        show_media_preferences(state.media, window);
        window.set_nest_message(qtext(kRollTooNarrowText));
        return;
    }
    show_media_preferences(state.media, window);
    // Written in line with an Optimise's save, so the file ends with the newer media.
    run_preference_work(ctx.doc, [media = state.media, path = media_preferences_path(ctx.doc.environment()),
                              ctx]() -> ExportLanding {
        // Runs on the worker with its own copy of the media. The landing speaks up only on
        // failure, and only if the window still exists.
        auto saved = write_media_preferences(media, path);
        return [saved = std::move(saved), ctx](const DocumentContext&) {
            if (const auto window = ctx.window(); window && !saved)
                window->set_nest_message(qtext(std::string(kMediaSaveFailedPrefix) + saved.error().message));
        };
    });
    if (!state.smart_layout)
        return;
    (void)refresh_layout_comparison(window, state);
    // Asked after the new media is stored, so it compares the layout with the roll now in force.
    const std::optional<std::string> notice = layout_staleness_notice(window, state, *state.smart_layout);
    window.set_nest_layout_stale(notice.has_value());
    if (notice)
        window.set_nest_message(qtext(*notice));
}

void media_changed(const HandlerContext& ctx, MainWindow& window, const NestCell& nest, int kind)
{
    auto state = nest->borrow_mut();
    if (kind == 3)
        media_typed(window, *state);
    else
        media_committed(ctx, window, *state, kind);
}

void cost_changed(const HandlerContext&, MainWindow& window, const NestCell& nest)
{
    const auto state = nest->borrow();
    update_savings_estimate(window, *state);
}

} // namespace

std::expected<double, std::string> parse_media_length(std::string_view text, bool inches, double current_mm)
{
    // The last two arguments change places on the way: parse_length_input takes the current length
    // before the unit flag.
    return parse_length_input(trimmed(text), current_mm, inches);
}

std::optional<std::uint64_t> parse_copy_count(std::string_view text)
{
    std::string_view digits = trimmed(text);
    // from_chars does not accept a plus sign, so one is dropped here. In "++5" the second one
    // fails the digit test below.
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    // Digits only, so "-5", "1.5" and empty text give no count.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number too large for 64 bits ends here as no count instead of wrapping round. Leading
    // zeros are fine: "007" gives 7.
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

std::optional<double> preset_width_mm(std::uint64_t preset)
{
    constexpr std::array<double, 4> widths{500, 762, 1370, 1625};
    // Preset 2 gives 1370; 4 and above have no fixed width, and the caller keeps the one it has.
    if (preset >= widths.size())
        return std::nullopt;
    return widths[preset];
}

namespace nest_detail {

void install_queue_handlers(MainWindow& window, const HandlerContext& ctx, const NestCell& nest,
                            const NestHandlerOptions&)
{
    window.on_nest_queue_add(nest_handler(ctx, "nest_queue_add", nest,
                                          [](const HandlerContext& c, MainWindow& w, const NestCell& n) {
                                              add_to_queue(c, w, n, true);
                                          }));
    window.on_nest_queue_change(nest_handler(ctx, "nest_queue_change", nest,
                                             [](const HandlerContext& c, MainWindow& w, const NestCell& n) {
                                                 add_to_queue(c, w, n, false);
                                             }));
    window.on_nest_add_current_design(nest_handler(ctx, "nest_add_current_design", nest, wizard_add));
    window.on_nest_queue_remove(nest_handler(ctx, "nest_queue_remove", nest, remove_selected));
    window.on_nest_selection_changed(nest_handler(ctx, "nest_selection_changed", nest, show_selected_copies));
    window.on_nest_apply_copies(nest_handler(ctx, "nest_apply_copies", nest, apply_copies));
    window.on_nest_stop_editing(nest_handler(ctx, "nest_stop_editing", nest, stop_editing));
    window.on_nest_new_job(nest_handler(ctx, "nest_new_job", nest, new_job));
    // The window passes the kind of change along, and media_changed uses it to tell typing from a
    // committed value.
    window.on_nest_media_changed(nest_handler(ctx, "nest_media_changed", nest, media_changed));
    window.on_nest_cost_changed(nest_handler(ctx, "nest_cost_changed", nest, cost_changed));
}

} // namespace nest_detail

} // namespace kl
