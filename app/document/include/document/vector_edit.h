// The user's hand edits of the prepared design: switching a traced image to vector
// editing and back, straightening a section of a cut line between two picked points,
// selecting cut lines in the cut editor, and picking the shapes that take white ink
// or gloss. Each command changes the document and then has the drawing rebuilt or
// the cut preview refreshed; the cut editor's geometry is the engine's.
//
// Points and tolerances are scene pixels; the click handler converts the pane
// position and passes 8 screen pixels at the current zoom (at least 0.5) as the
// pick tolerance.
#pragma once

#include "document/document_state.h"

#include <cstdint>

namespace kl {

// Converts the trace into editable artwork (reusing the conversion of the same trace).
void edit_as_vector(const DocumentContext& ctx);

// For the result pump: a worker's conversion of the trace, once it lands, made the
// artwork as edit_as_vector would; dropped when the trace or the mode changed meanwhile.
void pump_vector_conversion(const DocumentContext& ctx);

// The user's Cancel while a worker converts the trace: its result is dropped, so the
// design stays the traced image. Returns whether a conversion was running.
bool stop_vector_conversion(const DocumentContext& ctx);

// Returns from artwork made from the trace to the traced image; artwork opened from
// a file stays.
void back_to_tracing(const DocumentContext& ctx);

// One click of the straighten tool: the first point, then the second on the same
// line; `lock` snaps the second point onto the horizontal or vertical through the first.
void pick_straighten_point(const DocumentContext& ctx, double x, double y, double tolerance, bool lock);

// Replaces the chosen section by one straight line, as an undoable edit.
void straighten_selected_section(const DocumentContext& ctx);

// Selects the cut line at the point (toggles it with `add`).
void edit_cut_at_point(const DocumentContext& ctx, double x, double y, double tolerance, bool add);

// Adds or removes a pick of the shape at the point for white ink (ink 0) or gloss (1).
void pick_ink_shape_at_point(const DocumentContext& ctx, std::uint32_t ink, double x, double y, bool same_colour);

} // namespace kl
