// The Wizard's handlers: switching between the Wizard and Advanced, moving between
// the five steps (0 Import, 1 Choose a job, 2 Prepare, 3 Preview, 4 Export),
// applying the chosen job, switching a photo to its Smart Select subject, toggling
// between printed pixels and vector editing, and exporting or sending the job.
//
// install_wizard_handlers covers on_wizard_mode_changed, on_wizard_job_chosen,
// on_wizard_next, on_wizard_step_changed, on_pixel_output_changed,
// on_wizard_subject_mode, on_wizard_export and on_wizard_send.
#pragma once

#include "handlers/frame.h"

namespace kl {

void install_wizard_handlers(MainWindow& window, const HandlerContext& ctx);

// The export format of a Wizard export choice: 1 EPS, 2 SVG, anything else PDF.
int wizard_export_format(int choice);

} // namespace kl
