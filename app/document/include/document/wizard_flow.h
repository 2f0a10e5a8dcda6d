// The Wizard's job flow: the presets a chosen job applies, the state of the steps
// and the Wizard's own preview drawing after every view refresh, the guard before a
// Wizard export or send, the reset when a document opens or closes, and the mapping
// of a click on a preview pane back to image pixels.
//
// The program installs the two step functions once at start-up:
//     install_wizard_steps(*ctx.steps);
// which points DocumentSteps::refresh_wizard_steps at refresh_wizard_steps_now and
// DocumentSteps::reset_wizard_state at reset_wizard_state_now.
#pragma once

#include "document/document_state.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kl {

// Job types of the window's wizard_job_type.
inline constexpr int wizard_job_none = -1;
inline constexpr int wizard_job_cut_only = 0;
inline constexpr int wizard_job_print_cut = 1;
inline constexpr int wizard_job_print_white_cut = 2;

// Points the document steps at the Wizard functions of this unit.
void install_wizard_steps(DocumentSteps& steps);

// The design comes from pixels: no imported artwork, artwork made from the trace,
// or kept objects that are all traced image shapes.
bool design_is_traced(const DocumentState& doc);

// Presets of a job chosen on the job cards (0, 1 or 2); first-choice defaults when
// no job was chosen before. Does nothing while busy, without a result, or for the
// job already chosen.
void apply_wizard_job(const DocumentContext& ctx, std::uint32_t job);

// Layer facts, outline check, summary and the Wizard preview drawing.
void refresh_wizard_steps_now(const DocumentContext& ctx);

// Whether a Wizard export or send may go ahead; a refusal that the user can mend
// is shown in the status line.
bool check_wizard_export(const DocumentContext& ctx);

// No job, step 0, every layer shown, no Wizard drawing.
void reset_wizard_state_now(const DocumentContext& ctx);

// True when some pixel has alpha below 128.
bool has_transparent_pixel(const tracer::RgbaRaster& image);

// The output scene has a cut layer and, for Print, White & Cut, white ink of its own
// or kept "RUR_White" objects of the file.
bool outline_ready(const MainWindow& window, const DocumentState& doc, const tracer::Scene& output);

// The stroke width of the Wizard drawing's overlays for a page.
double wizard_stroke_width(const tracer::PageSize& page);

// Which layers the Wizard preview shows.
struct WizardLayers {
    bool printed = true, cut = true, white = true, gloss = true, bleed = true;
};

// The SVG of the Wizard's preview of the output scene: the artwork (or, for the
// cut-only drawing, an empty page) with bleed in one solid colour, then the shown
// inks and cut lines as tinted path elements. Empty when the scene can't be written.
std::string wizard_preview_svg(const tracer::Scene& output, const WizardLayers& shown, bool cut_only);

// The same picture drawn straight from the scene, which it keeps; none when the
// scene can't be drawn. `design`, the drawing of the design the output was made
// from, is drawn under the Wizard's lines instead of the output's artwork where it
// shows the same pixels (an output that adds no shapes).
std::shared_ptr<const PreviewDrawing> wizard_preview_drawing(std::shared_ptr<const tracer::Scene> output,
                                                             const WizardLayers& shown, bool cut_only,
                                                             std::shared_ptr<const PreviewDrawing> design = nullptr);

// What the Wizard's drawing of the output shows as the window stands now, as a
// number (the shown layers and the cut-only flag); none outside the Wizard.
std::optional<std::uint8_t> wizard_drawing_choice(const MainWindow& window);

// The Wizard's drawing of `output` for a choice of wizard_drawing_choice.
std::shared_ptr<const PreviewDrawing> wizard_choice_drawing(std::shared_ptr<const tracer::Scene> output,
                                                            std::uint8_t choice,
                                                            std::shared_ptr<const PreviewDrawing> design = nullptr);

// The image pixel under a click at (cx, cy) in a pane showing an iw x ih image: the
// inverse of the pane renderers' fitting, computed in 32-bit floats. It may lie
// outside the image.
tracer::Point preview_point_to_image(const PreviewView& view, float iw, float ih, float cx, float cy);

} // namespace kl
