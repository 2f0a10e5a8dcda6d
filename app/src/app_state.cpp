/*
 * Builds the shared application context; call it on the UI thread, because the calling thread's id
 * is stored in it.
 */
#include "app/app_state.h"

namespace kl {

AppContext make_app_context(std::weak_ptr<MainWindow> window, Settings settings)
{
    AppState state;
    state.settings = std::move(settings);
    state.start_time = std::chrono::steady_clock::now();
    return AppContext{std::this_thread::get_id(), std::move(window), make_shared_cell<AppState>(std::move(state)),
                      make_shared_cell<PreviewRenderState>()};
}

} // namespace kl
