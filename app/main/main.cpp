// Start-up skeleton: settings in, window up, event loop, settings out.
#include "app/settings.h"
#include "main_window_view.h"
#include "unbuilt_handlers.h"
#include "window_settings_transfer.h"

#include <cstdio>
#include <string>

namespace {

int run_app()
{
    auto view = kl::ui::main_window_new();
    if (!view) {
        std::fprintf(stderr, "%s\n", view.error().message.c_str());
        std::fprintf(stderr,
                     "To run without a display, start it under Xvfb (xvfb-run build/app/kestraline) "
                     "or set QT_QPA_PLATFORM=offscreen.\n");
        return 1;
    }

    kl::LoadedSettings loaded = kl::load_settings();

    kl::AppContext context = kl::make_app_context((*view)->shared_window(), loaded.settings);

    kl::hand_settings_to_window((*view)->window(), loaded.settings);
    (*view)->set_dark(!loaded.settings.light_theme);
    kl::install_unbuilt_handlers((*view)->window(), context);

    auto ran = kl::ui::main_window_run(**view);

    if (auto saved = kl::save_settings(loaded.settings); !saved)
        std::fprintf(stderr, "Settings were not saved: %s\n", saved.error().message.c_str());
    if (!ran) {
        std::fprintf(stderr, "%s\n", ran.error().message.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main()
{
    return run_app();
}
