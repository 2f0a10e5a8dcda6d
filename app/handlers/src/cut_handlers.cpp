/*
 * Applies the user's cut-line choices and edits to the document and has the preview follow. The
 * editing handlers share one pattern: change the cut editor and the straighten tool inside a short
 * exclusive borrow, leave that scope, then refresh, so the refresh can borrow the document itself.
 * Edits that change nothing mostly return early and leave the tool as it was. Typed offsets go
 * through parse_cut_offset before they reach the window.
 */
#include "handlers/cut_handlers.h"

#include "document/scene_rebuild.h"
#include "document/vector_edit.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace kl {

namespace {

// Resets the straighten state except `direction`, which is copied out first because the assignment
// overwrites it. The caller holds the exclusive borrow.
void set_tool_idle(DocumentState& doc)
{
    // The side flag stays until the next section is chosen.
    const bool direction = doc.straighten.direction;
    doc.straighten = StraightenState{};
    doc.straighten.direction = direction;
}

// Vector artwork with content is rebuilt (which refreshes the cut preview too);
// everything else only has its cut preview refreshed.
void refresh_after_cut_option(const HandlerContext& ctx)
{
    // Decided under the borrow but acted on after it, since both calls below work on the same
    // document. Artwork with an empty object list takes the light path, as no artwork does.
    bool rebuild = false;
    {
        const auto doc = ctx.doc.document->borrow();
        rebuild = doc->artwork && !doc->artwork->objects.empty();
    }
    if (rebuild)
        rebuild_scene(ctx.doc);
    else
        refresh_cut_preview(ctx.doc);
}

void cut_offset_entered(const HandlerContext& ctx, const QString& text)
{
    // Unusable text leaves the window's offset as it was and explains the format; the preview is
    // refreshed in either case.
    if (const auto mm = parse_cut_offset(utf8(text)))
        with_window(ctx, [&](MainWindow& w) { w.set_cut_offset_mm(*mm); });
    else
        status(ctx, "Enter an offset in millimetres, e.g. 2 or -1.5.");
    refresh_cut_preview(ctx.doc);
}

void cut_type_changed(const HandlerContext& ctx, int type)
{
    with_window(ctx, [&](MainWindow& w) {
        // Type 0 means no cut line: it also ends cut editing, which would otherwise stay on with
        // nothing to edit. Another type enables the cut but doesn't start editing.
        w.set_cut_enabled(type != 0);
        if (type == 0)
            w.set_cut_editing(false);
    });
    refresh_after_cut_option(ctx);
}

void bleed_option_changed(const HandlerContext& ctx)
{
    {
        auto doc = ctx.doc.document->borrow_mut();
        // The selection and a half-done straightening belong to the line before the change, so
        // both go before the preview is refreshed.
        doc->cut_editor.selected.clear();
        set_tool_idle(*doc);
    }
    refresh_cut_preview(ctx.doc);
}

void delete_cut_section(const HandlerContext& ctx)
{
    {
        auto doc = ctx.doc.document->borrow_mut();
        // Without a deleted section the tool keeps its stage and the preview isn't redrawn.
        if (!tracer::delete_selected_cut_section(doc->cut_editor))
            return;
        set_tool_idle(*doc);
    }
    refresh_cut_preview(ctx.doc);
}

void cancel_cut_tool(const HandlerContext& ctx)
{
    {
        auto doc = ctx.doc.document->borrow_mut();
        // Read before the reset below overwrites the stage. Cancelling a straightening in progress
        // keeps the selection; a cancel while the tool is idle clears it.
        const bool was_idle = doc->straighten.stage == StraightenState::Stage::idle;
        set_tool_idle(*doc);
        if (was_idle)
            doc->cut_editor.selected.clear();
    }
    refresh_cut_preview(ctx.doc);
}

// One step back (undo) or forward; nothing at all when that history is empty.
void step_cut_history(const HandlerContext& ctx, bool undo)
{
    {
        auto doc = ctx.doc.document->borrow_mut();
        const bool moved = undo ? tracer::undo_cut_edit(doc->cut_editor) : tracer::redo_cut_edit(doc->cut_editor);
        if (!moved)
            return;
        // After a step the selection may not match the restored line, so it is cleared along with
        // the tool.
        doc->cut_editor.selected.clear();
        set_tool_idle(*doc);
    }
    refresh_cut_preview(ctx.doc);
}

void toggle_cut_tool_option(const HandlerContext& ctx)
{
    {
        auto doc = ctx.doc.document->borrow_mut();
        // The side can be flipped just while a straightening is in progress; when idle the flag
        // stays put.
        if (doc->straighten.stage != StraightenState::Stage::idle)
            doc->straighten.direction = !doc->straighten.direction;
    }
    refresh_cut_preview(ctx.doc);
}

void remove_internal_lines(const HandlerContext& ctx)
{
    std::uint64_t removed = 0;
    {
        auto doc = ctx.doc.document->borrow_mut();
        removed = tracer::remove_internal_cut_lines(doc->cut_editor, doc->cut_path_entries);
        if (removed > 0)
            set_tool_idle(*doc);
    }
    if (removed == 0) {
        status(ctx, "No internal cut lines to remove.");
        return;
    }
    refresh_cut_preview(ctx.doc);
    status(ctx, "Removed " + std::to_string(removed) + " internal cut line(s). Ctrl+Z to undo.");
}

void clear_ink_picks(const HandlerContext& ctx, int ink)
{
    // The index is checked before it reaches the array: an ink other than 0 or 1 clears nothing,
    // and the preview is still refreshed.
    if (ink == 0 || ink == 1)
        ctx.app().state->borrow_mut()->ink_picks[std::size_t(ink)].clear();
    refresh_cut_preview(ctx.doc);
}

} // namespace

