/*
 * Switches the document between its trace and an editable artwork made from that trace, and turns
 * clicks on the preview into straightened cut lines, cut line selections and ink picks.
 * edit_as_vector converts in place or on a worker; a worker's result travels through a job kept in
 * the document until pump_vector_conversion takes it, so that pump has to be called until it
 * lands. Both routes end in show_vector_artwork. A generation number ties a conversion to its
 * trace, so a late or kept result is not shown for a different one. The cut line handlers start
 * from the lines with hand edits applied.
 */
#include "document/vector_edit.h"

#include "app/log_status.h"
#include "document/scene_rebuild.h"
#include "document/texts.h"
#include "tracer/import/artwork_scene.h"
#include "tracer/channel.h"
#include "tracer/import/traced_artwork.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace kl {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Runs the background detection for the log line alone: show_vector_artwork writes the text out
// and removes nothing on the strength of it.
std::string background_text(const tracer::import::ImportedArtwork& artwork)
{
    const auto background = tracer::import::detect_artwork_background(artwork);
    if (!background)
        return "no background detected";
    const auto& c = background->colour;
    return "background " + colour_hex_text(c.red, c.green, c.blue) + " ("
           + std::to_string(background->objects.size()) + " shape(s)) detected";
}

// Why Edit as Vector cannot run now, in the order the user should mend it.
std::optional<std::string> edit_as_vector_refusal(const DocumentState& doc, const AppState& state,
                                                  const MainWindow& window)
{
    // A set retrace deadline refuses just as a running job does, because the trace on hand is
    // about to be replaced and a conversion of it would be stale at once.
    if (doc.trace_job || state.retrace_deadline)
        return "Wait for the trace to finish, then click Edit as Vector.";
    if (!doc.trace_result)
        return "Trace an image first.";
    if (doc.smart_select_subject || doc.smart_select_session || window.get_smart_select_active())
        return "Edit as Vector uses the traced shapes; remove the Smart Select subject first.";
    if (window.get_pixel_output())
        return "Edit as Vector uses the traced shapes; turn off Use original pixels first.";
    return std::nullopt;
}

// The cut lines as the user sees them (hand replacements applied), flattened once
// for this click, with the lines the editor removed.
struct ShownCutLines {
    // The position in this list is the cut line's number: the editor's edits map and removed set,
    // and StraightenState::path_index, use the same index, so the order must stay as it is in the
    // document.
    std::vector<tracer::CutPathEntry> entries;
    std::set<std::uint64_t> removed;
};

ShownCutLines shown_cut_lines(const DocumentContext& ctx)
{
    // The lines are built as copies under a short shared borrow, so callers hold no borrow when
    // they take the document mutably afterwards.
    const auto doc = ctx.document->borrow();
    return {tracer::collect_cut_path_areas(doc->cut_path_entries, doc->cut_editor.edits), doc->cut_editor.removed};
}

double distance(tracer::Point a, tracer::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

void finish_click(const DocumentContext& ctx, const std::optional<std::string>& message)
{
    if (message)
        show_status(ctx.app, *message);
    refresh_cut_preview(ctx);
}

// The converted trace as the document's artwork, and the window switched to it.
void show_vector_artwork(const DocumentContext& ctx, MainWindow& window,
                         std::shared_ptr<const tracer::import::ImportedArtwork> artwork, std::uint64_t generation,
                         MonotonicTime started)
{
    {
        auto doc = ctx.document->borrow_mut();
        // The same artwork goes into two slots. back_to_tracing clears `artwork` but leaves
        // `vector_artwork`, which lets a later Edit as Vector on an unchanged trace skip the
        // conversion.
        doc->vector_artwork = artwork;
        doc->artwork = artwork;
        // The bleed cache's key covers the cut rings, the bleed width and the removal mask but not
        // the artwork, so a cached bleed could match the new shapes by key. It has to go whenever
        // the artwork changes.
        doc->bleed_cache.reset();
        doc->straighten = StraightenState{};
    }
    // Marks the trace the kept artwork came from. If it was made at generation 7 and a retrace
    // raises the count to 8, edit_as_vector finds 7 != 8 and converts again.
    ctx.app.state->borrow_mut()->vector_artwork_generation = generation;

    const std::string background = background_text(*artwork);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.now() - started).count();
    const std::string shapes = std::to_string(artwork->objects.size());
    append_log(ctx.app,
               "[vector] trace converted to vector artwork: " + shapes + " shapes, " + background + " ("
                   + std::to_string(ms) + " ms)",
               ctx.environment());

    window.set_ink_pick_mode(0);
    window.set_vector_mode(true);
    window.set_edit_as_vector(true);
    rebuild_scene(ctx);
    window.set_notice_text(q("Editing the trace as vector artwork: " + shapes
                             + " shapes, exactly as traced. Remove background, trimming, bleed and selected-shape "
                               "inks work on these shapes. Back to Tracing returns to the image and its settings."));
}

} // namespace

