/*
 * Traces the open picture on a worker and brings the result back to the window. start_trace_run
 * takes a snapshot of image and options, stores the receiving end of a channel in the document and
 * hands the rest to trace_task, which sends at most one message. pump_worker_results polls that
 * channel without waiting, applies a message whose job number is still the latest, and starts a
 * retrace that has come due. schedule_retrace merely sets the deadline for it. State and document
 * are shared through borrows, which the pump releases before it acts on what it found.
 */
#include "document/tracing.h"

#include "app/log_status.h"
#include "document/apply_open.h"
#include "document/export.h"
#include "document/preview_render.h"
#include "document/scene_rebuild.h"
#include "document/texts.h"
#include "document/vector_edit.h"
#include "document/view_refresh.h"
#include "tracer/import/traced_artwork.h"

#include <cmath>
#include <limits>

namespace kl {
namespace {

// Float to u32 as the option conversions want it: negatives 0, beyond the range
// its maximum, not a number 0.
std::uint32_t saturate_u32(double v)
{
    if (std::isnan(v) || v <= 0)
        return 0;
    if (v >= double(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    // The tests above must come first: converting a double outside the target's range is undefined
    // behaviour.
    return std::uint32_t(v);
}

QString q(const std::string& text) { return QString::fromStdString(text); }

// Keeps the picks whose point lies on the same object before and after.
std::size_t keep_matching(std::vector<ShapePick>& picks, const tracer::import::ImportedArtwork& before,
                          const tracer::import::ImportedArtwork& after)
{
    std::erase_if(picks, [&](const ShapePick& p) {
        return !tracer::import::same_object_at_point(before, after, p.point.x, p.point.y);
    });
    // The count left over lets accept_trace work out how many picks were dropped.
    return picks.size();
}

struct TraceApplied {
    // Stays zero when there was no vector artwork to compare with.
    std::size_t picks_cleared = 0;
};

// Takes the output's result, scene and preview text: a trace of many shapes is
// not held twice while the document is prepared from it.
TraceApplied accept_trace(const DocumentContext& ctx, tracer::TraceOutput& output)
{
    TraceApplied applied;
    auto state = ctx.app.state->borrow_mut();
    auto doc = ctx.document->borrow_mut();
    // From here on the output's result, scene and svg are moved from. show_trace runs later on the
    // same output and so must keep to its other fields, such as svg_length for the size.
    doc->trace_result = std::make_shared<const tracer::TraceResult>(std::move(output.result));
    // Vector artwork remembers the generation it was converted from, so raising this number marks
    // it as outdated.
    ++state->trace_generation;
    doc->output_scene = OutputScene{std::move(output.scene), std::move(output.svg)};
    state->saved_design_path.reset();
    state->prepared_uses_file_cut_lines = false;

    // Artwork is converted again only if the document already had some. Picks are stored as
    // points, so they can be tested against both the old shapes and the new ones.
    if (doc->vector_artwork && state->vector_artwork_generation != state->trace_generation) {
        auto converted = tracer::import::traced_image_to_artwork(*doc->trace_result, state->trace_seamless);
        // The old shapes belong to the replaced trace, so they are dropped when no new ones can be
        // made.
        if (!converted) {
            doc->vector_artwork.reset();
            return applied;
        }
        const auto& before = *doc->vector_artwork;
        // Counts every pick before the comparison. With 3 background picks, 2 ink picks and a
        // selected point this is 6; if one background pick no longer matches, 5 remain and 1 is
        // reported as cleared.
        const std::size_t had = state->background_picks.size() + state->ink_picks[0].size()
                                + state->ink_picks[1].size() + (state->selected_point ? 1 : 0);
        std::size_t now = keep_matching(state->background_picks, before, *converted);
        now += keep_matching(state->ink_picks[0], before, *converted);
        now += keep_matching(state->ink_picks[1], before, *converted);
        if (state->selected_point) {
            if (tracer::import::same_object_at_point(before, *converted, state->selected_point->x,
                                                     state->selected_point->y))
                ++now;
            else
                state->selected_point.reset();
        }
        // Must come after the last comparison: "before" refers to the artwork that this line
        // replaces, and the converted one is moved away here.
        doc->vector_artwork = std::make_shared<const tracer::import::ImportedArtwork>(std::move(*converted));
        state->vector_artwork_generation = state->trace_generation;
        applied.picks_cleared = had - now;
    }
    return applied;
}

void show_trace(const DocumentContext& ctx, const tracer::TraceOutput& output)
{
    const std::string time = trace_time_text(output.segmentation_ms + output.vectorise_ms);
    if (auto window = ctx.window_here()) {
        std::vector<Rgba> colours;
        // Palette entries without pixels are left out, here and in the log line below.
        for (const auto& entry : output.palette)
            if (entry.pixel_count != 0)
                colours.push_back(Rgba{entry.rgb.red, entry.rgb.green, entry.rgb.blue, 255});
        window->set_palette(Rows::of_colours(colours));
        window->set_result_stats_2(q(std::to_string(output.colours_used)));
        window->set_result_stats_6(q(time));
        // Both wordings are built at once, index 0 for wizard mode and 1 for the other. The
        // document keeps them so that reword_trace_notice can swap one for the other without a new
        // trace.
        std::array<std::string, 2> notices{
            "Your image is ready (" + std::to_string(output.colours_used)
                + " colours found). Click Next to choose what to make.",
            "Traced in " + time + " — " + std::to_string(output.colours_used) + " colours, "
                + std::to_string(output.path_count) + " paths. Source edges measured "
                + fixed_text(output.edge_width, 0) + " px wide."};
        // Has to read the notices before they are moved into the document on the next line.
        window->set_notice_text(q(notices[window->get_wizard_mode() ? 0 : 1]));
        ctx.document->borrow_mut()->trace_notices = std::move(notices);
        // Controls set to automatic show the value the trace used; a value chosen by hand stays.
        // The number shown has no effect on the next run, since read_trace_options passes none
        // while automatic is on.
        if (window->get_colors_auto())
            window->set_colors(float(output.colours_used));
        if (window->get_smoothing_auto())
            window->set_smoothing(float(output.smoothing));
        if (window->get_noise_auto())
            window->set_noise(float(output.min_region_size));
        if (window->get_simplify_auto())
            window->set_simplify(float(output.tolerance));
    }
    // Logged even when there is no window to update.
    append_log(ctx.app, "[trace] " + std::to_string(output.width) + "×" + std::to_string(output.height) + " · "
                            + std::to_string(output.colours_used) + " colours · " + std::to_string(output.path_count)
                            + " paths · " + std::to_string(output.line_count) + " lines / "
                            + std::to_string(output.curve_count) + " curves · " + size_text(output.svg_length) + " · "
                            + time + " (segment " + fixed_text(output.segmentation_ms, 0) + " ms, vector "
                            + fixed_text(output.vectorise_ms, 0) + " ms)");
    append_log(ctx.app, "        edge width " + fixed_text(output.edge_width, 0) + " px → smoothing "
                            + fixed_text(output.smoothing, 2) + " px, simplify " + fixed_text(output.tolerance, 2)
                            + " px, noise < " + std::to_string(output.min_region_size) + " px");
    std::string palette = "        palette";
    for (const auto& entry : output.palette)
        if (entry.pixel_count != 0)
            palette += " " + colour_hex_text(entry.rgb.red, entry.rgb.green, entry.rgb.blue) + "×"
                       + std::to_string(entry.pixel_count);
    append_log(ctx.app, palette);
}

// The trace is taken over first, then the scene is rebuilt, then the figures are shown. On an
// error accept_trace is not reached, so the former trace stays in the document.
void apply_trace_message(const DocumentContext& ctx, TraceMessage& message)
{
    if (!message.output) {
        // The engine refused the image: its sentence on the card, not a wait.
        show_error_card(ctx.app.ui_thread, ctx.app.window, "Tracing failed", message.output.error().message, "");
        append_log(ctx.app, "[trace] " + message.output.error().message);
        return;
    }
    const TraceApplied applied = accept_trace(ctx, *message.output);
    if (applied.picks_cleared > 0) {
        const std::string n = std::to_string(applied.picks_cleared);
        append_log(ctx.app, "[vector] retrace changed the shapes: " + n
                                + " shape pick(s)/background edit(s) no longer match and were cleared");
        show_status(ctx.app, "The new trace changed the shapes, so " + n
                                 + " shape selection(s) that no longer match were cleared.");
    }
    rebuild_scene(ctx);
    show_trace(ctx, *message.output);
}

} // namespace

void reword_trace_notice(const DocumentContext& ctx)
{
    const auto window = ctx.window_here();
    if (!window)
        return;
    // A copy, so the document is no longer borrowed when the window's text is set.
    const std::array<std::string, 2> notices = ctx.document->borrow()->trace_notices;
    const std::size_t now = window->get_wizard_mode() ? 0 : 1;
    // The text is swapped only while the other mode's wording is still on show, so a different
    // message that has since replaced it is left alone. Before the first notice the stored texts
    // are empty and nothing happens.
    if (!notices[now].empty() && window->get_notice_text() == q(notices[1 - now]))
        window->set_notice_text(q(notices[now]));
}

// Overwrites the fields listed here and leaves the others as they were, so the caller passes in
// settings that are already filled.
void read_trace_options(const MainWindow& w, Settings& s)
{
    // No value means automatic. Otherwise the number is rounded and held between 2 and 128: 12.6
    // gives 13, 1.4 gives 2 and 200 gives 128.
    s.colors = w.get_colors_auto()
                   ? std::nullopt
                   : std::optional(saturate_u32(std::clamp(std::round(double(w.get_colors())), 2.0, 128.0)));
    s.smoothing = w.get_smoothing_auto() ? std::nullopt : std::optional(double(w.get_smoothing()));
    // At least 1 after rounding, so 0.3 gives 1 and not 0.
    s.noise = w.get_noise_auto() ? std::nullopt
                                 : std::optional(saturate_u32(std::max(std::round(double(w.get_noise())), 1.0)));
    s.corners = w.get_corners();
    s.simplify = w.get_simplify_auto() ? std::nullopt : std::optional(double(w.get_simplify()));
    s.output_style = w.get_output_style();
    s.pixel_output = w.get_pixel_output();
    s.cut_offset_mm = w.get_cut_offset_mm();
    s.cut_bleed_mm = w.get_cut_bleed_mm();
    s.cut_join_mm = w.get_cut_join_mm();
    s.cut_smooth_mm = w.get_cut_smooth_mm();
    s.cut_corner = w.get_cut_corner();
    s.cut_type = w.get_cut_type();
    s.cut_mode = w.get_cut_mode();
    s.ink_white_scope = w.get_ink_white_scope();
    s.ink_gloss_scope = w.get_ink_gloss_scope();
    s.ink_white = w.get_ink_white();
    s.ink_gloss = w.get_ink_gloss();
    s.cut_trim = w.get_cut_trim();
    s.cut_holes = w.get_cut_holes();
    s.bg_remove = w.get_bg_remove();
    s.ai_fill_pct = w.get_ai_fill_pct();
    s.ai_feather_px = w.get_ai_feather_px();
    s.ai_cleanup_px = w.get_ai_cleanup_px();
}

tracer::TraceOptions make_trace_options(const Settings& s, const std::optional<std::array<std::uint8_t, 4>>& key)
{
    tracer::TraceOptions o;
    // Without a chosen count the default in TraceOptions stands.
    if (s.colors)
        o.colours = *s.colors;
    o.smoothing = s.smoothing;
    o.tolerance = s.simplify;
    o.noise = s.noise;
    const double corners = std::clamp(double(s.corners), 0.0, 100.0);
    // A higher corner setting gives a smaller angle: 0 gives 60, 50 gives 35 and 100 gives 10.
    o.corner_angle = 60 - 0.5 * corners;
    // The first byte is a switch and the other three are the colour: {1, 255, 0, 0} removes red,
    // while a first byte of 0 removes nothing.
    if (key && (*key)[0] == 1) {
        o.remove_colour = true;
        o.removed_colour = tracer::RgbColour{(*key)[1], (*key)[2], (*key)[3]};
    }
    o.merge_radius = 8.0f;
    // The same test sets trace_seamless in start_trace_run, which accept_trace later uses to
    // convert the result. The two must stay alike.
    o.seamless = s.output_style == 0;
    return o;
}

void start_trace_run(const DocumentContext& ctx)
{
    const auto window = ctx.window_here();
    if (!window)
        return;
    {
        // A document that holds artwork, or is still being opened, is not traced.
        const auto doc = ctx.document->borrow();
        if (doc->artwork || doc->open_job)
            return;
    }
    std::shared_ptr<const tracer::RgbRaster> image;
    std::shared_ptr<const tracer::RgbaRaster> unflattened;
    std::optional<std::array<std::uint8_t, 4>> key;
    {
        const auto drawings = ctx.drawings->borrow();
        if (!drawings->source_image || !drawings->source_image->working_image)
            return;
        // Shared ownership keeps the pixels alive for the worker even if the document moves on to
        // another picture.
        image = drawings->source_image->working_image;
        key = drawings->source_image->transparency_key;
        unflattened = drawings->source_image->source_image;
    }
    // A private copy: the values on screen apply to this run and are not written back to the
    // stored settings here.
    Settings settings = ctx.app.state->borrow()->settings;
    read_trace_options(*window, settings);

    auto channel = tracer::make_channel<TraceMessage>();
    StopFlag cancel = make_stop_flag();
    std::uint64_t job = 0;
    {
        auto state = ctx.app.state->borrow_mut();
        auto doc = ctx.document->borrow_mut();
        state->trace_seamless = settings.output_style == 0;
        // The new number makes the answer of an earlier run outdated, because the pump compares it
        // with the counter.
        job = ++state->job_counter;
        // This run already uses the latest options, so a retrace still waiting would repeat it.
        state->retrace_deadline.reset();
        // The earlier job is stopped before its place is overwritten. The new one is in place
        // before the task starts, so its answer finds a receiver.
        cancel_job(doc->trace_job);
        doc->trace_job = TraceJob{std::move(channel.receiver), job, cancel};
    }
    // The design of the trace before is not worth finishing.
    stop_design_preparation(ctx);
    tracer::TraceOptions options = make_trace_options(settings, key);
    // Only a trace that removes a matte reads the image before flattening.
    if (!options.remove_colour)
        unflattened.reset();
    // The lambda is mutable because it moves its captures, the sender among them, into the task.
    ctx.run_task([options, sender = std::move(channel.sender), image, cancel, job, unflattened]() mutable {
        trace_task(options, std::move(sender), std::move(image), std::move(cancel), job, std::move(unflattened));
    });

    // Stays on until pump_worker_results has dealt with the answer or found the run lost.
    window->set_busy(true);
    window->set_notice_card(NoticeCard{});
    window->set_notice_text(QStringLiteral("Tracing…"));
}

void trace_task(tracer::TraceOptions options, tracer::Sender<TraceMessage> sender,
                std::shared_ptr<const tracer::RgbRaster> image, StopFlag cancel, std::uint64_t job,
                std::shared_ptr<const tracer::RgbaRaster> unflattened)
{
    // Anything that escapes ends the task without a message; the closed channel
    // is then read as a lost run.
    try {
        // There are three outcomes: an error, an empty value, which sends nothing, and a finished
        // output. Hence the two dereferences below, one for the result and one for the optional
        // inside it.
        auto output = tracer::trace_image(*image, options, *cancel, unflattened.get());
        if (!output)
            sender.send(TraceMessage{job, tracer::fail(output.error())});
        else if (*output && !cancel->load(std::memory_order_relaxed)) // a late stop still sends nothing
            sender.send(TraceMessage{job, std::move(**output)});
    } catch (...) {
    }
}

// Each accepted call moves the deadline further out, so a run of quick changes leads to one trace,
// started once retrace_delay has passed since the last of them.
void schedule_retrace(const DocumentContext& ctx)
{
    if (!ctx.app.on_ui_thread())
        return;
    {
        const auto drawings = ctx.drawings->borrow();
        if (!drawings->source_image)
            return;
    }
    {
        const auto doc = ctx.document->borrow();
        if (doc->artwork || doc->open_job)
            return;
    }
    ctx.app.state->borrow_mut()->retrace_deadline = ctx.now() + retrace_delay;
}

void pump_worker_results(const DocumentContext& ctx)
{
    if (!ctx.app.on_ui_thread())
        return;
    if (ctx.steps && ctx.steps->pump_ai_results)
        ctx.steps->pump_ai_results(ctx);

    // A pane's picture drawn on its worker, or tiles drawn behind its stand-in
    // picture: the panes ask again.
    bool tiles_ready = false;
    {
        const auto drawings = ctx.drawings->borrow();
        tiles_ready = drawings->vector_pane_cache->take_ready();
        // take_ready stands first in the "or" so that it is called even when an earlier cache was
        // ready. The other way round, the remaining caches would be skipped.
        tiles_ready = drawings->original_pane_cache->take_ready() || tiles_ready;
        tiles_ready = drawings->wizard_pane_cache->take_ready() || tiles_ready;
    }
    raise_counted_svg_size(ctx);
    if (tiles_ready) {
        const std::uint32_t revision = ++ctx.app.state->borrow_mut()->preview_revision;
        if (auto window = ctx.window_here())
            window->set_render_revision(int(revision));
    }

    const MonotonicTime now = ctx.now();
    bool clear_status = false;
    std::optional<TraceMessage> trace;
    bool trace_lost = false;
    bool retrace_due = false;
    bool deadline_present = false;
    {
        // Decisions are made here and carried out after the block, since accept_trace and
        // start_trace_run borrow the same state and document themselves.
        auto state = ctx.app.state->borrow_mut();
        auto doc = ctx.document->borrow_mut();
        if (state->status_expiry && now >= *state->status_expiry) {
            state->status_expiry.reset();
            clear_status = true;
        }
        if (doc->trace_job) {
            // A message is looked for before the closed channel, as a finished task leaves both
            // behind. Closed without a message means the run was lost.
            auto received = doc->trace_job->receiver.try_recv();
            if (received.has_value()) {
                trace = std::move(received.value);
                cancel_job(doc->trace_job);
            } else if (received.closed()) {
                trace_lost = true;
                cancel_job(doc->trace_job);
            }
        }
        // A retrace that is due waits while a trace job is still held, and its deadline stays set
        // for a later call.
        retrace_due = !doc->trace_job && state->retrace_deadline && now >= *state->retrace_deadline;
        deadline_present = state->retrace_deadline.has_value();
    }
    if (clear_status)
        if (auto window = ctx.window_here())
            window->set_status_text(QString());

    // These run before the trace is handled because both branches below return early and would
    // otherwise hold them up.
    pump_open_result(ctx);
    pump_vector_conversion(ctx);
    pump_design_preparation(ctx);
    pump_cut_preview(ctx);
    pump_export(ctx);

    // A waiting retrace is not started here. Its deadline is kept, so a later call can take it up.
    if (trace_lost) {
        if (auto window = ctx.window_here())
            window->set_busy(false);
        show_error_card(ctx.app.ui_thread, ctx.app.window, "Tracing failed",
                        "The tracing engine stopped unexpectedly.", "");
        return;
    }
    if (trace) {
        // Read after the other pumps, so a number they hand out also counts: a trace of job 4 is
        // dropped once the counter stands at 5.
        const bool current = trace->job == ctx.app.state->borrow()->job_counter;
        if (current)
            apply_trace_message(ctx, *trace);
        // With a retrace waiting, the window stays busy, because another trace is about to replace
        // this one.
        if (!deadline_present) {
            // A design the new trace gave is still being prepared: busy until it is.
            if (auto window = ctx.window_here(); window && !design_preparation_pending(*ctx.document->borrow()))
                window->set_busy(false);
        } else if (retrace_due) {
            start_trace(ctx);
        }
        return;
    }
    if (retrace_due)
        start_trace(ctx);
}

// 850 gives "850 ms" and 1234 gives "1.23 s".
std::string trace_time_text(double ms)
{
    if (ms < 1000)
        return fixed_text(ms, 0) + " ms";
    return fixed_text(ms / 1000, 2) + " s";
}

} // namespace kl
