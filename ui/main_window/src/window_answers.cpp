// The callbacks that the window answers itself, and its own functions.
#include "main_window/main_window.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kl {

void MainWindow::answer_request_export_menu()
{
    // Computed in double and brought back with saturation, so the counter stops at the
    // top of the int range instead of wrapping to a negative value.
    const double next = double(get_export_menu_requests()) + 1.0;
    const double top = double(std::numeric_limits<int>::max());
    set_export_menu_requests(int(std::min(next, top)));
}

void MainWindow::answer_mode_tab_chosen(int index)
{
    invoke_on_wizard_mode_changed(index == 0);
}

void MainWindow::answer_settings_button_activated()
{
    invoke_open_settings_requested();
}

void MainWindow::answer_open_settings_requested()
{
    invoke_on_open_settings();
}

void MainWindow::answer_update_button_activated()
{
    if (get_update_state() == 1)
        return; // a check is running
    invoke_check_updates_requested();
}

void MainWindow::answer_check_updates_requested()
{
    invoke_on_check_for_updates();
}

void MainWindow::zoom_view(float factor)
{
    if (!on_ui_thread())
        return;
    const float old_zoom = get_view_zoom();
    const float zoom = std::max(std::min(old_zoom * factor, 64.0f), 0.1f);
    // A zoom of 0 (or a non-finite one) written by a view leaves no ratio to scale
    // the pans by; they stay where they are rather than becoming NaN.
    if (old_zoom != 0.0f && std::isfinite(old_zoom)) {
        set_view_pan_x(float(double(get_view_pan_x()) * double(zoom) / double(old_zoom)));
        set_view_pan_y(float(double(get_view_pan_y()) * double(zoom) / double(old_zoom)));
    }
    set_view_zoom(zoom);
}

void MainWindow::reset_view()
{
    set_view_zoom(1.0f);
    set_view_pan_x(0.0f);
    set_view_pan_y(0.0f);
}

} // namespace kl