// Takes the cheapest route open: artwork kept from this trace generation, else a worker where the
// context allows one, else a conversion on this thread. A document that already has artwork is
// left alone without a message, before any refusal is worked out.
void edit_as_vector(const DocumentContext& ctx)
{
    const auto window = ctx.window_here();
    if (!window)
        return;
    std::optional<std::string> refusal;
    std::shared_ptr<const tracer::TraceResult> trace;
    std::shared_ptr<const tracer::import::ImportedArtwork> artwork;
    bool seamless = true;
    std::uint64_t generation = 0;
    {
        // Everything the conversion needs is copied out under one pair of borrows, so trace,
        // seamless flag and generation belong together. The shared pointer keeps the trace alive
        // even if a retrace replaces it in the document.
        const auto doc = ctx.document->borrow();
        const auto state = ctx.app.state->borrow();
        if (doc->artwork)
            return;
        refusal = edit_as_vector_refusal(*doc, *state, *window);
        trace = doc->trace_result;
        seamless = state->trace_seamless;
        generation = state->trace_generation;
        if (doc->vector_artwork && state->vector_artwork_generation == generation)
            artwork = doc->vector_artwork;
    }
    if (refusal) {
        show_status(ctx.app, *refusal);
        return;
    }

    const auto started = ctx.now();
    if (!artwork && ctx.long_work_on_workers && ctx.run_task) {
        // Converting a large trace held the window about 300 ms: a worker converts,
        // and the pump finishes the switch. Busy meanwhile, so the Wizard's next
        // step and the exports wait for the vector design.
        auto channel = tracer::make_channel<ConvertedTrace>();
        {
            auto doc = ctx.document->borrow_mut();
            if (doc->vector_conversion_job)
                return;
            // The job is stored before the task starts, so the receiving end is in place whenever
            // the worker sends. The generation and start time travel with it because both may have
            // moved on by the time the result lands.
            doc->vector_conversion_job = VectorConversionJob{std::move(channel.receiver), generation, started};
        }
        window->set_busy(true);
        // The sender moves into the task, so its end of the channel closes when the task is
        // destroyed. If nothing was sent by then, the pump sees a closed channel instead of
        // waiting for ever.
        ctx.run_task([trace, seamless, sender = std::move(channel.sender)] {
            // Anything that escapes ends the task without a message: the pump reads a lost conversion.
            try {
                auto converted = tracer::import::traced_image_to_artwork(*trace, seamless);
                ConvertedTrace out;
                if (converted)
                    out.artwork = std::make_shared<const tracer::import::ImportedArtwork>(std::move(*converted));
                else
                    out.error = converted.error().message;
                sender.send(std::move(out));
            } catch (...) {
            }
        });
        return;
    }
    if (!artwork) {
        auto converted = tracer::import::traced_image_to_artwork(*trace, seamless);
        if (!converted) {
            show_status(ctx.app, "Couldn't convert the trace: " + converted.error().message + ".");
            return;
        }
        artwork = std::make_shared<const tracer::import::ImportedArtwork>(std::move(*converted));
    }
    show_vector_artwork(ctx, *window, std::move(artwork), generation, started);
}

// Polls without blocking. An unfinished job stays in place for the next call; a finished, failed
// or lost one is removed first and then judged against the document as it is now.
void pump_vector_conversion(const DocumentContext& ctx)
{
    const auto window = ctx.window_here();
    if (!window)
        return;
    ConvertedTrace converted;
    std::uint64_t generation = 0;
    MonotonicTime started;
    bool lost = false, current = false;
    {
        auto doc = ctx.document->borrow_mut();
        if (!doc->vector_conversion_job)
            return;
        auto received = doc->vector_conversion_job->receiver.try_recv();
        if (!received.has_value() && !received.closed())
            return;
        // Generation and start time are copied before the reset below destroys the job that holds
        // them.
        generation = doc->vector_conversion_job->generation;
        started = doc->vector_conversion_job->started;
        doc->vector_conversion_job.reset();
        lost = !received.has_value();
        if (!lost)
            converted = std::move(*received.value);
        const auto state = ctx.app.state->borrow();
        // A retrace, an opening or a switch back to pixels meanwhile makes it stale.
        current = !doc->artwork && doc->trace_result && state->trace_generation == generation
                  && !window->get_pixel_output() && !window->get_smart_select_subject_set();
    }
    if (lost)
        show_status(ctx.app, "Couldn't convert the trace: the conversion stopped unexpectedly.");
    else if (!converted.artwork && current)
        show_status(ctx.app, "Couldn't convert the trace: " + converted.error + ".");
    // A failed or stale result leaves the document as it was and has only the busy state to
    // settle. Another opening, trace or preparation may still need the window busy, so it is
    // cleared only when none of them is under way.
    if (!converted.artwork || !current) {
        const auto doc = ctx.document->borrow();
        if (!doc->open_job && !doc->trace_job && !design_preparation_pending(*doc))
            window->set_busy(false);
        return;
    }
    show_vector_artwork(ctx, *window, std::move(converted.artwork), generation, started);
}

