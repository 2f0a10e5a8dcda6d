// How the program's pieces are joined at start-up: every main-window callback gets
// its handler (stand-ins first, then each real handler group over them), and the
// automation hooks get the document, export and update operations they press.
#pragma once

#include "app/update_flow.h"
#include "automation_hooks.h"
#include "document/document_state.h"
#include "handlers/frame.h"
#include "handlers/nest_handlers.h"
#include "handlers/settings_handlers.h"
#include "handlers/update_handlers.h"
#include "unbuilt_handlers.h"

#include <filesystem>
#include <memory>

namespace kl {

// Points the document controller's steps at the stages that supply them: the
// Wizard's step checks and reset, Smart Select's pump, cancel and package page, and
// the report of a failed opening. The rebuild, view refresh and tracing steps keep
// the controller's own defaults.
void install_document_steps(DocumentSteps& steps);

// What the groups need of the program beyond the handler context.
struct ProgramHandlerSetup {
    SettingsHandlerHooks settings;
    std::shared_ptr<const UpdateHandlerSetup> update = std::make_shared<UpdateHandlerSetup>();
};

// Installs the handlers of the document, output, settings, Smart Select, update and
// preview-render callbacks: the stand-ins first, then the real groups over them.
// Returns which stand-ins are still in place (the Varov Azar handlers, installed
// later, take theirs away too).
StandIns install_program_handlers(MainWindow& window, const HandlerContext& ctx, const ProgramHandlerSetup& setup);

// The hooks' operations bound to the document controller, the handlers and the
// update client.
std::shared_ptr<const HookServices> program_hook_services(const HandlerContext& handlers,
                                                          std::shared_ptr<const UpdateHandlerSetup> update);

// The pane dump of the hooks: the source's preview pixels and the panes rendered at
// zoom 1 and 4 as PNG files and "dump.log" in `folder`, which is not created; files
// that cannot be written are skipped. Nothing without a source image.
void run_pane_dump(const DocumentContext& ctx, const std::filesystem::path& folder);

} // namespace kl
