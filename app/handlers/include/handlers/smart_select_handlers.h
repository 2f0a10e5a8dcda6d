// Smart Select's handlers: the session's object list (select, add, reset, delete,
// undo), analysing the photo, Apply, the overlay, finishing; and the AI package page
// of the Settings window (install, check, cancel, remove, the model and device
// choice, keeping Smart Select ready). Object edits change the session directly;
// everything that talks to the AI helper, downloads or draws is the Smart Select
// client's.
//
// install_smart_select_handlers covers on_analyse_photo, on_smart_select_apply,
// on_smart_select_overlay_toggled, on_smart_select_object_selected,
// on_smart_select_object_add, on_smart_select_object_reset,
// on_smart_select_object_remove, on_smart_select_undo, on_smart_select_finish,
// on_install_ai_package, on_test_ai_package, on_cancel_ai_package,
// on_remove_ai_package, on_ai_model_changed, on_ai_device_changed and
// on_smart_select_option_changed.
#pragma once

#include "handlers/frame.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kl {

void install_smart_select_handlers(MainWindow& window, const HandlerContext& ctx);

// The model key stored for a model choice: "tiny", "small", "base-plus", "large"
// for 0 to 3 (a negative index counts as 0), none above 3.
std::optional<std::string> ai_model_key_for_index(int index);
// The backend stored for a device choice: "auto", "gpu", "cpu", the index clamped
// to 0..2.
std::string ai_backend_for_index(int index);

// The queue of masks to recompute after the object at `removed` left the list:
// its entries go, later ones move up by one, the order stays.
std::vector<std::size_t> pending_after_removal(const std::vector<std::size_t>& pending, std::size_t removed);

} // namespace kl