// Returns whether a conversion was under way. The window's busy state is not touched here, so that
// is left to the caller.
bool stop_vector_conversion(const DocumentContext& ctx)
{
    auto doc = ctx.document->borrow_mut();
    if (!doc->vector_conversion_job)
        return false;
    // The worker's send then finds nobody listening; its result is never shown.
    doc->vector_conversion_job.reset();
    return true;
}

void back_to_tracing(const DocumentContext& ctx)
{
    const auto window = ctx.window_here();
    if (!window)
        return;
    {
        auto doc = ctx.document->borrow_mut();
        // Artwork opened from a file has no trace behind it to return to, so any kind but Traced
        // stays as it is.
        if (!doc->artwork || doc->artwork->kind != tracer::import::ArtworkKind::Traced)
            return;
        doc->artwork.reset();
        doc->bleed_cache.reset();
        doc->straighten = StraightenState{};
    }
    append_log(ctx.app, "[vector] back to tracing", ctx.environment());
    window->set_ink_pick_mode(0);
    window->set_vector_mode(false);
    window->set_artwork_note_text({});
    window->set_document_notice({});
    window->set_edit_as_vector(false);
    rebuild_scene(ctx);
    window->set_notice_text(q("Back to tracing: change the settings to retrace, then Edit as Vector again."));
}

// One click moves the tool one stage on: idle to first_point, then to section_chosen. A click with
// a section already chosen falls through to the last search and starts afresh with a new first
// point. A refused click leaves the stage unchanged, so the user can simply try again.
void pick_straighten_point(const DocumentContext& ctx, double x, double y, double tolerance, bool lock)
{
    if (!ctx.app.on_ui_thread())
        return;
    const ShownCutLines lines = shown_cut_lines(ctx);
    const tracer::Point click{x, y};
    std::optional<std::string> message;
    {
        auto doc = ctx.document->borrow_mut();
        auto& st = doc->straighten;
        // The lines may have been regenerated since the first click. If that click sat on segment
        // 12 and the line now has 8 segments, the saved position would index past the end, so the
        // tool resets and this click counts as a first one.
        if (st.stage != StraightenState::Stage::idle
            && (st.path_index >= lines.entries.size() || !st.first
                || st.first->segment >= lines.entries[st.path_index].path.segments.size()))
            st = StraightenState{};

        if (st.stage == StraightenState::Stage::first_point) {
            const auto& entry = lines.entries[st.path_index];
            if (tracer::distance_to_ring(entry, click) > tolerance) {
                message = "Click the same cut line for the second point (Esc cancels).";
            } else {
                auto p = tracer::nearest_path_position(entry.path, click).position;
                if (lock) {
                    const auto& f = st.first->point;
                    // The larger movement picks the axis, and a tie counts as horizontal. From
                    // (10, 10) to (50, 18) the differences are 40 and 8, so the line's crossing
                    // with y = 10 near the click is sought. Without a crossing the unlocked point
                    // stands.
                    const bool horizontal = std::abs(p.point.x - f.x) >= std::abs(p.point.y - f.y);
                    if (auto snapped = tracer::snap_to_axis_crossing(entry.path, horizontal, horizontal ? f.y : f.x,
                                                                     p.point))
                        p = *snapped;
                }
                if (distance(p.point, st.first->point) < 1) {
                    message = "The two points are too close together.";
                } else {
                    // The shorter way round is the section offered first, whichever
                    // side of the line's start it lies on.
                    const auto ways = tracer::section_lengths(entry, *st.first, p);
                    // True means going from the first point to the second. With ways of 30 and 70
                    // it is true, with 70 and 30 false, and equal lengths give true.
                    st.direction = ways.a_to_b <= ways.b_to_a;
                    st.second = p;
                    st.stage = StraightenState::Stage::section_chosen;
                }
            }
        } else if (auto hit = tracer::find_nearest_cut_point(lines.entries, lines.removed, click, tolerance)) {
            st.first = tracer::nearest_path_position(lines.entries[*hit].path, click).position;
            st.second.reset();
            st.path_index = *hit;
            st.direction = true;
            st.stage = StraightenState::Stage::first_point;
        } else {
            message = "Click on a cut line to start the straight section.";
        }
    }
    finish_click(ctx, message);
}