std::optional<float> parse_cut_offset(std::string_view text)
{
    // Characters other than digits, signs and separators are dropped, and a comma counts as a
    // decimal point, so "1,5 mm" becomes "1.5".
    std::string kept;
    for (char c : text) {
        if (c == ',')
            c = '.';
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')
            kept.push_back(c);
    }
    // An optional sign, then digits with at most one point among them.
    std::string_view number = kept;
    bool negative = false;
    if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
        negative = number.front() == '-';
        // The sign is taken off by hand because std::from_chars doesn't accept a leading plus.
        number.remove_prefix(1);
    }
    const auto digits = std::count_if(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
    const auto points = std::count(number.begin(), number.end(), '.');
    // Whatever is neither digit nor point here is a second sign, so "2-3" (two digits, size 3) is
    // refused, as are "1.2.3" and a lone ".".
    if (digits == 0 || points > 1 || digits + points != std::ptrdiff_t(number.size()))
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value))
        return std::nullopt;
    if (negative)
        value = -value;
    // Clamped first, then rounded to hundredths: "75" gives 50, and "1.239" gives 124 hundredths,
    // so 1.24.
    const double hundredths = std::round(std::clamp(value, -50.0, 50.0) * 100.0);
    return float(hundredths) / 100.0f + 0.0f; // + 0 turns -0 into 0
}

void install_cut_handlers(MainWindow& window, const HandlerContext& ctx)
{
    window.on_cut_option_changed(handler(ctx, "cut_option_changed", refresh_after_cut_option));
    window.on_cut_offset_entered(handler(ctx, "cut_offset_entered", cut_offset_entered));
    window.on_straighten_section(
        handler(ctx, "straighten_section", [](const HandlerContext& c) { straighten_selected_section(c.doc); }));
    window.on_toggle_cut_tool_option(handler(ctx, "toggle_cut_tool_option", toggle_cut_tool_option));
    window.on_cut_type_changed(handler(ctx, "cut_type_changed", cut_type_changed));
    window.on_bleed_option_changed(handler(ctx, "bleed_option_changed", bleed_option_changed));
    window.on_delete_cut_section(handler(ctx, "delete_cut_section", delete_cut_section));
    window.on_cancel_cut_tool(handler(ctx, "cancel_cut_tool", cancel_cut_tool));
    window.on_undo_cut_edit(handler(ctx, "undo_cut_edit", [](const HandlerContext& c) { step_cut_history(c, true); }));
    window.on_redo_cut_edit(handler(ctx, "redo_cut_edit", [](const HandlerContext& c) { step_cut_history(c, false); }));
    window.on_remove_internal_cut_lines(handler(ctx, "remove_internal_cut_lines", remove_internal_lines));
    window.on_refresh_cut_preview(
        handler(ctx, "refresh_cut_preview", [](const HandlerContext& c) { refresh_cut_preview(c.doc); }));
    window.on_clear_ink_picks(handler(ctx, "clear_ink_picks", clear_ink_picks));
}

} // namespace kl