void straighten_selected_section(const DocumentContext& ctx)
{
    if (!ctx.app.on_ui_thread())
        return;
    StraightenState st;
    {
        auto doc = ctx.document->borrow_mut();
        // Taking the state and resetting it in one step returns the tool to idle whatever happens
        // next, so a failed straightening can't be applied twice.
        st = std::exchange(doc->straighten, StraightenState{});
    }
    if (st.stage != StraightenState::Stage::section_chosen || !st.first || !st.second)
        return;
    const ShownCutLines lines = shown_cut_lines(ctx);
    std::optional<tracer::ScenePath> path;
    // The section is cut from the line as already edited by hand, so straightening a second
    // section of the same line keeps the first one.
    if (st.path_index < lines.entries.size())
        path = tracer::straighten_section(lines.entries[st.path_index], *st.first, *st.second, st.direction);
    std::optional<std::string> message;
    if (path) {
        auto doc = ctx.document->borrow_mut();
        // The undo entry goes in before the edit is written, since afterwards the earlier shape of
        // this line would be gone.
        tracer::push_cut_edit_undo(doc->cut_editor);
        doc->cut_editor.edits[st.path_index] = std::move(*path);
    } else {
        message = "Could not straighten that section.";
    }
    finish_click(ctx, message);
}

void edit_cut_at_point(const DocumentContext& ctx, double x, double y, double tolerance, bool add)
{
    if (!ctx.app.on_ui_thread())
        return;
    const ShownCutLines lines = shown_cut_lines(ctx);
    const auto hit = tracer::find_nearest_cut_point(lines.entries, lines.removed, {x, y}, tolerance);
    // A miss is passed on too: select_cut_line gets the empty hit together with the add flag and
    // decides what becomes of the selection.
    tracer::select_cut_line(ctx.document->borrow_mut()->cut_editor, hit, add);
    refresh_cut_preview(ctx);
}

void pick_ink_shape_at_point(const DocumentContext& ctx, std::uint32_t ink, double x, double y, bool same_colour)
{
    if (ink > 1)
        std::abort(); // the click handler maps the pick mode to 0 or 1
    if (!ctx.app.on_ui_thread())
        return;
    std::optional<std::string> message;
    {
        const auto doc = ctx.document->borrow();
        const std::vector<std::uint8_t> mask = doc->prepared ? doc->prepared->removal_mask : std::vector<std::uint8_t>{};
        // The last argument asks for the single shape under the point, not all of its colour. No
        // hit covers both bare page and shapes the removal mask takes away.
        const auto hits = shapes_at_point(*doc, mask, x, y, false);
        if (hits.empty()) {
            message = "Nothing printable there \u2014 pick a visible shape (the removed background can't take ink).";
        } else {
            // An ink pick's one flag (ShapePick::keep) means "every shape of this colour".
            const std::uint32_t target = hits.front();
            auto state = ctx.app.state->borrow_mut();
            auto& picks = state->ink_picks[ink];
            // A pick is stored as a point, not as a shape number, so it has to be resolved again
            // to see what it covers. If a same-colour pick covers 12 shapes, a click on any one of
            // them removes the whole pick.
            const auto stands_for_target = [&](const ShapePick& pick) {
                const auto shapes = shapes_at_point(*doc, mask, pick.point.x, pick.point.y, pick.keep);
                return std::find(shapes.begin(), shapes.end(), target) != shapes.end();
            };
            // remove_if only moves the surviving picks forward, so an unchanged end means that no
            // pick covered the target and the click adds one. Otherwise every pick covering it
            // goes, which makes a second click undo the first.
            const auto removed = std::remove_if(picks.begin(), picks.end(), stands_for_target);
            if (removed == picks.end())
                picks.push_back(ShapePick{{x, y}, same_colour});
            else
                picks.erase(removed, picks.end());
        }
    }
    finish_click(ctx, message);
}

} // namespace kl
